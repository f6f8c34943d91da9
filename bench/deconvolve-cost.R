# Time and memory of deconvolve() on the GlobalFiler example (21 markers,
# thresholds per dye, drop-in 0.05 / 0.01, fst 0.01, stutter_alleles = TRUE,
# unseen = "each"), the victim and three unknown contributors, at a fixed
# point near the Hd estimate (no fit: the point alone sets the cost).
#
#   /usr/bin/time -v Rscript bench/deconvolve-cost.R [lib] [top] [fit]
#
# With "fit", Hd is fitted first (3 starts, as likelihood_ratio() does) and
# deconvolve() runs at its estimate; the fit's time is printed apart.
# The peak memory is the "Maximum resident set size" that time -v prints;
# the listing of every combination (top = Inf) is refused by the cost check
# on this case, as it should be.
source(file.path("bench", "builds.R"))
bench_library(bench_args(lib = "")$lib)
ex <- function(f) system.file("extdata", f, package = "peakgamma")
top <- suppressWarnings(as.numeric(commandArgs(TRUE)[2]))
if (is.na(top)) top <- 5
case <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"),
                                   ex("globalfiler-export-references.txt"), "norway",
                                   kit = "GlobalFiler", unseen = "each"))
hd <- hypothesis(4, "victim", threshold = c(blue = 50, green = 50, yellow = 60, red = 60,
                                            purple = 50),
                 drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01, stutter_alleles = TRUE,
                 name = "Hd")
model <- build_model(case, hd)
point <- list(mixture = c(0.30, 0.40, 0.20, 0.10), mean = 1500, cv = 0.22, slope = 0.997,
              stutter = 0.06)
fit <- if ("fit" %in% commandArgs(TRUE)) {
  t_fit <- system.time(f <- fit_hypothesis(case, hd, starts = 3, seed = 1, progress = FALSE))
  cat(sprintf("Hd fit: %.1f s, log-likelihood %.4f\n", t_fit[["elapsed"]], f$loglik))
  f
} else {
  structure(list(model = model, estimate = point, engine = "auto", threads = 0), class = "pg_fit")
}
el <- system.time(dec <- deconvolve(fit, top = top))[["elapsed"]]
cat(sprintf("deconvolve(top = %g), victim + 3 unknowns, %d markers: %.2f s\n", top,
            length(dec$markers), el))
print(dec)
