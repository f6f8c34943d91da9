# The validation report of a study: rates of misleading evidence with exact
# bounds, the calibration test, and the document a laboratory files.

#' Rates of misleading likelihood ratios in a validation study
#'
#' The share of true contributors whose likelihood ratio is below 1, and of
#' unrelated non-contributors and of each kind of relative whose likelihood
#' ratio is above 1, per number of contributors and over the whole study,
#' with exact (Clopper-Pearson) confidence bounds from [stats::binom.test()].
#' Rows without a likelihood ratio (failed fits) are not counted; an LR of
#' exactly 1 is counted as neither.
#'
#' @param study A study from [validation_study()].
#' @param level Confidence level of the bounds.
#' @return A data frame: `persons` (`"true contributors"`,
#'   `"non-contributors"` or the relationship of a relative, such as
#'   `"full sibling of C1"`), `contributors` (the number, or `"all"`),
#'   `event` (`"LR < 1"` or `"LR > 1"`), `n` (likelihood ratios), `count`
#'   (of the event), `rate`, `lower` and `upper` (the bounds; `NA` where
#'   `n` is 0).
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' study <- validation_study(study_design(1:2, profiles = 2),
#'                           ex("identifiler-frequencies.csv"),
#'                           markers = c("TH01", "TPOX"), starts = 1)
#' study_rates(study)
#' @export
study_rates <- function(study, level = 0.95) {
  d <- study_lrs(study)
  check_number(level, "level", "a probability between 0 and 1",
               function(v) v > 0 && v < 1)
  kind <- person_kind(d)
  group <- ifelse(kind == "true contributor", "true contributors",
                  ifelse(kind == "relative", d$relationship, "non-contributors"))
  groups <- c("true contributors", "non-contributors", sort(unique(group[kind == "relative"])))
  rows <- list()
  for (g in intersect(groups, group)) {
    sel <- group == g
    below <- g == "true contributors"
    for (n in c(sort(unique(d$contributors[sel])), NA)) {
      at <- sel & (is.na(n) | d$contributors == n)
      x <- d$log10_lr[at]
      count <- sum(if (below) x < 0 else x > 0)
      bounds <- if (length(x)) stats::binom.test(count, length(x), conf.level = level)$conf.int
                else c(NA_real_, NA_real_)
      rows[[length(rows) + 1]] <- data.frame(
        persons = g, contributors = if (is.na(n)) "all" else as.character(n),
        event = if (below) "LR < 1" else "LR > 1", n = length(x), count = count,
        rate = if (length(x)) count / length(x) else NA_real_,
        lower = bounds[1], upper = bounds[2], stringsAsFactors = FALSE)
    }
  }
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  attr(out, "level") <- level
  out
}

#' Calibration test of non-contributor likelihood ratios
#'
#' For a person drawn from the population that Hd assumes, the probability
#' of a likelihood ratio of at least x is at most 1/x (the expectation of
#' the LR under Hd is at most 1). For x = 1, 10, 100, ..., up to the
#' number of unrelated non-contributors (beyond which an exceedance is not
#' expected even once), the test compares the share of non-contributors with
#' an LR of at least x with 1/x: its p-value is the exact binomial
#' probability of at least that many such LRs among them if the share were
#' 1/x, one-sided. The study fails the test when the smallest p-value, times
#' the number of thresholds (Bonferroni), is below `alpha`.
#'
#' @inheritParams study_rates
#' @param alpha Level of the test.
#' @return A data frame: `lr_at_least` (x), `n` (non-contributor LRs),
#'   `count` (of LR >= x), `share`, `bound` (1/x) and `p_value`, with the
#'   attributes `p_value` (the Bonferroni-adjusted smallest p-value),
#'   `alpha` and `rejected`.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' study <- validation_study(study_design(1:2, profiles = 2),
#'                           ex("identifiler-frequencies.csv"),
#'                           markers = c("TH01", "TPOX"), starts = 1)
#' calibration_test(study)
#' @export
calibration_test <- function(study, alpha = 0.05) {
  d <- study_lrs(study)
  check_number(alpha, "alpha", "a probability between 0 and 1", function(v) v > 0 && v < 1)
  x <- d$log10_lr[person_kind(d) == "non-contributor"]
  if (!length(x)) stop("the study has no likelihood ratio of a non-contributor", call. = FALSE)
  n <- length(x)
  powers <- 0:max(0, floor(log10(n)))
  count <- vapply(powers, function(k) sum(x >= k), numeric(1))
  p <- vapply(seq_along(powers), function(i) {
    stats::binom.test(count[i], n, 10^-powers[i], alternative = "greater")$p.value
  }, numeric(1))
  adjusted <- min(1, min(p) * length(p))
  structure(data.frame(lr_at_least = 10^powers, n = n, count = as.integer(count),
                       share = count / n, bound = 10^-powers, p_value = p),
            p_value = adjusted, alpha = alpha, rejected = adjusted < alpha)
}

