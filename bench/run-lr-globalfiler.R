# One build, one likelihood ratio, in a fresh R process:
#   Rscript bench/run-lr-globalfiler.R <lib> <unknowns> <out.rds> [starts] [unseen]
# The GlobalFiler example with the demo's settings (thresholds per dye,
# drop-in 0.05/0.01, fst 0.01, stutter_alleles = TRUE): Hp = victim +
# suspect + (unknowns - 1) unknowns, Hd = victim + `unknowns` unknowns, on
# all threads; saves both fits' times and maxima.
source(file.path("bench", "builds.R"))
bench_assign(bench_task(starts = 3L, unseen = "each"))
unknowns <- as.integer(task)
ex <- function(f) system.file("extdata", f, package = "peakgamma")
case <- read_case(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"),
                  frequencies = "norway", kit = "GlobalFiler", unseen = unseen)
settings <- list(threshold = c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50),
                 drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01, stutter_alleles = TRUE)
hp <- do.call(hypothesis, c(list(unknowns + 1, conditioned = c("victim", "suspect"), name = "Hp"),
                            settings))
hd <- do.call(hypothesis, c(list(unknowns + 1, conditioned = "victim", name = "Hd"), settings))
seconds <- system.time(lr <- suppressMessages(
  likelihood_ratio(case, hp, hd, starts = starts, seed = 1)))[["elapsed"]]
saveRDS(list(seconds = seconds, hp = lr$hp$loglik, hd = lr$hd$loglik,
             log10_lr = lr$log10_lr), out)
