# The case report of the GlobalFiler example with its case fields, its audit
# block and the audit record beside it, checked against the objects and the
# files (report_figures(): helper-report.R).

test_that("the GlobalFiler report holds the case fields, the audit, the frequencies and the deconvolution list", {
  skip_if_not_installed("rmarkdown")
  skip_if_not_installed("jsonlite")
  skip_if_not(rmarkdown::pandoc_available(), "pandoc is not installed")
  files <- c(peaks = example_file("globalfiler-export-peaks.txt"),
             references = example_file("globalfiler-export-references.txt"),
             frequencies = example_file("norway-frequencies.csv"))
  case <- suppressMessages(read_case(files[["peaks"]], files[["references"]], "norway",
                                     kit = "GlobalFiler"))
  settings <- list(threshold = c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50),
                   drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01, stutter_alleles = TRUE)
  hp <- do.call(hypothesis, c(list(3, c("victim", "suspect"), name = "Hp"), settings))
  hd <- do.call(hypothesis, c(list(3, "victim", name = "Hd"), settings))
  lr <- likelihood_ratio(case, hp, hd, starts = 1, seed = 7, progress = FALSE)
  noc <- number_of_contributors(case, hd, contributors = 2:3, starts = 1)
  s <- sensitivity(case, hp, hd, fst = 0.01, drop_in_prob = 0.05, contributors = 2:3)
  config <- structure(list(file = NA, sha256 = NA,
                           settings = list(kit = "GlobalFiler", fst = 0.01)),
                      class = "pg_lab_config")
  info <- case_info(case = "GF-2026-0117", item = "3 <b>", laboratory = "Lab & Co",
                    analyst = "A. Analyst", reviewer = "R. Reviewer",
                    date = as.Date("2026-12-01"), kit = "GlobalFiler", remarks = "On a *sleeve*.")
  dir <- new_tempdir()
  out <- file.path(dir, "gf.html")
  expect_identical(case_report(lr, out, sensitivity = s, contributors = noc, case_info = info,
                               config = config), normalizePath(out))
  expect_identical(list.files(dir), c("gf-audit.json", "gf.html"))
  r <- report_figures(out)
  for (want in c("GF-2026-0117", "3 <b>", "Lab & Co", "2026-12-01", "On a *sleeve*.",
                 "GlobalFiler; read as GlobalFiler", "Review and signature",
                 sprintf("LR = %s)", gsub("^", "", peakgamma:::lr_scientific(lr$log10_lr),
                                          fixed = TRUE)),
                 "Frequency database: Allele frequencies of 35",
                 "The LR assumes 3 contributors under both hypotheses, the number BIC chooses",
                 "over the 1 setting of fst and drop-in at the LR\u2019s 3 contributors",
                 "Lab configuration", "kit GlobalFiler", "marker left out DYS391",
                 "seed 7 7", "engine auto auto", "contributors 2, 3")) {
    expect_true(grepl(want, r$text, fixed = TRUE), info = want)
  }
  # The inputs' checksums, in the report and in the record, are the files'.
  record <- jsonlite::fromJSON(file.path(dir, "gf-audit.json"))
  expect_identical(record$inputs$role, names(files))
  expect_identical(record$inputs$file, unname(normalizePath(files)))
  expect_identical(record$inputs$sha256, unname(peakgamma:::file_sha256(files)))
  expect_identical(record$inputs$status, rep("unchanged", 3))
  for (sha in record$inputs$sha256) expect_match(r$text, sha, fixed = TRUE)
  # The record against the objects.
  expect_equal(record$result$log10_lr, lr$log10_lr, tolerance = 1e-12)
  expect_equal(record$result$loglik_hd, lr$hd$loglik, tolerance = 1e-12)
  expect_equal(record$result$per_marker$log10_lr, lr$per_marker$log10_lr, tolerance = 1e-12)
  expect_identical(record$case_info$date, "2026-12-01")
  expect_identical(record$case_info$item, "3 <b>")
  expect_identical(record$settings$kit, "GlobalFiler")
  expect_identical(record$settings$markers, case$markers)
  expect_identical(record$settings$unseen, case$unseen)
  expect_identical(record$settings$min_freq_rule, case$min_freq$rule)
  expect_equal(unlist(record$settings$min_freq), case$min_freq$value)
  for (h in c("hp", "hd")) {
    fit <- lr[[h]]
    got <- record$settings[[h]]
    expect_equal(unlist(got$threshold), settings$threshold)
    expect_equal(unlist(got$threshold_per_marker), fit$model$thresholds)
    expect_identical(got$persons, fit$model$contributors)
    for (k in c("drop_in_prob", "drop_in_rate", "fst", "stutter_alleles")) {
      expect_identical(got[[k]], settings[[k]], info = k)
    }
    expect_identical(got$seed, 7L)
    expect_identical(got$starts, 1L)
    expect_identical(got$engine, "auto")
  }
  expect_identical(record$settings$hd$conditioned, "victim")
  expect_identical(record$lab_config$settings, config$settings)
  expect_identical(record$notes$marker, case$notes$marker)
  expect_identical(record$notes$reason, case$notes$reason)
  expect_identical(record$packages$version[record$packages$package == "peakgamma"],
                   as.character(utils::packageVersion("peakgamma")))
  # The frequencies at the case's alleles, and the deconvolution list of Hd.
  f <- case$frequencies$D3S1358
  expect_match(r$text, sprintf("D3S1358 14: %s, 15: %s", formatC(f[["14"]], digits = 3, format = "fg"),
                               formatC(f[["15"]], digits = 3, format = "fg")), fixed = TRUE)
  dec <- deconvolve(lr$hd, top = 100)
  g <- dec$markers$vWA$marginals$U1
  expect_match(r$text, sprintf("U1 vWA %s (%.3f)", g$genotype[1], g$probability[1]), fixed = TRUE)
  listed <- g[g$probability >= 0.01, ]
  expect_match(r$text, paste(sprintf("%s (%.3f)", listed$genotype, listed$probability),
                             collapse = ", "), fixed = TRUE)
  # No field of the case turns into markup.
  doc <- xml2::read_html(out)
  expect_length(xml2::xml_find_all(doc, "//body//b | //main//em[contains(., 'sleeve')]"), 0)

  # A file changed since it was read is said to be so; an existing record
  # is replaced only with overwrite = TRUE.
  copy <- file.path(dir, "peaks.txt")
  file.copy(files[["peaks"]], copy)
  case2 <- suppressMessages(read_case(copy, files[["references"]], "norway", kit = "GlobalFiler"))
  cat("\n", file = copy, append = TRUE)
  lr2 <- lr
  lr2$hp$model$case <- case2
  unlink(out)
  expect_error(case_report(lr2, out, sensitivity = s), "file exists: .*gf-audit.json")
  case_report(lr2, out, sensitivity = s, overwrite = TRUE)
  record <- jsonlite::fromJSON(file.path(dir, "gf-audit.json"))
  expect_identical(record$inputs$status[1], "CHANGED since it was read")
  expect_null(record$lab_config)
  expect_match(report_figures(out)$text, "peaks.txt CHANGED since it was read", fixed = TRUE)
})

