# Parallel speed-up of the allele-wise sum on the 15-marker profiles of
# bench-allelesum.R: 5 unknown contributors by default, or the number given.
#   Rscript bench/bench-threads.R [lib] [unknowns] [rounds]
#
# Every call is timed on its own, round after round over the thread counts, so
# that all counts see the same moments of the machine.  Two figures per count:
# the fastest call (the machine least disturbed) and the median call, and
# the share of the process's CPU time spent in the kernel.  The goal is a
# speed-up of at least 0.8 per thread.
#
# On a virtual machine the cores can be slowed by work outside it.  Each round
# therefore also runs one single-thread evaluation per core in separate
# processes at once: the work per second they achieve together, over that of
# one alone, is the most any number of threads could give at that moment
# (the "ceiling" column).
source(file.path("bench", "builds.R"))
source(file.path("bench", "scenarios.R"))
bench_assign(bench_args(lib = "", n_unknown = 5L, rounds = 20L))
bench_library(lib)
profile_loglik <- peakgamma:::profile_loglik

a <- allelesum_scenario(0, n_unknown)
cores <- parallel::detectCores()
threads <- sort(unique(c(1, 2, 4, 8, cores)))
threads <- threads[threads <= cores]
ll <- vapply(threads, function(th) profile_loglik(a, "auto", th), numeric(1))
stopifnot(all(ll == ll[1]))

# CPU seconds in user and kernel mode per thread count, over all its calls:
# time in the kernel is waiting that costs (a thread that asks to be
# rescheduled, or is woken).
cpu <- new.env()
one_call <- function(th) {
  c0 <- proc.time()
  t0 <- Sys.time()
  profile_loglik(a, "auto", th)
  used <- proc.time() - c0
  key <- as.character(th)
  cpu[[key]] <- (if (is.null(cpu[[key]])) 0 else cpu[[key]]) +
    c(user = used[["user.self"]], system = used[["sys.self"]])
  as.numeric(Sys.time() - t0, units = "secs")
}

# Seconds per single-thread call in each of `cores` processes running at once.
loaded_calls <- function(n = 3) {
  unlist(parallel::mclapply(seq_len(cores), function(i) {
    profile_loglik(a, "auto", 1)
    replicate(n, one_call(1))
  }, mc.cores = cores))
}

calls <- lapply(threads, function(th) numeric(0))
alone <- loaded <- numeric(0)
for (r in seq_len(rounds)) {
  for (j in seq_along(threads)) {
    n <- max(2, threads[j] %/% 2)
    calls[[j]] <- c(calls[[j]], replicate(n, one_call(threads[j])))
  }
  if (cores > 1 && .Platform$OS.type == "unix") {
    alone <- c(alone, replicate(3, one_call(1)))
    loaded <- c(loaded, loaded_calls())
  }
}

fastest <- vapply(calls, min, numeric(1))
middle <- vapply(calls, median, numeric(1))
print(data.frame(threads = threads,
                 fastest_s = signif(fastest, 3), speedup = round(fastest[1] / fastest, 2),
                 per_thread = round(fastest[1] / fastest / threads, 2),
                 median_s = signif(middle, 3), median_speedup = round(middle[1] / middle, 2),
                 median_per_thread = round(middle[1] / middle / threads, 2),
                 kernel_share = vapply(threads, function(th) {
                   u <- cpu[[as.character(th)]]
                   round(u[["system"]] / sum(u), 3)
                 }, numeric(1))),
      row.names = FALSE)
if (length(loaded)) {
  cat(sprintf("ceiling: %d single-thread processes at once achieve %.2f x the work of one alone (median call %.3f s against %.3f s)\n",
              cores, cores * median(alone) / median(loaded), median(loaded), median(alone)))
}
