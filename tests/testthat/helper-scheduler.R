# The one-node Slurm cluster of the scheduler tests (tools/slurm-start.sh;
# CI starts it before the suite): whether it is up, a plan on it, and the
# jobs it is running.

# NULL when a Slurm cluster answers with a node that takes jobs, else why not.
slurm_unavailable <- function() {
  if (!nzchar(Sys.which("sbatch")) || !nzchar(Sys.which("sinfo"))) {
    return("Slurm's commands (sbatch, sinfo) are not installed")
  }
  for (p in c("batchtools", "future.batchtools")) {
    if (!requireNamespace(p, quietly = TRUE)) return(sprintf("the package %s is not installed", p))
  }
  state <- suppressWarnings(tryCatch(
    system2("sinfo", c("-h", "-o", "%t"), stdout = TRUE, stderr = TRUE),
    error = function(e) conditionMessage(e)))
  if (!any(sub("[*~#!%$@^-]+$", "", state) %in% c("idle", "mix", "alloc"))) {
    return(sprintf("sinfo shows no node that takes jobs (%s)", paste(state, collapse = " ")))
  }
  NULL
}

skip_without_slurm <- function() {
  why <- slurm_unavailable()
  if (!is.null(why)) {
    skip(sprintf("no Slurm cluster to test on: %s; tools/slurm-start.sh starts one, as CI does",
                 why))
  }
}

slurm_template <- function() system.file("batchtools", "slurm.tmpl", package = "peakgamma")

# Evaluates `expr` on a future.batchtools plan of the Slurm cluster, jobs of
# `ncpus` cores, the futures' registries in a temporary directory.
with_slurm <- function(expr, ncpus = 1, workers = 4) {
  old <- future::plan(future.batchtools::batchtools_slurm, template = slurm_template(),
                      resources = list(ncpus = ncpus, memory = 500, walltime = 600),
                      workers = workers)
  old_opts <- options(future.cache.path = file.path(new_tempdir(), "future"))
  on.exit({
    future::plan(old)
    options(old_opts)
  })
  expr
}

# The ids and states of the cluster's jobs that run the package's futures.
package_jobs <- function() {
  lines <- system2("squeue", c("-h", "-o", "'%i %j %T'"), stdout = TRUE)
  parts <- strsplit(lines, " ", fixed = TRUE)
  ours <- vapply(parts, function(p) length(p) == 3 && startsWith(p[2], "peakgamma-task-"),
                 logical(1))
  data.frame(id = vapply(parts[ours], `[`, character(1), 1),
             state = vapply(parts[ours], `[`, character(1), 3), stringsAsFactors = FALSE)
}

# Polls `ready()` every 0.1 s until it is TRUE or `seconds` pass; returns
# whether it became TRUE.
poll_until <- function(ready, seconds) {
  deadline <- Sys.time() + seconds
  repeat {
    if (isTRUE(ready())) return(TRUE)
    if (Sys.time() > deadline) return(FALSE)
    Sys.sleep(0.1)
  }
}

# A child R process that runs a study on the Slurm cluster with a results
# directory: `how` "cancel" saves the table the study returns (to `out`);
# "interrupt" writes "interrupted" when Ctrl-C stops the study, then the
# ids of the package's jobs left on the cluster.
slurm_study_child <- '
a <- commandArgs(TRUE)
.libPaths(c(a[1], .libPaths()))
how <- a[2]
out <- a[3]
dir <- a[4]
profiles <- as.integer(a[5])
chunk <- as.integer(a[6])
suppressMessages(library(peakgamma))
options(future.cache.path = file.path(dirname(out), "future"))
future::plan(future.batchtools::batchtools_slurm,
             template = system.file("batchtools", "slurm.tmpl", package = "peakgamma"),
             resources = list(ncpus = 1, memory = 500, walltime = 600), workers = 4)
freqs <- system.file("extdata", "identifiler-frequencies.csv", package = "peakgamma")
writeLines(as.character(Sys.getpid()), paste0(out, ".pid"))
run <- function() {
  validation_study(study_design(2, profiles = profiles), freqs, markers = c("TH01", "TPOX"),
                   starts = 1, dir = dir, chunk_size = chunk, threads = 1)
}
if (how == "cancel") {
  study <- run()
  saveRDS(study, paste0(out, ".tmp"))
  file.rename(paste0(out, ".tmp"), out)
} else {
  res <- tryCatch({ run(); "finished" }, interrupt = function(e) "interrupted")
  writeLines(res, paste0(out, ".tmp"))
  file.rename(paste0(out, ".tmp"), out)
}
'

# Starts the child; returns the paths of its output and its results
# directory.
start_slurm_child <- function(how, profiles, chunk) {
  rscript <- file.path(R.home("bin"), "Rscript")
  work <- new_tempdir()
  script <- file.path(work, "child.R")
  writeLines(slurm_study_child, script)
  out <- file.path(work, "out")
  dir <- file.path(work, "study")
  system2(rscript, c(script, dirname(find.package("peakgamma")), how, out, dir, profiles, chunk),
          wait = FALSE, stdout = file.path(work, "child.log"), stderr = file.path(work, "child.log"))
  list(out = out, dir = dir, log = file.path(work, "child.log"))
}
