# Fits of four and five unknowns, no conditioned references, on simulated
# GlobalFiler profiles (simulate_peaks(), several seeds): the time of a
# 3-start fit on all threads, and whether it reaches the best maximum that
# 10 starts find (the 10-start fit is skipped with `ten` = 0).
#   Rscript bench/fit-starts.R LIB PERSONS TEN SEEDS...
# e.g. Rscript bench/fit-starts.R lib 4 1 1 2 3 (TEN = 0 skips the 10-start fits)
source("bench/builds.R")
a <- bench_args(lib = "lib", persons = 4L, ten = 1L, rest = 1L)
bench_library(a$lib)
freq_file <- system.file("extdata", "norway-frequencies.csv", package = "peakgamma")
freqs <- read_frequencies(freq_file)
gf <- kit_markers("GlobalFiler")
markers <- gf$marker[gf$type == "STR"]
markers <- intersect(markers, names(freqs))
draw_persons <- function(n, seed) {
  set.seed(seed)
  do.call(rbind, lapply(sprintf("P%d", seq_len(n)), function(p) {
    do.call(rbind, lapply(markers, function(m) {
      f <- freqs[[m]]
      al <- sample(names(f), 2, replace = TRUE, prob = f)
      data.frame(person = p, marker = m, allele1 = al[1], allele2 = al[2])
    }))
  }))
}
settings <- list(drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01)
for (seed in a$rest) {
  refs <- draw_persons(a$persons, seed)
  w <- sort(stats::rgamma(a$persons, 2), decreasing = TRUE)
  w <- w / sum(w)
  peaks <- simulate_peaks(refs, unique(refs$person), mixture = w, mean = 1000, cv = 0.2,
                          slope = 0.998, stutter = 0.05, drop_in_prob = 0.05,
                          frequencies = freq_file, seed = seed, kit = "GlobalFiler")
  case <- read_case(peaks, NULL, "norway", kit = "GlobalFiler")
  hyp <- do.call(hypothesis, c(list(a$persons), settings))
  fit <- function(k) {
    t <- system.time(f <- suppressWarnings(suppressMessages(
      fit_hypothesis(case, hyp, starts = k, hessian = FALSE, progress = FALSE))))[["elapsed"]]
    list(fit = f, seconds = t)
  }
  three <- fit(3)
  line <- sprintf("%d persons, seed %d (true %s): 3 starts %.1f s, loglik %.4f (starts %s)",
                  a$persons, seed, paste(sprintf("%.3f", w), collapse = "/"), three$seconds,
                  three$fit$loglik, paste(sprintf("%.3f", three$fit$starts$loglik), collapse = " "))
  if (a$ten > 0) {
    ten <- fit(10)
    line <- paste0(line, sprintf("; 10 starts %.1f s, loglik %.4f; reached: %s", ten$seconds,
                                 ten$fit$loglik, three$fit$loglik >= ten$fit$loglik - 1e-3))
  }
  cat(line, "\n")
  cat("  estimate:", paste(sprintf("%.3f", three$fit$estimate$mixture), collapse = "/"),
      sprintf("mean %.0f cv %.3f slope %.4f", three$fit$estimate$mean, three$fit$estimate$cv,
              three$fit$estimate$slope), "\n")
}
