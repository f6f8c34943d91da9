# One evaluation of one marker of a scenario, for instruction counts:
#   valgrind --tool=callgrind --toggle-collect=loglikgammaC \
#     Rscript bench/one-marker.R <lib> <scenario> [marker]
source(file.path("bench", "builds.R"))
bench_assign(bench_args(lib = "", scenario = "S1", m = 1L))
bench_library(lib)
sys.source(file.path("tests", "testthat", "helper-profiles.R"), envir = globalenv())
sys.source(file.path("bench", "scenarios.R"), envir = globalenv())
sc <- bench_scenario(scenario)
one <- sc$pack(m)
n_unknown <- sum(one$knownGeno < 0)
cat(sprintf("combinations %.0f\n", as.double(one$nG)^n_unknown))
invisible(call_loglik_c(one))
