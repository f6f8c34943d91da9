# Parallel speed-up of one evaluation of the allele-wise sum's 15-marker
# profile (bench/scenarios.R; 5 unknown contributors by default), for a
# baseline revision (by default main) built from git and the working tree,
# in the same run:
#   Rscript bench/bench-threads.R [baseline] [unknowns] [rounds] [calls] [mode]
#
# `mode` "threads" (the default) times one evaluation per call; "batch" a
# batch of points as a fit's gradient evaluates them (the point and a step
# in each parameter, profile_loglik_points()), its ceiling with the same
# batch on one thread per process.
#
# Each round runs, in fresh R processes (bench/run-threads.R), `calls` calls
# in a row per thread count (1, 2, 4, 8 and every core, one count after the
# other) for each build in turn, then the machine's ceiling: one single-thread process per core at
# once, their work per second against that of one process alone.  On a
# shared or virtual machine the cores slow down when others are busy, and no
# number of threads in one process can beat what as many independent
# processes get at the same moments.  Per thread count: the median call, the
# speed-up per core (the 1-thread median over that of the count, divided by
# the count), the CPU seconds per call of all the process's threads, the
# working tree's speed-up over the baseline's, and at every core the share
# of the ceiling that each build reaches.
source(file.path("bench", "builds.R"))
bench_assign(bench_args(baseline = bench_baselines[["fit"]], n_unknown = 5L, rounds = 8L,
                        calls = 6L, mode = "threads"))
stopifnot(mode %in% c("threads", "batch"))
cmp <- bench_compare(baseline)

run <- function(lib, task) {
  bench_measure(cmp$root, cmp$work, "run-threads.R", lib, task, n_unknown, calls, mode)
}
builds <- names(cmp$libs)
seconds <- cpu <- setNames(vector("list", length(builds)), builds)
same <- setNames(logical(length(builds)), builds)
ceiling <- numeric(0)
for (r in seq_len(rounds)) {
  for (b in if (r %% 2) builds else rev(builds)) {
    x <- run(cmp$libs[[b]], mode)
    seconds[[b]] <- rbind(seconds[[b]], x$seconds)
    cpu[[b]] <- rbind(cpu[[b]], x$cpu)
    threads <- x$threads
    same[[b]] <- all(c(same[[b]] || r == 1, x$same))
  }
  cl <- run(cmp$libs[["current"]], "ceiling")
  ceiling <- c(ceiling, median(cl$alone) / median(cl$loaded))
}

per_core <- function(s) {
  m <- apply(s, 2, median)
  m[1] / m / threads
}
tab <- data.frame(threads = threads)
for (b in builds) {
  tab[[paste0(b, "_s")]] <- signif(apply(seconds[[b]], 2, median), 3)
  tab[[paste0(b, "_per_core")]] <- round(per_core(seconds[[b]]), 2)
  tab[[paste0(b, "_cpu_s")]] <- signif(apply(cpu[[b]], 2, median), 3)
}
tab$speedup_vs_baseline <- round(tab$baseline_s / tab$current_s, 2)
cat(sprintf("S4-like profile, %d unknowns, %s, %d rounds of %d calls per count and build; baseline %s\n",
            n_unknown, if (mode == "batch") "a gradient's batch of points per call" else "one evaluation per call",
            rounds, calls, baseline))
print(tab, row.names = FALSE)
cat(sprintf("results identical for every thread count: baseline %s, working tree %s\n",
            same[["baseline"]], same[["current"]]))
cores <- max(threads)
top <- median(ceiling)
cat(sprintf("ceiling: %d single-thread processes at once give %.2f per core of one alone (rounds: %s)\n",
            cores, top, paste(round(ceiling, 2), collapse = " ")))
at_all <- vapply(builds, function(b) per_core(seconds[[b]])[length(threads)], numeric(1))
cat(sprintf("at %d threads per core: baseline %.2f (%.0f %% of the ceiling), working tree %.2f (%.0f %%); within 10 %% of the ceiling: %s\n",
            cores, at_all[["baseline"]], 100 * at_all[["baseline"]] / top,
            at_all[["current"]], 100 * at_all[["current"]] / top,
            if (at_all[["current"]] >= 0.9 * top) "yes" else "no"))
