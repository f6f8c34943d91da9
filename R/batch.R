# Batch casework: many cases, each with its hypotheses, through the future
# framework.

#' Run a batch of cases
#'
#' Computes the likelihood ratio of every case of a folder or a list with
#' [likelihood_ratio()], each case as one task through
#' [future.apply::future_lapply()] on the plan the user has set (see
#' [validation_study()] for the plans, the seeds, progress, threads and the
#' results directory, which work the same way here).
#'
#' A folder holds one subfolder per case, named after it, with the files
#' `peaks.csv`, `references.csv` (optional), `frequencies.csv` (optional when
#' `frequencies` is given) and `hypotheses.csv`. The hypotheses file has one
#' row for `Hp` and one for `Hd` in a column `hypothesis`, their
#' `contributors`, the persons they condition on in `conditioned` (separated
#' by `;`, empty for none) and optionally any further argument of
#' [hypothesis()] as a column (`threshold`, `drop_in_prob`, `drop_in_rate`,
#' `fst`, `model_degradation`, `model_stutter`, `stutter_alleles`). A
#' related unknown (see [related_to()]) takes two columns: `related_to`, the
#' reference the first unknown is a relative of, and `relationship`, a
#' relationship's name (`full sibling`) or the three IBD probabilities
#' separated by `;` (`0.25;0.5;0.25`); both empty for none.
#'
#' A list has one named element per case: a list of `case` (from
#' [read_case()]), `hp` and `hd` (from [hypothesis()]).
#'
#' A lab configuration (`config`, see [read_lab_config()]) gives the cases
#' of a folder the settings their files leave out: [read_case()] takes its
#' kit, frequencies (for a case without `frequencies.csv`, when
#' `frequencies` is not given), minimum frequency, markers, and
#' [hypothesis()] its thresholds, drop-in, fst and stutter settings, where
#' the hypotheses file has no column or an empty cell for them (a value in
#' the file wins). The cases and hypotheses of a list are made already:
#' give the configuration to [read_case()] and [hypothesis()] there; with a
#' list, `config` is an error. A stored result counts only for the
#' configuration's SHA-256 it was computed with.
#'
#' A case that cannot be read, or whose fits fail, gives a row of status
#' `"failed"` with the reason; the other cases go on. With `dir`, a case
#' whose files (or the shared `frequencies`) changed since its result was
#' stored is computed again, with a message: a stored result counts only
#' for the SHA-256 of the inputs it was computed from.
#'
#' @param cases The path of a folder of cases, or a named list of cases.
#' @param frequencies Allele frequencies for the cases of a folder that have
#'   no `frequencies.csv`, as for [read_frequencies()].
#' @param reports Whether to write each case's report into `dir`:
#'   `reports/<case>/report.txt` (the likelihood ratio by marker and both
#'   fits, and the lab configuration with its SHA-256 when there is one)
#'   and `reports/<case>/profile.png` (the [plot_profile()] of the Hp
#'   fit). Neither `reports` nor `reports/<case>` may be a link out of
#'   `dir` (an error before any case runs); a link at a report's file is
#'   replaced by the file.
#' @param config A lab configuration from [read_lab_config()], or `NULL`;
#'   for a folder of cases only (see Details).
#' @param starts,seed,hessian,engine As for [likelihood_ratio()]; the
#'   same `seed` for every case, so that a case gives the result it gives on
#'   its own.
#' @inheritParams validation_study
#' @return A data frame with one row per case (finished ones): `case`,
#'   `log10_lr`, `loglik_hp`, `loglik_hd`, `convergence_hp`,
#'   `convergence_hd`, `status` (`"ok"`, `"not converged"`, `"failed"`),
#'   `reason`, `warnings`, `seconds` and `report` (the report's folder, `NA`
#'   without one).
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' cases <- list(
#'   two = list(case = case, hp = hypothesis(2, "suspect"), hd = hypothesis(2)),
#'   three = list(case = case, hp = hypothesis(3, c("victim", "suspect")),
#'                hd = hypothesis(3, "victim")))
#' run_cases(cases, starts = 1, hessian = FALSE)
#' @export
run_cases <- function(cases, frequencies = NULL, reports = FALSE, dir = NULL, starts = 3,
                      seed = 1, hessian = TRUE,
                      engine = c("auto", "allelesum", "enumerate"), max_tasks = Inf,
                      threads = NULL, chunk_size = 1, config = NULL) {
  engine <- match.arg(engine)
  tasks <- case_tasks(cases)
  if (!is.null(config)) {
    check_lab_config(config)
    if (is.null(tasks[[1]]$folder)) {
      stop(paste("config applies to a folder of cases; the cases of a list are made already:",
                 "give it to read_case() and hypothesis()"), call. = FALSE)
    }
  }
  if (!is.logical(reports) || length(reports) != 1 || is.na(reports)) {
    stop("reports must be TRUE or FALSE", call. = FALSE)
  }
  if (reports && is.null(dir)) stop("reports need a results directory (dir)", call. = FALSE)
  check_count(starts, "starts")
  shared <- list(frequencies = if (is.null(frequencies)) NULL else read_frequencies(frequencies),
                 reports = reports, config = config,
                 fit_args = list(starts = starts, seed = seed, hessian = hessian,
                                 progress = FALSE, engine = engine))
  names <- vapply(tasks, `[[`, character(1), "name")
  # The run is its cases and settings; what each case reads is part of the
  # key of its own result (case_inputs()).
  key <- list(what = "cases", cases = names, fit_args = shared$fit_args, reports = reports)
  if (!is.null(config)) key$config <- lab_config_key(config)
  # The workers write the reports; they need the directory's full path.
  if (!is.null(dir)) {
    dir.create(dir, recursive = TRUE, showWarnings = FALSE)
    shared$dir <- normalizePath(dir)
    if (reports) for (nm in names) report_folder(shared$dir, nm)
  }
  results <- run_tasks(tasks, case_task, shared, seed = seed, dir = dir, key = key,
                       max_tasks = max_tasks, threads = threads, chunk_size = chunk_size,
                       names = sprintf("case '%s'", names), inputs = case_inputs,
                       failed = case_failed_row,
                       accept = function(rows, task) identical(rows$case, task$name))
  lost <- attr(results, "lost")
  done <- !vapply(results, is.null, logical(1))
  rows <- do.call(rbind, results[done])
  done[lost] <- FALSE
  if (length(lost)) {
    message(lost_message(length(lost), "case"))
  }
  if (!all(done)) {
    message(sprintf(paste0("%d of %d cases are done; call again with the same ",
                           "arguments and dir to run the others"), sum(done), length(done)))
  }
  if (is.null(rows)) rows <- data.frame()
  rownames(rows) <- NULL
  rows
}

