# Benchmark of loglikgammaC against a baseline revision built from git.
#
#   Rscript bench/bench.R [baseline-revision] [seconds-per-scenario]
#   make bench [BASELINE=<rev>] [BENCH_SECONDS=<s>]
#
# Builds the baseline revision (default: bench_baselines of bench/builds.R,
# the straightforward build before the incremental evaluation) and the working tree into temporary libraries, runs
# every scenario of bench/scenarios.R in a fresh R process per build, prints
# one line per scenario (time per evaluation, nanoseconds per evaluated
# combination, speed-up over the baseline) and checks that log-likelihood and
# decoded parameters agree with the baseline to a relative 1e-12, on the
# scenarios and on the seeded random profiles of the test suite.  Exits with
# status 1 when they do not.
source(file.path("bench", "builds.R"))
bench_assign(bench_args(baseline = bench_baselines[["bench"]], seconds = 3))
tolerance <- 1e-12
bench_assign(bench_compare(baseline))
cat(sprintf("baseline %s, current working tree; %g s per scenario and build\n",
            baseline, seconds))

measure <- function(lib, task) bench_measure(root, work, "run-build.R", lib, task, seconds)
rel_diff <- function(a, b) {
  if (length(a) != length(b)) return(Inf)
  same <- (is.na(a) & is.na(b)) | (!is.na(a) & !is.na(b) & a == b)
  d <- ifelse(same, 0, abs(a - b) / pmax(abs(a), abs(b), .Machine$double.xmin))
  max(c(0, d[!is.na(d)]), if (any(is.na(d))) Inf)
}

ok <- TRUE
for (sc in c("S1", "S2", "S3")) {
  b <- measure(libs[["baseline"]], sc)
  cur <- measure(libs[["current"]], sc)
  d <- max(rel_diff(b$loglik, cur$loglik), rel_diff(b$param, cur$param))
  ok <- ok && d <= tolerance
  cat(sprintf(paste("%s  %9.3f ms/evaluation  %8.1f ns/combination  (baseline %9.3f ms,",
                    "%8.1f ns)  %7.1fx  max rel diff %.1e  loglik %.6f\n"),
              sc, 1e3 * cur$seconds, 1e9 * cur$seconds / cur$combinations,
              1e3 * b$seconds, 1e9 * b$seconds / b$combinations,
              b$seconds / cur$seconds, d, cur$loglik))
}
b <- measure(libs[["baseline"]], "random")
cur <- measure(libs[["current"]], "random")
d <- max(vapply(seq_along(b), function(i) {
  max(rel_diff(b[[i]]$loglik, cur[[i]]$loglik), rel_diff(b[[i]]$param, cur[[i]]$param))
}, numeric(1)))
ok <- ok && d <= tolerance
cat(sprintf("random profiles (%d)  max rel diff %.1e\n", length(b), d))
if (!ok) {
  cat(sprintf("FAILED: results differ from the baseline by more than %g\n", tolerance))
  quit(status = 1)
}
