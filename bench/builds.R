# Building a baseline revision from git and the working tree into temporary
# libraries, and running one task of a build in a fresh R process; shared by
# the benchmarks that compare against a baseline (bench/bench.R,
# bench/bench-chains.R).  Source it from the repository root.

bench_root <- function() {
  root <- normalizePath(".")
  stopifnot(file.exists(file.path(root, "bench", "builds.R")))
  root
}

# Runs a command with its output to `log`; stops with the log on failure.
bench_system <- function(command, args, log) {
  status <- system2(command, args, stdout = log, stderr = log)
  if (status != 0) {
    cat(readLines(log), sep = "\n")
    stop(command, " failed")
  }
}

# Installs the baseline revision and the working tree under `work`; returns
# the two library paths, named baseline and current.
bench_builds <- function(root, baseline, work) {
  install <- function(src, name) {
    lib <- file.path(work, name)
    dir.create(lib)
    bench_system("R", c("CMD", "INSTALL", "--preclean", "--no-test-load", "-l", shQuote(lib),
                        shQuote(src)), file.path(work, paste0(name, ".log")))
    lib
  }
  base_src <- file.path(work, "baseline-src")
  dir.create(base_src)
  bench_system("sh", c("-c", shQuote(sprintf("git -C %s archive %s | tar -x -C %s",
                                             shQuote(root), shQuote(baseline), shQuote(base_src)))),
               file.path(work, "archive.log"))
  cur_src <- file.path(work, "current-src")
  dir.create(cur_src)
  for (f in c("DESCRIPTION", "NAMESPACE", "R", "src", "inst", "man")) {
    if (file.exists(file.path(root, f))) file.copy(file.path(root, f), cur_src, recursive = TRUE)
  }
  unlink(list.files(file.path(cur_src, "src"), pattern = "\\.(o|so)$", full.names = TRUE))
  c(baseline = install(base_src, "baseline-lib"), current = install(cur_src, "current-lib"))
}

# Runs `Rscript <script> <lib> <task> <out.rds> <extra...>` and reads what the
# script saved in out.rds.  With a `limit` (seconds) the run is stopped there
# and what the script had saved by then is returned, NULL if nothing.
bench_measure <- function(root, work, script, lib, task, ..., limit = NULL) {
  out <- tempfile(fileext = ".rds", tmpdir = work)
  args <- c(file.path(root, "bench", script), shQuote(lib), task, shQuote(out), ...)
  log <- file.path(work, "run.log")
  if (is.null(limit)) {
    bench_system("Rscript", args, log)
  } else {
    status <- system2("timeout", c("-k", "5", limit, "Rscript", args), stdout = log, stderr = log)
    if (status == 124) return(if (file.exists(out)) readRDS(out) else NULL)
    if (status != 0) {
      cat(readLines(log), sep = "\n")
      stop("Rscript failed")
    }
  }
  readRDS(out)
}
