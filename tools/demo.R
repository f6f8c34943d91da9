# The GlobalFiler example, a lab export, from files to a likelihood ratio:
# fits the prosecution hypothesis (victim + suspect + one unknown) and the
# defence hypothesis (victim + two unknowns) with thresholds per dye, prints
# the fitted parameters, the log10 LR with its per-marker breakdown and the
# most probable genotypes of the unknown under Hp, and writes the
# electropherogram-style plot.
#
#   Rscript tools/demo.R [plot.png]
suppressPackageStartupMessages(library(peakgamma))
out <- commandArgs(TRUE)
out <- if (length(out)) out[1] else "demo-profile.png"
t0 <- proc.time()[["elapsed"]]

ex <- function(f) system.file("extdata", f, package = "peakgamma")
case <- read_case(peaks = ex("globalfiler-export-peaks.txt"),
                  references = ex("globalfiler-export-references.txt"),
                  frequencies = "norway", kit = "GlobalFiler")
print(case)

settings <- list(threshold = c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50),
                 drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01, stutter_alleles = TRUE)
hp <- do.call(hypothesis, c(list(3, conditioned = c("victim", "suspect"), name = "Hp"), settings))
hd <- do.call(hypothesis, c(list(3, conditioned = "victim", name = "Hd"), settings))
cat("\n")
print(hp)
print(hd)

cat("\nfitting both hypotheses (3 starts each)...\n")
lr <- likelihood_ratio(case, hp, hd, starts = 3, seed = 1)

cat("\n")
print(lr$hp)
cat("\n")
print(lr$hd)

cat("\n")
print(lr)

cat("\nunder Hp:\n")
dec <- deconvolve(lr$hp, top = 3)
print(dec)

plot_profile(lr$hp, dec, file = out)
cat(sprintf("\nplot written to %s\n", out))
cat(sprintf("demo finished in %.1f s\n", proc.time()[["elapsed"]] - t0))
