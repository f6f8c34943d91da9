# The case fields of a report and its audit record: what reproduces the
# result (versions, platform, the inputs with their checksums, every setting,
# every data-handling note), shown in the report and written beside it as
# JSON.

# The fields of a case report, in the order the report shows them.
case_info_fields <- c("case", "item", "laboratory", "analyst", "reviewer", "date", "kit",
                      "remarks")

#' Case fields of a report
#'
#' The fields a laboratory fills in at the head of a case report
#' ([case_report()]): each is free text, and any may be left out. They are
#' shown as plain text (markup in them is not interpreted), above the result
#' and again in the report's signature and review block, and they are part of
#' the report's audit record.
#'
#' @param case The case number.
#' @param item The item (exhibit) number of the stain.
#' @param laboratory The laboratory.
#' @param analyst,reviewer Who analysed the case and who reviews the report.
#' @param date The date of the analysis (text, or a `Date`, written as
#'   YYYY-MM-DD).
#' @param kit The kit the samples were typed with, as the laboratory names it
#'   (the report also names the kit the case was read with, if any).
#' @param remarks Free-text remarks.
#' @return An object of class `pg_case_info`: a list of the fields, `NA`
#'   where one is not given.
#' @examples
#' case_info(case = "GF-2026-0117", item = "3", analyst = "A. Analyst",
#'           date = as.Date("2026-12-01"))
#' @export
case_info <- function(case = NULL, item = NULL, laboratory = NULL, analyst = NULL,
                      reviewer = NULL, date = NULL, kit = NULL, remarks = NULL) {
  fields <- list(case = case, item = item, laboratory = laboratory, analyst = analyst,
                 reviewer = reviewer, date = date, kit = kit, remarks = remarks)
  for (n in case_info_fields) {
    v <- fields[[n]]
    if (n == "date" && inherits(v, c("Date", "POSIXt"))) v <- format(v, "%Y-%m-%d")
    check_string(v, n, "one character string or NULL", null_ok = TRUE)
    fields[n] <- list(if (is.null(v) || !nzchar(trimws(v))) NA_character_ else v)
  }
  structure(fields, class = "pg_case_info")
}

#' @export
print.pg_case_info <- function(x, ...) {
  given <- !is.na(unlist(x))
  if (!any(given)) cat("No case fields.\n")
  for (n in case_info_fields[given]) cat(sprintf("%-10s %s\n", paste0(n, ":"), x[[n]]))
  invisible(x)
}

# The case fields of a report from what case_report() was given: NULL, a
# case_info() or a list of its fields.
as_case_info <- function(x) {
  if (is.null(x)) return(case_info())
  if (inherits(x, "pg_case_info")) return(x)
  if (!is.list(x) || (length(x) && (is.null(names(x)) || any(!nzchar(names(x)))))) {
    stop("case_info must be a list of named case fields, as case_info() makes", call. = FALSE)
  }
  unknown <- setdiff(names(x), case_info_fields)
  if (length(unknown)) {
    stop(sprintf("case_info: unknown field %s; the fields are %s",
                 paste(unknown, collapse = ", "), paste(case_info_fields, collapse = ", ")),
         call. = FALSE)
  }
  do.call(case_info, x)
}

# The packages a case report's result and document depend on.
case_report_packages <- c("peakgamma", "Rcpp", "RcppArmadillo", "digest", "future",
                          "future.apply", "rmarkdown", "knitr", "jsonlite")

# The audit record of a case report: a list, shown in the report's audit
# block and written as JSON beside it (write_audit_record()).
report_audit <- function(lr, info, config, frequency_source, sensitivity, bound) {
  case <- lr$hp$model$case
  notes <- case$notes
  if (is.null(notes)) notes <- note_rows("none", reason = character())
  fit_notes <- do.call(rbind, lapply(list(lr$hp, lr$hd), function(f) {
    lines <- c(f$notes, f$warnings, f$se_note)
    data.frame(hypothesis = rep(hypothesis_label(f), length(lines)), note = as.character(lines),
               stringsAsFactors = FALSE)
  }))
  c(list(format = "peakgamma case report audit record, version 1",
         created = format(Sys.time(), "%Y-%m-%dT%H:%M:%S%z")),
    session_versions(case_report_packages),
    list(case_info = unclass(info),
         inputs = audit_inputs(case),
         frequency_source = frequency_source,
         settings = audit_settings(lr, sensitivity, bound),
         lab_config = if (!is.null(config)) {
           list(file = as.character(config$file), sha256 = as.character(config$sha256),
                settings = config$settings)
         },
         notes = notes, fit_notes = fit_notes,
         result = list(log10_lr = lr$log10_lr, reason = lr$reason,
                       loglik_hp = lr$hp$loglik, loglik_hd = lr$hd$loglik,
                       per_marker = lr$per_marker)))
}

