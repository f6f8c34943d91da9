# A self-contained HTML report of a case.

#' Verbal equivalent of a likelihood ratio
#'
#' The verbal scale of the ENFSI Guideline for Evaluative Reporting in
#' Forensic Science (European Network of Forensic Science Institutes, 2015,
#' p. 17): an LR from 2 to 10 gives weak support, 10 to 100 moderate
#' support, 100 to 1000 moderately strong support, 1000 to 10 000 strong
#' support, 10 000 to 1 000 000 very strong support and above 1 000 000
#' extremely strong support for the first proposition over the second; an LR
#' below 1 gives the same support, by its inverse, for the second; an LR
#' from 1/2 to 2 gives no support to either.
#'
#' @param log10_lr log10 likelihood ratios (`NA` where there is none).
#' @param hp,hd How the two propositions are called in the text.
#' @return A character vector; `NA` where `log10_lr` is `NA`.
#' @examples
#' verbal_equivalent(c(0.1, 1.5, 4.2, 13.7, -2.5))
#' @export
verbal_equivalent <- function(log10_lr, hp = "Hp", hd = "Hd") {
  if (!is.numeric(log10_lr)) stop_argument("log10_lr", "numeric", log10_lr)
  check_string(hp, "hp")
  check_string(hd, "hd")
  size <- abs(log10_lr)
  words <- as.character(cut(size, c(-Inf, log10(2), 1, 2, 3, 4, 6, Inf), right = FALSE,
                            include.lowest = TRUE,
                            labels = c("no", "weak", "moderate", "moderately strong", "strong",
                                       "very strong", "extremely strong")))
  ifelse(is.na(log10_lr), NA_character_,
         ifelse(words == "no", sprintf("no support for either %s or %s", hp, hd),
                sprintf("%s support for %s rather than %s", words,
                        ifelse(log10_lr > 0, hp, hd), ifelse(log10_lr > 0, hd, hp))))
}

