# The case report renders, self-contained, with the figures it should hold
# (report_figures(): helper-report.R).

test_that("the report renders with the data, the LR, its checks and its figures", {
  skip_if_not_installed("rmarkdown")
  skip_if_not(rmarkdown::pandoc_available(), "pandoc is not installed")
  case <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    freq_file, markers = c("TH01", "TPOX"))
  hp <- hypothesis(2, "suspect", model_stutter = FALSE, name = "Hp")
  hd <- hypothesis(2, model_stutter = FALSE, name = "Hd")
  lr <- likelihood_ratio(case, hp, hd, starts = 1, progress = FALSE)
  noc <- number_of_contributors(case, hd, contributors = 1:3, starts = 1)
  s <- sensitivity(case, hp, hd, fst = c(0, 0.02))
  out <- file.path(new_tempdir(), "report.html")
  expect_identical(case_report(lr, out, frequencies_file = freq_file, sensitivity = s,
                               contributors = noc), normalizePath(out))
  r <- report_figures(out)
  expect_identical(r$captions, c(
    "log10 LR per marker",
    "Number of contributors: AIC and BIC", "Sensitivity of the likelihood ratio",
    "Model check of Hp: PP plot of the PIT values with the simultaneous envelope",
    "Model check of Hp per marker", "Peaks simulated from the fit of Hp beside the observed ones",
    "Model check of Hd: PP plot of the PIT values with the simultaneous envelope",
    "Observed peaks and the heights expected under Hp, per marker (click to enlarge)"))
  expect_identical(r$images, length(r$captions))
  for (want in c(sprintf("log10 LR = %.3f", lr$log10_lr), "weak support for Hp rather than Hd",
                 "Dupuy et al. (2013)", "Lower bound from parameter uncertainty: log10 LR",
                 "Chosen by BIC", "model check: the peak heights",
                 "Model checks of the fits: Hp passed at level 0.95 (KS p = ",
                 "Number of contributors: BIC chooses", "Sensitivity: log10 LR from ",
                 "No view per dye: the case was read without a kit")) {
    expect_match(r$text, want, fixed = TRUE)
  }
  # Self-contained: no script or style is fetched from elsewhere.
  expect_false(grepl("<script[^>]+src=\"http", r$html))
  expect_identical(list.files(dirname(out)), c("report-audit.json", "report.html"))
})

test_that("the report writes its file alone and shows the case's texts as they stand", {
  skip_if_not_installed("rmarkdown")
  skip_if_not(rmarkdown::pandoc_available(), "pandoc is not installed")
  case <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    freq_file, markers = c("TH01", "TPOX"))
  thr <- c(TH01 = 50, TPOX = 40)
  hp <- hypothesis(2, "suspect", model_stutter = FALSE, threshold = thr,
                   name = "Hp <script>alert(1)</script> *a* | b_c")
  hd <- hypothesis(3, model_stutter = FALSE, threshold = thr,
                   name = "Hd [x](http://example.org) $y$")
  lr <- likelihood_ratio(case, hp, hd, starts = 1, progress = FALSE)
  # Hypotheses with different numbers of contributors keep them in the table.
  s <- sensitivity(case, hp, hd, fst = 0)
  expect_true(is.na(s$contributors))
  expect_equal(s$log10_lr, lr$log10_lr)
  dir <- new_tempdir()
  here <- new_tempdir()
  old <- setwd(here)
  on.exit(setwd(old), add = TRUE)
  out <- file.path(dir, "case.html")
  title <- "Case 'A' \"B\" <b>& more</b>\n---\nx: 1"
  source <- "\\(y\\) \\[z\\] <i>w</i> #1"
  expect_identical(case_report(lr, out, sensitivity = s, title = title,
                               frequency_source = source), normalizePath(out))
  expect_identical(list.files(here, all.files = TRUE, no.. = TRUE), character())
  expect_identical(list.files(dir), c("case-audit.json", "case.html"))
  expect_identical(list.files(tempdir(), "^peakgamma-report-"), character())
  r <- report_figures(out)
  for (want in c(hp$name, hd$name, "Case 'A' \"B\" <b>& more</b> --- x: 1", source, "as given")) {
    expect_true(grepl(want, r$text, fixed = TRUE), info = want)
  }
  # Thresholds per marker: each hypothesis described once, with all of them.
  described <- gregexpr("contributors \\([^)]*\\); detection thresholds \\(RFU\\) TH01 50, TPOX 40,",
                        r$text)[[1]]
  expect_length(described, 2)
  doc <- xml2::read_html(out)
  expect_identical(xml2::xml_text(xml2::xml_find_first(doc, "//title")),
                   "Case 'A' \"B\" <b>& more</b> --- x: 1")
  markup <- "//body//b | //body//i | //a[@href='http://example.org'] | //span[contains(@class, 'math')]"
  expect_length(xml2::xml_find_all(doc, markup), 0)
  expect_false(grepl("<script>alert", r$html, fixed = TRUE))
  # The caller's path: never a directory, never created, replaced only when asked.
  expect_error(case_report(lr, out, sensitivity = s), "file exists: .*give overwrite = TRUE")
  expect_error(case_report(lr, dir, sensitivity = s), "file is a directory")
  expect_error(case_report(lr, file.path(dir, "none", "x.html"), sensitivity = s),
               "the directory of file does not exist")
  expect_false(dir.exists(file.path(dir, "none")))
  expect_identical(case_report(lr, out, sensitivity = s, overwrite = TRUE), normalizePath(out))
  expect_identical(list.files(dir), c("case-audit.json", "case.html"))
  # A relative name is the caller's working directory's, and so is the path returned.
  expect_identical(case_report(lr, "here.html", sensitivity = s),
                   file.path(normalizePath(here), "here.html"))
  expect_identical(list.files(here), c("here-audit.json", "here.html"))
})

