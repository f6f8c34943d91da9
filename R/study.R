# Validation studies: simulated profiles of known contributors, fitted under
# Hp and Hd for true contributors and for non-contributors.

#' The design of a validation study
#'
#' Crosses the conditions under which profiles are simulated: every
#' combination of the values given makes one row, and each row is simulated
#' `profiles` times. The same threshold and drop-in settings are used by the
#' fits.
#'
#' @param contributors Numbers of contributors.
#' @param profiles Number of profiles per row.
#' @param mixture `NULL` to draw each profile's mixture proportions from a
#'   flat Dirichlet distribution (sorted in decreasing order), or a list of
#'   proportion vectors (summing to 1); each is crossed with the numbers of
#'   contributors of its length.
#' @param mean Peak-height means at unit dose (the template amount, in RFU
#'   per allele copy of the whole sample).
#' @param cv,slope,stutter Coefficients of variation, degradation slopes and
#'   back-stutter proportions, as for [simulate_peaks()].
#' @param stutter_forward,stutter_double_back,stutter_half_back Proportions
#'   of forward, double back and half-repeat back stutter drawn (0: not
#'   drawn); half-repeat stutter falls only at the markers that
#'   [validation_study()] is given as `half_back_markers`.
#' @param stutter_calibration `NULL` (ratios without allele-specific
#'   expectations), a calibration ([read_stutter_calibration()],
#'   [calibrate_stutter()]), or a named list of calibrations (an entry
#'   `NULL` for none) crossed with the other values: each type's ratio at an
#'   allele is then its proportion times the calibration's expectation.
#' @param replicates Numbers of replicate analyses.
#' @param replicate_mean_ratio The mean of replicates 2, 3, ... as a
#'   multiple of replicate 1's `mean` (1: every replicate at the same
#'   template; 0.5: re-amplified at half the template), so that a study can
#'   measure what sharing the mean costs when replicates differ (fit them
#'   with [validation_study()]'s `fit_replicate_parameters`).
#' @param threshold,drop_in_prob,drop_in_rate Detection threshold and drop-in
#'   model of the simulation and of the fits, as for [hypothesis()].
#' @return A data frame with one row per condition: `contributors`,
#'   `mixture` (the proportions as text, `NA` where they are drawn), `mean`,
#'   `cv`, `slope`, `stutter`, `stutter_forward`, `stutter_double_back`,
#'   `stutter_half_back`, `stutter_calibration` (the calibration's name,
#'   `NA` for none), `replicate_mean_ratio`, `replicates`, `threshold`, `drop_in_prob`,
#'   `drop_in_rate` and `profiles`; the calibrations are its attribute
#'   `stutter_calibrations`. It may be edited or built by hand, with these
#'   columns, before it is passed to [validation_study()] (the columns of
#'   the stutter types other than back, of the calibration and
#'   `replicate_mean_ratio` may be left out: none is drawn, and every
#'   replicate has the mean).
#' @examples
#' study_design(contributors = 2:3, profiles = 5, mean = c(500, 2000))
#' study_design(2, mixture = list(c(0.9, 0.1), c(0.5, 0.5)))
#' # What leaving forward stutter out costs: profiles with and without it.
#' cal <- read_stutter_calibration(
#'   system.file("extdata", "globalfiler-stutter.csv", package = "peakgamma"))
#' study_design(3, stutter = 1, stutter_forward = c(0, 1), stutter_calibration = cal)
#' @export
study_design <- function(contributors = 2:3, profiles = 10, mixture = NULL, mean = 1000,
                         cv = 0.2, slope = 1, stutter = 0.05, replicates = 1,
                         threshold = 50, drop_in_prob = 0.05, drop_in_rate = 0.01,
                         stutter_forward = 0, stutter_double_back = 0, stutter_half_back = 0,
                         stutter_calibration = NULL, replicate_mean_ratio = 1) {
  calibrations <- design_calibrations(stutter_calibration)
  if (!is.numeric(contributors) || !length(contributors)) {
    stop("contributors must be numbers of contributors", call. = FALSE)
  }
  mix <- if (is.null(mixture)) {
    data.frame(contributors = contributors, mixture = NA_character_,
               stringsAsFactors = FALSE)
  } else {
    if (is.numeric(mixture)) mixture <- list(mixture)
    if (!is.list(mixture) || !all(vapply(mixture, is.numeric, logical(1)))) {
      stop("mixture must be NULL or a list of proportion vectors", call. = FALSE)
    }
    n <- vapply(mixture, length, integer(1))
    unmatched <- !n %in% contributors
    if (any(unmatched)) {
      stop(sprintf("mixture %s has %d proportions, but no row has that many contributors",
                   format_mixture(mixture[[which(unmatched)[1]]]), n[unmatched][1]),
           call. = FALSE)
    }
    data.frame(contributors = n, mixture = vapply(mixture, format_mixture, character(1)),
               stringsAsFactors = FALSE)
  }
  grid <- expand.grid(mean = mean, cv = cv, slope = slope, stutter = stutter,
                      stutter_forward = stutter_forward,
                      stutter_double_back = stutter_double_back,
                      stutter_half_back = stutter_half_back,
                      stutter_calibration = calibrations$names,
                      replicate_mean_ratio = replicate_mean_ratio, replicates = replicates, threshold = threshold,
                      drop_in_prob = drop_in_prob, drop_in_rate = drop_in_rate,
                      KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
  design <- merge(mix, grid, by = NULL, sort = FALSE)
  design <- design[order(design$contributors, seq_len(nrow(design))), , drop = FALSE]
  design$profiles <- profiles
  rownames(design) <- NULL
  check_design(design, calibrations$list)
}

# The calibrations of a design: their names as the design's column gives
# them (NA for none) and the list of those that are calibrations.
design_calibrations <- function(x) {
  if (is.null(x)) return(list(names = NA_character_, list = NULL))
  if (inherits(x, "pg_stutter_calibration")) x <- list(calibration = x)
  if (!is.list(x) || is.data.frame(x) || !length(x) || is.null(names(x)) ||
      anyNA(names(x)) || any(!nzchar(names(x))) || anyDuplicated(names(x))) {
    stop(paste("stutter_calibration must be NULL, a calibration or a list of calibrations",
               "with distinct names"), call. = FALSE)
  }
  given <- !vapply(x, is.null, logical(1))
  x[given] <- lapply(x[given], as_stutter_calibration)
  list(names = ifelse(given, names(x), NA_character_), list = x[given])
}

# The design columns of the stutter types other than back and of the
# replicates' own means, and their defaults: a design may leave them out.
stutter_design_defaults <- list(stutter_forward = 0, stutter_double_back = 0,
                                stutter_half_back = 0, stutter_calibration = NA_character_,
                                replicate_mean_ratio = 1)

# A design without the stutter columns that hold only their defaults, so
# that a study that draws back stutter alone has the tasks and results
# directory it always had.
compact_design <- function(design) {
  at_default <- vapply(names(stutter_design_defaults), function(col) {
    all(is.na(design[[col]]) | design[[col]] %in% stutter_design_defaults[[col]])
  }, logical(1))
  design[setdiff(names(design), names(stutter_design_defaults)[at_default])]
}

# A value of a task, or its default where a compact design left it out.
task_value <- function(task, name) {
  v <- task[[name]]
  if (is.null(v)) stutter_design_defaults[[name]] else v
}

# Proportions as text, with the digits that keep their sum.
format_mixture <- function(w) paste(format(w, digits = 15, trim = TRUE), collapse = ",")

parse_mixture <- function(text) as.numeric(strsplit(text, ",", fixed = TRUE)[[1]])

# The parameters a study reports: the model's but the mixture, and the
# proportion of every stutter type the profiles may be drawn with.
# (Functions, as the stutter types are defined in a file collated later.)
study_parameters <- function() unique(c(scalar_parameters, unname(stutter_type_parameter)))

# One column per parameter of study_parameters, named `prefix` and the
# parameter, with `value(parameter)`.
parameter_columns <- function(prefix, value) {
  params <- study_parameters()
  as.data.frame(stats::setNames(lapply(params, value), paste0(prefix, params)))
}

design_columns <- function() {
  unique(c("contributors", parameter_names, names(stutter_design_defaults), "replicates",
           "threshold", "drop_in_prob", "drop_in_rate", "profiles"))
}

# Checks a design row by row, with messages that name the row; the threshold
# and drop-in settings are checked by hypothesis(), which the fits use.
check_design <- function(design, calibrations = attr(design, "stutter_calibrations")) {
  force(calibrations)
  if (!is.data.frame(design)) stop("design must be a data frame (see study_design())", call. = FALSE)
  for (col in setdiff(names(stutter_design_defaults), names(design))) {
    design[[col]] <- rep(stutter_design_defaults[[col]], nrow(design))
  }
  columns <- design_columns()
  missing <- setdiff(columns, names(design))
  if (length(missing)) {
    stop(sprintf("design: missing column%s %s", if (length(missing) > 1) "s" else "",
                 paste(sprintf("'%s'", missing), collapse = ", ")), call. = FALSE)
  }
  if (!nrow(design)) stop("design has no rows", call. = FALSE)
  design <- design[columns]
  design$mixture <- as.character(design$mixture)
  design$stutter_calibration <- as.character(design$stutter_calibration)
  numeric_cols <- setdiff(columns, c("mixture", "stutter_calibration"))
  for (col in numeric_cols) {
    if (!is.numeric(design[[col]]) || any(!is.finite(design[[col]]))) {
      stop(sprintf("design: column '%s' must hold finite numbers", col), call. = FALSE)
    }
  }
  whole <- function(x) x >= 1 & x == round(x)
  rules <- list(
    contributors = list(whole, "must be a whole number, at least 1"),
    profiles = list(whole, "must be a whole number, at least 1"),
    replicates = list(whole, "must be a whole number, at least 1"),
    mean = list(function(x) x > 0, "must be positive"),
    cv = list(function(x) x > 0, "must be positive"),
    slope = list(function(x) x > 0, "must be positive"),
    stutter = list(function(x) x >= 0 & x < 1, "must be in [0, 1)"),
    replicate_mean_ratio = list(function(x) x > 0, "must be positive"))
  # With a calibration a proportion scales its expectations: any number from 0.
  calibrated <- !is.na(design$stutter_calibration)
  for (col in unname(stutter_type_parameter)) rules[[col]] <- NULL
  for (col in names(rules)) {
    bad <- which(!rules[[col]][[1]](design[[col]]))
    if (length(bad)) {
      stop(sprintf("design row %d: %s %g %s", bad[1], col, design[[col]][bad[1]],
                   rules[[col]][[2]]), call. = FALSE)
    }
  }
  for (col in unname(stutter_type_parameter)) {
    x <- design[[col]]
    bad <- which(x < 0 | (!calibrated & x >= 1))
    if (length(bad)) {
      stop(sprintf("design row %d: %s %g %s", bad[1], col, x[bad[1]],
                   if (calibrated[bad[1]]) "must be at least 0" else "must be in [0, 1)"),
           call. = FALSE)
    }
  }
  unknown <- which(calibrated & !design$stutter_calibration %in% names(calibrations))
  if (length(unknown)) {
    stop(sprintf(paste("design row %d: stutter_calibration '%s' is not among the calibrations",
                       "(%s); give them with stutter_calibrations"), unknown[1],
                 design$stutter_calibration[unknown[1]],
                 if (length(calibrations)) paste(names(calibrations), collapse = ", ") else "none"),
         call. = FALSE)
  }
  for (r in seq_len(nrow(design))) {
    tryCatch(hypothesis(design$contributors[r], threshold = design$threshold[r],
                        drop_in_prob = design$drop_in_prob[r],
                        drop_in_rate = design$drop_in_rate[r]),
             error = function(e) stop(sprintf("design row %d: %s", r, conditionMessage(e)),
                                      call. = FALSE))
    m <- design$mixture[r]
    if (is.na(m)) next
    w <- suppressWarnings(parse_mixture(m))
    if (length(w) != design$contributors[r] || anyNA(w) || any(w < 0) ||
        abs(sum(w) - 1) > 1e-8) {
      stop(sprintf(paste0("design row %d: mixture '%s' must give %d proportions ",
                          "separated by commas, summing to 1"), r, m,
                   design$contributors[r]), call. = FALSE)
    }
  }
  design$contributors <- as.integer(design$contributors)
  design$profiles <- as.integer(design$profiles)
  design$replicates <- as.integer(design$replicates)
  used <- unique(design$stutter_calibration[calibrated])
  attr(design, "stutter_calibrations") <- if (length(used)) calibrations[used]
  design
}

#' Run a validation study
#'
#' Simulates the profiles of a [study_design()] with [simulate_peaks()],
#' each from true contributors and `non_contributors` further persons whose
#' genotypes are drawn from the allele frequencies, and computes the
#' likelihood ratio of every one of these persons with [likelihood_ratio()]:
#' Hp has the person and `contributors - 1` unknowns, Hd `contributors`
#' unknowns, with the design row's threshold and drop-in settings and
#' degradation and stutter modelled. These are the likelihood ratios a
#' casework user of the same settings gets, so the study shows how they
#' behave.
#'
#' Each profile is one task, run through [future.apply::future_lapply()] on
#' the plan the user has set ([future::plan()]: sequential by default,
#' `multisession` on one machine, `cluster` over hosts, a scheduler through
#' future.batchtools). The results do not depend on the plan or the number of
#' workers: task i draws from its own L'Ecuyer-CMRG random number stream,
#' derived from `seed` up front. Progress is reported through progressr
#' (wrap the call in `progressr::with_progress()`).
#'
#' With `dir`, each finished profile is saved in the results directory at
#' once; a study that is called again with the same directory and the same
#' arguments takes the finished profiles from there and runs only the others,
#' so that an interrupted study resumes where it stopped. A directory that
#' holds another study (other design, settings or seed) is an error. Each
#' stored result carries the SHA-256 of its task's inputs and is checked
#' when read: one whose inputs changed, that cannot be read (truncated,
#' empty) or that holds something else is named in a message and computed
#' again.
#'
#' Ctrl-C stops the call at once. On a `multisession` plan (or a `cluster`
#' plan of workers that the future framework started), the workers are then
#' ended, so that they do not go on with the abandoned profiles, and the
#' plan is set again: the next call starts fresh workers and resumes from
#' `dir`. Workers on other hosts, which cannot be ended from here, stop when
#' their current profile is done; the workers of a cluster object you made
#' yourself are yours to stop.
#'
#' A likelihood ratio that cannot be computed (a fit that fails, or data that
#' no start finds possible under a hypothesis) gives a row of status
#' `"failed"` with the reason and `NA` results; an optimiser that stops short
#' of convergence gives `"not converged"` with the fitted values as they are.
#'
#' @param design A data frame from [study_design()].
#' @param frequencies Allele frequencies, as for [read_frequencies()]: the
#'   genotypes of all persons are drawn from them, and the fits use them.
#' @param markers Markers to simulate (default: every marker of
#'   `frequencies`).
#' @param non_contributors Number of non-contributors per profile.
#' @param relatives Relationships (names as for [related_to()], such as
#'   `"full sibling"` or `"parent-child"`): each gives one further
#'   non-contributor per profile, `R1`, `R2`, ..., a relative of the major
#'   contributor `C1`, whose genotype is drawn from C1's through the
#'   relationship's identity-by-descent probabilities. Its likelihood ratio
#'   is that of a casework user who takes the relative for the person of
#'   interest (Hd: unknowns unrelated to anyone).
#' @param fst Coancestry coefficient of the fits (genotypes are drawn
#'   without coancestry).
#' @param starts,hessian,engine As for [fit_hypothesis()].
#' @param stutter_calibrations The calibrations that the design's column
#'   `stutter_calibration` names (those of [study_design()] by default).
#' @param half_back_markers The markers at which half-repeat stutter is
#'   drawn; the default takes those the kit table marks (none where it marks
#'   none).
#' @param fit_stutter The stutter types the fits model (as
#'   `hypothesis(stutter = )`; `"back"`, the model of earlier versions, by
#'   default), so that a study of profiles drawn with every type can compare
#'   the full model with one that leaves types out, on the same profiles
#'   (the same `seed`).
#' @param fit_calibration Whether the fits use the design row's calibration
#'   (`hypothesis(stutter_calibration = )`).
#' @param fit_replicate_parameters The parameters each replicate has its own
#'   value of in the fits (`hypothesis(replicate_parameters = )`: some of
#'   `"mean"`, `"cv"`, `"stutter"`), for profiles of more than one
#'   replicate; by default (`character()`) the replicates share them. The
#'   fitted columns then hold replicate 1's values.
#' @param seed Seed of the study: of every profile, genotype and fit.
#' @param dir Optional results directory, for resumption.
#' @param max_tasks Most profiles to run in this call (the others are left for
#'   a later call with the same `dir`).
#' @param threads Likelihood threads in each worker; `NULL` shares the cores
#'   of this machine among the plan's workers or, on a scheduler's plan
#'   (future.batchtools), takes the cores each job was given (such as
#'   `SLURM_CPUS_PER_TASK`), at most the option `peakgamma.threads` where it
#'   is set (see [likelihood_threads()]).
#' @param chunk_size Profiles handed to a worker (one future: on a
#'   scheduler, one job) at a time: 1 balances the load best; larger chunks
#'   save the per-future overhead, which on a scheduler is seconds per job.
#'   Or the result of [study_jobs()] for the same design: chunks of about
#'   its `job_minutes` of estimated work each.
#' @return A data frame of class `pg_study`, one row per profile and person:
#'   `design_row`, `profile` (its number within the row), `seed` (the
#'   profile's random number stream), `contributors`, `replicates`,
#'   `true_mixture`, `true_mean`, `true_cv`, `true_slope`, `true_stutter`,
#'   `true_stutter_forward`, `true_stutter_double_back`,
#'   `true_stutter_half_back`, `true_stutter_calibration` (its name, `NA`
#'   for none),
#'   `person` (`C1`, `C2`, ... the contributors in decreasing proportion,
#'   `N1`, ... the non-contributors, `R1`, ... the relatives),
#'   `contributor` (whether the person is a true contributor),
#'   `relationship` (of a relative, such as `"full sibling of C1"`; `NA`
#'   for the others), `true_proportion` (0 for non-contributors),
#'   `true_template` (`true_mean` times `true_proportion`), `peaks` (number
#'   of peaks of the profile), `log10_lr`, `loglik_hp`, `loglik_hd`,
#'   `fitted_proportion` (the person's under Hp), `fitted_mean`,
#'   `fitted_cv`, `fitted_slope`, `fitted_stutter` and the proportions of
#'   the other stutter types (under Hp; `NA` for a type the fits do not
#'   model),
#'   `convergence_hp`, `convergence_hd` (optimiser codes), `status`,
#'   `reason`, `warnings` and `seconds` (of the two fits). The attribute
#'   `tasks` gives the numbers of profiles finished and in the design, the
#'   attribute `settings` what the study was run with (the design and its
#'   SHA-256, the frequencies' SHA-256, markers, the sources of the stutter
#'   calibrations drawn, the stutter types fitted, fit settings and seed), for
#'   [validation_report()]. A profile whose worker or job ended without its
#'   result (a node that failed, a job cancelled or out of time) has rows of
#'   status `"failed"` whose reason holds the scheduler's last log lines;
#'   these are not stored, and the next call with the same `dir` runs the
#'   profile again. Its
#'   [summary()][summary.pg_study] gives the Tippett summary;
#'   [plot_tippett()], [plot_lr_against()] and [plot_calibration()] draw it.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' design <- study_design(contributors = 1:2, profiles = 2)
#' study <- validation_study(design, ex("identifiler-frequencies.csv"),
#'                           markers = c("TH01", "TPOX"))
#' study[, c("contributors", "person", "true_proportion", "log10_lr", "status")]
#' summary(study)
#' \dontrun{
#' # The same study on four local workers, with progress and a results directory.
#' future::plan(future::multisession, workers = 4)
#' progressr::with_progress(
#'   study <- validation_study(design, ex("identifiler-frequencies.csv"), dir = "study1"))
#' }
#' @export
validation_study <- function(design, frequencies, markers = NULL, non_contributors = 1,
                             fst = 0, starts = 3, seed = 1, dir = NULL, max_tasks = Inf,
                             threads = NULL, chunk_size = 1, hessian = FALSE,
                             engine = c("auto", "allelesum", "enumerate"),
                             relatives = character(),
                             stutter_calibrations = attr(design, "stutter_calibrations"),
                             half_back_markers = NULL, fit_stutter = "back",
                             fit_calibration = FALSE, fit_replicate_parameters = character()) {
  engine <- match.arg(engine)
  fit_replicate_parameters <- check_replicate_parameters(fit_replicate_parameters,
                                                         model_stutter = TRUE)
  check_count(non_contributors, "non_contributors", 0)
  check_count(starts, "starts")
  stutter <- study_stutter(stutter_calibrations, half_back_markers, fit_stutter,
                           fit_calibration)
  setup <- study_setup(design, frequencies, markers, non_contributors, fst, starts, hessian,
                       engine, relatives, stutter)
  design <- compact_design(setup$design)
  shared <- setup$shared
  # Only where the fits give replicates their own parameters, so that the
  # stored results of other studies keep their keys.
  if (length(fit_replicate_parameters)) shared$fit_replicate_parameters <- fit_replicate_parameters
  tasks <- do.call(c, lapply(seq_len(nrow(design)), function(r) {
    lapply(seq_len(design$profiles[r]), function(k) {
      c(as.list(design[r, , drop = FALSE]), list(design_row = r, profile = k))
    })
  }))
  chunk_size <- study_chunk_size(chunk_size, length(tasks))
  key <- list(what = "validation study", design = design, shared = shared)
  names <- vapply(tasks, function(t) sprintf("profile %d of design row %d", t$profile,
                                              t$design_row), character(1))
  results <- run_tasks(tasks, study_task, shared, seed = seed, dir = dir, key = key,
                       max_tasks = max_tasks, threads = threads, chunk_size = chunk_size,
                       names = names, failed = function(task, reason, seed_label) {
                         study_failed_rows(task, shared, reason, seed_label)
                       }, accept = function(rows, task) {
                         all(rows$design_row == task$design_row & rows$profile == task$profile)
                       })
  lost <- attr(results, "lost")
  done <- !vapply(results, is.null, logical(1))
  rows <- do.call(rbind, lapply(results[done], function(r) {
    with_stutter_columns(with_relationship(r), shared)
  }))
  if (is.null(rows)) rows <- data.frame()
  rownames(rows) <- NULL
  done[lost] <- FALSE
  if (length(lost)) {
    message(lost_message(length(lost), "profile"))
  }
  if (!all(done)) {
    message(sprintf(paste0("%d of %d profiles are done; call again with the same ",
                           "arguments and dir to run the others"),
                    sum(done), length(done)))
  }
  structure(rows, class = c("pg_study", "data.frame"),
            tasks = c(finished = sum(done), total = length(done)),
            settings = study_settings(design, frequencies, shared, seed))
}

# What a study was run with, for its report's audit: the design and its
# SHA-256, the frequencies' (their file's where they come from one), the
# markers and the fits' settings, the seed.
study_settings <- function(design, frequencies, shared, seed) {
  file <- if (is.character(frequencies) && length(frequencies) == 1) frequencies
  list(design = design, design_sha256 = object_sha256(design),
       frequencies_file = file,
       frequencies_sha256 = if (is.null(file)) object_sha256(shared$frequencies)
                            else unname(file_sha256(file)),
       markers = shared$markers, non_contributors = shared$non_contributors,
       stutter_calibrations = vapply(shared$stutter$calibrations, function(cal) {
         attr(cal, "source")
       }, character(1)),
       half_back_markers = shared$stutter$half_back_markers,
       fit_stutter = if (is.null(shared$stutter$fit_stutter)) "back" else shared$stutter$fit_stutter,
       fit_calibration = isTRUE(shared$stutter$fit_calibration),
       fit_replicate_parameters = if (is.null(shared$fit_replicate_parameters)) character()
                                  else shared$fit_replicate_parameters,
       relatives = shared$relatives, fst = shared$fst, starts = shared$fit_args$starts,
       hessian = shared$fit_args$hessian, engine = shared$fit_args$engine, seed = seed)
}

# Rows stored before studies had relatives get the column, empty.
with_relationship <- function(rows) {
  if (is.null(rows$relationship)) {
    at <- match("contributor", names(rows))
    rows <- cbind(rows[seq_len(at)], relationship = NA_character_,
                  rows[-seq_len(at)], stringsAsFactors = FALSE)
  }
  rows
}

# Rows stored before studies drew every stutter type get their columns:
# the proportions 0 and no calibration drawn, none fitted.
with_stutter_columns <- function(rows, shared) {
  want <- names(study_failed_rows(list(contributors = 1L, mixture = NA_character_,
                                       design_row = 1L, profile = 1L, replicates = 1L,
                                       mean = 1), shared, "", ""))
  for (col in setdiff(want, names(rows))) {
    rows[[col]] <- if (startsWith(col, "true_stutter_calibration")) NA_character_ else
      if (startsWith(col, "true_")) 0 else NA_real_
  }
  rows[want]
}

# The stutter settings of a study, checked: the calibrations its design
# names, the markers of half-repeat stutter and what the fits model. Only
# those other than the defaults are kept (see study_setup()).
study_stutter <- function(calibrations, half_back_markers, fit_stutter, fit_calibration) {
  if (!is.null(calibrations)) {
    calibrations <- design_calibrations(calibrations)$list
  }
  if (!is.character(fit_stutter) || anyNA(fit_stutter) || !all(fit_stutter %in% stutter_types) ||
      anyDuplicated(fit_stutter)) {
    stop(sprintf("fit_stutter must be stutter types (%s), got %s",
                 paste(stutter_types, collapse = ", "), shown_value(fit_stutter)), call. = FALSE)
  }
  check_switch(fit_calibration, "fit_calibration")
  supported <- names(formals(hypothesis))
  if (!identical(fit_stutter, "back") && !"stutter" %in% supported) {
    stop(paste("fit_stutter: the hypotheses of this version model back stutter only;",
               "fit_stutter = \"back\" is the model they fit"), call. = FALSE)
  }
  if (fit_calibration && !"stutter_calibration" %in% supported) {
    stop(paste("fit_calibration: the hypotheses of this version take no stutter calibration;",
               "fit_calibration = FALSE is the model they fit"), call. = FALSE)
  }
  half_back <- half_back_markers_of(half_back_markers)
  out <- list(calibrations = calibrations,
              half_back_markers = if (length(half_back)) half_back,
              fit_stutter = if (!identical(fit_stutter, "back")) fit_stutter,
              fit_calibration = if (fit_calibration) TRUE)
  out[!vapply(out, is.null, logical(1))]
}

# What a study's tasks share: the checked design, the frequencies and
# markers (checked once against an empty case, as every case is, and
# normalised) and the fits' settings.
study_setup <- function(design, frequencies, markers, non_contributors, fst, starts, hessian,
                        engine, relatives = character(), stutter = list()) {
  design <- check_design(design, if (is.null(stutter$calibrations))
    attr(design, "stutter_calibrations") else stutter$calibrations)
  if (!is.character(relatives) || anyNA(relatives)) {
    stop("relatives must be names of relationships, as for related_to()", call. = FALSE)
  }
  relatives <- vapply(relatives, function(r) related_to("C1", r)$relationship, character(1),
                      USE.NAMES = FALSE)
  hypothesis(1, fst = fst)
  freqs <- read_frequencies(frequencies)
  if (is.null(markers)) markers <- names(freqs)
  kit <- read_case(data.frame(replicate = character(), marker = character(),
                              allele = character(), height = numeric()),
                   NULL, frequency_table(freqs), markers = markers)
  shared <- list(freq_table = frequency_table(kit$frequencies), frequencies = kit$frequencies,
                 markers = kit$markers, non_contributors = as.integer(non_contributors),
                 fit_args = list(starts = starts, hessian = hessian,
                                 progress = FALSE, engine = engine), fst = fst)
  # Only a study with relatives has them among its settings, so that the
  # stored results of other studies keep their keys.
  if (length(relatives)) shared$relatives <- relatives
  # Likewise the stutter settings other than the defaults, and of the
  # calibrations those the design names.
  if (!any(design$stutter_half_back > 0)) stutter$half_back_markers <- NULL
  used <- unique(stats::na.omit(design$stutter_calibration))
  stutter$calibrations <- if (length(used)) attr(design, "stutter_calibrations")[used]
  stutter <- stutter[!vapply(stutter, is.null, logical(1))]
  if (length(stutter)) shared$stutter <- stutter
  list(design = design, shared = shared)
}

# A study's chunk size: a number of profiles, or the jobs of study_jobs()
# (their target seconds and each profile's estimate), for the same design.
study_chunk_size <- function(chunk_size, n) {
  if (!inherits(chunk_size, "pg_study_jobs")) {
    check_count(chunk_size, "chunk_size")
    return(chunk_size)
  }
  if (length(chunk_size$chunk_size$seconds) != n) {
    stop(sprintf(paste0("chunk_size: the jobs of study_jobs() are for %d profiles, the ",
                        "design has %d; give study_jobs() the same design"),
                 length(chunk_size$chunk_size$seconds), n), call. = FALSE)
  }
  chunk_size$chunk_size
}

# A frequency list as the long table read_frequencies() reads.
frequency_table <- function(freqs) {
  data.frame(marker = rep(names(freqs), lengths(freqs)),
             allele = unlist(lapply(freqs, names), use.names = FALSE),
             frequency = unlist(freqs, use.names = FALSE), stringsAsFactors = FALSE)
}

# Genotypes of `persons` drawn from the frequencies (Hardy-Weinberg).
draw_genotypes <- function(persons, frequencies, markers) {
  do.call(rbind, lapply(persons, function(p) {
    do.call(rbind, lapply(markers, function(mk) {
      f <- frequencies[[mk]]
      a <- sort_alleles(sample(names(f), 2, replace = TRUE, prob = f))
      data.frame(person = p, marker = mk, allele1 = a[1], allele2 = a[2],
                 stringsAsFactors = FALSE)
    }))
  }))
}

# One profile of a study as simulated from its task's random number stream:
# the proportions, persons, genotypes, peaks, the case and the fits'
# settings and seed.
simulate_study_profile <- function(task, shared) {
  n <- task$contributors
  w <- if (is.na(task$mixture)) {
    g <- stats::rgamma(n, 1)
    sort(g / sum(g), decreasing = TRUE)
  } else {
    parse_mixture(task$mixture)
  }
  persons <- c(sprintf("C%d", seq_len(n)), sprintf("N%d", seq_len(shared$non_contributors)))
  refs <- draw_genotypes(persons, shared$frequencies, shared$markers)
  sim_seed <- sample.int(.Machine$integer.max, 1)
  fit_seed <- sample.int(.Machine$integer.max, 1)
  # Relatives of the major contributor are drawn last: the other persons are
  # the same with or without them.
  kin <- sprintf("R%d", seq_along(shared$relatives))
  for (j in seq_along(kin)) {
    refs <- rbind(refs, draw_relative(kin[j], refs[refs$person == "C1", , drop = FALSE],
                                      related_to("C1", shared$relatives[j])$kappa,
                                      shared$frequencies))
  }
  persons <- c(persons, kin)
  calibration_name <- task_value(task, "stutter_calibration")
  calibration <- if (!is.na(calibration_name)) shared$stutter$calibrations[[calibration_name]]
  proportions <- stats::setNames(vapply(stutter_type_parameter, function(p) task_value(task, p),
                                        numeric(1)), names(stutter_type_parameter))
  # Replicates 2, 3, ... at their own mean where the design says so.
  ratio <- task_value(task, "replicate_mean_ratio")
  mean <- if (ratio == 1) task$mean else task$mean * c(1, rep(ratio, task$replicates - 1))
  peaks <- simulate_peaks(refs, persons[seq_len(n)], w, mean = mean, cv = task$cv,
                          slope = task$slope, stutter = proportions,
                          replicates = task$replicates, threshold = task$threshold,
                          drop_in_prob = task$drop_in_prob, drop_in_rate = task$drop_in_rate,
                          frequencies = shared$freq_table, markers = shared$markers,
                          seed = sim_seed, stutter_calibration = calibration,
                          half_back_markers = if (is.null(shared$stutter$half_back_markers))
                            character() else shared$stutter$half_back_markers)
  # Stutter positions outside the table get the minimum frequency; that is
  # expected here, not news.
  case <- suppressMessages(suppressWarnings(
    read_case(peaks, refs, shared$freq_table, markers = shared$markers)))
  settings <- list(threshold = task$threshold, drop_in_prob = task$drop_in_prob,
                   drop_in_rate = task$drop_in_rate, fst = shared$fst)
  # The stutter model of the fits, where it is not the default.
  if (!is.null(shared$stutter$fit_stutter)) settings$stutter <- shared$stutter$fit_stutter
  if (isTRUE(shared$stutter$fit_calibration) && !is.null(calibration)) {
    settings$stutter_calibration <- calibration
  }
  # Replicates with their own parameters, where the fits give them.
  own <- shared$fit_replicate_parameters
  if (length(own) && task$replicates > 1) settings$replicate_parameters <- own
  list(w = w, persons = persons, peaks = peaks, case = case, settings = settings,
       fit_seed = fit_seed,
       relationship = c(rep(NA_character_, n + shared$non_contributors),
                        if (length(kin)) paste(shared$relatives, "of C1")))
}

# The genotype of a relative of `of` (its genotype rows), marker by marker:
# the number of alleles identical by descent drawn from kappa, those taken
# from `of` (one of its two at random for one), the others from the
# frequencies.
draw_relative <- function(person, of, kappa, frequencies) {
  do.call(rbind, lapply(seq_len(nrow(of)), function(r) {
    f <- frequencies[[of$marker[r]]]
    ibd <- sample(0:2, 1, prob = kappa)
    shared_alleles <- switch(ibd + 1, character(), sample(c(of$allele1[r], of$allele2[r]), 1),
                             c(of$allele1[r], of$allele2[r]))
    drawn <- sample(names(f), 2 - ibd, replace = TRUE, prob = f)
    a <- sort_alleles(c(shared_alleles, drawn))
    data.frame(person = person, marker = of$marker[r], allele1 = a[1], allele2 = a[2],
               stringsAsFactors = FALSE)
  }))
}

# One profile of a study: its persons, peaks and every person's LR.
study_task <- function(task, shared, threads, seed_label) {
  n <- task$contributors
  profile <- simulate_study_profile(task, shared)
  w <- profile$w
  persons <- profile$persons
  peaks <- profile$peaks
  case <- profile$case
  settings <- profile$settings
  hd <- do.call(hypothesis, c(list(n, name = "Hd"), settings))
  fit_args <- c(shared$fit_args, list(seed = profile$fit_seed, threads = threads))
  rows <- lapply(seq_along(persons), function(i) {
    hp <- do.call(hypothesis, c(list(n, persons[i], name = "Hp"), settings))
    out <- lr_outcome(case, hp, hd, fit_args)
    est <- if (is.null(out$lr)) NULL else out$lr$hp$estimate
    # Of a parameter each replicate has its own, replicate 1's value.
    fitted <- function(x) if (is.null(est) || is.null(x)) NA_real_ else unname(x)[[1]]
    proportion <- if (i <= n) w[i] else 0
    cbind(data.frame(
      design_row = task$design_row, profile = task$profile, seed = seed_label,
      contributors = n, replicates = task$replicates, true_mixture = format_mixture(w),
      stringsAsFactors = FALSE),
      parameter_columns("true_", function(p) task_value(task, p)),
      data.frame(true_stutter_calibration = task_value(task, "stutter_calibration"),
                 stringsAsFactors = FALSE),
      data.frame(person = persons[i], contributor = i <= n,
      relationship = profile$relationship[i],
      true_proportion = proportion, true_template = task$mean * proportion,
      peaks = nrow(peaks), stringsAsFactors = FALSE),
      outcome_columns(out)[c("log10_lr", "loglik_hp", "loglik_hd")],
      data.frame(fitted_proportion = fitted(est$mixture[persons[i]])),
      parameter_columns("fitted_", function(p) fitted(est[[p]])),
      outcome_columns(out)[c("convergence_hp", "convergence_hd", "status", "reason",
                             "warnings", "seconds")])
  })
  do.call(rbind, rows)
}

# The rows of a profile that has no result (its worker or job ended): every
# person with status "failed" and the reason; what was drawn in the task
# (proportions, peaks) is not known here.
study_failed_rows <- function(task, shared, reason, seed_label) {
  n <- task$contributors
  kin <- length(shared$relatives)
  persons <- c(sprintf("C%d", seq_len(n)), sprintf("N%d", seq_len(shared$non_contributors)),
               sprintf("R%d", seq_len(kin)))
  out <- list(lr = NULL, status = "failed", reason = reason, warnings = NA_character_,
              seconds = NA_real_)
  known <- !is.na(task$mixture)
  w <- if (known) parse_mixture(task$mixture) else rep(NA_real_, n)
  proportion <- c(w, rep(0, shared$non_contributors + kin))
  cbind(data.frame(
    design_row = task$design_row, profile = task$profile, seed = seed_label,
    contributors = n, replicates = task$replicates,
    true_mixture = if (known) format_mixture(w) else NA_character_, stringsAsFactors = FALSE),
    parameter_columns("true_", function(p) {
      v <- task_value(task, p)
      if (is.null(v)) NA_real_ else v
    }),
    data.frame(true_stutter_calibration = task_value(task, "stutter_calibration"),
               stringsAsFactors = FALSE),
    data.frame(person = persons, contributor = seq_along(persons) <= n,
    relationship = c(rep(NA_character_, n + shared$non_contributors),
                     if (kin) paste(shared$relatives, "of C1")),
    true_proportion = proportion, true_template = task$mean * proportion,
    peaks = NA_integer_, stringsAsFactors = FALSE),
    outcome_columns(out)[c("log10_lr", "loglik_hp", "loglik_hd")],
    data.frame(fitted_proportion = NA_real_),
    parameter_columns("fitted_", function(p) NA_real_),
    outcome_columns(out)[c("convergence_hp", "convergence_hd", "status", "reason",
                           "warnings", "seconds")], row.names = NULL)
}
