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

test_that("rows outside the likelihood are set aside before any check; an untyped reference is an unknown there", {
  # The suspect's Y rows are empty, as a woman's are, and her TPOX failed;
  # rows at a marker not chosen are not checked at all (this one has "OL").
  rf <- rbind(refs[refs$person == "victim" | refs$marker == "TH01", ],
              data.frame(person = "suspect", marker = c("DYS391", "Yindel", "TPOX"),
                         allele1 = c(NA, "", ""), allele2 = c(NA, "", "")))
  expect_message(expect_message(
    case <- read_case(peaks, rf, freqs),
    "sex and Y markers are not part of the likelihood\\): DYS391, Yindel"),
    "references not typed at a marker of the case .*: suspect at TPOX")
  expect_identical(case$markers, c("TH01", "TPOX"))
  expect_identical(case$notes$kind, c("marker left out", "marker left out", "not typed"))
  chosen <- suppressMessages(read_case(
    peaks, rbind(rf, data.frame(person = "victim", marker = "D3S1358", allele1 = "OL", allele2 = "")),
    freqs, markers = "TH01"))
  expect_identical(chosen$notes$marker, c("TPOX", "DYS391", "Yindel", "D3S1358"))
  # Conditioned on, she is an ordinary unknown at TPOX with her own
  # proportion: the marker's value is that of the hypothesis without her.
  h_with <- build_model(case, hypothesis(2, c("victim", "suspect"), threshold = 50))
  h_without <- build_model(case, hypothesis(2, "victim", threshold = 50))
  expect_identical(h_with$args$knownGeno[2 + 2 * 1], -1L)
  ll <- loglik(h_with, mixture = c(0.7, 0.3), mean = 500, cv = 0.3, per_marker = TRUE)
  expect_equal(ll[["TPOX"]], loglik(h_without, mixture = c(0.7, 0.3), mean = 500, cv = 0.3,
                                    per_marker = TRUE)[["TPOX"]], tolerance = 1e-12)
  expect_equal(sum(ll), ref_loglik_model(h_with, c(0.7, 0.3), 500, 0.3), tolerance = 1e-10)
  for (engine in c("enumerate", "allelesum")) {
    expect_equal(loglik(h_with, mixture = c(0.7, 0.3), mean = 500, cv = 0.3, engine = engine),
                 sum(ll), tolerance = 1e-10, info = engine)
  }
  fit <- fit_hypothesis(case, hypothesis(2, c("victim", "suspect"), threshold = 50),
                        starts = 1, progress = FALSE)
  expect_true(is.finite(fit$loglik))

  # Each reader error names the file or table, the line or row, the sample
  # or person and the marker.
  bad <- rf
  bad$allele1[bad$person == "victim" & bad$marker == "TH01"] <- NA
  pk <- peaks
  pk$height <- as.character(pk$height)
  pk$height[3] <- "9OO"
  cases <- list(
    list(quote(read_case(peaks, bad, freqs)),
         "references table, row 1: allele1 is missing where allele2 is given \\(person victim, marker TH01\\)"),
    list(quote(read_case(pk, refs, freqs)),
         "peaks table, row 3: height '9OO' is not a number \\(replicate 1, marker TPOX\\)"),
    list(quote(read_references(data.frame(person = "victim", marker = NA, allele1 = "6", allele2 = "7"))),
         "references table, row 1: marker is missing \\(person victim\\)")
  )
  for (cs in cases) expect_error(suppressMessages(eval(cs[[1]])), cs[[2]], info = cs[[2]])
})

test_that("a case that keeps no marker is an error saying why", {
  only_sex <- data.frame(replicate = 1, marker = c("AMEL", "DYS391"), allele = c("X", "10"),
                         height = 900)
  cases <- list(
    list(quote(read_case(peaks, refs, freqs, markers = character(0))), "markers names none"),
    list(quote(read_case(peaks, refs, freqs, exclude = c("TH01", "TPOX"))),
         "exclude leaves none of TH01, TPOX"),
    list(quote(read_case(only_sex, NULL, freqs)),
         "the peaks table has only sex and Y markers \\(AMEL, DYS391\\), which are not part of the likelihood"),
    list(quote(read_case(peaks[peaks$marker == "TPOX", ], NULL,
                         data.frame(marker = "D99", allele = "1", frequency = 1), kit = "Identifiler")),
         "none of the STR markers of Identifiler is in the frequency table")
  )
  for (cs in cases) {
    expect_error(suppressMessages(eval(cs[[1]])),
                 paste0("the case keeps no marker: ", cs[[2]], "; there is nothing to evaluate"),
                 info = cs[[2]])
  }
  # loglik() of a case emptied by hand used to be 0.
  none <- read_case(peaks, NULL, freqs)
  none$markers <- character(0)
  none$peaks <- none$peaks[0, ]
  expect_error(loglik(none, hypothesis(1), mixture = 1, mean = 500, cv = 0.3),
               "the case has no markers: there is nothing to evaluate")
})

test_that("markers: Amelogenin and markers outside the chosen set are ignored; a chosen marker without peaks is kept", {
  pk <- rbind(small_peaks, data.frame(replicate = 1, marker = c("AMEL", "D3S1358"),
                                      allele = c("X", "15"), height = c(900, 300)))
  rf <- rbind(small_refs, data.frame(person = "victim", marker = "AMEL", allele1 = "X", allele2 = "X"))
  fq <- rbind(small_freqs, data.frame(marker = "D3S1358", allele = c("15", "16"),
                                      frequency = c(0.6, 0.38)))
  expect_message(case <- read_case(pk, rf, fq, markers = c("TH01", "TPOX")),
                 "markers ignored \\(not among the markers of the case\\): AMEL, D3S1358")
  expect_identical(case$markers, c("TH01", "TPOX"))
  expect_message(read_case(pk[pk$marker != "D3S1358", ], rf, fq),
                 "ignored \\(Amelogenin .*\\): AMEL")
  # D3S1358 has no peak at all in this table: with the marker chosen, its
  # complete drop-out is part of the likelihood.
  empty <- read_case(small_peaks, NULL, fq, markers = c("TH01", "TPOX", "D3S1358"))
  expect_identical(empty$markers, c("TH01", "TPOX", "D3S1358"))
  model <- build_model(empty, hypothesis(2, threshold = 50))
  ll <- loglik(model, mixture = c(0.6, 0.4), mean = 500, cv = 0.3, per_marker = TRUE)
  expect_lt(ll[["D3S1358"]], 0)
  expect_equal(sum(ll), ref_loglik_model(model, c(0.6, 0.4), 500, 0.3), tolerance = 1e-10)
})