hypothesis_label <- function(fit) {
  h <- fit$model$hypothesis$name
  if (is.null(h)) "" else h
}

# The inputs of the case, with their SHA-256 when read and now: a file that
# changed since (or is gone) is said to be so.
audit_inputs <- function(case) {
  inputs <- case$inputs
  if (is.null(inputs)) inputs <- input_checksums()
  now <- if (nrow(inputs)) unname(file_sha256(ifelse(is.na(inputs$file), "", inputs$file)))
         else character()
  inputs$status <- ifelse(is.na(inputs$file), "an R table (its value's checksum)",
                          ifelse(is.na(now), "the file is gone",
                                 ifelse(now == inputs$sha256, "unchanged",
                                        "CHANGED since it was read")))
  inputs
}

# Every setting that went into the result: the case's, each hypothesis's and
# the fits' controls.
audit_settings <- function(lr, sensitivity, bound) {
  case <- lr$hp$model$case
  hyp <- function(fit) {
    h <- fit$model$hypothesis
    list(name = hypothesis_label(fit), contributors = h$contributors,
         persons = I(fit$model$contributors), conditioned = I(as.character(h$conditioned)),
         relative = if (!is.null(h$relative)) contributor_text(h),
         threshold = as.list(h$threshold),
         threshold_per_marker = as.list(fit$model$thresholds),
         drop_in_prob = h$drop_in_prob, drop_in_rate = h$drop_in_rate, fst = h$fst,
         model_degradation = h$model_degradation, model_stutter = h$model_stutter,
         stutter_alleles = h$stutter_alleles,
         stutter_types = I(hypothesis_stutter(h)),
         stutter_calibration = if (!is.null(h$stutter_calibration)) hypothesis_calibration_source(h),
         replicate_parameters = if (length(h$replicate_parameters)) I(h$replicate_parameters),
         fixed = if (length(h$fixed)) lapply(h$fixed, unname),
         starts = nrow(fit$starts), seed = if (is.null(fit$seed)) NA else fit$seed,
         engine = fit$engine,
         threads = if (is.null(fit$threads)) "all (the default)" else fit$threads,
         standard_errors = !is.null(fit$cov))
  }
  list(kit = if (is.null(case$kit)) NA else case$kit, markers = I(case$markers),
       replicates = I(case$replicates), unseen = case$unseen,
       min_freq_rule = case$min_freq$rule, min_freq = as.list(case$min_freq$value),
       hp = hyp(lr$hp), hd = hyp(lr$hd),
       sensitivity_grid = list(fst = I(sort(unique(sensitivity$fst))),
                               drop_in_prob = I(sort(unique(sensitivity$drop_in_prob))),
                               contributors = I(unique(sensitivity$contributors))),
       lower_bound = list(probability = bound$probability, draws = length(bound$draws)))
}

# The file of the audit record beside a report: "case.html" has
# "case-audit.json".
audit_record_file <- function(report) {
  paste0(sub("\\.(html?|pdf)$", "", report, ignore.case = TRUE), "-audit.json")
}

# The audit record as JSON (jsonlite), numbers at full precision, missing
# values as null.
audit_record_json <- function(audit) {
  if (!requireNamespace("jsonlite", quietly = TRUE)) {
    stop("the case report's audit record needs the package jsonlite, which is not installed",
         call. = FALSE)
  }
  jsonlite::toJSON(audit, auto_unbox = TRUE, pretty = TRUE, digits = NA, na = "null",
                   null = "null", dataframe = "rows")
}

# The source a hypothesis' stutter calibration names, for records.
hypothesis_calibration_source <- function(hyp) {
  src <- attr(hyp$stutter_calibration, "source")
  if (is.null(src)) "no source given" else src
}
