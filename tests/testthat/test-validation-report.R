# Rates of misleading evidence, the calibration test, relatives in a study
# and the validation report.

# A study table by hand: the columns the summaries read.
hand_study <- function(contributors, kind, log10_lr) {
  d <- data.frame(design_row = 1L, profile = seq_along(log10_lr), contributors = contributors,
                  contributor = kind == "C",
                  relationship = ifelse(kind == "R", "full sibling of C1", NA_character_),
                  log10_lr = log10_lr, status = ifelse(is.na(log10_lr), "failed", "ok"),
                  stringsAsFactors = FALSE)
  structure(d, class = c("pg_study", "data.frame"))
}

test_that("rates of misleading LRs have exact bounds, per number of contributors and over all", {
  s <- hand_study(contributors = rep(2:3, each = 6),
                  kind = rep(c("C", "C", "C", "N", "N", "R"), 2),
                  log10_lr = c(3, -Inf, 0, 2, -1, 1, 4, 5, -0.5, -Inf, -2, NA))
  r <- study_rates(s, level = 0.9)
  expect_identical(r$persons, rep(c("true contributors", "non-contributors",
                                    "full sibling of C1"), c(3, 3, 2)))
  expect_identical(r$contributors, c("2", "3", "all", "2", "3", "all", "2", "all"))
  # An LR of exactly 1 is neither; an infinite one counts; a failed row not.
  expect_identical(r$n, c(3L, 3L, 6L, 2L, 2L, 4L, 1L, 1L))
  expect_identical(r$count, c(1L, 1L, 2L, 1L, 0L, 1L, 1L, 1L))
  for (i in seq_len(nrow(r))) {
    expect_equal(c(r$lower[i], r$upper[i]),
                 as.numeric(stats::binom.test(r$count[i], r$n[i], conf.level = 0.9)$conf.int))
  }
  expect_error(study_rates(s, level = 1), "level")
})

test_that("the calibration test compares the share of LR >= x with 1/x, exactly", {
  calibrated <- hand_study(1, "N", c(rep(-5, 95), 0.5, 1.2, 1.5, 2.5, 3))
  t <- calibration_test(calibrated)
  expect_identical(t$lr_at_least, c(1, 10, 100))
  expect_identical(t$count, c(5L, 4L, 2L))
  expect_equal(t$p_value[2], stats::binom.test(4, 100, 0.1, alternative = "greater")$p.value)
  expect_false(attr(t, "rejected"))
  high <- hand_study(1, "N", c(rep(-5, 70), rep(1.5, 30)))
  expect_true(attr(calibration_test(high), "rejected"))
  # Relatives are not of the population Hd assumes.
  expect_error(calibration_test(hand_study(1, "R", 1)), "no likelihood ratio of a non-contributor")
})

test_that("a relative's genotype shares alleles with C1 as its relationship says", {
  freqs <- read_frequencies(freq_file)
  c1 <- data.frame(person = "C1", marker = c("TH01", "TPOX", "FGA"),
                   allele1 = c("6", "8", "21"), allele2 = c("9.3", "11", "24"),
                   stringsAsFactors = FALSE)
  set.seed(3)
  twin <- peakgamma:::draw_relative("R1", c1, c(0, 0, 1), freqs)
  expect_identical(twin[c("allele1", "allele2")], c1[c("allele1", "allele2")])
  child <- peakgamma:::draw_relative("R1", c1, c(0, 1, 0), freqs)
  shares <- mapply(function(a, b, x, y) length(intersect(c(a, b), c(x, y))) > 0,
                   child$allele1, child$allele2, c1$allele1, c1$allele2)
  expect_true(all(shares))
})

