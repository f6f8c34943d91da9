# Running many independent tasks (the profiles of a validation study, the
# cases of a batch) through the future framework: one seed stream per task,
# threads per worker, a results directory that makes a run resumable.

# One L'Ecuyer-CMRG stream per task, derived from `seed` up front: task i
# draws the same numbers whichever worker runs it, and in whatever order.
task_seeds <- function(seed, n) {
  if (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed)) {
    stop("seed must be one number", call. = FALSE)
  }
  with_rng_state({
    set.seed(seed, kind = "L'Ecuyer-CMRG")
    s <- get(".Random.seed", globalenv())
    out <- vector("list", n)
    for (i in seq_len(n)) {
      out[[i]] <- s
      s <- parallel::nextRNGStream(s)
    }
    out
  })
}

# Threads of the likelihood within each worker: the cores of this machine
# shared among the workers of the current plan, so that workers x threads
# does not exceed them (one thread at least), and no more than the option
# peakgamma.threads allows where it is set. Plans whose workers run
# elsewhere (other hosts, a scheduler) should be given `threads`.
worker_threads <- function(threads = NULL) {
  if (!is.null(threads)) return(likelihood_threads(threads))
  workers <- future::nbrOfWorkers()
  cores <- future::availableCores()
  share <- as.integer(max(1, if (is.finite(workers)) cores %/% workers else 1))
  limit <- likelihood_threads()
  if (limit > 0) min(share, limit) else share
}

task_file <- function(dir, i) file.path(dir, "tasks", sprintf("task-%06d.rds", i))

# Creates the results directory, or checks that the one given holds the same
# run (`key`: everything the results depend on) so that its finished tasks
# can be taken as they are.
open_results_dir <- function(dir, key) {
  if (is.null(dir)) return(NULL)
  if (!is.character(dir) || length(dir) != 1 || is.na(dir) || !nzchar(dir)) {
    stop("dir must be the path of a directory", call. = FALSE)
  }
  dir.create(file.path(dir, "tasks"), recursive = TRUE, showWarnings = FALSE)
  if (!dir.exists(file.path(dir, "tasks"))) {
    stop(sprintf("cannot create the results directory '%s'", dir), call. = FALSE)
  }
  dir <- normalizePath(dir)
  manifest <- file.path(dir, "run.rds")
  if (file.exists(manifest)) {
    if (!identical(readRDS(manifest), key)) {
      stop(sprintf(paste0("the results directory '%s' holds another run (different ",
                          "tasks, settings or seed); give a new directory to start ",
                          "afresh"), dir), call. = FALSE)
    }
  } else {
    save_atomically(key, manifest)
  }
  dir
}

# Written under a temporary name and renamed, so that an interruption never
# leaves a half-written result that a resumed run would take as finished.
save_atomically <- function(value, file) {
  tmp <- tempfile(paste0(basename(file), "-"), tmpdir = dirname(file))
  saveRDS(value, tmp)
  if (!file.rename(tmp, file)) {
    unlink(tmp)
    stop(sprintf("cannot write '%s'", file), call. = FALSE)
  }
}

# The results of the finished tasks (NULL for the others).
finished_tasks <- function(dir, n) {
  out <- vector("list", n)
  if (is.null(dir)) return(out)
  for (i in seq_len(n)) {
    f <- task_file(dir, i)
    if (file.exists(f)) out[i] <- list(readRDS(f))
  }
  out
}

# Runs one task in a worker: the task's stream is the random number state
# (set by future.apply), the result is saved before it is returned.
run_one_task <- function(item, worker, shared, threads, dir, progress) {
  out <- worker(item$task, shared, threads, item$seed_label)
  if (!is.null(dir)) save_atomically(out, task_file(dir, item$index))
  progress()
  out
}

