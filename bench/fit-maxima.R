# The log-likelihood maxima and times of the default fits on the shipped
# examples, for one build: the Identifiler example (Hp, Hd, Hd = victim + 3
# and + 4 unknowns) and the GlobalFiler example with the demo's settings
# (Hd = victim + 3 and + 4 unknowns, 3 starts, all threads). Run it once per
# build and compare the tables (the maxima must not get lower; a baseline's
# library is what bench_builds() of bench/builds.R installs, or
# `R CMD INSTALL -l` of a checkout of it):
#   Rscript bench/fit-maxima.R LIB OUT.rds [which]
# `which` is "identifiler", "globalfiler" or "both" (the default).
source("bench/builds.R")
a <- bench_args(lib = "lib", out = "fit-maxima.rds", which = "both")
lib <- a$lib
out <- a$out
which <- a$which
bench_library(lib)
ex <- function(f) system.file("extdata", f, package = "peakgamma")
lr_run <- function(label, case, hp, hd) {
  t <- system.time(lr <- suppressWarnings(
    likelihood_ratio(case, hp, hd, starts = 3, seed = 1, hessian = FALSE,
                     progress = FALSE)))[["elapsed"]]
  cat(sprintf("%-28s Hp %10.4f  Hd %10.4f  %6.1f s (Hd %.1f s)\n", label, lr$hp$loglik,
              lr$hd$loglik, t, lr$hd$seconds))
  data.frame(label = paste(label, c("Hp", "Hd")), loglik = c(lr$hp$loglik, lr$hd$loglik),
             seconds = c(lr$hp$seconds, lr$hd$seconds))
}
rows <- list()
if (which %in% c("identifiler", "both")) {
  case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
                    ex("identifiler-frequencies.csv"))
  hp <- hypothesis(3, c("victim", "suspect"), fst = 0.01)
  for (k in 2:4) {
    hd <- hypothesis(k + 1, "victim", fst = 0.01)
    rows[[length(rows) + 1]] <- if (k == 2) lr_run("identifiler", case, hp, hd) else
      lr_run(sprintf("identifiler victim+%d", k), case,
             hypothesis(k + 1, c("victim", "suspect"), fst = 0.01), hd)
  }
}
if (which %in% c("globalfiler", "both")) {
  case <- read_case(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"),
                    frequencies = "norway", kit = "GlobalFiler")
  settings <- list(threshold = c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50),
                   drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01, stutter_alleles = TRUE)
  for (k in 3:4) {
    hp <- do.call(hypothesis, c(list(k + 1, c("victim", "suspect")), settings))
    hd <- do.call(hypothesis, c(list(k + 1, "victim"), settings))
    rows[[length(rows) + 1]] <- lr_run(sprintf("globalfiler victim+%d", k), case, hp, hd)
  }
}
saveRDS(do.call(rbind, rows), out)