test_that("a validation report says what the profiles were drawn with and what the fits model", {
  cal <- read_stutter_calibration(example_file("globalfiler-stutter.csv"))
  settings <- list(design = study_design(2, stutter = 1, stutter_forward = c(0, 1),
                                         stutter_calibration = list(gf = cal), replicates = 2,
                                         replicate_mean_ratio = 0.5),
                   stutter_calibrations = c(gf = "lab file"), fit_stutter = c("back", "forward"),
                   fit_calibration = TRUE, fit_replicate_parameters = c("mean", "cv"))
  expect_identical(peakgamma:::study_model_text(settings), paste(
    "Profiles drawn with stutter types: back, forward; stutter calibration: gf (lab file);",
    "replicates 2, 3, ... at 0.5 times replicate 1's mean. Fits model stutter types: back,",
    "forward; stutter calibration: the design row's; replicates with their own mean, cv."))
})

test_that("the validation report renders its sections, figures, failed rows and audit", {
  skip_if_not_installed("rmarkdown")
  skip_if_not_installed("xml2")
  skip_if_not(rmarkdown::pandoc_available(), "pandoc is not installed")
  study <- validation_study(study_design(1:2, profiles = 2, mean = c(300, 1500)), freq_file,
                            markers = c("TH01", "TPOX"), starts = 1, relatives = "full sibling")
  expect_identical(unique(study$person), c("C1", "N1", "R1", "C2"))
  expect_identical(unique(study$relationship[study$person == "R1"]), "full sibling of C1")
  # Without relatives the other persons are the same.
  plain <- validation_study(study_design(1:2, profiles = 2, mean = c(300, 1500)), freq_file,
                            markers = c("TH01", "TPOX"), starts = 1)
  same <- study$person != "R1"
  expect_identical(study$log10_lr[same], plain$log10_lr)
  # A row whose job ended, as a scheduler leaves it.
  study$status[2] <- "failed"
  study$log10_lr[2] <- NA
  study$reason[2] <- "the worker ended without this task's result: JOB 7 CANCELLED AT noon"
  out <- file.path(new_tempdir(), "validation.html")
  expect_identical(validation_report(study, out), normalizePath(out))
  r <- report_figures(out)
  expect_identical(r$captions, c(
    "Tippett plots per number of contributors", "Tippett plots per template",
    "Calibration of non-contributor likelihood ratios",
    "Likelihood ratios of true contributors against template and proportion",
    "Run time per profile"))
  expect_identical(r$images, length(r$captions))
  settings <- attr(study, "settings")
  for (want in c("8 simulated profiles (4 of 1 contributor, 4 of 2 contributors)",
                 "true contributors: LR < 1 in", "non-contributors: LR > 1 in",
                 "full sibling of C1: LR > 1 in", "Calibration of non-contributor LRs",
                 "JOB 7 CANCELLED AT noon", "Run time per profile",
                 paste("design SHA-256:", settings$design_sha256), "seed: 1",
                 paste("Profiles drawn with stutter types: back; stutter calibration: none",
                       "(the ratios are the proportions); replicates at the same mean."),
                 paste("Fits model stutter types: back; stutter calibration: none;",
                       "replicates sharing every parameter."))) {
    expect_match(r$text, want, fixed = TRUE)
  }
  expect_match(r$text, paste("frequencies SHA-256:", digest::digest(file = freq_file,
                                                                    algo = "sha256")),
               fixed = TRUE)
  expect_false(grepl("<script[^>]+src=\"http", r$html))
  expect_identical(list.files(dirname(out)), "validation.html")
  expect_error(validation_report(study, out), "file exists: .*give overwrite = TRUE")
  expect_error(validation_report(data.frame(x = 1), out), "study must come from validation_study")
  # The same document as PDF, where a browser prints it (root needs its
  # sandbox off, which only the caller may choose).
  browser <- Sys.which(c("chromium", "chromium-browser", "google-chrome"))
  skip_if(!any(nzchar(browser)), "no Chromium to print the PDF")
  pdf <- file.path(dirname(out), "validation.pdf")
  args <- if (Sys.info()[["effective_user"]] == "root") "--no-sandbox" else character()
  validation_report(study, pdf, browser_args = args)
  expect_identical(readBin(pdf, "raw", 5), charToRaw("%PDF-"))
})