# Runs worker(task, shared, threads, seed_label) for every task not finished
# in `dir`, at most `max_tasks` of them, through future.apply on the current
# plan. Returns the list of every task's result, NULL where not run yet.
run_tasks <- function(tasks, worker, shared, seed, dir, key, max_tasks, threads,
                      chunk_size) {
  if (!identical(max_tasks, Inf)) check_count(max_tasks, "max_tasks")
  check_count(chunk_size, "chunk_size")
  n <- length(tasks)
  seeds <- task_seeds(seed, n)
  labels <- vapply(seeds, function(s) paste(s[-1], collapse = ","), character(1))
  dir <- open_results_dir(dir, c(key, list(seed = seed)))
  results <- finished_tasks(dir, n)
  todo <- which(vapply(results, is.null, logical(1)))
  todo <- utils::head(todo, if (is.finite(max_tasks)) max_tasks else length(todo))
  if (!length(todo)) return(results)
  threads <- worker_threads(threads)
  progress <- progressr::progressor(steps = length(todo))
  # Each future carries its own tasks only.
  items <- lapply(todo, function(i) list(index = i, task = tasks[[i]], seed_label = labels[i]))
  # A sequential plan runs the tasks here, on their streams: the caller's
  # random number state is put back afterwards.
  results[todo] <- with_rng_state(future.apply::future_lapply(
    items, run_one_task, worker = worker, shared = shared, threads = threads, dir = dir,
    progress = progress,
    future.seed = seeds[todo], future.chunk.size = chunk_size,
    future.packages = "peakgamma"))
  results
}

# Fits both hypotheses with likelihood_ratio() and says how it went: the
# result (NULL when a fit failed), a status ("ok", "not converged" when an
# optimiser stopped short, "failed" with the error's message), the reason and
# the warnings met on the way (kept with the result rather than repeated on
# the console for every task).
lr_outcome <- function(case, hp, hd, fit_args) {
  warned <- character()
  t0 <- proc.time()[["elapsed"]]
  lr <- withCallingHandlers(
    tryCatch(do.call(likelihood_ratio, c(list(case, hp, hd), fit_args)),
             error = function(e) e),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  seconds <- proc.time()[["elapsed"]] - t0
  warnings <- if (length(warned)) paste(unique(warned), collapse = "; ") else NA_character_
  if (inherits(lr, "error")) {
    return(list(lr = NULL, status = "failed", reason = conditionMessage(lr),
                warnings = warnings, seconds = seconds))
  }
  conv <- list(Hp = lr$hp$convergence, Hd = lr$hd$convergence)
  short <- Filter(function(cv) cv$code != 0, conv)
  reason <- if (length(short)) {
    paste(sprintf("%s: optimiser code %d%s", names(short),
                  vapply(short, `[[`, integer(1), "code"),
                  vapply(short, function(cv) {
                    # optim()'s code 1: maxit reached.
                    what <- if (cv$code == 1) "iteration limit reached" else cv$message
                    if (nzchar(what)) paste0(" (", what, ")") else ""
                  }, character(1))), collapse = "; ")
  } else {
    NA_character_
  }
  # An infinite LR (one hypothesis impossible) is the model's answer; its
  # reason goes with it.
  if (!is.null(lr$reason)) reason <- paste(stats::na.omit(c(lr$reason, reason)), collapse = "; ")
  list(lr = lr, status = if (length(short)) "not converged" else "ok", reason = reason,
       warnings = warnings, seconds = seconds)
}

# The columns every result row has from an outcome of lr_outcome().
outcome_columns <- function(out) {
  lr <- out$lr
  ok <- !is.null(lr)
  data.frame(log10_lr = if (ok) lr$log10_lr else NA_real_,
             loglik_hp = if (ok) lr$hp$loglik else NA_real_,
             loglik_hd = if (ok) lr$hd$loglik else NA_real_,
             convergence_hp = if (ok) lr$hp$convergence$code else NA_integer_,
             convergence_hd = if (ok) lr$hd$convergence$code else NA_integer_,
             status = out$status, reason = out$reason, warnings = out$warnings,
             seconds = out$seconds, stringsAsFactors = FALSE)
}
