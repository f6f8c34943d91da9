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
# elsewhere (other hosts, a scheduler) should be given `threads`. With
# fewer `tasks` than workers, the cores are shared among the tasks.
worker_threads <- function(threads = NULL, tasks = Inf) {
  if (!is.null(threads)) return(likelihood_threads(threads))
  workers <- min(future::nbrOfWorkers(), tasks)
  cores <- future::availableCores()
  share <- as.integer(max(1, if (is.finite(workers)) cores %/% workers else 1))
  limit <- likelihood_threads()
  if (limit > 0) min(share, limit) else share
}

task_file <- function(dir, i) file.path(dir, "tasks", sprintf("task-%06d.rds", i))

# Creates the results directory, or checks that the one given holds the same
# run (`key`: the tasks and settings that make the run, whose SHA-256 the
# record run.rds keeps). Each stored result carries the key of its own
# inputs (see task_keys()), so a record that cannot be read is written anew:
# results of another run are then recognised one by one.
open_results_dir <- function(dir, key) {
  if (is.null(dir)) return(NULL)
  if (!is.character(dir) || length(dir) != 1 || is.na(dir) || !nzchar(dir)) {
    stop("dir must be the path of a directory", call. = FALSE)
  }
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  refuse_link_out(file.path(dir, "tasks"), dir, "the results folder")
  dir.create(file.path(dir, "tasks"), showWarnings = FALSE)
  if (!dir.exists(file.path(dir, "tasks"))) {
    stop(sprintf("cannot create the results directory '%s'", dir), call. = FALSE)
  }
  dir <- normalizePath(dir)
  manifest <- file.path(dir, "run.rds")
  stored <- read_stored(manifest, "pg_results_run", "run")
  if (is.null(stored$value)) {
    if (!is.null(stored$problem)) {
      message(sprintf(paste0("the record of the results directory, '%s', %s: it is written ",
                             "anew, and each stored result is checked against its inputs"),
                      manifest, stored$problem))
    }
    save_atomically(structure(list(run = key), class = "pg_results_run"), manifest)
  } else if (!identical(stored$value$run, key)) {
    stop(sprintf(paste0("the results directory '%s' holds another run (different ",
                        "tasks, settings or seed); give a new directory to start ",
                        "afresh"), dir), call. = FALSE)
  }
  dir
}

# Reads a stored object: list(value, problem), value NULL where the file is
# missing or not an object of class `class` with the fields `fields`, and
# problem saying why (NULL for a missing file).
read_stored <- function(file, class, fields) {
  if (!path_taken(file)) return(list(value = NULL, problem = NULL))
  x <- tryCatch(readRDS(file), error = function(e) e, warning = function(w) w)
  problem <- if (inherits(x, "condition")) {
    sprintf("cannot be read (%s)", conditionMessage(x))
  } else if (!inherits(x, class) || !is.list(x) || !all(fields %in% names(x))) {
    sprintf("does not hold what the package stores there (it holds %s)", describe_value(x))
  }
  if (is.null(problem)) list(value = x, problem = NULL) else list(value = NULL, problem = problem)
}

# What an unexpected stored object is, in a few words.
describe_value <- function(x) {
  if (!is.data.frame(x)) return(sprintf("an object of class %s", class(x)[1]))
  sprintf("a data frame of %d row%s", nrow(x), if (nrow(x) == 1) "" else "s")
}

# Written under a temporary name and renamed, so that an interruption never
# leaves a half-written result that a resumed run would take as finished.
save_atomically <- function(value, file) {
  write_replacing(file, function(tmp) saveRDS(value, tmp))
}

# The key of each task's result: the SHA-256 of the run's key, the shared
# data, what the task reads (`inputs(task)`: the content of its files where
# it reads files) and its random number stream. A stored result is taken
# only with the key its task has now.
task_keys <- function(tasks, key, shared, inputs, seeds) {
  shared_key <- object_sha256(list(run = key, shared = shared[setdiff(names(shared), "dir")]))
  vapply(seq_along(tasks), function(i) {
    object_sha256(list(shared = shared_key, inputs = inputs(tasks[[i]]), seed = seeds[[i]]))
  }, character(1))
}

# The results of the finished tasks (NULL for the others). A stored result
# whose key is not its task's (changed inputs or settings), that cannot be
# read, or that does not hold its task's rows (`accept`) is left out, named
# in a message, and so computed again.
finished_tasks <- function(dir, tasks, keys, names, accept) {
  n <- length(tasks)
  out <- vector("list", n)
  if (is.null(dir)) return(out)
  changed <- character()
  bad <- character()
  for (i in seq_len(n)) {
    f <- task_file(dir, i)
    stored <- read_stored(f, "pg_task_result", c("key", "result"))
    x <- stored$value
    if (!is.null(stored$problem)) {
      bad <- c(bad, sprintf("%s: '%s' %s", names[i], f, stored$problem))
    } else if (is.null(x)) {
      next
    } else if (!identical(x$key, keys[i])) {
      changed <- c(changed, sprintf("%s ('%s')", names[i], f))
    } else if (!task_rows_ok(x$result) || !isTRUE(accept(x$result, tasks[[i]]))) {
      bad <- c(bad, sprintf("%s: '%s' holds rows that are not this task's (%s)", names[i], f,
                            describe_value(x$result)))
    } else {
      out[i] <- list(x$result)
    }
  }
  if (length(changed)) {
    message(sprintf(paste0("results directory '%s': computed again, as the inputs or settings ",
                           "changed since the result was stored: %s"), dir, name_some(changed)))
  }
  if (length(bad)) {
    message(sprintf("results directory '%s': computed again, as the stored result is not usable: %s",
                    dir, name_some(bad, "; ")))
  }
  out
}

