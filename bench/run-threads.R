# One build, one task of bench/bench-threads.R, in a fresh R process:
#   Rscript bench/run-threads.R <lib> <task> <out.rds> [unknowns] [calls]
# Tasks:
#   threads   the allele-wise sum's 15-marker profile of `unknowns` unknown
#             contributors, `calls` rounds of one call on each of 1, 2, 4, 8
#             threads and every core, the counts interleaved so that all see
#             the same moments of the machine
#   ceiling   one single-thread call alone, then one single-thread process
#             per core at once, each making `calls` calls
# Saves threads: list(threads, seconds (a matrix, a column per count), cpu
# (CPU seconds per call, per count), same (the values identical for every
# count)); ceiling: list(alone, loaded, cores).
source(file.path("bench", "builds.R"))
bench_assign(bench_task(n_unknown = 5L, calls = 10L))
source(file.path("bench", "scenarios.R"))
Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")

a <- allelesum_scenario(0, n_unknown)
evaluate <- function(threads) peakgamma:::profile_loglik_call(a, "auto", threads = threads)$loglik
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

if (task == "threads") {
  threads <- sort(unique(c(1, 2, 4, 8, cores)))
  threads <- threads[threads <= cores]
  values <- lapply(threads, evaluate)
  seconds <- t(replicate(calls, vapply(threads, one_call, numeric(1))))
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
