# Case files as laboratories write them: separators, comments, wide sample
# tables of genotyping software, allele spellings, frequency layouts.

test_that("tab, semicolon, BOM, comment lines and row names read like the plain CSV", {
  want_peaks <- read_peaks(small_peaks)
  want_freqs <- read_frequencies(small_freqs)
  rows <- c("1,TH01,6,500", "1,TH01,9.3,420", "1,TPOX,8,900")
  wide_freq <- c("\"\",\"TH01\",\"TPOX\"", "\"6\",0.32,NA", "\"7\",0.22,NA", "\"9.3\",0.42,NA",
                 "\"8\",NA,0.55", "\"11\",NA,0.3", "\"12\",NA,0.11")
  cases <- list(
    list(read_peaks, c("replicate\tmarker\tallele\theight", gsub(",", "\t", rows)), want_peaks),
    list(read_peaks, c("replicate;marker;allele;height", "1;TH01;6;500,0", "1;TH01;9,30;420",
                       "1;TPOX;08;900"), want_peaks),
    list(read_peaks, c("\ufeff# exported 2026-12-01", "# analyst: AB",
                       "replicate,marker,allele,height", rows), want_peaks),
    # write.csv() with row names, and write.table() whose header lacks them
    list(read_frequencies, wide_freq, want_freqs),
    list(read_frequencies, c("TH01,TPOX", "6,0.32,NA", "7,0.22,NA", "9.3,0.42,NA", "8,NA,0.55",
                             "11,NA,0.3", "12,NA,0.11"), want_freqs)
  )
  for (cs in cases) expect_identical(cs[[1]](write_file(cs[[2]])), cs[[3]])
  # A data frame with the alleles as row names.
  df <- data.frame(TH01 = c(0.32, 0.22, 0.42, NA, NA, NA), TPOX = c(NA, NA, NA, 0.55, 0.3, 0.11),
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

test_that("the example's lab export gives the case of the long files", {
  long <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    freq_file)
  expect_message(expect_message(
    export <- read_case(example_file("example-export-peaks.txt"),
                        example_file("example-export-references.txt"), freq_file,
                        replicates = c(case7_mix_rep1 = "1", case7_mix_rep2 = "2")),
    "1 off-ladder peak"), "ignored .*AMEL")
  # The same case; the export's notes keep what it left out, and each case
  # records its own input files.
  kept <- function(case) case[!names(case) %in% c("notes", "inputs")]
  expect_equal(kept(export), kept(long))
  expect_identical(export$notes$kind, c("marker left out", "off-ladder peak"))
})

test_that("one spelling of allele names across peaks, references and frequencies", {
  pk <- small_peaks
  pk$allele <- c("06", "9.30", "8.0")
  rf <- small_refs
  rf$allele1 <- c("6.0", "08", "7", "8")
  fq <- small_freqs
  fq$allele <- c("6", "07", "9.3", "8", "11.00", "12")
  # The same case, but for the record of its inputs, which are other tables.
  kept <- function(case) case[names(case) != "inputs"]
  expect_identical(kept(read_case(pk, rf, fq)), kept(read_case(small_peaks, small_refs, small_freqs)))
})

write_bytes <- function(bytes, name = "data.txt") {
  path <- file.path(new_tempdir(), name)
  writeBin(bytes, path)
  path
}
latin1 <- function(lines) {
  iconv(paste0(paste(lines, collapse = "\n"), "\n"), "UTF-8", "latin1", toRaw = TRUE)[[1]]
}
utf16 <- function(lines, to = "UTF-16LE") {
  iconv(paste0(paste(lines, collapse = "\n"), "\n"), "UTF-8", to, toRaw = TRUE)[[1]]
}

test_that("a GlobalFiler case as a lab exports it reads as it is: women's empty Y rows, an N row", {
  # The references of women have empty Yindel and DYS391 rows, and the
  # victim's D2S441 failed; the table is the shipped one, written wide with
  # the sample-size row N that published tables carry. Each stopped the
  # reader ("line 48: allele1 is missing"; "frequency 404 of D3S1358 allele
  # N is not in (0, 1]").
  refs <- readLines(example_file("globalfiler-export-references.txt"))
  refs <- write_file(c(refs[!grepl("^victim\tD2S441\t", refs)], "victim\tYindel\t\t",
                       "victim\tDYS391\t\t", "victim\tD2S441\t\t"))
  norway <- read_frequencies("norway")
  str <- kit_str_markers("GlobalFiler")
  alleles <- unique(unlist(lapply(norway[str], names)))
  cell <- function(a) vapply(str, function(m) {
    f <- norway[[m]][a]
    if (is.na(f)) "" else format(f, digits = 17)
  }, "")
  freqs <- write_file(c(paste(c("allele", str), collapse = "\t"),
                        vapply(alleles, function(a) paste(c(a, cell(a)), collapse = "\t"), ""),
                        paste(c("N", rep("404", length(str))), collapse = "\t")))
  peaks <- example_file("globalfiler-export-peaks.txt")
  msgs <- character()
  case <- withCallingHandlers(
    read_case(peaks, refs, freqs, kit = "GlobalFiler", min_freq = "5/2N"),
    message = function(m) { msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage") })
  expect_match(msgs, "ignored \\(the sex and Y markers of GlobalFiler .*\\): Yindel, AMEL, DYS391",
               all = FALSE)
  expect_match(msgs, "references not typed at a marker of the case .*: victim at D2S441", all = FALSE)
  expect_identical(case$markers, str)
  expect_identical(unname(case$sample_size), rep(404, length(str)))
  expect_identical(case$min_freq$rule, "5/2N")
  expect_equal(unname(case$min_freq$value), rep(5 / 808, length(str)))
  notes <- case$notes
  expect_identical(notes$marker[notes$kind == "marker left out"], c("Yindel", "AMEL", "DYS391"))
  expect_identical(unlist(notes[notes$kind == "not typed", c("person", "marker")]),
                   c(person = "victim", marker = "D2S441"))
  expect_output(print(case), "references not typed \\(unknown there\\): victim at D2S441")
  expect_false("D2S441" %in% case$references$marker[case$references$person == "victim"])

  # At D2S441 the victim is an unknown with her own proportion: the marker's
  # log-likelihood is that of the hypothesis without her reference there.
  thr <- c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50)
  hp <- build_model(case, hypothesis(3, c("victim", "suspect"), threshold = thr,
                                     drop_in_prob = 0.05))
  point <- list(mixture = c(0.25, 0.6, 0.15), mean = 1200, cv = 0.25, slope = 0.996,
                stutter = 0.07)
  ll <- do.call(loglik, c(list(hp), point, per_marker = TRUE))
  expect_equal(sum(ll), do.call(ref_loglik_model, c(list(hp), point)), tolerance = 1e-10)
  without <- build_model(case, hypothesis(3, "suspect", threshold = thr, drop_in_prob = 0.05))
  swap <- modifyList(point, list(mixture = c(0.6, 0.25, 0.15)))
  alone <- do.call(loglik, c(list(without), swap, per_marker = TRUE))
  expect_equal(ll[["D2S441"]], alone[["D2S441"]], tolerance = 1e-12)
  # Elsewhere the case is the one of the shipped files.
  shipped <- suppressMessages(read_case(peaks, example_file("globalfiler-export-references.txt"),
                                        "norway", kit = "GlobalFiler"))
  ll_shipped <- do.call(loglik, c(list(build_model(shipped, hypothesis(
    3, c("victim", "suspect"), threshold = thr, drop_in_prob = 0.05))), point, per_marker = TRUE))
  others <- setdiff(str, "D2S441")
  expect_equal(ll[others], ll_shipped[others], tolerance = 1e-10)
})

test_that("files that were misread silently stop with the file, the line and the cause", {
  wide <- "Sample Name\tMarker\tAllele 1\tSize 1\tHeight 1\tAllele 2\tSize 2\tHeight 2"
  cases <- list(
    # a line broken by a stray semicolon used to be dropped or misread
    list(read_peaks, c(wide, "m1\tTH01\t6\t160.1\t500\t9.3\t175.9\t420", "m1;TPOX\t8\t230.0\t900\t\t\t"),
         "line 3: 7 fields where the header \\(line 1\\) has 8, separated by tabs; the line is cut short, or semicolons stand where tabs should"),
    # 1,234 was read as 1.234 RFU
    list(read_peaks, c("replicate\tmarker\tallele\theight", "1\tTH01\t6\t1,234", "1\tTH01\t7\t500"),
         "line 2: height '1,234' could be 1.234 \\(a decimal comma\\) or 1234 \\(a thousands separator\\), and no other number of the file tells which; give decimal_mark = \",\" or \".\""),
    list(read_peaks, c("replicate;marker;allele;height;size", "1;TH01;6;1,234;160,12", "1;TH01;7;500.5;170,1"),
         "numbers written with a decimal comma \\('160,12'\\) and with a decimal point \\('500.5'\\); give decimal_mark"),
    list(read_references, utf16(c("person,marker,allele1,allele2", "victim,TH01,6,7")),
         "holds zero bytes; it looks like UTF-16 without a byte-order mark: give encoding = \"UTF-16LE\""),
    list(read_references, utf16(c("person,marker,allele1,allele2", "victim,TH01,6,7"), "UTF-16BE"),
         "give encoding = \"UTF-16BE\""),
    list(read_references, latin1(c("person,marker,allele1,allele2", "J\u00f8rgen,TH01,6,7")),
         "line 2: not valid UTF-8 text; a file written in another encoding needs it named, e.g. encoding = \"latin1\""),
    # "differing number of rows: 72, 1, 0"
    list(read_frequencies, c("\"\",\"allele\",\"TH01\"", "\"1\",\"6\",0.4", "\"2\",\"7\",0.6"),
         "line 1: the rows carry row names \\(a first column without a name\\) and the table has a column 'allele' as well"),
    list(read_peaks, c("replicate,marker,allele,height", "1,TH01,\"6,500", "1,TH01,7,400"),
         "line 2: a quote \\(\"\\) opens a value that the line does not close"),
    list(read_peaks, c("# export", "replicate,marker,allele,height"),
         "the header \\(line 2\\) is followed by no data line"),
    # the columns used to shift by one
    list(read_peaks, c("replicate\tmarker\tallele\theight", "1\tTH01\t6\t500\t", "1\tTH01\t7\t400\t"),
         "line 2: every data line ends with a tab that the header \\(line 1\\) lacks, so each value would be read one column to the right"),
    # 0x1F was 31 RFU
    list(read_peaks, c("replicate,marker,allele,height", "1,TH01,6,0x1F"),
         "line 2: height '0x1F' is not a number \\(replicate 1, marker TH01\\)"),
    list(read_frequencies, c("allele\tTH01\tTPOX", "6\t0.3\t", "8\t\t0.5", "N\t40.5\t100"),
         "line 4: sample size N of TH01 is '40.5', not a whole number above 0")
  )
  for (cs in cases) {
    path <- if (is.raw(cs[[2]])) write_bytes(cs[[2]]) else write_file(cs[[2]])
    expect_error(cs[[1]](path), paste0("file '", path, "'.*", cs[[3]]), info = cs[[3]])
  }
})

test_that("separators, decimal marks and encodings are found per file or given", {
  want <- data.frame(replicate = "1", marker = "TH01", allele = c("6", "7"),
                     height = c(1234, 500), size = c(160.12, 170.1))
  refs <- data.frame(person = "J\u00f8rgen", marker = "TH01", allele1 = "6", allele2 = "7")
  cases <- list(
    # the sizes show the decimal mark, so the other mark groups thousands
    list(quote(read_peaks(p)), c("replicate\tmarker\tallele\theight\tsize", "1\tTH01\t6\t1,234\t160.12",
                                 "1\tTH01\t7\t500\t170.1"), want),
    list(quote(read_peaks(p)), c("replicate;marker;allele;height;size", "1;TH01;6;1.234;160,12",
                                 "1;TH01;7;500;170,1"), want),
    # or the argument settles it
    list(quote(read_peaks(p, decimal_mark = ".")), c("replicate\tmarker\tallele\theight\tsize",
                                                     "1\tTH01\t6\t1,234\t160.12", "1\tTH01\t7\t500\t170.1"), want),
    list(quote(read_peaks(p, decimal_mark = ",")), c("replicate\tmarker\tallele\theight",
                                                     "1\tTH01\t6\t1,5", "1\tTH01\t7\t500"),
         data.frame(replicate = "1", marker = "TH01", allele = c("6", "7"), height = c(1.5, 500),
                    size = NA_real_)),
    list(quote(read_references(p)), c(as.raw(c(0xff, 0xfe)), utf16(c("person,marker,allele1,allele2",
                                                                   "J\u00f8rgen,TH01,6,7"))), refs),
    list(quote(read_references(p, encoding = "UTF-16LE")),
         utf16(c("person,marker,allele1,allele2", "J\u00f8rgen,TH01,6,7")), refs),
    list(quote(read_references(p, encoding = "latin1")),
         latin1(c("person,marker,allele1,allele2", "J\u00f8rgen,TH01,6,7")), refs)
  )
  for (cs in cases) {
    p <- if (is.raw(cs[[2]])) write_bytes(cs[[2]]) else write_file(cs[[2]])
    expect_identical(eval(cs[[1]]), cs[[3]], info = deparse(cs[[1]]))
  }
  expect_error(read_peaks(small_peaks, decimal_mark = ";"),
               "decimal_mark must be NULL, \".\" or \",\", got ';'")
})

test_that("a plain file read in one pass gives what the line-by-line reading gives", {
  # The reading of a plain file skips the count of each line's fields; any
  # file it does not take goes line by line (as with an encoding given),
  # which must give the same table or the same error.
  read <- function(path, encoding = NULL) {
    tryCatch({
      tab <- peakgamma:::read_table(path, "peaks", encoding)
      tab$values <- NULL
      tab
    }, error = conditionMessage)
  }
  cases <- list(
    list(c("\"\",\"person\",\"marker\"", "\"1\",\"a b\",\"TH01\"", "\"2\",\"c\",\"TPOX\""), TRUE),
    list(c("p,m", "\"a \"\"x\"\"\",  b  ", "\" c \",NA"), TRUE),
    list(c("p,m,a", "x,NA,", "y,<NA>,\"NA\"", "z,\" NA\",q"), TRUE),
    list(c("p,m\r", "a,b\r", "c,d\r"), TRUE),
    list(c("p", "a", "b"), TRUE),
    list(c("p;m", "1,5;a"), TRUE),
    list(c("p\tm", " a \t b "), TRUE),
    list(c("TH01,TPOX", "6,0.3,NA", "7,NA,0.5"), TRUE),
    list(c("p,m", ",b", "a,"), TRUE),
    list(c("p,m", "NA,NA", "a,b"), FALSE),
    list(c("p,m", "\"#1\",b"), FALSE),
    list(c("# exported", "p,m", "", "a,b"), FALSE),
    list(c("p,m", ",", "a,b"), FALSE),
    list(c("p\tm", "a\tb\t", "c\td\t"), FALSE),
    list(c("p,m", "\"a", "b\",c"), FALSE),
    list(c("p,m", "a,\"b", "c,d"), FALSE),
    list(c("p,m", "a,b", "c"), FALSE),
    list(c("p,m", "a,b,c"), TRUE),
    list(c("p,m", "a,b,c,d", "e,f,g,h"), FALSE),
    list(c("p,m"), FALSE),
    list(latin1(c("p,m", "J\u00f8rgen,b")), FALSE),
    list(latin1(c("J\u00f8rgen,m", "a,b")), FALSE),
    list(utf16(c("p,m", "a,b")), FALSE),
    list(c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw("p,m\na,b\n")), FALSE)
  )
  for (cs in cases) {
    path <- if (is.raw(cs[[1]])) write_bytes(cs[[1]]) else write_file(cs[[1]])
    info <- paste(deparse(cs[[1]]), collapse = "")
    expect_identical(!is.null(peakgamma:::scan_plain(path, "x")), cs[[2]], info = info)
    expect_identical(read(path), read(path, "UTF-8"), info = info)
  }
})