test_that("a PDF report is printed from the same document, beside the HTML one", {
  skip_if_not_installed("rmarkdown")
  skip_if_not(rmarkdown::pandoc_available(), "pandoc is not installed")
  skip_if(!nzchar(Sys.which("chromium")), "printing to PDF needs Chromium")
  case <- read_case(small_peaks, small_refs, small_freqs)
  lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
                         hypothesis(2, model_stutter = FALSE), starts = 1, progress = FALSE)
  s <- sensitivity(case, lr$hp$model$hypothesis, lr$hd$model$hypothesis, fst = 0)
  root <- identical(Sys.info()[["effective_user"]], "root")
  args <- if (root) "--no-sandbox" else character()
  dir <- new_tempdir()
  out <- case_report(lr, file.path(dir, "case.html"), sensitivity = s,
                     format = c("html", "pdf"), browser_args = args)
  expect_identical(out, normalizePath(file.path(dir, "case.html")))
  expect_identical(sort(list.files(dir)), c("case-audit.json", "case.html", "case.pdf"))
  expect_identical(readBin(file.path(dir, "case.pdf"), "raw", 5), charToRaw("%PDF-"))
  # A file ending in .pdf is a PDF alone.
  pdf <- case_report(lr, file.path(dir, "only.pdf"), sensitivity = s, browser_args = args)
  expect_identical(basename(pdf), "only.pdf")
  expect_true(all(c("only.pdf", "only-audit.json") %in% list.files(dir)))
  expect_false(file.exists(file.path(dir, "only.html")))
})

test_that("case fields and configurations are checked before rendering", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
                         hypothesis(2, model_stutter = FALSE), starts = 1, hessian = FALSE,
                         progress = FALSE)
  file <- file.path(new_tempdir(), "r.html")
  rows <- list(
    list(args = list(case_info = list(case = "1", exhibit = "2")),
         error = "case_info: unknown field exhibit; the fields are case, item, laboratory"),
    list(args = list(case_info = list("1")), error = "case_info must be a list of named case fields"),
    list(args = list(case_info = list(analyst = 3)),
         error = "analyst must be one character string or NULL, got 3"),
    list(args = list(config = list(file = NA)),
         error = "config must be NULL or a lab configuration from read_lab_config()"),
    list(args = list(format = "docx"), error = "format must be \"html\", \"pdf\" or both"))
  for (r in rows) {
    expect_error(do.call(case_report, c(list(lr, file), r$args)), r$error, fixed = TRUE,
                 info = r$error)
  }
  expect_false(file.exists(file))
  info <- case_info(case = "7", date = as.Date("2026-01-02"), remarks = " ")
  expect_identical(info$date, "2026-01-02")
  expect_true(is.na(info$remarks))
  expect_output(print(info), "case: +7")
  expect_identical(peakgamma:::as_case_info(list(item = "x"))$item, "x")
})
