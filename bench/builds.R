# The shared preamble of every benchmark: its arguments, loading the package,
# the baseline revisions, building a baseline from git and the working tree
# into temporary libraries, and running one task of a build in a fresh R
# process.  Every script in bench/ sources it; run them from the repository
# root.

# The revision each comparison measures against by default, written only
# here (`make bench BASELINE=<rev>` and the like, or a script's first
# argument, give another):
#   bench    the straightforward enumeration before its incremental sweep
#   chains   before the allele-wise sum covered stutter chains
#   fast     before the allele-wise sum's doubles and drop-in patterns
#   fit      the main branch
#   bitwise  the last commit
#   eval     before the factor tables' and the step's speed-ups
bench_baselines <- c(bench = "212d97f72a40b3011e08314447e04f15d8a6735f",
                     chains = "e8a97ec80e0efd8a5446bcbfc603124780ea2266",
                     fast = "5c6a7ebd679ce8a5311aab1a6b828dddccae992a",
                     fit = "main", bitwise = "HEAD",
                     eval = "c3ac005ed172c2d1db529f2e9128e920c8aaf92f")

# The script's arguments by position, named as the defaults: an argument
# missing or empty takes its default, and is converted to the default's
# type (integer, number, or text; a NULL default leaves text). With `rest`,
# the arguments after these, converted to the type of `rest`, which is their
# default when there are none.
bench_args <- function(..., rest = NULL) {
  defaults <- list(...)
  cmd <- commandArgs(trailingOnly = TRUE)
  as_type <- function(x, like) {
    if (is.integer(like)) as.integer(x) else if (is.numeric(like)) as.numeric(x) else x
  }
  out <- defaults
  for (i in seq_along(defaults)) {
    if (i <= length(cmd) && nzchar(cmd[i])) out[i] <- list(as_type(cmd[i], defaults[[i]]))
  }
  if (!is.null(rest)) {
    more <- cmd[-seq_along(defaults)]
    out$rest <- if (length(more)) as_type(more, rest) else rest
  }
  out
}

# Makes the elements of a list (arguments, a comparison) global variables.
bench_assign <- function(x) invisible(list2env(x, globalenv()))

# Loads peakgamma from the library `lib` (NULL or "": the installed one); the
# library goes first on the search path, so that workers find it too.
bench_library <- function(lib = NULL) {
  if (is.null(lib) || !nzchar(lib)) lib <- NULL else .libPaths(c(normalizePath(lib), .libPaths()))
  suppressPackageStartupMessages(library(peakgamma, lib.loc = lib))
  invisible(lib)
}

# The arguments of a task script that bench_measure() runs,
# `<lib> <task> <out.rds> [extra...]` (the extras' defaults in `...`), with
# peakgamma loaded from lib.
bench_task <- function(...) {
  a <- bench_args(lib = "", task = "", out = "", ...)
  bench_library(a$lib)
  a
}

# A comparison of a baseline revision with the working tree: the repository
# root, a work directory (removed when R exits) and the two libraries, built
# by bench_builds().  Native code runs on one BLAS thread.
bench_compare <- function(baseline) {
  root <- bench_root()
  Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1", PEAKGAMMA_SRC = root)
  work <- bench_work()
  list(root = root, work = work, libs = bench_builds(root, baseline, work))
}

# A temporary work directory, removed when R exits.
bench_work <- function() {
  work <- tempfile("peakgamma-bench-")
  dir.create(work)
  reg.finalizer(globalenv(), function(e) unlink(work, recursive = TRUE), onexit = TRUE)
  work
}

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

# Seconds per call of `f()`: after one call to warm up, calls repeated until
# `min_time` seconds have passed.
bench_time <- function(f, min_time = 1) {
  f()
  n <- 0; t0 <- proc.time()[["elapsed"]]
  repeat {
    f(); n <- n + 1
    el <- proc.time()[["elapsed"]] - t0
    if (el >= min_time) break
  }
  el / n
}
