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
source(file.path("bench", "builds.R"))

# One task in a fresh process: `Rscript bench-relatives.R --task lib out n_unknown kin threads reps`.
if (identical(commandArgs(TRUE)[1], "--task")) {
  bench_assign(bench_args(task = "", lib = "", out = "", n_unknown = 0L, kin = "", threads = 0L,
                          reps = 0L))
  bench_library(lib)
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

bench_assign(bench_args(baseline = "", threads = 4L, reps = 5L))
if (nzchar(baseline)) {
  bench_assign(bench_compare(baseline))
} else {
  root <- bench_root()
  work <- bench_work()
  libs <- c(current = dirname(find.package("peakgamma")))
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
  base <- if (nzchar(baseline)) run(libs[["baseline"]], u, "unrelated")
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
