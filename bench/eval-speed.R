# One evaluation on one thread against the revision before the factor
# tables' and the step's speed-ups and against main, all three built from
# git in the same run: the GlobalFiler example with the victim and 4 or 5
# unknowns, S4 and S5 (bench/run-eval-speed.R).  Builds alternate, `rounds`
# times, and each build's fastest evaluation counts.
#   Rscript bench/eval-speed.R [baseline] [seconds-per-timing] [rounds]
# Fails when a build's per-marker log-likelihoods differ from the baseline's
# by more than a relative 1e-12.
source(file.path("bench", "builds.R"))
bench_assign(bench_args(baseline = bench_baselines[["eval"]], seconds = 3, rounds = 3L))
tolerance <- 1e-12
bench_assign(bench_compare(baseline))
# main, built from git as the baseline is.
main_src <- file.path(work, "main-src")
main_lib <- file.path(work, "main-lib")
dir.create(main_src)
dir.create(main_lib)
bench_system("sh", c("-c", shQuote(sprintf("git -C %s archive main | tar -x -C %s", shQuote(root),
                                           shQuote(main_src)))), file.path(work, "main-archive.log"))
bench_system("R", c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(main_lib), shQuote(main_src)),
             file.path(work, "main.log"))
libs <- c(libs, main = main_lib)
cat(sprintf("baseline %s, main and the working tree; %d cores; %g s per timing, %d rounds\n",
            baseline, parallel::detectCores(), seconds, rounds))
ok <- TRUE
for (task in c("gf-4", "gf-5", "S4", "S5")) {
  runs <- list()
  for (r in seq_len(rounds)) {
    for (build in names(libs)) {
      got <- bench_measure(root, work, "run-eval-speed.R", libs[[build]], task, seconds)
      if (is.null(runs[[build]]) || got$seconds < runs[[build]]$seconds) runs[[build]] <- got
    }
  }
  ref <- runs$baseline
  diff <- vapply(runs, function(x) max(abs(x$loglik - ref$loglik) / pmax(1e-300, abs(ref$loglik))), 0)
  ok <- ok && all(diff <= tolerance)
  cat(sprintf("%-5s baseline %7.2f ms  main %7.2f ms (%.2fx)  current %7.2f ms (%.2fx of baseline, %.2fx of main)  max rel diff %.1e\n",
              task, 1e3 * ref$seconds, 1e3 * runs$main$seconds, runs$main$seconds / ref$seconds,
              1e3 * runs$current$seconds, runs$current$seconds / ref$seconds,
              runs$current$seconds / runs$main$seconds, max(diff)))
}
if (!ok) {
  cat(sprintf("FAILED: results differ from the baseline by more than %g\n", tolerance))
  quit(status = 1)
}
