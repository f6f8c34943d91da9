# The cost of a related unknown: the shipped example case (all 15 markers, as
# read by default) under Hd with the victim and 2 to 4 unknowns, the first
# of them unrelated, a full sibling or a child of the suspect (fst 0.01,
# stutter and degradation modelled), evaluated at one fixed parameter point.
# Per setting: the median over `reps` runs of the time per evaluation (each
# run repeats it for half a second), the ratio
# to the unrelated evaluation, and the largest difference between the
# allele-wise sum and enumeration where enumeration is quick.
# With a baseline revision, the unrelated evaluation is also timed in a build
# of that revision, in the same run (bench/builds.R).
#   Rscript bench/bench-relatives.R [baseline-revision] [threads] [reps]
#   (from the repository root; without a baseline the installed package)
args <- commandArgs(TRUE)

# One task in a fresh process: `Rscript bench-relatives.R --task lib out n_unknown kin threads reps`.
if (length(args) && args[1] == "--task") {
  lib <- args[2]
  out <- args[3]
  n_unknown <- as.integer(args[4])
  kin <- args[5]
  threads <- as.integer(args[6])
  reps <- as.integer(args[7])
  .libPaths(c(normalizePath(lib), .libPaths()))
  suppressPackageStartupMessages(library(peakgamma, lib.loc = lib))
  options(peakgamma.threads = threads)
  ex <- function(f) system.file("extdata", f, package = "peakgamma", lib.loc = lib)
  case <- suppressMessages(read_case(ex("example-peaks.csv"), ex("example-references.csv"),
                                     ex("identifiler-frequencies.csv")))
  hd <- if (kin == "unrelated") {
    hypothesis(n_unknown + 1, "victim", fst = 0.01)
  } else {
    hypothesis(n_unknown + 1, "victim", fst = 0.01, relative = related_to("suspect", kin))
  }
  model <- build_model(case, hd)
  share <- rev(seq_len(n_unknown))
  w <- c(0.3, 0.7 * share / sum(share))
  eval_once <- function(engine = "auto") {
    loglik(model, mixture = w, mean = 1500, cv = 0.22, slope = 0.997, stutter = 0.06,
           engine = engine, per_marker = TRUE)
  }
  ll <- eval_once()
  # Each time: evaluations repeated for half a second at least, per evaluation.
  per_eval <- function() {
    n <- 0
    start <- proc.time()[["elapsed"]]
    repeat {
      eval_once()
      n <- n + 1
      took <- proc.time()[["elapsed"]] - start
      if (took >= 0.5) return(took / n)
    }
  }
  times <- vapply(seq_len(reps), function(i) per_eval(), numeric(1))
  # Enumeration as the check, where it takes seconds at most.
  check <- if (n_unknown <= 2) max(abs(eval_once("enumerate") - ll) / pmax(1, abs(ll))) else NA
  saveRDS(list(time = stats::median(times), loglik = sum(ll), check = check), out)
  quit(save = "no")
}

baseline <- if (length(args) > 0 && nzchar(args[1])) args[1] else NULL
threads <- if (length(args) > 1) as.integer(args[2]) else 4L
reps <- if (length(args) > 2) as.integer(args[3]) else 5L
source(file.path("bench", "builds.R"))
root <- bench_root()
work <- tempfile("bench-relatives-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)
libs <- if (is.null(baseline)) {
  c(current = dirname(find.package("peakgamma")))
} else {
  bench_builds(root, baseline, work)
}
script <- normalizePath(file.path(root, "bench", "bench-relatives.R"))
run <- function(lib, n_unknown, kin) {
  out <- tempfile(fileext = ".rds", tmpdir = work)
  bench_system("Rscript", c(shQuote(script), "--task", shQuote(lib), shQuote(out), n_unknown,
                            shQuote(kin), threads, reps), file.path(work, "task.log"))
  readRDS(out)
}
cat(sprintf("example case, 15 markers, victim + unknowns, fst 0.01, %d threads, median of %d\n",
            threads, reps))
rows <- list()
for (u in 2:4) {
  plain <- run(libs[["current"]], u, "unrelated")
  base <- if (!is.null(baseline)) run(libs[["baseline"]], u, "unrelated")
  for (kin in c("full sibling", "child")) {
    r <- run(libs[["current"]], u, kin)
    rows[[length(rows) + 1]] <- data.frame(
      unknowns = u, relative = kin, unrelated_s = plain$time, related_s = r$time,
      ratio = r$time / plain$time,
      baseline_unrelated_s = if (is.null(base)) NA else base$time,
      current_vs_baseline = if (is.null(base)) NA else plain$time / base$time,
      sum_vs_enumeration = r$check, stringsAsFactors = FALSE)
  }
}
tab <- do.call(rbind, rows)
for (col in c("unrelated_s", "related_s", "baseline_unrelated_s")) tab[[col]] <- tab[[col]] * 1000
names(tab)[names(tab) %in% c("unrelated_s", "related_s", "baseline_unrelated_s")] <-
  c("unrelated_ms", "related_ms", "baseline_unrelated_ms")
print(format(tab, digits = 3), row.names = FALSE)