# One task per case: its name and where it comes from (a folder or a list).
case_tasks <- function(cases) {
  if (is.character(cases) && length(cases) == 1) {
    if (!dir.exists(cases)) stop(sprintf("cases folder '%s' does not exist", cases), call. = FALSE)
    folders <- sort(list.dirs(cases, recursive = FALSE))
    if (!length(folders)) stop(sprintf("cases folder '%s' has no case folders", cases), call. = FALSE)
    return(lapply(folders, function(f) list(name = basename(f), folder = normalizePath(f))))
  }
  if (!is.list(cases) || !length(cases) || is.null(names(cases)) ||
      any(!nzchar(names(cases))) || anyDuplicated(names(cases))) {
    stop("cases must be the path of a folder or a list of cases with distinct names",
         call. = FALSE)
  }
  # The names become folder names of the reports: they must stay inside dir.
  unsafe <- grepl("[/\\\\:]", names(cases)) | names(cases) %in% c(".", "..")
  if (any(unsafe)) {
    stop(sprintf("case name '%s' cannot name a report folder: no '/', '\\' or ':', and not '.' or '..'",
                 names(cases)[unsafe][1]), call. = FALSE)
  }
  lapply(names(cases), function(nm) {
    x <- cases[[nm]]
    if (!is.list(x) || !inherits(x$case, "pg_case") || !inherits(x$hp, "pg_hypothesis") ||
        !inherits(x$hd, "pg_hypothesis")) {
      stop(sprintf("case '%s' must be a list of case (read_case()), hp and hd (hypothesis())",
                   nm), call. = FALSE)
    }
    list(name = nm, case = x$case, hp = x$hp, hd = x$hd)
  })
}