#' Write a case report
#'
#' Renders a self-contained HTML (or PDF) report of a likelihood ratio with
#' rmarkdown, from the template `report/case-report.Rmd` of the package:
#' the case fields ([case_info()]); the result: the LR (written as
#' 3.6 x 10^26) with its verbal equivalent ([verbal_equivalent()], on the
#' overall LR only), the lower bound from parameter uncertainty
#' ([lr_lower_bound()]), the model checks, the number of contributors BIC
#' chooses against the LR's own (and what a difference means), the
#' proportions near 0 (below 2 %, the fit's cut-off) and the sensitivity
#' range at the LR's number of contributors; the hypotheses; the data (the
#' peaks and the references as grids per marker, the allele frequencies
#' used at the case's alleles with their source, the minimum-frequency rule
#' and the alleles that got it, the markers with their allele sizes); the
#' fitted parameters with standard errors (or why there are none), units and
#' meanings; the per-marker LR; the number of contributors table when given;
#' the sensitivity per number of contributors and its full table
#' ([sensitivity()]); the model checks of both fits ([model_check()]); the
#' profile plots and the deconvolution under Hp; the deconvolution list of
#' Hd (per unknown and marker, the genotypes with a marginal probability of
#' at least 0.01, with their probabilities, from [deconvolve()]); the audit
#' block (see Audit record) and a review and signature block.
#' Needs the packages rmarkdown and knitr and the program pandoc.
#'
#' The report is rendered in a directory of its own under [tempdir()], which
#' is removed afterwards, and then copied to `file` (under a temporary name in
#' its directory, renamed at once): nothing else is written and no command
#' line holds the path or any other text of the caller. Names
#' and texts of the case (hypothesis names, persons, the frequency source,
#' the title) appear as plain text; markup in them is not interpreted.
#'
#' @param lr A result of [likelihood_ratio()].
#' @param file The HTML file to write. Its directory must exist; an existing
#'   file is replaced only with `overwrite = TRUE`.
#' @param frequency_source Where the allele frequencies come from (text).
#'   When `NULL` and `frequencies_file` is given, the comment lines (`#`) at
#'   the head of that file.
#' @param frequencies_file The frequency file of the case, if any.
#' @param sensitivity A result of [sensitivity()], or `NULL` to compute one
#'   with one start per fit: over fst 0, 0.01, 0.03 and the case's own, the
#'   drop-in probabilities 0.01, 0.05, 0.1 and the case's own, and, when
#'   `contributors` is given, its chosen number and neighbours
#'   (`contributors$neighbours`; otherwise, or when the proportions were
#'   held fixed, each hypothesis keeps its own number, see [sensitivity()]);
#'   parameters that `lr` held fixed stay fixed. On the README example the
#'   report with this grid took 23 s on all threads and 13 s on a
#'   multisession plan of four workers ([sensitivity()] says how the grid
#'   uses a plan); give `sensitivity` to reuse a grid already computed.
#' @param contributors A result of [number_of_contributors()], or `NULL`
#'   for none.
#' @param bound A result of [lr_lower_bound()], or `NULL` to compute it
#'   (when the fits have standard errors; otherwise the report says why
#'   there is none).
#' @param title Title of the report.
#' @param overwrite Whether to replace an existing `file`. A symbolic link
#'   at `file` (also one whose target does not exist) counts as an existing
#'   file; with `overwrite = TRUE` the link itself is replaced by the report
#'   and what it points to is left as it was: the report is never written
#'   through a link.
#' @param quiet Whether to render without rmarkdown's messages.
#' @param case_info The case fields shown at the head of the report and in
#'   its signature and review block: a [case_info()], a list of its fields
#'   (`case`, `item`, `laboratory`, `analyst`, `reviewer`, `date`, `kit`,
#'   `remarks`) or `NULL` for none.
#' @param config The lab configuration the case was read and fitted with
#'   (`read_lab_config()`), or `NULL`: the audit block then lists its file,
#'   checksum and settings.
#' @param format `"html"`, `"pdf"` or both. Without it, a `file` ending in
#'   `.pdf` gives a PDF and any other an HTML report. The PDF is the same
#'   document printed by a Chromium (or Chrome) browser through
#'   [html_to_pdf()]; with both, the second goes beside the first under the
#'   other extension.
#' @param browser_args Further arguments for the browser that prints a PDF
#'   (see [html_to_pdf()]).
#' @return The normalised path of the report (of the first format),
#'   invisibly.
#' @section Audit record:
#' The report ends with an audit block that reproduces its result: the
#' versions of R and of the packages, the platform, the input files with the
#' SHA-256 of what was read and whether each is unchanged now (the case
#' records them, see [read_case()]), every setting (the kit, the markers,
#' the minimum-frequency rule, `unseen`, and per hypothesis the thresholds
#' per dye and per marker, drop-in, fst, stutter, degradation, fixed
#' parameters, the starts, seed, engine and threads of its fit), the lab
#' configuration, the case's data-handling notes (off-ladder peaks, markers
#' left out, alleles given the minimum frequency, ...) and the fits' notes.
#' The same record is written beside the report as JSON, `file` with
#' `-audit.json` in place of its extension (`case.html` has
#' `case-audit.json`), through the package jsonlite: an object with
#' `format`, `created`, `r`, `platform`, `architecture`, `packages`
#' (rows of `package`, `version`), `case_info`, `inputs` (rows of `role`,
#' `file`, `sha256`, `status`), `frequency_source`, `settings` (`kit`,
#' `markers`, `replicates`, `unseen`, `min_freq_rule`, `min_freq` per
#' marker, `hp` and `hd`, `sensitivity_grid`, `lower_bound`), `lab_config`
#' (`file`, `sha256`, `settings`, or null), `notes` and `fit_notes` (rows)
#' and `result` (`log10_lr`, `loglik_hp`, `loglik_hd`, `per_marker`);
#' numbers at full precision, missing values null. An existing record is
#' replaced only with `overwrite = TRUE`, as the report.
#' @examples
#' \donttest{
#' if (rmarkdown::pandoc_available()) {
#'   ex <- function(f) system.file("extdata", f, package = "peakgamma")
#'   case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                     ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#'   lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
#'                          hypothesis(2, model_stutter = FALSE), starts = 1,
#'                          progress = FALSE)
#'   case_report(lr, file.path(tempdir(), "report.html"),
#'               frequencies_file = ex("identifiler-frequencies.csv"), overwrite = TRUE)
#' }
#' }
#' @export
case_report <- function(lr, file = "case-report.html", frequency_source = NULL,
                        frequencies_file = NULL, sensitivity = NULL, contributors = NULL,
                        bound = NULL, title = "Evaluation of a mixed DNA profile",
                        overwrite = FALSE, quiet = TRUE, case_info = NULL, config = NULL,
                        format = c("html", "pdf"), browser_args = character()) {
  if (!inherits(lr, "pg_lr")) stop("lr must come from likelihood_ratio()", call. = FALSE)
  check_string(file, "file", "one file name")
  check_string(frequency_source, "frequency_source", null_ok = TRUE)
  check_string(frequencies_file, "frequencies_file", null_ok = TRUE)
  check_string(title, "title")
  check_switch(overwrite, "overwrite")
  check_switch(quiet, "quiet")
  if (!is.null(sensitivity) && !inherits(sensitivity, "pg_sensitivity")) {
    stop("sensitivity must come from sensitivity()", call. = FALSE)
  }
  if (!is.null(contributors) && !inherits(contributors, "pg_contributors")) {
    stop("contributors must come from number_of_contributors()", call. = FALSE)
  }
  if (!is.null(bound) && !inherits(bound, "pg_lr_bound")) {
    stop("bound must come from lr_lower_bound()", call. = FALSE)
  }
  if (!is.null(frequencies_file) && !file.exists(frequencies_file)) {
    stop(sprintf("frequencies_file does not exist: %s", frequencies_file), call. = FALSE)
  }
  info <- as_case_info(case_info)
  check_lab_config(config)
  format <- report_formats(format, file, missing(format))
  targets <- report_files(file, format)
  out <- vapply(c(targets, audit = audit_record_file(targets[[1]])), report_target,
                character(1), overwrite = overwrite)
  if (is.null(sensitivity)) sensitivity <- report_sensitivity(lr, contributors)
  if (is.null(bound)) bound <- lr_lower_bound(lr)
  # Without either, the source is read from the frequency file the case
  # records (a shipped database's file too).
  if (is.null(frequency_source) && is.null(frequencies_file)) {
    inputs <- lr$hp$model$case$inputs
    at <- if (!is.null(inputs)) match("frequencies", inputs$role)
    if (length(at) && !is.na(at) && !is.na(inputs$file[at]) && file.exists(inputs$file[at])) {
      frequencies_file <- inputs$file[at]
    }
  }
  source <- report_frequency_source(frequency_source, frequencies_file)
  audit <- report_audit(lr, info, config, source, sensitivity, bound)
  json <- audit_record_json(audit)
  report <- list(lr = lr, title = title, sensitivity = sensitivity,
                 contributors = contributors, bound = bound, info = info, config = config,
                 audit = audit, audit_file = basename(out[["audit"]]),
                 frequency_source = source,
                 version = as.character(utils::packageVersion("peakgamma")))
  # Rendered in a directory of its own under tempdir(), under fixed names, so
  # that nothing is written beside the installed template or the caller's
  # files and pandoc's command line holds none of the caller's text. The
  # template's code sees the package's own functions and the report object;
  # it attaches nothing to the caller's session.
  html <- render_report_template("case-report.Rmd", report, quiet)
  work <- dirname(html)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  rendered <- c(html = html, audit = file.path(work, "audit.json"))
  writeLines(json, rendered[["audit"]], useBytes = TRUE)
  if ("pdf" %in% format) {
    rendered[["pdf"]] <- html_to_pdf(html, file.path(work, "report.pdf"),
                                     browser_args = browser_args)
  }
  # Renamed onto each target: a link there is replaced, never written through.
  for (k in names(out)) {
    tryCatch(write_replacing(out[[k]], function(tmp) file.copy(rendered[[k]], tmp),
                             c(html = ".html", pdf = ".pdf", audit = ".json")[[k]]),
             error = function(e) {
               stop(sprintf("the report could not be written to %s", out[[k]]), call. = FALSE)
             })
  }
  invisible(unname(out[[1]]))
}

