# Fits of the example case with stutter_alleles = TRUE, victim + 4 and
# victim + 5 unknown contributors, 3 starts with standard errors and all
# threads, against a baseline revision built from git in the same run: wall
# time, parameter points evaluated and native calls per fit, and the fitted
# maximum of both builds.
#
#   Rscript bench/fit-evals.R [baseline-revision] [unknowns...]
#
# Targets: victim + 4 within 20 s, victim + 5 within 3 minutes.  Fails when
# the working tree's maximum is more than 1e-6 below the baseline's in
# log-likelihood (a higher one is the same maximum reached more closely).
source(file.path("bench", "builds.R"))
a <- bench_args(baseline = bench_baselines[["fit"]], rest = 4:5)
baseline <- a$baseline
unknowns <- a$rest
bench_assign(bench_compare(baseline))
cat(sprintf("baseline %s against the working tree; %d cores\n", baseline,
            parallel::detectCores()))
ok <- TRUE
for (u in unknowns) {
  r <- lapply(libs, function(lib) bench_measure(root, work, "run-fit.R", lib, u))
  for (b in names(r)) {
    x <- r[[b]]
    cat(sprintf(paste0("victim + %d, %-8s: %6.1f s, %5d points in %5d native calls ",
                       "(%.0f points per start), log-likelihood %.8f, starts %s\n"),
                u, b, x$seconds, as.integer(x$points), as.integer(x$calls),
                x$points / nrow(x$starts), x$loglik,
                paste(sprintf("%.8f", x$starts$loglik), collapse = " ")))
  }
  gap <- r$current$loglik - r$baseline$loglik
  cat(sprintf(paste0("victim + %d: %.2fx faster, %.2fx fewer points, %.2fx fewer native calls; ",
                     "maximum %+.2g against the baseline's\n"),
              u, r$baseline$seconds / r$current$seconds, r$baseline$points / r$current$points,
              r$baseline$calls / r$current$calls, gap))
  if (!(gap >= -1e-6)) ok <- FALSE
}
if (!ok) stop("a maximum of the working tree is more than 1e-6 below the baseline's")
