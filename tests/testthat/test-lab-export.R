# Case files as laboratories write them: separators, comments, wide sample
# tables of genotyping software, allele spellings, frequency layouts.

write_file <- function(lines, name = "data.txt") {
  path <- file.path(new_tempdir(), name)
  con <- file(path, "wb")
  writeLines(lines, con)
  close(con)
  path
}

test_that("tab, semicolon, BOM, comment lines and row names read like the plain CSV", {
  want_peaks <- read_peaks(small_peaks)
  want_freqs <- read_frequencies(small_freqs)
  rows <- c("1,TH01,6,500", "1,TH01,9.3,420", "1,TPOX,8,900")
  wide_freq <- c("\"\",\"TH01\",\"TPOX\"", "\"6\",0.3,NA", "\"7\",0.2,NA", "\"9.3\",0.4,NA",
                 "\"8\",NA,0.5", "\"11\",NA,0.3", "\"12\",NA,0.1")
  cases <- list(
    list(read_peaks, c("replicate\tmarker\tallele\theight", gsub(",", "\t", rows)), want_peaks),
    list(read_peaks, c("replicate;marker;allele;height", "1;TH01;6;500,0", "1;TH01;9,30;420",
                       "1;TPOX;08;900"), want_peaks),
    list(read_peaks, c("\ufeff# exported 2026-12-01", "# analyst: AB",
                       "replicate,marker,allele,height", rows), want_peaks),
    # write.csv() with row names, and write.table() whose header lacks them
    list(read_frequencies, wide_freq, want_freqs),
    list(read_frequencies, c("TH01,TPOX", "6,0.3,NA", "7,0.2,NA", "9.3,0.4,NA", "8,NA,0.5",
                             "11,NA,0.3", "12,NA,0.1"), want_freqs)
  )
  for (cs in cases) expect_identical(cs[[1]](write_file(cs[[2]])), cs[[3]])
  # A data frame with the alleles as row names.
  df <- data.frame(TH01 = c(0.3, 0.2, 0.4, NA, NA, NA), TPOX = c(NA, NA, NA, 0.5, 0.3, 0.1),
                   row.names = c("6", "7", "9.3", "8", "11", "12"))
  expect_identical(read_frequencies(df), want_freqs)
})

test_that("bad files stop with the file, the line as an editor shows it and the cause", {
  cases <- list(
    list(read_peaks, c("# one", "replicate,marker,allele,height", "1,TH01,6,500", "1,TH01,6,1,234"),
         "line 4: 5 fields where the header \\(line 2\\) has 4, separated by commas; a value with an unquoted comma, such as 1,234"),
    list(read_peaks, c("replicate marker allele height", "1 TH01 6 500"),
         "missing columns 'replicate', 'marker', 'allele', 'height' .*one column only: no comma, semicolon or tab"),
    list(read_peaks, c("# nothing", ""), "no header line \\(the file is empty or holds only comments\\)"),
    list(read_peaks, c("replicate,marker,allele,height", "1,TH01,6,\"1,234\""),
         "line 2: height '1,234' is not a number \\(a comma is neither a decimal point nor a digit here\\)"),
    list(read_peaks, c("replicate,marker,allele,height", "1,TH01,9.3,400", "", "1,TH01,9.30,300"),
         "line 4: duplicated peak: replicate 1, marker TH01, allele 9.3 was already given in line 2 \\(written '9.30' here and '9.3' there\\)"),
    list(read_frequencies, c("marker,allele,frequency", "TH01,8,0.1", "TH01,08,0.2"),
         "line 3: TH01 allele 8 is listed twice, also in line 2 \\(written '08' here and '8' there\\)"),
    list(read_references, c("Sample Name\tMarker\tAllele 1\tAllele 2", "victim\tTH01\tOL\t6"),
         "line 2: allele1 is off-ladder \\(OL\\): a reference needs the allele's name"),
    list(read_peaks, c("Sample Name\tMarker\tAllele 1\tHeight 1\tAllele 2\tHeight 2",
                       "m1\tTH01\t6\t500\t\t80"),
         "line 2: a height \\(80\\) is given without an allele in 'Allele 2'")
  )
  for (cs in cases) {
    path <- write_file(cs[[2]])
    expect_error(cs[[1]](path), paste0("file '", path, "'.*", cs[[3]]), info = cs[[3]])
  }
  expect_error(read_peaks(small_peaks, replicates = 3),
               "replicates must be NULL, a function of the sample names or a named character vector")
})