test_that("the report's own sensitivity grid keeps the LR's fixed parameters", {
  case <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    freq_file, markers = c("TH01", "TPOX"))
  hp <- hypothesis(2, "suspect", model_stutter = FALSE, model_degradation = FALSE)
  hd <- hypothesis(2, model_stutter = FALSE, model_degradation = FALSE)
  lr <- likelihood_ratio(case, hp, hd, starts = 1, hessian = FALSE, progress = FALSE,
                         fixed = list(cv = 0.3))
  s <- peakgamma:::report_sensitivity(lr, NULL)
  expect_identical(nrow(s), 9L)
  own <- s$fst == hp$fst & s$drop_in_prob == hp$drop_in_prob
  expect_equal(s$log10_lr[own], lr$log10_lr, tolerance = 1e-6)
})

test_that("the verbal scale follows its published bands", {
  lr <- c(NA, 0.1, 0.5, 1.5, 2.5, 3.5, 5, 7, -1.5)
  expect_identical(verbal_equivalent(lr), c(
    NA, "no support for either Hp or Hd", "weak support for Hp rather than Hd",
    "moderate support for Hp rather than Hd", "moderately strong support for Hp rather than Hd",
    "strong support for Hp rather than Hd", "very strong support for Hp rather than Hd",
    "extremely strong support for Hp rather than Hd", "moderate support for Hd rather than Hp"))
  expect_identical(verbal_equivalent(Inf), "extremely strong support for Hp rather than Hd")
})

test_that("what the report cannot hold is said before rendering", {
  expect_error(case_report(list()), "lr must come from likelihood_ratio")
})

test_that("no report is written through a link out of the place the user named", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hp <- hypothesis(2, "suspect", model_stutter = FALSE)
  hd <- hypothesis(2, model_stutter = FALSE)
  lr <- likelihood_ratio(case, hp, hd, starts = 1, progress = FALSE)
  cases <- list(good = list(case = case, hp = hp, hd = hd))
  batch <- function(dir) run_cases(cases, starts = 1, hessian = FALSE, dir = dir, reports = TRUE)
  can_render <- requireNamespace("rmarkdown", quietly = TRUE) && rmarkdown::pandoc_available()
  # Each row: the link made (at `from` in the place named, to `to` outside
  # it), the call, and the error it gives (NULL: none; the link is then
  # replaced by the file written).
  rows <- list(
    list(what = "case_report() to a dangling link", from = "report.html", to = "new.html",
         call = function(dir) case_report(lr, file.path(dir, "report.html")),
         error = "file exists: .*report.html \\(a link to .*new.html, which does not exist\\); give overwrite = TRUE"),
    list(what = "case_report() to a link to a file", from = "report.html", to = "old.html",
         call = function(dir) case_report(lr, file.path(dir, "report.html")),
         error = "file exists: .*report.html \\(a link to .*old.html\\); give overwrite"),
    list(what = "case_report(overwrite = TRUE) to a link", from = "report.html", to = "old.html",
         call = function(dir) {
           s <- sensitivity(case, hp, hd, fst = 0, drop_in_prob = 0.05)
           case_report(lr, file.path(dir, "report.html"), sensitivity = s, overwrite = TRUE)
         },
         error = NULL, render = TRUE),
    list(what = "a batch whose report folder is a link", from = "reports/good", to = "",
         call = batch,
         error = "the report folder of case 'good' '.*reports/good' is a link to .*, outside the directory"),
    list(what = "a batch whose reports folder is a link", from = "reports", to = "",
         call = batch, error = "the reports folder '.*reports' is a link to .*, outside the directory"),
    list(what = "a batch whose tasks folder is a dangling link", from = "tasks", to = "none",
         call = batch, error = "the results folder '.*tasks' is a link to .*none, which does not exist"),
    list(what = "a batch whose report file is a link", from = "reports/good/report.txt",
         to = "old.html", call = batch, error = NULL))
  for (r in rows) {
    if (isTRUE(r$render) && !can_render) next
    dir <- new_tempdir()
    outside <- new_tempdir()
    writeLines("the lab's own file", file.path(outside, "old.html"))
    link <- file.path(dir, r$from)
    dir.create(dirname(link), recursive = TRUE, showWarnings = FALSE)
    file.symlink(file.path(outside, r$to), link)
    if (is.null(r$error)) {
      r$call(dir)
      expect_false(nzchar(Sys.readlink(link)), info = r$what)
      expect_true(file.exists(link), info = r$what)
    } else {
      expect_error(r$call(dir), r$error, info = r$what)
    }
    # Outside the place named, nothing was written or changed.
    expect_identical(list.files(outside), "old.html", info = r$what)
    expect_identical(readLines(file.path(outside, "old.html")), "the lab's own file",
                     info = r$what)
  }
})