# The files a case folder's task reads.
case_files <- c("peaks.csv", "references.csv", "frequencies.csv", "hypotheses.csv")

# What a case's result depends on besides the batch's settings: the content
# of its files (their SHA-256, NA for a file it lacks) for a folder, the
# case and hypotheses themselves for a list.
case_inputs <- function(task) {
  if (is.null(task$folder)) return(task)
  list(name = task$name,
       files = stats::setNames(file_sha256(file.path(task$folder, case_files)), case_files))
}

# What a stored result depends on in a lab configuration: its bytes, and
# those of the frequency file it names.
lab_config_key <- function(config) {
  f <- config$settings$frequencies
  list(sha256 = config$sha256,
       frequencies = if (!is.null(f) && file.exists(f)) unname(file_sha256(f)))
}

# Reads a case folder: its case and its two hypotheses; a lab configuration
# fills what the folder's files leave out.
read_case_folder <- function(folder, frequencies, config = NULL) {
  path_of <- function(f) file.path(folder, f)
  freq_file <- path_of("frequencies.csv")
  from_config <- !is.null(config$settings$frequencies)
  if (!file.exists(freq_file) && is.null(frequencies) && !from_config) {
    stop("no frequencies.csv and no frequencies given", call. = FALSE)
  }
  refs <- if (file.exists(path_of("references.csv"))) path_of("references.csv") else NULL
  args <- list(path_of("peaks.csv"), refs, config = config)
  if (file.exists(freq_file)) {
    args$frequencies <- freq_file
  } else if (!is.null(frequencies)) {
    args$frequencies <- frequency_table(frequencies)
  }
  case <- do.call(read_case, args)
  hyps <- read_hypotheses(path_of("hypotheses.csv"), config)
  list(case = case, hp = hyps$Hp, hd = hyps$Hd)
}

hypothesis_columns <- c(threshold = "number", drop_in_prob = "number",
                        drop_in_rate = "number", fst = "number",
                        model_degradation = "switch", model_stutter = "switch",
                        stutter_alleles = "switch")

# The columns of a hypotheses file that give a related unknown.
relative_columns <- c("related_to", "relationship")

# The related unknown of row `r` of a hypotheses file, or NULL: a
# relationship's name, or kappa as three numbers separated by ";".
file_relative <- function(df, r) {
  cell <- function(col) if (col %in% names(df)) df[[col]][r] else ""
  of <- cell("related_to")
  rel <- cell("relationship")
  if (!nzchar(of) && !nzchar(rel)) return(NULL)
  if (!nzchar(of) || !nzchar(rel)) {
    stop("a related unknown needs both 'related_to' (the reference) and 'relationship'",
         call. = FALSE)
  }
  parts <- trimws(strsplit(rel, ";", fixed = TRUE)[[1]])
  if (length(parts) == 3) {
    kappa <- suppressWarnings(as.numeric(parts))
    if (!anyNA(kappa)) return(related_to(of, kappa = kappa))
  }
  related_to(of, rel)
}