#' Write the validation report of a study
#'
#' Renders the document a laboratory files for a validation study, with
#' rmarkdown from the template `report/validation-report.Rmd` of the
#' package: a summary (the profiles, the rates of misleading evidence with
#' their exact bounds and the calibration verdict), the design and the
#' settings, the Tippett plots per number of contributors and per template
#' (peak-height mean), the rates of LR < 1 for true contributors and of
#' LR > 1 for non-contributors and relatives ([study_rates()]), the
#' calibration plot and test ([calibration_test()]), the true contributors'
#' LR against template and proportion, the run time per profile, the rows
#' that failed with their reasons, and the audit block: the versions of R
#' and the packages, the settings, the seed, the SHA-256 of the design, of
#' the frequencies and of the results. Needs rmarkdown, knitr and pandoc.
#'
#' The HTML is self-contained. A file ending in `.pdf` is the same document
#' printed by a Chromium (or Chrome) browser found on the `PATH`, through
#' [html_to_pdf()]. As for [case_report()], the report is rendered in a
#' directory of its own under [tempdir()] under fixed names and then moved
#' to `file`; texts of the study appear as plain text.
#'
#' @param study A study from [validation_study()].
#' @param file The HTML (or PDF) file to write; its directory must exist.
#' @param title Title of the report.
#' @param level Confidence level of the rates' bounds.
#' @param overwrite Whether to replace an existing `file` (a link there is
#'   replaced, never written through).
#' @param quiet Whether to render without rmarkdown's messages.
#' @param browser_args Further arguments for the browser that prints a PDF
#'   (see [html_to_pdf()]).
#' @return The normalised path of the report, invisibly.
#' @examples
#' \donttest{
#' if (rmarkdown::pandoc_available()) {
#'   ex <- function(f) system.file("extdata", f, package = "peakgamma")
#'   study <- validation_study(study_design(1:2, profiles = 3),
#'                             ex("identifiler-frequencies.csv"),
#'                             markers = c("TH01", "TPOX"), starts = 1)
#'   validation_report(study, file.path(tempdir(), "validation.html"), overwrite = TRUE)
#' }
#' }
#' @export
validation_report <- function(study, file = "validation-report.html",
                              title = "Validation of peakgamma likelihood ratios",
                              level = 0.95, overwrite = FALSE, quiet = TRUE,
                              browser_args = character()) {
  study_lrs(study)
  check_string(file, "file", "one file name")
  check_string(title, "title")
  check_switch(overwrite, "overwrite")
  check_switch(quiet, "quiet")
  pdf <- grepl("\\.pdf$", file, ignore.case = TRUE)
  out <- report_target(file, overwrite)
  report <- list(study = study, title = title, level = level,
                 rates = study_rates(study, level),
                 calibration = if (any(person_kind(study_lrs(study)) == "non-contributor")) {
                   calibration_test(study)
                 },
                 audit = study_audit(study))
  html <- render_report_template("validation-report.Rmd", report, quiet)
  on.exit(unlink(dirname(html), recursive = TRUE), add = TRUE)
  rendered <- if (pdf) {
    html_to_pdf(html, file.path(dirname(html), "report.pdf"), browser_args = browser_args)
  } else {
    html
  }
  ext <- if (pdf) ".pdf" else ".html"
  tryCatch(write_replacing(out, function(tmp) file.copy(rendered, tmp), ext),
           error = function(e) {
             stop(sprintf("the report could not be written to %s", out), call. = FALSE)
           })
  invisible(out)
}

# The audit block of a study's report: versions, settings, seed, checksums.
study_audit <- function(study) {
  settings <- attr(study, "settings")
  pkgs <- c("peakgamma", "future", "future.apply", "progressr", "batchtools",
            "future.batchtools", "rmarkdown", "knitr")
  results <- as.data.frame(study)[setdiff(names(study), "seconds")]
  versions <- session_versions(pkgs)
  list(settings = settings, r = versions$r, platform = versions$platform,
       packages = versions$packages, results_sha256 = object_sha256(results),
       rows = nrow(study), tasks = attr(study, "tasks"))
}

# The peak model of a study in two sentences, for its report: what the
# profiles were drawn with (the stutter types of positive proportion in
# some design row, the calibrations and their sources, the replicates'
# means) and what the fits model (`settings` as validation_study() records
# them; a study recorded before a setting existed has its default).
study_model_text <- function(settings) {
  design <- settings$design
  drawn <- stutter_types[vapply(stutter_type_parameter, function(p) {
    any(!is.null(design[[p]]) & design[[p]] > 0)
  }, logical(1))]
  cals <- settings$stutter_calibrations
  ratio <- design$replicate_mean_ratio
  ratio <- unique(ratio[!is.na(ratio) & ratio != 1])
  fit_types <- if (is.null(settings$fit_stutter)) "back" else settings$fit_stutter
  own <- settings$fit_replicate_parameters
  types_text <- function(t) if (length(t)) paste(sub("_", " ", t), collapse = ", ") else "none"
  paste0(
    sprintf("Profiles drawn with stutter types: %s; stutter calibration: %s; replicates %s. ",
            types_text(drawn),
            if (length(cals)) paste(sprintf("%s (%s)", names(cals), cals), collapse = "; ")
            else "none (the ratios are the proportions)",
            if (length(ratio)) sprintf("2, 3, ... at %s times replicate 1's mean",
                                       paste(format(ratio), collapse = " or "))
            else "at the same mean"),
    sprintf("Fits model stutter types: %s; stutter calibration: %s; replicates %s.",
            types_text(fit_types),
            if (isTRUE(settings$fit_calibration)) "the design row's" else "none",
            if (length(own)) sprintf("with their own %s", paste(own, collapse = ", "))
            else "sharing every parameter"))
}