test_that("a wide lab export: OL counted and left out, replicates from sample names", {
  path <- write_file(c(
    "Sample Name\tMarker\tAllele 1\tSize 1\tHeight 1\tAllele 2\tSize 2\tHeight 2",
    "mix_a\tAMEL\tX\t104,5\t2000\tY\t110,2\t1500",
    "mix_a\tTH01\t6\t160,1\t500\t9.3\t175,9\t420",
    "mix_a\tTPOX\t8\t230,0\t900\tOL\t240,7\t60",
    "mix_b\tTH01\t6\t160,0\t480\t\t\t",
    "mix_b\tTPOX\t\t\t\t\t\t",
    "ladder\tTH01\t6\t160,0\t3000\t\t\t"))
  expect_message(pk <- read_peaks(path), "1 off-ladder peak \\(OL\\) left out")
  expect_identical(unique(pk$replicate), c("mix_a", "mix_b", "ladder"))
  expect_equal(pk$size[pk$marker == "TH01"][1:2], c(160.1, 175.9))
  # The rule overridden: a named vector relabels and leaves the ladder out.
  suppressMessages(expect_message(
    case <- read_case(path, small_refs, small_freqs, replicates = c(mix_a = "1", mix_b = "2")),
    "Amelogenin is not part of the likelihood\\): AMEL"))
  suppressMessages(expect_message(read_case(path, small_refs, small_freqs, replicates = function(s) ifelse(grepl("^mix_", s), sub("mix_", "", s), NA)),
                 "samples left out \\(no replicate label from `replicates`\\): ladder"))
  expect_identical(case$replicates, c("1", "2"))
  expect_identical(case$markers, c("TH01", "TPOX"))
  # Replicate 2 has no peak at TPOX: a complete drop-out, scored as such.
  expect_false(any(case$peaks$replicate == "2" & case$peaks$marker == "TPOX"))
})

test_that("the example's lab export gives the case of the long files", {
  long <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    freq_file)
  expect_message(expect_message(
    export <- read_case(example_file("example-export-peaks.txt"),
                        example_file("example-export-references.txt"), freq_file,
                        replicates = c(case7_mix_rep1 = "1", case7_mix_rep2 = "2")),
    "1 off-ladder peak"), "ignored .*AMEL")
  expect_equal(export, long)
})

test_that("one spelling of allele names across peaks, references and frequencies", {
  pk <- small_peaks
  pk$allele <- c("06", "9.30", "8.0")
  rf <- small_refs
  rf$allele1 <- c("6.0", "08", "7", "8")
  fq <- small_freqs
  fq$allele <- c("6", "07", "9.3", "8", "11.00", "12")
  expect_identical(read_case(pk, rf, fq), read_case(small_peaks, small_refs, small_freqs))
})

test_that("markers: Amelogenin and markers outside the chosen set are ignored; a chosen marker without peaks is kept", {
  pk <- rbind(small_peaks, data.frame(replicate = 1, marker = c("AMEL", "D3S1358"),
                                      allele = c("X", "15"), height = c(900, 300)))
  rf <- rbind(small_refs, data.frame(person = "victim", marker = "AMEL", allele1 = "X", allele2 = "X"))
  fq <- rbind(small_freqs, data.frame(marker = "D3S1358", allele = c("15", "16"),
                                      frequency = c(0.3, 0.2)))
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
