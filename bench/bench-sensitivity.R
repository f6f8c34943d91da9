# The default sensitivity grid of case_report() and the report itself on the
# README example, against a baseline revision built from git in the same
# run: seconds of the grid one setting after another on all threads (the
# baseline's only route) and on a multisession plan of `workers` workers,
# the ratios, and the largest difference of the tables' log10 LRs.
#
#   Rscript bench/bench-sensitivity.R [baseline-revision] [workers]
#
# Target: case_report() with its default grid within 90 s on all threads.
source(file.path("bench", "builds.R"))
a <- bench_args(baseline = bench_baselines[["fit"]], workers = 4L)
bench_assign(bench_compare(a$baseline))
cat(sprintf("baseline %s against the working tree; %d cores\n", a$baseline,
            parallel::detectCores()))
Sys.unsetenv("OMP_NUM_THREADS")
run <- function(lib, workers) bench_measure(root, work, "run-sensitivity.R", lib, workers, 1L)
r <- list(baseline = run(libs[["baseline"]], 1L), current = run(libs[["current"]], 1L),
          parallel = run(libs[["current"]], a$workers))
for (b in names(r)) {
  x <- r[[b]]
  cat(sprintf("%-8s: likelihood_ratio() %5.1f s, grid of %d settings %6.1f s, case_report() %6.1f s\n",
              b, x$lr_seconds, nrow(x$table), x$grid_seconds, x$report_seconds))
}
ratio <- function(b) r$baseline$report_seconds / r[[b]]$report_seconds
cat(sprintf(paste0("case_report(): %.2fx faster one setting after another, %.2fx on %d ",
                   "workers\n"), ratio("current"), ratio("parallel"), a$workers))
gap <- function(b) max(abs(r[[b]]$table$log10_lr - r$baseline$table$log10_lr))
cat(sprintf("largest log10 LR difference from the baseline: %.2g (sequential), %.2g (parallel)\n",
            gap("current"), gap("parallel")))
cat(sprintf("the two routes give the same table: %s\n",
            isTRUE(all.equal(r$current$table, r$parallel$table))))
