# Studies and batches on a scheduler (Slurm through future.batchtools):
# chunks of tasks sized by their estimated cost, the likelihood's threads
# from a job's cores, the scheduler's words for a job that ended without
# its result, and jobs cancelled when the caller stops.

# Whether the current plan hands futures to a scheduler (future.batchtools).
is_scheduler_plan <- function() inherits(future::plan("next"), "batchtools")

# batchtools lists a user's Slurm jobs with squeue --user=$USER: where USER
# is not set (a job started by cron or a service), every running job
# would be taken for lost after a few polls. It is set to the user's name
# for the run; returns the function that puts it back.
scheduler_user <- function() {
  if (!is_scheduler_plan() || nzchar(Sys.getenv("USER"))) return(function() invisible())
  Sys.setenv(USER = Sys.info()[["effective_user"]])
  function() Sys.unsetenv("USER")
}

# Threads of the likelihood in a scheduler's job: the cores the job was
# given (SLURM_CPUS_PER_TASK and the like, as parallelly reads them), at
# most the option peakgamma.threads where it is set.
job_threads <- function() {
  cores <- as.integer(max(1, parallelly::availableCores()))
  limit <- likelihood_threads()
  if (limit > 0) min(cores, limit) else cores
}

# Cancels the scheduler's jobs of futures that are not resolved yet
# (batchtools' killJobs: scancel on Slurm). Futures of other back ends are
# left to stop_plan_workers().
cancel_jobs <- function(futures) {
  for (f in futures) {
    if (!inherits(f, "BatchtoolsFuture")) next
    reg <- f$config$reg
    id <- f$config$jobid
    if (is.null(reg) || is.null(id)) next
    try(suppressMessages(suppressWarnings(batchtools::killJobs(ids = id, reg = reg))),
        silent = TRUE)
  }
  invisible(NULL)
}

# Removes the batchtools registry of a future whose job ended without its
# result, once the reason (with the log's last lines) is taken: otherwise
# the future's finalizer fails on it at the end of the session and prints
# the whole error again.
discard_job <- function(future) {
  if (!inherits(future, "BatchtoolsFuture")) return(invisible(FALSE))
  path <- future$config$reg$file.dir
  if (is.character(path) && length(path) == 1 && dir.exists(path)) {
    unlink(path, recursive = TRUE)
  }
  invisible(TRUE)
}

# Lines of a scheduler's log kept in a row's reason.
reason_log_lines <- 12

# Why a task has no result when its worker or job ended without one: the
# future framework's message, whose text for a job holds the last lines of
# the scheduler's log (a job cancelled, out of time or memory), kept to its
# first line and the last lines of the log, on one line.
job_failure_reason <- function(error) {
  lines <- strsplit(conditionMessage(error), "\n", fixed = TRUE)[[1]]
  lines <- trimws(lines[nzchar(trimws(lines))])
  if (length(lines) > reason_log_lines + 1) {
    lines <- c(lines[1], "...", utils::tail(lines, reason_log_lines))
  }
  paste0("the worker ended without this task's result (run it again with the same dir): ",
         paste(lines, collapse = " | "))
}

# The message of a run whose workers or jobs ended without some results.
lost_message <- function(n, what) {
  sprintf(paste0("%d %s%s without a result, as the worker or job running %s ended (the ",
                 "rows say why): call again with the same arguments and dir to run %s"),
          n, what, if (n == 1) "" else "s", if (n == 1) "it" else "them",
          if (n == 1) "it" else "them")
}

# Groups of consecutive tasks whose estimated seconds add up to at most
# `target` each (a task on its own when it alone takes longer): the group
# number of each task.
chunk_by_cost <- function(seconds, target) {
  group <- integer(length(seconds))
  k <- 0L
  used <- Inf
  for (i in seq_along(seconds)) {
    if (used + seconds[i] > target) {
      k <- k + 1L
      used <- 0
    }
    used <- used + seconds[i]
    group[i] <- k
  }
  group
}

