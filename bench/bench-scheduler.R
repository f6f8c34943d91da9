# The validation study of bench/bench-study.R (200 profiles, half 2-person,
# half 3-person, the 15 Identifiler markers, one start) sequentially, on 4
# and 8 multisession workers and on the one-node Slurm cluster of
# tools/slurm-start.sh with 4 and 8 job slots (one core each), in one run:
#   Rscript bench/bench-scheduler.R [lib] [profiles]
# The Slurm runs need the cluster up (SLURM_CONF set, as slurm-start.sh
# prints it); make bench-scheduler starts and stops one.
#
# On Slurm each profile is one job (chunk_size 1, the per-job cost in full),
# then the jobs are sized by study_jobs() to about `job_minutes` each (the
# BENCH_JOB_MINUTES variable, 1 by default: the whole study takes minutes
# here). For each run: the wall time, the speed-up over the sequential run,
# and the overhead per profile, (slots x wall - seconds of the fits) /
# profiles: simulating and reading the profiles, moving tasks and results,
# starting R and loading the package in each job, the scheduler's polling,
# and slots idle at the end. All tables must be identical (but for the
# timings).
args <- commandArgs(TRUE)
lib <- if (length(args) > 0 && nzchar(args[1])) args[1] else NULL
profiles <- if (length(args) > 1) as.integer(args[2]) else 200L
job_minutes <- as.numeric(Sys.getenv("BENCH_JOB_MINUTES", "1"))
if (!is.null(lib)) {
  .libPaths(c(normalizePath(lib), .libPaths()))
  # Slurm's jobs start R of their own, which finds the package through R_LIBS.
  Sys.setenv(R_LIBS = paste(c(normalizePath(lib), Sys.getenv("R_LIBS")[nzchar(Sys.getenv("R_LIBS"))]),
                            collapse = ":"))
}
suppressPackageStartupMessages(library(peakgamma))

freqs <- system.file("extdata", "identifiler-frequencies.csv", package = "peakgamma")
design <- study_design(contributors = 2:3, profiles = profiles %/% 2, mean = 1000,
                       cv = 0.2, slope = 0.998, stutter = 0.05)
template <- system.file("batchtools", "slurm.tmpl", package = "peakgamma")
options(future.cache.path = file.path(tempdir(), "future"))
load_avg <- function() {
  if (file.exists("/proc/loadavg")) strsplit(readLines("/proc/loadavg"), " ")[[1]][1] else "?"
}
slurm_up <- nzchar(Sys.which("sbatch")) && requireNamespace("future.batchtools", quietly = TRUE) &&
  any(grepl("idle|mix", suppressWarnings(system2("sinfo", c("-h", "-o", "%t"), stdout = TRUE,
                                                 stderr = FALSE))))

run <- function(label, slots, set_plan, chunk_size = 1) {
  set_plan()
  on.exit(future::plan(future::sequential))
  before <- load_avg()
  t0 <- proc.time()[["elapsed"]]
  study <- validation_study(design, freqs, starts = 1, threads = 1, chunk_size = chunk_size)
  wall <- proc.time()[["elapsed"]] - t0
  out <- list(label = label, study = study, wall = wall, work = sum(study$seconds),
              slots = slots, load = c(before, load_avg()))
  # Said as each run ends: a long benchmark that is stopped keeps what it had.
  cat(sprintf("  %s: %.1f s wall, %.1f s of fits, load %s/%s\n", label, wall, out$work,
              out$load[1], out$load[2]))
  out
}
multisession <- function(n) {
  function() {
    future::plan(future::multisession, workers = n)
    # Start the workers before the clock does.
    invisible(future::value(future::future(NULL)))
  }
}
slurm <- function(n) {
  function() {
    future::plan(future.batchtools::batchtools_slurm, template = template, workers = n,
                 resources = list(ncpus = 1, memory = 1000, walltime = 3600))
  }
}

cat(sprintf("%d profiles (%s), %d cores, load average now %s\n", sum(design$profiles),
            paste(sprintf("%d x %d-person", design$profiles, design$contributors),
                  collapse = ", "), parallel::detectCores(), load_avg()))
runs <- list(run("sequential", 1, function() future::plan(future::sequential)),
             run("multisession 4", 4, multisession(4)),
             run("multisession 8", 8, multisession(8)))
if (slurm_up) {
  jobs <- study_jobs(design, freqs, starts = 1, cores = 1, job_minutes = job_minutes)
  cat(sprintf("jobs sized by study_jobs(job_minutes = %g): %d jobs\n", job_minutes, jobs$chunks))
  runs <- c(runs, list(run("Slurm 4, 1 per job", 4, slurm(4)),
                       run("Slurm 8, 1 per job", 8, slurm(8)),
                       run("Slurm 4, sized", 4, slurm(4), jobs),
                       run("Slurm 8, sized", 8, slurm(8), jobs)))
} else {
  cat("no Slurm cluster is up (tools/slurm-start.sh): the Slurm runs are left out\n")
}
base <- runs[[1]]
same <- vapply(runs, function(r) {
  cols <- setdiff(names(r$study), "seconds")
  identical(as.data.frame(r$study)[cols], as.data.frame(base$study)[cols])
}, logical(1))
cat(sprintf("\n%-20s %9s %9s %22s %18s\n", "run", "wall (s)", "speed-up",
            "overhead per profile", "load before/after"))
for (r in runs) {
  overhead <- (r$slots * r$wall - r$work) / sum(design$profiles)
  cat(sprintf("%-20s %9.1f %9.2f %20.2f s %10s/%s\n", r$label, r$wall, base$wall / r$wall,
              overhead, r$load[1], r$load[2]))
}
per <- tapply(base$study$seconds, base$study$contributors, sum) / design$profiles
cat(sprintf("\nfits per profile (sequential run): %s; %.0f s in all\n",
            paste(sprintf("%s-person %.2f s", names(per), per), collapse = ", "), base$work))
if (slurm_up) {
  cat(sprintf("study_jobs() estimate per profile: %s\n",
              paste(sprintf("%d-person %.2f s", jobs$cost$contributors,
                            jobs$cost$seconds_per_profile), collapse = ", ")))
}
cat(sprintf("tables identical across runs: %s\n", if (all(same)) "yes" else "NO"))
if (!all(same)) quit(status = 1)
