# Peaks in a lab export's wide layout: off-ladder peaks, replicates from
# sample names, rows lost from the export.

freqs <- small_freqs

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

test_that("a wide export: a lost row is an error, an off-ladder peak a note with its place", {
  path <- file.path(new_tempdir(), "export.txt")
  writeLines(c(
    "Sample Name\tMarker\tAllele 1\tSize 1\tHeight 1\tAllele 2\tSize 2\tHeight 2",
    "mix_a\tTH01\t6\t160.1\t500\t9.3\t175.9\t420",
    "mix_a\tTPOX\t8\t230.0\t900\tOL\t240.7\t60",
    "mix_b\tTH01\t6\t160.0\t480\t\t\t",
    "mix_b\tDYS391\t10\t370.4\t980\t\t\t"), path)
  # mix_b has no TPOX row: it used to count as a complete drop-out.
  expect_error(suppressMessages(read_case(path, NULL, freqs)),
               sprintf("file '%s': sample mix_b has no row at marker TPOX; .*give absent_rows = \"no peaks\"", path))
  msgs <- character()
  case <- withCallingHandlers(read_case(path, NULL, freqs, absent_rows = "no peaks"),
    message = function(m) { msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage") })
  expect_match(msgs, "1 off-ladder peak \\(OL\\) left out: sample mix_a, marker TPOX, size 240.7, height 60",
               all = FALSE)
  expect_match(msgs, "taken as no peaks there .*: mix_b at TPOX", all = FALSE)
  notes <- case$notes
  expect_identical(notes$kind, c("marker left out", "off-ladder peak", "no row"))
  expect_equal(unlist(notes[2, c("size", "height")]), c(size = 240.7, height = 60))
  expect_identical(notes$sample[3], "mix_b")
  expect_output(print(case), "off-ladder peaks left out: mix_a TPOX \\(size 240.7, height 60\\)")
  # Declared so, the lost row is the empty row it stands for.
  writeLines(c(readLines(path), "mix_b\tTPOX\t\t\t\t\t\t"), path)
  explicit <- suppressMessages(read_case(path, NULL, freqs))
  hyp <- hypothesis(2, threshold = 50)
  expect_equal(loglik(case, hyp, mixture = c(0.6, 0.4), mean = 600, cv = 0.3),
               loglik(explicit, hyp, mixture = c(0.6, 0.4), mean = 600, cv = 0.3))
})