#' Jobs of a validation study on a scheduler
#'
#' Estimates what each profile of a study costs and sizes the scheduler's
#' jobs from it: the profiles run in chunks of consecutive profiles whose
#' estimated time adds up to about `job_minutes` (a profile on its own when
#' it takes longer), so that a job runs minutes rather than the seconds a
#' scheduler needs to start it, and a node that fails loses one chunk only,
#' the profiles it already finished being in the results directory.
#'
#' A profile's cost is that of its likelihood ratios: one per person (true
#' contributors, non-contributors and relatives), each a fit under Hp and one under
#' Hd. For each design row, one profile is simulated as the study
#' simulates them, one evaluation of the likelihood is timed under Hp and
#' under Hd (repeated, for the clock), and the evaluations a fit of
#' that many parameters and starts usually takes are counted (as for
#' [message_cost()]). This takes one evaluation per hypothesis and row, not
#' a fit. The estimate is a guide: searches may stop sooner or take longer.
#'
#' @inheritParams validation_study
#' @param cores Cores of each job, which its likelihood threads use.
#' @param job_minutes Minutes of estimated work per job.
#' @param memory Memory per core of each job in MB.
#' @return A list of class `pg_study_jobs`: `cost` (a data frame with one
#'   row per design row: `design_row`, `contributors`, `profiles`,
#'   `seconds_per_profile`, the estimate on one core divided by `cores`),
#'   `chunks` (the number of jobs), `chunk_size` (what
#'   [validation_study()] takes as its `chunk_size`: the target and each
#'   profile's estimate), `threads` (`cores`) and `resources` (for
#'   future.batchtools and the package's template: `ncpus`, `memory`, and
#'   `walltime` in seconds, three times the longest chunk's estimate and
#'   at least ten minutes).
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' design <- study_design(contributors = 1:2, profiles = 20)
#' jobs <- study_jobs(design, ex("identifiler-frequencies.csv"),
#'                    markers = c("TH01", "TPOX"), starts = 1, cores = 2)
#' jobs
#' \dontrun{
#' future::plan(future.batchtools::batchtools_slurm,
#'              template = system.file("batchtools", "slurm.tmpl", package = "peakgamma"),
#'              resources = jobs$resources)
#' study <- validation_study(design, ex("identifiler-frequencies.csv"),
#'                           markers = c("TH01", "TPOX"), starts = 1,
#'                           chunk_size = jobs$chunk_size, threads = jobs$threads,
#'                           dir = "/shared/study-1")
#' }
#' @export
study_jobs <- function(design, frequencies, markers = NULL, non_contributors = 1, fst = 0,
                       starts = 3, hessian = FALSE,
                       engine = c("auto", "allelesum", "enumerate"), cores = 1,
                       job_minutes = 20, memory = 2000, seed = 1, relatives = character()) {
  engine <- match.arg(engine)
  check_count(cores, "cores")
  check_number(job_minutes, "job_minutes", "a positive number of minutes",
               function(v) is.finite(v) && v > 0)
  check_count(memory, "memory")
  check_count(non_contributors, "non_contributors", 0)
  check_count(starts, "starts")
  setup <- study_setup(design, frequencies, markers, non_contributors, fst, starts, hessian,
                       engine, relatives)
  design <- setup$design
  each <- with_rng_state({
    set.seed(seed)
    vapply(seq_len(nrow(design)), function(r) {
      profile_cost(c(as.list(design[r, , drop = FALSE]), list(design_row = r, profile = 1L)),
                   setup$shared, starts, hessian, engine)
    }, numeric(1))
  })
  # The likelihood's threads share an evaluation's work, not perfectly.
  per_profile <- each / cores
  cost <- data.frame(design_row = seq_len(nrow(design)), contributors = design$contributors,
                     profiles = design$profiles, seconds_per_profile = per_profile)
  seconds <- rep(per_profile, design$profiles)
  target <- job_minutes * 60
  group <- chunk_by_cost(seconds, target)
  longest <- max(tapply(seconds, group, sum))
  structure(list(cost = cost, chunks = length(unique(group)),
                 chunk_size = list(target = target, seconds = seconds), threads = cores,
                 resources = list(ncpus = cores, memory = memory,
                                  walltime = max(600, ceiling(3 * longest)))),
            class = "pg_study_jobs")
}

#' @export
print.pg_study_jobs <- function(x, ...) {
  total <- sum(x$chunk_size$seconds)
  cat(sprintf(paste0("A study of %d profiles in %d job%s of %g core%s: %s of estimated work ",
                     "in all, about %s per job; walltime %s\n"),
              length(x$chunk_size$seconds), x$chunks, if (x$chunks == 1) "" else "s",
              x$threads, if (x$threads == 1) "" else "s",
              sub("^about ", "", format_duration(total * x$threads)),
              sub("^about ", "", format_duration(min(total, x$chunk_size$target))),
              sub("^about ", "", format_duration(x$resources$walltime))))
  print(x$cost, row.names = FALSE, digits = 3)
  invisible(x)
}

# Estimated seconds of one profile of a design row on one thread: one
# simulated profile; under Hp and under Hd, the evaluations a fit usually
# takes (as every fit counts them before its first start, see
# announce_fit_cost()) times the seconds of one evaluation, timed over
# repeated evaluations (one is too short for the clock on small profiles);
# for every person's likelihood ratio.
profile_cost <- function(task, shared, starts, hessian, engine) {
  profile <- simulate_study_profile(task, shared)
  n <- task$contributors
  hd <- do.call(hypothesis, c(list(n, name = "Hd"), profile$settings))
  hp <- do.call(hypothesis, c(list(n, "C1", name = "Hp"), profile$settings))
  fail <- function(e) {
    stop(sprintf("design row %d: the cost of a fit could not be estimated: %s",
                 task$design_row, conditionMessage(e)), call. = FALSE)
  }
  evaluations <- function(hyp) {
    got <- NULL
    old <- options(peakgamma.message_cost = 0)
    on.exit(options(old))
    tryCatch(withCallingHandlers(
      fit_hypothesis(profile$case, hyp, starts = starts, hessian = hessian, engine = engine,
                     threads = 1, progress = FALSE),
      peakgamma_fit_cost = function(m) {
        got <<- m$cost$evaluations
        stop(structure(class = c("pg_cost_taken", "error", "condition"),
                       list(message = "", call = NULL)))
      }), pg_cost_taken = function(e) NULL, error = fail)
    if (is.null(got)) fail(simpleError("the fit did not count its evaluations"))
    got
  }
  each <- function(hyp) {
    w <- rev(seq_len(n)) / sum(seq_len(n))
    model <- tryCatch(build_model(profile$case, hyp), error = fail)
    one <- function() {
      loglik(model, mixture = w, mean = task$mean, cv = task$cv, slope = task$slope,
             stutter = task$stutter, engine = engine, threads = 1)
    }
    tryCatch(one(), error = fail)
    reps <- 0
    t0 <- proc.time()[["elapsed"]]
    while (reps < 50 && (reps < 1 || proc.time()[["elapsed"]] - t0 < 0.05)) {
      one()
      reps <- reps + 1
    }
    (proc.time()[["elapsed"]] - t0) / reps
  }
  persons <- n + shared$non_contributors + length(shared$relatives)
  persons * (evaluations(hp) * each(hp) + evaluations(hd) * each(hd))
}
