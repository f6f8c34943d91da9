# The default sensitivity grid of case_report() on the README example
# (Identifiler, Hp victim + suspect, Hd victim + 2 unknowns, fst 0.01):
# seconds of the grid on the route of one fit after another on all threads
# and on a multisession plan of `workers` workers, and whether both give the
# same table. Run from the repository root, with the package installed in
# ./lib:  R_LIBS=lib Rscript bench/bench-sensitivity.R [workers] [routes]
# (routes: "both", "parallel" or "sequential").
source("bench/builds.R")
a <- bench_args(workers = 4L, routes = "both")
library(peakgamma)
ex <- function(f) system.file("extdata", f, package = "peakgamma")
case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
                  ex("identifiler-frequencies.csv"))
hp <- hypothesis(3, c("victim", "suspect"), fst = 0.01, name = "Hp")
hd <- hypothesis(3, "victim", fst = 0.01, name = "Hd")
t0 <- proc.time()[["elapsed"]]
lr <- likelihood_ratio(case, hp, hd, progress = FALSE)
cat(sprintf("likelihood_ratio(), 3 starts: %.1f s\n", proc.time()[["elapsed"]] - t0))
grid <- function() peakgamma:::report_sensitivity(lr, NULL)
timed <- function(label) {
  t0 <- proc.time()[["elapsed"]]
  s <- grid()
  cat(sprintf("%s: %.1f s for %d settings\n", label, proc.time()[["elapsed"]] - t0, nrow(s)))
  s
}
out <- list()
if (a$routes %in% c("both", "sequential")) {
  future::plan(future::sequential)
  out$sequential <- timed("one setting after another, all threads")
}
if (a$routes %in% c("both", "parallel")) {
  future::plan(future::multisession, workers = a$workers)
  out$parallel <- timed(sprintf("multisession plan, %d workers", a$workers))
  future::plan(future::sequential)
}
if (length(out) == 2) {
  cat(sprintf("same table on both routes: %s\n", isTRUE(all.equal(out[[1]], out[[2]]))))
}
print(out[[length(out)]])
# The whole report with its default grid on the plan of `workers` workers
# (the grid, the lower bound, the model checks, the deconvolution, pandoc).
if (rmarkdown::pandoc_available()) {
  future::plan(future::multisession, workers = a$workers)
  t0 <- proc.time()[["elapsed"]]
  case_report(lr, tempfile(fileext = ".html"))
  cat(sprintf("case_report(), default grid, %d workers: %.1f s\n", a$workers,
              proc.time()[["elapsed"]] - t0))
  future::plan(future::sequential)
}
