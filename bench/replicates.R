# Cost of replicates with their own parameters against shared ones, on the
# GlobalFiler example (two replicates, every marker on the allele-wise sum,
# one thread): the victim and 2 to 4 unknowns, at one point per model, with
# the replicates sharing every parameter, with their own means, and with
# their own mean, cv and stutter. The allele-wise sum forms each allele's
# factor once per group of replicates that share their values, so the
# second and third rows cost up to one more density and drop-out per factor
# entry.
#   R_LIBS=lib Rscript bench/replicates.R
library(peakgamma)
ex <- function(f) system.file("extdata", f, package = "peakgamma")
case <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"),
                                   ex("globalfiler-export-references.txt"), "norway",
                                   kit = "GlobalFiler", unseen = "merge"))
# Seconds per evaluation: the median of 5 runs of `n` evaluations.
time_one <- function(model, point, n = 20) {
  t <- vapply(1:5, function(i) {
    system.time(for (k in seq_len(n)) {
      do.call(loglik, c(list(model), point, engine = "allelesum", threads = 1))
    })[["elapsed"]]
  }, numeric(1))
  stats::median(t) / n
}
rows <- list()
for (n_u in 2:4) {
  share <- rev(seq_len(n_u))
  w <- c(0.3, 0.7 * share / sum(share))
  models <- list(
    shared = list(hyp = character(), point = list(mean = 1500, cv = 0.22, stutter = 0.06)),
    mean = list(hyp = "mean", point = list(mean = c(1500, 900), cv = 0.22, stutter = 0.06)),
    all = list(hyp = c("mean", "cv", "stutter"),
               point = list(mean = c(1500, 900), cv = c(0.22, 0.3), stutter = c(0.06, 0.08))))
  for (k in names(models)) {
    m <- build_model(case, hypothesis(n_u + 1, "victim", replicate_parameters = models[[k]]$hyp))
    point <- c(list(mixture = w, slope = 0.997), models[[k]]$point)
    rows[[length(rows) + 1]] <- data.frame(unknowns = n_u, replicates_own = k,
                                           seconds = time_one(m, point))
  }
}
out <- do.call(rbind, rows)
out$ratio <- out$seconds / rep(out$seconds[out$replicates_own == "shared"], each = 3)
print(out, digits = 3)