# The Hp and Hd rows of a hypotheses file as hypothesis() objects.
read_hypotheses <- function(path, config = NULL) {
  if (!file.exists(path)) stop(sprintf("hypotheses file '%s' does not exist", path), call. = FALSE)
  df <- utils::read.csv(path, colClasses = "character", comment.char = "#",
                        strip.white = TRUE, na.strings = character(), check.names = FALSE)
  names(df) <- tolower(trimws(names(df)))
  needed <- c("hypothesis", "contributors", "conditioned")
  lacking <- setdiff(needed, names(df))
  if (length(lacking)) {
    stop(sprintf("file '%s': missing column%s %s", path, if (length(lacking) > 1) "s" else "",
                 paste(sprintf("'%s'", lacking), collapse = ", ")), call. = FALSE)
  }
  extra <- setdiff(names(df), c(needed, names(hypothesis_columns), relative_columns))
  if (length(extra)) {
    stop(sprintf("file '%s': unknown column%s %s", path, if (length(extra) > 1) "s" else "",
                 paste(sprintf("'%s'", extra), collapse = ", ")), call. = FALSE)
  }
  out <- list()
  for (nm in c("Hp", "Hd")) {
    r <- which(df$hypothesis == nm)
    if (length(r) != 1) {
      stop(sprintf("file '%s': needs exactly one row with hypothesis %s", path, nm), call. = FALSE)
    }
    args <- list(contributors = suppressWarnings(as.numeric(df$contributors[r])),
                 conditioned = trimws(strsplit(df$conditioned[r], ";", fixed = TRUE)[[1]]),
                 name = nm, config = config)
    args$conditioned <- args$conditioned[nzchar(args$conditioned)]
    for (col in intersect(names(df), names(hypothesis_columns))) {
      v <- df[[col]][r]
      if (!nzchar(v)) next
      args[[col]] <- if (hypothesis_columns[[col]] == "number") {
        suppressWarnings(as.numeric(v))
      } else {
        as.logical(toupper(v))
      }
    }
    out[[nm]] <- tryCatch({
      args$relative <- file_relative(df, r)
      do.call(hypothesis, args)
    }, error = function(e) {
      stop(sprintf("file '%s', hypothesis %s: %s", path, nm, conditionMessage(e)), call. = FALSE)
    })
  }
  out
}

# One case: read it (for a folder), fit both hypotheses, write the report.
case_task <- function(task, shared, threads, seed_label) {
  t0 <- proc.time()[["elapsed"]]
  read_warnings <- character()
  x <- if (is.null(task$folder)) task else {
    withCallingHandlers(
      tryCatch(read_case_folder(task$folder, shared$frequencies, shared$config), error = function(e) e),
      warning = function(w) {
        read_warnings <<- c(read_warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
  }
  report <- NA_character_
  if (inherits(x, "error")) {
    out <- list(lr = NULL, status = "failed",
                reason = paste("reading the case:", conditionMessage(x)),
                warnings = NA_character_, seconds = proc.time()[["elapsed"]] - t0)
  } else {
    out <- lr_outcome(x$case, x$hp, x$hd, c(shared$fit_args, list(threads = threads)))
    if (shared$reports && !is.null(out$lr)) report <- write_case_report(out$lr, task$name, shared$dir)
  }
  all_warnings <- c(read_warnings, stats::na.omit(out$warnings))
  out$warnings <- if (length(all_warnings)) paste(all_warnings, collapse = "; ") else NA_character_
  cbind(data.frame(case = task$name, stringsAsFactors = FALSE), outcome_columns(out),
        data.frame(report = report, stringsAsFactors = FALSE))
}

# The row of a case that has no result (its worker or job ended).
case_failed_row <- function(task, reason, seed_label) {
  out <- list(lr = NULL, status = "failed", reason = reason, warnings = NA_character_,
              seconds = NA_real_)
  cbind(data.frame(case = task$name, stringsAsFactors = FALSE), outcome_columns(out),
        data.frame(report = NA_character_, stringsAsFactors = FALSE))
}

# The report folder of a case, reports/<case> in the results directory:
# neither it nor reports may be a link that leads out of `dir`, so that no
# report is written outside it.
report_folder <- function(dir, name) {
  reports <- file.path(dir, "reports")
  folder <- file.path(reports, name)
  refuse_link_out(reports, dir, "the reports folder")
  refuse_link_out(folder, dir, sprintf("the report folder of case '%s'", name))
  folder
}

# The report of one case: the LR by marker and both fits as text, and the
# profile plot of the Hp fit. Each file is written under a temporary name
# and renamed, which replaces a link of that name rather than writing
# through it.
write_case_report <- function(lr, name, dir) {
  folder <- report_folder(dir, name)
  dir.create(folder, recursive = TRUE, showWarnings = FALSE)
  text <- utils::capture.output(print(lr), cat("\n"), print(lr$hp), cat("\n"), print(lr$hd))
  config <- lr$hp$model$case$config
  if (!is.null(config)) text <- c(text, "", utils::capture.output(print(config)))
  write_replacing(file.path(folder, "report.txt"), function(tmp) writeLines(text, tmp))
  write_replacing(file.path(folder, "profile.png"),
                  function(tmp) plot_profile(lr$hp, file = tmp), ".png")
  folder
}
