# One build, one task, in a fresh R process:
#   Rscript bench/run-build.R <lib> <scenario|random> <out.rds> [min_seconds]
# Times repeated evaluations of a scenario (or evaluates the random
# cross-check profiles) and saves what it saw.
source(file.path("bench", "builds.R"))
bench_assign(bench_task(min_seconds = 2))
here <- Sys.getenv("PEAKGAMMA_SRC", ".")
for (f in c("helper-profiles.R", "helper-random.R")) {
  sys.source(file.path(here, "tests", "testthat", f), envir = globalenv())
}
sys.source(file.path(here, "bench", "scenarios.R"), envir = globalenv())

if (task == "random") {
  res <- lapply(1:300, function(seed) {
    r <- call_loglik_c(case_args(random_case(seed)))
    list(loglik = r$loglik, param = r$param)
  })
  saveRDS(res, out)
} else {
  sc <- bench_scenario(task)
  first <- call_loglik_c(sc$args)
  n <- 0L
  start <- proc.time()[["elapsed"]]
  repeat {
    call_loglik_c(sc$args)
    n <- n + 1L
    elapsed <- proc.time()[["elapsed"]] - start
    if (elapsed >= min_seconds) break
  }
  saveRDS(list(loglik = first$loglik, param = first$param, seconds = elapsed / n,
               evaluations = n, combinations = sc$combinations), out)
}
