# Parallel speed-up of the allele-wise sum on the 15-marker profiles of
# bench-allelesum.R: 5 unknown contributors by default, or the number given.
#   Rscript bench/bench-threads.R [lib] [unknowns] [rounds]
# The thread counts are timed in turn, round after round, and the fastest
# call of each is kept: on a machine shared with other work that is the
# figure least disturbed by it.  The goal is a speed-up of at least 0.8 per
# thread.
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

# One call of a few milliseconds is below the timer's resolution: time
# enough calls for about the single-thread time.
best <- rep(Inf, length(threads))
for (r in seq_len(rounds)) {
  for (j in seq_along(threads)) {
    n <- max(1, threads[j] %/% 2)
    t0 <- proc.time()[["elapsed"]]
    for (k in seq_len(n)) profile_loglik(a, "auto", threads[j])
    best[j] <- min(best[j], (proc.time()[["elapsed"]] - t0) / n)
  }
}
print(data.frame(threads = threads, seconds = signif(best, 3),
                 speedup = round(best[1] / best, 2),
                 per_thread = round(best[1] / best / threads, 2)), row.names = FALSE)