# The stored result of task i if it is there and its own, else NULL.
stored_result <- function(dir, i, key, task, accept) {
  if (is.null(dir)) return(NULL)
  x <- read_stored(task_file(dir, i), "pg_task_result", c("key", "result"))$value
  ok <- !is.null(x) && identical(x$key, key) && task_rows_ok(x$result) &&
    isTRUE(accept(x$result, task))
  if (ok) x$result
}

# The first few of many names, and how many more.
name_some <- function(x, sep = ", ", most = 10) {
  more <- if (length(x) > most) sprintf("%s and %d more", sep, length(x) - most) else ""
  paste0(paste(utils::head(x, most), collapse = sep), more)
}

# Whether a stored result has the shape of every task's rows: a data frame
# with the outcome's columns and statuses.
task_rows_ok <- function(x) {
  none <- list(status = "failed", reason = NA_character_, warnings = NA_character_, seconds = 0)
  is.data.frame(x) && nrow(x) > 0 && all(names(outcome_columns(none)) %in% names(x)) &&
    all(x$status %in% c("ok", "not converged", "failed"))
}

# The package's options as set where the run starts, for the workers, which
# have their own session (limits such as max_combinations() and
# message_cost()). The threads are set per worker by worker_threads().
package_options <- function() {
  opts <- options()
  opts <- opts[startsWith(names(opts), "peakgamma.")]
  opts[setdiff(names(opts), "peakgamma.threads")]
}

# Runs one task in a worker: the task's stream is the random number state,
# the result is saved with its key before it is returned.
run_one_task <- function(item, worker, shared, threads, dir, progress) {
  assign(".Random.seed", item$seed, envir = globalenv())
  out <- worker(item$task, shared, threads, item$seed_label)
  if (!is.null(dir)) {
    save_atomically(structure(list(key = item$key, result = out), class = "pg_task_result"),
                    task_file(dir, item$index))
  }
  progress()
  out
}

# Runs the tasks of one chunk, one after the other, in the process of one
# future (a worker, a scheduler's job): the package's options of the caller,
# the threads (from the job's cores where the caller left them to the job,
# see job_threads()), each task on its own stream.
run_chunk <- function(items, worker, shared, threads, dir, progress, settings) {
  if (length(settings)) {
    old <- options(settings)
    on.exit(options(old), add = TRUE)
  }
  if (is.null(threads)) threads <- job_threads()
  lapply(items, run_one_task, worker = worker, shared = shared, threads = threads, dir = dir,
         progress = progress)
}

# After an interrupt (or an error) while the futures of a run are out: the
# workers that the future framework started for a multisession or cluster
# plan are ended, so that they do not go on with abandoned tasks, and the
# plan is set again, which starts fresh workers for the next call. Workers
# of a cluster object the user made and gave to the plan are the user's and
# are left alone.
stop_plan_workers <- function() {
  stack <- future::plan("list")
  if (!inherits(stack[[1]], "cluster")) return(invisible(FALSE))
  # The workers future started itself are in its registry (future 1.31 has
  # no call that cancels running futures).
  registry <- tryCatch(utils::getFromNamespace("ClusterRegistry", "future"),
                       error = function(e) NULL)
  cluster <- if (is.function(registry)) environment(registry)$cluster
  # Only workers on this machine: killNode() signals the process id it was
  # given, here, whatever host the worker runs on. Workers on other hosts
  # stop when their current task ends and finds the connection closed.
  for (node in cluster) {
    local <- tryCatch(isTRUE(parallelly::isLocalhostNode(node)), error = function(e) FALSE)
    if (local) try(suppressWarnings(parallelly::killNode(node)), silent = TRUE)
  }
  # The caller's interrupt stays what the call ends with.
  try(suppressWarnings({
    future::plan(future::sequential)
    future::plan(stack)
  }), silent = TRUE)
  invisible(TRUE)
}

# The items to run in groups of consecutive tasks: `chunk_size` tasks each,
# or, given per-task seconds (`chunk_seconds`: a target and the estimates),
# as many tasks as fit in the target, one at least.
chunk_items <- function(items, chunk_size) {
  if (is.list(chunk_size)) {
    seconds <- chunk_size$seconds[vapply(items, `[[`, integer(1), "index")]
    group <- chunk_by_cost(seconds, chunk_size$target)
  } else {
    group <- (seq_along(items) - 1L) %/% chunk_size
  }
  unname(split(items, group))
}

