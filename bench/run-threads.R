# One build, one task of bench/bench-threads.R, in a fresh R process:
#   Rscript bench/run-threads.R <lib> <task> <out.rds> [unknowns] [calls] [of]
# Tasks:
#   threads   the allele-wise sum's 15-marker profile of `unknowns` unknown
#             contributors, `calls` calls in a row on each of 1, 2, 4, 8
#             threads and every core (after one untimed call), the counts
#             one after another so that all see about the same moments of
#             the machine
#   batch     the same with each call a batch of points as a fit's gradient
#             evaluates them (profile_loglik_points(): the point and one
#             forward step in each parameter, the (point, marker) pairs
#             sharing the threads)
#   ceiling   one single-thread call alone, then one single-thread process
#             per core at once, each making `calls` calls (of the batch
#             with `batch` as a further argument)
# Saves threads: list(threads, seconds (a matrix, a column per count), cpu
# (CPU seconds per call, per count), same (the values identical for every
# count)); ceiling: list(alone, loaded, cores).
source(file.path("bench", "builds.R"))
bench_assign(bench_task(n_unknown = 5L, calls = 10L, of = "threads"))
source(file.path("bench", "scenarios.R"))
Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")

a <- allelesum_scenario(0, n_unknown)
steps <- diag(length(a$param)) * pmax(abs(a$param), 1e-3) * 1e-7
points <- cbind(a$param, a$param + steps)
evaluate <- if (task == "batch" || of == "batch") {
  function(threads) peakgamma:::profile_loglik_points(a, points, "auto", threads = threads)
} else {
  function(threads) peakgamma:::profile_loglik_call(a, "auto", threads = threads)$loglik
}
# Wall seconds of one call (by Sys.time(), to the microsecond: proc.time()'s
# millisecond is a tenth of a 15-thread call); the process's CPU seconds (all
# its threads) are added to `cpu`.
cpu <- numeric(0)
one_call <- function(threads) {
  t0 <- proc.time()
  s0 <- Sys.time()
  evaluate(threads)
  wall <- as.numeric(Sys.time() - s0, units = "secs")
  used <- proc.time() - t0
  key <- as.character(threads)
  cpu[key] <<- (if (is.na(cpu[key])) 0 else cpu[[key]]) + used[["user.self"]] + used[["sys.self"]]
  wall
}
cores <- parallel::detectCores()

if (task %in% c("threads", "batch")) {
  threads <- sort(unique(c(1, 2, 4, 8, cores)))
  threads <- threads[threads <= cores]
  values <- lapply(threads, evaluate)
  # Per count a run of calls in a row, as a fit's batches come, after one
  # untimed call that finds the pool's threads as the last count left them.
  seconds <- vapply(threads, function(n) {
    one_call(n)
    cpu[as.character(n)] <<- 0
    replicate(calls, one_call(n))
  }, numeric(calls))
  saveRDS(list(threads = threads, seconds = matrix(seconds, ncol = length(threads)),
               cpu = cpu[as.character(threads)] / calls,
               same = all(vapply(values, identical, logical(1), values[[1]]))), out)
} else if (task == "ceiling") {
  evaluate(1)
  alone <- replicate(3, one_call(1))
  loaded <- unlist(parallel::mclapply(seq_len(cores), function(i) {
    evaluate(1)
    replicate(calls, one_call(1))
  }, mc.cores = cores))
  saveRDS(list(alone = alone, loaded = loaded, cores = cores), out)
} else {
  stop("unknown task ", task)
}
