# Parallel speed-up of the allele-wise sum on the 15-marker profiles of
# bench-allelesum.R: 5 unknown contributors by default, or the number given.
#   Rscript bench/bench-threads.R [lib] [unknowns] [rounds]
#
# Every call is timed on its own, round after round over the thread counts, so
# that all counts see the same moments of the machine.  Two figures per count:
# the fastest call (the machine least disturbed) and the median call.  The
# goal is a speed-up of at least 0.8 per thread.
#
# On a virtual machine the cores can be slowed by work outside it.  Each round
# therefore also runs one single-thread evaluation per core in separate
# processes at once: the work per second they achieve together, over that of
# one alone, is the most any number of threads could give at that moment
# (the "ceiling" column).
args <- commandArgs(TRUE)
lib <- if (length(args) > 0 && nzchar(args[1])) args[1] else NULL
n_unknown <- if (length(args) > 1) as.integer(args[2]) else 5L
rounds <- if (length(args) > 2) as.integer(args[3]) else 20L
suppressPackageStartupMessages(library(peakgamma, lib.loc = lib))
pack <- peakgamma:::pack_loglik_args
profile_loglik <- peakgamma:::profile_loglik

# The profile generator of bench-allelesum.R, without running its timings.
here <- tryCatch(dirname(sys.frame(1)$ofile), error = function(e) NULL)
if (is.null(here)) {
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(file_arg)) dirname(sub("^--file=", "", file_arg[1])) else "bench"
}
for (e in parse(file.path(here, "bench-allelesum.R"))) {
  if (is.call(e) && identical(e[[1]], as.name("<-")) && identical(e[[2]], as.name("scenario"))) eval(e)
}

a <- scenario(0, n_unknown)
cores <- parallel::detectCores()
threads <- sort(unique(c(1, 2, 4, 8, cores)))
threads <- threads[threads <= cores]
ll <- vapply(threads, function(th) profile_loglik(a, "auto", th), numeric(1))
stopifnot(all(ll == ll[1]))

one_call <- function(th) {
  t0 <- Sys.time()
  profile_loglik(a, "auto", th)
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
                 median_per_thread = round(middle[1] / middle / threads, 2)),
      row.names = FALSE)
if (length(loaded)) {
  cat(sprintf("ceiling: %d single-thread processes at once achieve %.2f x the work of one alone (median call %.3f s against %.3f s)\n",
              cores, cores * median(alone) / median(loaded), median(loaded), median(alone)))
}
