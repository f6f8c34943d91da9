# A validation study of 200 profiles (half 2-person, half 3-person, one
# replicate, the 15 Identifiler markers, one non-contributor each), run
# sequentially and on 2, 4 and 8 multisession workers.
#   Rscript bench/bench-study.R [lib] [profiles] [workers...]
#
# Every run uses one likelihood thread per worker, so that the speed-up is
# that of the workers alone. For each run: the wall time, the speed-up over
# the sequential run and per worker, and the overhead share, the part of the
# workers' time (workers x wall) not spent in the fits: simulating and
# reading the profiles, starting the workers and moving tasks and results,
# and workers idle at the end. The load average of the machine is printed
# before and after each run, since other work on it slows the workers down.
# The tables of all runs must be identical (but for the timings).
source(file.path("bench", "builds.R"))
a <- bench_args(lib = "", profiles = 200L, rest = c(2L, 4L, 8L))
profiles <- a$profiles
workers <- a$rest
bench_library(a$lib)

freqs <- system.file("extdata", "identifiler-frequencies.csv", package = "peakgamma")
design <- study_design(contributors = 2:3, profiles = profiles %/% 2, mean = 1000,
                       cv = 0.2, slope = 0.998, stutter = 0.05)
load_avg <- function() {
  if (file.exists("/proc/loadavg")) strsplit(readLines("/proc/loadavg"), " ")[[1]][1] else "?"
}

run <- function(n_workers) {
  if (n_workers == 1) future::plan(future::sequential) else
    future::plan(future::multisession, workers = n_workers)
  on.exit(future::plan(future::sequential))
  # Start the workers before the clock does.
  if (n_workers > 1) invisible(future::value(future::future(NULL)))
  before <- load_avg()
  t0 <- proc.time()[["elapsed"]]
  study <- validation_study(design, freqs, starts = 1, threads = 1)
  wall <- proc.time()[["elapsed"]] - t0
  list(study = study, wall = wall, work = sum(study$seconds), workers = n_workers,
       load = c(before, load_avg()))
}

cat(sprintf("%d profiles (%s), %d cores, load average now %s\n", sum(design$profiles),
            paste(sprintf("%d x %d-person", design$profiles, design$contributors),
                  collapse = ", "), parallel::detectCores(), load_avg()))
runs <- lapply(c(1L, workers), run)
base <- runs[[1]]
same <- vapply(runs, function(r) {
  cols <- setdiff(names(r$study), "seconds")
  identical(as.data.frame(r$study)[cols], as.data.frame(base$study)[cols])
}, logical(1))
cat(sprintf("\n%-12s %9s %9s %11s %10s %12s\n", "run", "wall (s)", "speed-up",
            "per worker", "overhead", "load before/after"))
for (r in runs) {
  speedup <- base$wall / r$wall
  overhead <- 1 - r$work / (r$workers * r$wall)
  cat(sprintf("%-12s %9.1f %9.2f %11.2f %9.1f%% %8s/%s\n",
              if (r$workers == 1) "sequential" else sprintf("%d workers", r$workers),
              r$wall, speedup, speedup / r$workers, 100 * overhead, r$load[1], r$load[2]))
}
per <- tapply(base$study$seconds, base$study$contributors, sum) / design$profiles
cat(sprintf("\nfits per profile (sequential run): %s; %.0f s in all\n",
            paste(sprintf("%s-person %.2f s", names(per), per), collapse = ", "), base$work))
cat(sprintf("tables identical across runs: %s\n", if (all(same)) "yes" else "NO"))
cat("\n")
print(summary(base$study))
# BENCH_STUDY_RDS=<file> keeps the study's table for a closer look.
out <- Sys.getenv("BENCH_STUDY_RDS")
if (nzchar(out)) saveRDS(base$study, out)
if (!all(same)) quit(status = 1)