# The formats of a case report: "html", "pdf" or both; without `format`,
# a file ending in .pdf is a PDF and any other an HTML report.
report_formats <- function(format, file, default) {
  if (default) return(if (grepl("\\.pdf$", file, ignore.case = TRUE)) "pdf" else "html")
  if (!is.character(format) || !length(format) || anyNA(format) ||
      !all(format %in% c("html", "pdf"))) {
    stop_argument("format", "\"html\", \"pdf\" or both", format)
  }
  unique(format)
}

# The file of each format: `file` itself for the format its extension
# names (or the first), the same name with the other extension for the
# other.
report_files <- function(file, format) {
  base <- sub("\\.(html?|pdf)$", "", file, ignore.case = TRUE)
  own <- tolower(sub(".*\\.", "", file))
  own <- if (own %in% c("htm", "html")) "html" else own
  first <- if (own %in% format) own else format[1]
  files <- stats::setNames(paste0(base, ".", format), format)
  files[[first]] <- file
  files[c(first, setdiff(format, first))]
}

# The path the report goes to: in a directory that exists, not a directory
# itself, and not an existing file (or link) unless it may be replaced.
report_target <- function(file, overwrite) {
  if (!nzchar(file)) stop_argument("file", "one file name", file)
  # The directory is made absolute while the file may not exist yet.
  out <- file.path(normalizePath(dirname(file), mustWork = FALSE), basename(file))
  if (dir.exists(out)) {
    stop(sprintf("file is a directory: %s; give the name of the HTML file to write", out),
         call. = FALSE)
  }
  if (!dir.exists(dirname(out))) {
    stop(sprintf("the directory of file does not exist: %s", dirname(out)), call. = FALSE)
  }
  if (path_taken(out) && !overwrite) {
    link <- if (is_link(out)) sprintf(" (a link to %s)", link_target(out)) else ""
    stop(sprintf("file exists: %s%s; give overwrite = TRUE to replace it", out, link),
         call. = FALSE)
  }
  out
}

