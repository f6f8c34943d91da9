# One evaluation of one marker of a scenario, for instruction counts:
#   valgrind --tool=callgrind --toggle-collect=loglikgammaC \
#     Rscript bench/one-marker.R <lib> <scenario> [marker]
cmd <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(peakgamma, lib.loc = cmd[1]))
here <- Sys.getenv("PEAKGAMMA_SRC", ".")
sys.source(file.path(here, "tests", "testthat", "helper-profiles.R"), envir = globalenv())
sys.source(file.path(here, "bench", "scenarios.R"), envir = globalenv())
m <- if (length(cmd) >= 3) as.integer(cmd[3]) else 1L
sc <- bench_scenario(cmd[2])
one <- sc$pack(m)
n_unknown <- sum(one$knownGeno < 0)
cat(sprintf("combinations %.0f\n", as.double(one$nG)^n_unknown))
invisible(call_loglik_c(one))