# Runs the chunks: in this process on a sequential plan, else one future per
# chunk on the current plan; `args` are the other arguments of run_chunk().
# Returns the results of the tasks in the order of the chunks' items, with
# the attribute `lost`: the positions of tasks whose worker or job ended
# without their result. Their rows come from `failed(task, reason,
# seed_label)`, with
# the framework's or the scheduler's words, and are not stored, so that
# the next call runs them again; `recover(indices)` reads the results that
# such a chunk stored before it ended.
run_chunks <- function(chunks, args, failed, recover) {
  run <- function(items) do.call(run_chunk, c(list(items), args))
  if (inherits(future::plan("next"), "sequential")) {
    return(structure(unlist(lapply(chunks, run), recursive = FALSE), lost = integer()))
  }
  restore_user <- scheduler_user()
  on.exit(restore_user(), add = TRUE)
  futures <- list()
  finished <- FALSE
  # Ctrl-C or an error leaves this call: the jobs and workers would go on.
  on.exit(if (!finished) {
    cancel_jobs(futures)
    stop_plan_workers()
  }, add = TRUE)
  for (k in seq_along(chunks)) {
    items <- chunks[[k]]
    futures[[k]] <- future::future(
      do.call(run_chunk, c(list(items), args)),
      globals = list(run_chunk = run_chunk, items = items, args = args),
      packages = "peakgamma", seed = items[[1]]$seed,
      label = sprintf("peakgamma-task-%d", items[[1]]$index))
  }
  out <- vector("list", length(chunks))
  lost <- vector("list", length(chunks))
  for (k in seq_along(chunks)) {
    got <- tryCatch(future::value(futures[[k]]), FutureError = function(e) e)
    if (!inherits(got, "FutureError")) {
      out[[k]] <- got
      next
    }
    idx <- vapply(chunks[[k]], `[[`, integer(1), "index")
    kept <- recover(idx)
    gone <- vapply(kept, is.null, logical(1))
    reason <- job_failure_reason(got)
    discard_job(futures[[k]])
    kept[gone] <- lapply(chunks[[k]][gone], function(item) {
      failed(item$task, reason, item$seed_label)
    })
    out[[k]] <- kept
    lost[[k]] <- which(gone)
  }
  finished <- TRUE
  offsets <- cumsum(c(0L, lengths(chunks)))[seq_along(chunks)]
  lost <- unlist(Map(`+`, lost, offsets))
  structure(unlist(out, recursive = FALSE), lost = as.integer(lost))
}

# Runs worker(task, shared, threads, seed_label) for every task not finished
# in `dir`, at most `max_tasks` of them, on the current future plan. Returns
# the list of every task's result, NULL where not run yet, with the
# attribute `lost`: the tasks whose worker or job ended without a result,
# whose rows come from `failed(task, reason, seed_label)`. `names`: how messages call
# each task; `inputs(task)`: what the task reads beyond `shared` (see
# task_keys()); `accept(result, task)`: whether stored rows are the task's
# own. `chunk_size`: tasks per future, or a list of `target` seconds and
# each task's estimated `seconds` (see study_jobs()).
run_tasks <- function(tasks, worker, shared, seed, dir, key, max_tasks, threads,
                      chunk_size, names, failed, inputs = identity,
                      accept = function(result, task) TRUE) {
  if (!identical(max_tasks, Inf)) check_count(max_tasks, "max_tasks")
  if (!is.list(chunk_size)) check_count(chunk_size, "chunk_size")
  n <- length(tasks)
  seeds <- task_seeds(seed, n)
  labels <- vapply(seeds, function(s) paste(s[-1], collapse = ","), character(1))
  key <- c(key, list(seed = seed))
  dir <- open_results_dir(dir, object_sha256(key))
  keys <- if (is.null(dir)) character(n) else task_keys(tasks, key, shared, inputs, seeds)
  results <- finished_tasks(dir, tasks, keys, names, accept)
  todo <- which(vapply(results, is.null, logical(1)))
  todo <- utils::head(todo, if (is.finite(max_tasks)) max_tasks else length(todo))
  if (!length(todo)) return(structure(results, lost = integer()))
  # On a scheduler the threads follow each job's cores, known in the job.
  threads <- if (is.null(threads) && is_scheduler_plan()) NULL else worker_threads(threads)
  progress <- progressr::progressor(steps = length(todo))
  # Each future carries its own tasks only.
  items <- lapply(todo, function(i) {
    list(index = i, task = tasks[[i]], seed = seeds[[i]], seed_label = labels[i], key = keys[i])
  })
  # A sequential plan runs the tasks here, on their streams: the caller's
  # random number state is put back afterwards.
  args <- list(worker = worker, shared = shared, threads = threads, dir = dir,
               progress = progress, settings = package_options())
  recover <- function(idx) {
    lapply(idx, function(i) stored_result(dir, i, keys[i], tasks[[i]], accept))
  }
  got <- with_rng_state(run_chunks(chunk_items(items, chunk_size), args, failed, recover))
  results[todo] <- got
  structure(results, lost = todo[attr(got, "lost")])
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
