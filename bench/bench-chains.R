# The example case with stutter_alleles = TRUE (microvariant markers whose
# stutter forms chains), victim + 3, 4 and 5 unknown contributors: one
# evaluation on one thread and on every core, against a baseline revision
# built from git in the same run.
#
#   Rscript bench/bench-chains.R [baseline-revision] [seconds-per-timing] [limit]
#   make bench-chains [CHAINS_BASELINE=<rev>] [BENCH_SECONDS=<s>] [CHAINS_LIMIT=<s>]
#
# Prints per scenario the times of both builds, their ratio and the markers
# each enumerated; fails when the per-marker log-likelihoods of the two builds
# differ by more than a relative 1e-10 (the engines may differ between the
# builds).  A build and scenario is stopped after `limit` seconds (default
# 300): the baseline's enumeration of victim + 5 unknowns takes far longer,
# and its line then gives the limit as a lower bound.
source(file.path("bench", "builds.R"))
bench_assign(bench_args(baseline = bench_baselines[["chains"]], seconds = 2, limit = 300))
tolerance <- 1e-10
bench_assign(bench_compare(baseline))
cat(sprintf("baseline %s, current working tree; at least %g s per timing, at most %g s per run\n",
            baseline, seconds, limit))

# Time of one evaluation of a run (phase "one" or "all"): the measured one,
# or, when the run was stopped during that timing, the time it had run by
# then as a lower bound; NA when the run never started the timing.
timing <- function(r, phase) {
  if (!is.na(r[[phase]])) return(c(seconds = r[[phase]], bound = 0))
  start <- if (is.null(r$started)) NA else r$started[[phase]]
  c(seconds = limit - start, bound = 1)
}
shown <- function(t) {
  if (is.na(t[["seconds"]])) return("not reached")
  sec <- t[["seconds"]]
  sprintf("%s%s", if (t[["bound"]] == 1) "> " else "",
          if (sec >= 10) sprintf("%.0f s", sec) else sprintf("%.1f ms", 1e3 * sec))
}
ratio <- function(base, cur) {
  if (is.na(cur[["seconds"]]) || cur[["bound"]] == 1 || is.na(base[["seconds"]])) return("?")
  sprintf("%s%.1fx", if (base[["bound"]] == 1) "> " else "", base[["seconds"]] / cur[["seconds"]])
}
ok <- TRUE
for (u in 3:5) {
  run <- function(build) {
    r <- bench_measure(root, work, "run-chains.R", libs[[build]], u, seconds, limit = limit)
    if (is.null(r)) r <- list(one = NA, all = NA)
    r$one <- timing(r, "one")
    r$all <- timing(r, "all")
    r
  }
  b <- run("baseline")
  cur <- run("current")
  d <- NA
  if (!is.null(b$loglik) && !is.null(cur$loglik)) {
    d <- max(abs(cur$loglik - b$loglik) / pmax(1, abs(b$loglik)))
    ok <- ok && d <= tolerance
  }
  enumerated <- function(r) {
    if (is.null(r$engine)) return("?")
    if (all(r$engine == 1L)) "none" else paste(r$markers[r$engine == 0L], collapse = " ")
  }
  cat(sprintf(paste0("victim + %d unknowns: 1 thread %s (baseline %s) %s; ",
                     "all threads %s (baseline %s) %s; ",
                     "enumerated: %s (baseline: %s); max rel diff %s\n"),
              u, shown(cur$one), shown(b$one), ratio(b$one, cur$one),
              shown(cur$all), shown(b$all), ratio(b$all, cur$all),
              enumerated(cur), enumerated(b), if (is.na(d)) "-" else sprintf("%.1e", d)))
}
if (!ok) {
  cat(sprintf("FAILED: results differ from the baseline by more than %g\n", tolerance))
  quit(status = 1)
}