# The sensitivity table of a report when none is given: the usual fst and
# drop-in probabilities beside the case's own and, with a number of
# contributors table, its chosen number and neighbours.
report_sensitivity <- function(lr, contributors) {
  hp <- lr$hp$model$hypothesis
  hd <- lr$hd$model$hypothesis
  # Parameters the LR held fixed stay fixed; fixed proportions keep the
  # number of contributors.
  fixed <- hp$fixed
  n <- if (!is.null(contributors) && length(contributors$neighbours) &&
           is.null(fixed$mixture)) contributors$neighbours
  sensitivity(lr$hp$model$case, hp, hd, fst = unique(c(0, 0.01, 0.03, hp$fst)),
              drop_in_prob = unique(c(0.01, 0.05, 0.1, hp$drop_in_prob)), contributors = n,
              fixed = fixed, engine = lr$hp$engine, threads = lr$hp$threads)
}

# Text of the case as plain text in the report's markdown: blanks squeezed
# to one space and every ASCII punctuation character escaped, so that no
# name or note of a case turns into markup or raw HTML.
md_escape <- function(x) {
  x <- gsub("[[:space:]]+", " ", as.character(x))
  gsub("([!-/:-@\\[-`{-~])", "\\\\\\1", x, perl = TRUE)
}

# A string for a single-quoted YAML scalar (the report's title).
yaml_quote <- function(x) gsub("'", "''", x, fixed = TRUE)

# The source of the frequencies as the report gives it.
report_frequency_source <- function(text, file) {
  if (!is.null(text)) return(text)
  if (is.null(file)) return("not given")
  head <- readLines(file, n = 50, warn = FALSE)
  lead <- head[seq_len(match(FALSE, startsWith(head, "#"), nomatch = length(head) + 1) - 1)]
  if (!length(lead)) return(sprintf("the file %s (it names no source)", basename(file)))
  paste(sub("^#+ ?", "", lead), collapse = " ")
}

# The fitted parameters of a fit for the report: estimates with standard
# errors, "fixed" or the reason there are none, and what each parameter is.
report_parameters <- function(fit) {
  if (!is.null(fit$impossible)) return(NULL)
  tab <- parameter_table(fit)
  off <- tab$parameter %in% unmodelled_parameters(fit$model$hypothesis)
  # Significant digits without the trailing point that "#" leaves on 865.
  digits <- function(v, n) sub("\\.$", "", formatC(v, digits = n, format = "fg", flag = "#"))
  data.frame(parameter = tab$parameter, estimate = digits(tab$estimate, 4),
             `standard error` = ifelse(tab$fixed, "fixed", ifelse(off, "not modelled",
                                      ifelse(is.na(tab$se), "none (see below)",
                                             digits(tab$se, 2)))),
             unit = tab$unit, meaning = tab$meaning, check.names = FALSE,
             stringsAsFactors = FALSE)
}

# The sizes of the report's figures, in inches at 96 pixels per inch: no
# wider than the report's text column (about 830 pixels in a window 1280
# pixels wide), so that they are shown at their own size and their text
# keeps the size the figures give it (tests/testthat/test-plots.R checks it
# at these sizes).
report_figure_width <- 8.5
report_profile_columns <- 3L
report_lr_height <- function(n_markers) 1.6 + 0.24 * n_markers
report_dye_height <- function(n_dyes) 2.2 * (0.55 + n_dyes)
report_profile_height <- function(n_markers) 0.6 + 2.1 * ceiling((n_markers + 1) / report_profile_columns)

# A figure of the report, clicked, fills the window at its full resolution.
report_enlarge_html <- paste0(
  "<style>img.pg-zoom{position:fixed;top:0;left:0;width:100vw;height:100vh;",
  "object-fit:contain;background:#fff;z-index:10000;cursor:zoom-out;max-width:none}",
  "div.figure img,p img{cursor:zoom-in}",
  # Headers aligned as their columns (the theme would set every one left),
  # and tables no wider than their content.
  "th[align=right]{text-align:right}th[align=center]{text-align:center}",
  ".main-container table{width:auto;min-width:40%}td,th{padding:2px 10px}td:first-child{white-space:nowrap}</style>\n",
  "<script>document.addEventListener('click',function(e){var t=e.target;",
  "if(t.tagName==='IMG'&&t.closest('.main-container')){t.classList.toggle('pg-zoom');}});",
  "document.addEventListener('keydown',function(e){if(e.key==='Escape'){",
  "document.querySelectorAll('img.pg-zoom').forEach(function(i){i.classList.remove('pg-zoom');});}});",
  "</script>\n")

