# Timings of the example case through the R interface: one evaluation of Hp
# and Hd at the truth of the simulation, and a one-start fit of each, for
# every engine. Targets: an Hd evaluation under 100 ms and a one-start Hd fit
# under 30 s with the enumeration engine on one core.
#
#   Rscript bench/interface-example.R [lib]
source(file.path("bench", "builds.R"))
bench_library(bench_args(lib = "")$lib)
ex <- function(f) system.file("extdata", f, package = "peakgamma")
case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
                  ex("identifiler-frequencies.csv"))
settings <- list(fst = 0.01, stutter_alleles = TRUE)
hp <- do.call(hypothesis, c(list(3, c("victim", "suspect"), name = "Hp"), settings))
hd <- do.call(hypothesis, c(list(3, "victim", name = "Hd"), settings))
point <- list(mean = 1500, cv = 0.22, slope = 0.997, stutter = 0.06)
mix <- list(Hp = c(0.30, 0.55, 0.15), Hd = c(0.30, 0.55, 0.15))

for (engine in c("auto", "enumerate")) {
  for (h in list(hp, hd)) {
    model <- build_model(case, h)
    reps <- 20
    t <- system.time(for (i in seq_len(reps)) {
      do.call(loglik, c(list(model, mixture = mix[[h$name]], engine = engine), point))
    })[["elapsed"]] / reps
    f <- system.time(fit <- fit_hypothesis(model, starts = 1, hessian = FALSE,
                                           progress = FALSE, engine = engine))[["elapsed"]]
    cat(sprintf("%-9s %s: evaluation %7.2f ms, one-start fit %6.1f s (%d line-search evaluations)\n",
                engine, h$name, 1000 * t, f, fit$convergence$evaluations))
  }
}
