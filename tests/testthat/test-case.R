# Reading case data: each problem stops with a message naming the table and row.

freqs <- small_freqs
peaks <- small_peaks
refs <- small_refs

test_that("each validation error names the table, the row and the fault", {
  bad <- function(df, row, col, value) { df[[col]] <- as.character(df[[col]]); df[row, col] <- value; df }
  cases <- list(
    list(bad(peaks, 2, "height", "abc"), refs, freqs,
         "peaks table, row 2: height 'abc' is not a number"),
    list(bad(peaks, 3, "height", "-5"), refs, freqs, "peaks table, row 3: height -5 is negative"),
    list(bad(peaks, 1, "height", NA), refs, freqs, "peaks table, row 1: height is missing"),
    list(rbind(peaks, peaks[2, ]), refs, freqs,
         "row 4: duplicated peak: replicate 1, marker TH01, allele 9.3 was already given in row 2"),
    list(bad(peaks, 3, "marker", "D99S1"), refs, freqs,
         "peaks table, row 3: unknown marker D99S1 \\(not in the frequency table\\)"),
    list(peaks[, -4], refs, freqs, "peaks table: missing column 'height'"),
    list(peaks, refs[-4, ], freqs,
         "references table: reference 'suspect' has no genotype at marker TPOX"),
    list(peaks, bad(refs, 2, "marker", "vWA"), freqs,
         "references table, row 2: unknown marker vWA"),
    list(peaks, rbind(refs, refs[1, ]), freqs,
         "references table, row 5: person victim has a second genotype at marker TH01"),
    list(peaks, refs, bad(freqs, 5, "frequency", "0.3x"),
         "frequencies table, row 5: frequency '0.3x' of TPOX allele 11 is not a number"),
    list(peaks, refs, bad(freqs, 1, "frequency", "1.5"),
         "frequencies table, row 1: frequency 1.5 of TH01 allele 6 is not in \\(0, 1\\]"),
    list(peaks, refs, rbind(freqs, freqs[2, ]), "row 7: TH01 allele 7 is listed twice")
  )
  for (cs in cases) {
    expect_error(read_case(cs[[1]], cs[[2]], cs[[3]]), cs[[4]])
  }
  expect_error(read_case(peaks, refs, freqs, markers = c("TH01", "FGA")),
               "markers not in the frequency table: FGA")
})

test_that("files are named in messages; comments, wide tables and frequency fixes work", {
  dir <- new_tempdir()
  pk <- file.path(dir, "peaks.csv")
  writeLines(c("# two peaks", "Sample,Locus,Allele,Height", "r1,TH01,6,500", "r1,TH01,7,-3"), pk)
  # The row is the file's line, as an editor numbers it.
  expect_error(read_peaks(pk), sprintf("file '%s', line 4: height -3 is negative", pk), fixed = TRUE)
  expect_error(read_peaks(file.path(dir, "none.csv")), "does not exist")

  wide <- data.frame(allele = c("6", "7", "8", "9.3", "11", "12"),
                     TH01 = c(0.32, 0.22, NA, 0.42, NA, NA),
                     TPOX = c(NA, NA, 0.55, NA, 0.3, 0.11))
  expect_identical(read_frequencies(wide), read_frequencies(freqs))

  # An allele missing from the table gets the minimum frequency, with a
  # warning naming it; a table summing to more than 1 is normalised.
  over <- freqs
  over$frequency[4] <- 0.63
  p2 <- rbind(peaks, data.frame(replicate = 1, marker = "TH01", allele = "10", height = 80))
  expect_warning(expect_warning(case <- read_case(p2, refs, over, min_freq = 0.002),
                                "given frequency 0.002: TH01 10"),
                 "normalised to sum 1 at: TPOX \\(sum 1.040\\)")
  expect_equal(sum(case$frequencies$TPOX), 1)
  expect_equal(case$frequencies$TH01[["10"]], 0.002)
  # Below 1, the table is kept: the missing share goes to the merged allele.
  expect_equal(sum(case$frequencies$TH01), 0.962)
})

test_that("a marker named twice is an error naming it", {
  # It used to count TH01 twice in every likelihood.
  expect_error(read_case(peaks, refs, freqs, markers = c("TH01", "TH01", "TPOX")),
               "markers: 'TH01' given more than once")
  expect_error(read_case(peaks, refs, freqs, markers = c("TH01", NA)),
               "markers must be a character vector of names")
})

test_that("names the model uses for unknowns and the merged allele are reserved", {
  # A reference called U1 printed as "victim, U1, U1" and broke the fit; a
  # data allele called "rest" was merged with the model's merged allele.
  rename <- function(df, row, col, value) { df[row, col] <- value; df }
  cases <- list(
    list(peaks, rename(refs, 3, "person", "U1"), "references table, row 3: person name 'U1' is reserved: U1, U2, ... label the unknown contributors"),
    list(peaks, rename(refs, 2, "allele2", "rest"), "references table, row 2: allele2 name 'rest' is reserved for the merged allele"),
    list(rename(peaks, 2, "allele", "rest"), refs, "peaks table, row 2: allele name 'rest' is reserved for the merged allele"),
    # Printed beside the unknowns, "u1" and "U1 (full sibling of victim)"
    # read as one of them.
    list(peaks, rename(refs, 1:2, "person", "u1"), "references table, row 1: person name 'u1' is reserved: U1, U2, ... label the unknown contributors \\(in any case, also followed by more text\\)"),
    list(peaks, rename(refs, 3:4, "person", "U1 (full sibling of victim)"), "references table, row 3: person name 'U1 \\(full sibling of victim\\)' is reserved")
  )
  for (cs in cases) expect_error(read_case(cs[[1]], cs[[2]], freqs), cs[[3]])
  # Names that only look alike are people like any other.
  ok <- read_case(peaks, rename(rename(refs, 1:2, "person", "U1a"), 3:4, "person", "Uwe 1"), freqs)
  expect_identical(ok$persons, c("U1a", "Uwe 1"))
})

test_that("alleles missing from the frequency table at stutter positions get a message", {
  # TH01 5 sits one repeat below the observed 6: back stutter, not a data
  # error. TH01 10 and TPOX 10 (a reference's allele one below TPOX 11) are
  # alleles in their own right and keep the warning.
  p2 <- rbind(peaks, data.frame(replicate = 1, marker = c("TH01", "TH01"),
                                allele = c("5", "10"), height = c(60, 200)))
  r2 <- refs
  r2$allele2[4] <- "10"
  r2$allele1[4] <- "11"
  expect_warning(
    expect_message(case <- read_case(p2, r2, freqs),
                   "peaks at back-stutter positions .* frequency 0.001: TH01 5\n$"),
    "alleles not in the frequency table were given frequency 0.001: TH01 10, TPOX 10$")
  expect_equal(case$frequencies$TH01[c("5", "10")], c("5" = 0.001, "10" = 0.001))
  expect_equal(case$frequencies$TPOX[["10"]], 0.001)
})
