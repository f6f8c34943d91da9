# Timings of the allele-wise sum against enumeration on 15-marker, 10-allele
# single-replicate profiles with neighbour stutter, degradation and drop-in.
#   Rscript bench/bench-allelesum.R [lib]      (lib: where peakgamma is installed)
args <- commandArgs(TRUE)
lib <- if (length(args) > 0) args[1] else NULL
suppressPackageStartupMessages(library(peakgamma, lib.loc = lib))
pack <- peakgamma:::pack_loglik_args
profile_loglik <- peakgamma:::profile_loglik

# A profile of n_known + n_unknown contributors whose heights follow the model.
scenario <- function(n_known, n_unknown, n_m = 15, n_a = 10, seed = 1) {
  set.seed(seed)
  n_c <- n_known + n_unknown
  w <- sort(runif(n_c, 0.2, 1), decreasing = TRUE)
  w <- w / sum(w)
  mu <- 1000; sigma <- 0.3; beta <- 0.997; xi <- 0.06
  markers <- lapply(seq_len(n_m), function(m) {
    freq <- runif(n_a, 0.02, 1); freq <- freq / sum(freq)
    geno <- genotype_table(n_a)
    size <- sort(runif(n_a, 100, 350))
    truth <- sample(nrow(geno), n_c, replace = TRUE, prob = hw_genotype_prob(freq, geno))
    dose <- matrix(0, n_a, n_c)
    for (c in seq_len(n_c)) for (a in geno[truth[c], ] + 1) dose[a, c] <- dose[a, c] + 1
    k0 <- as.vector(dose %*% w) * beta^size / sigma^2
    k <- k0 * (1 - xi * (seq_len(n_a) > 1)) + xi * c(k0[-1], 0)
    y <- ifelse(k > 0, rgamma(n_a, shape = pmax(k, 1e-8), scale = mu * sigma^2), 0)
    keep <- y >= 50
    list(freq = freq, geno = geno, genoProb = hw_genotype_prob(freq, geno),
         stutter = c(0L, seq_len(n_a - 1)), size = size,
         peaks = list(data.frame(allele = which(keep) - 1L, height = round(y[keep]))),
         truth = truth)
  })
  known <- matrix(-1L, n_m, n_c)
  for (m in seq_len(n_m)) known[m, seq_len(n_known)] <- markers[[m]]$truth[seq_len(n_known)] - 1L
  pack(markers, n_contrib = n_c, param = c(head(w, -1), mu, sigma, beta, xi),
       n_cond = n_known, known = known, drop_in_prob = 0.05, drop_in_rate = 0.01,
       threshold = 50)
}

time_eval <- function(f, min_time = 1) {
  f()
  n <- 0; t0 <- proc.time()[["elapsed"]]
  repeat {
    f(); n <- n + 1
    el <- proc.time()[["elapsed"]] - t0
    if (el >= min_time) break
  }
  el / n
}

cores <- parallel::detectCores()
rows <- list()
add <- function(name, args, enumerate = FALSE) {
  one <- time_eval(function() profile_loglik(args, "auto", threads = 1))
  all <- time_eval(function() profile_loglik(args, "auto", threads = cores))
  ll1 <- profile_loglik(args, "auto", threads = 1)
  llc <- profile_loglik(args, "auto", threads = cores)
  enum <- NA; diff <- NA
  if (enumerate) {
    enum <- time_eval(function() profile_loglik(args, "enumerate"), min_time = 0)
    diff <- abs(profile_loglik(args, "enumerate") - ll1) / abs(ll1)
  }
  rows[[length(rows) + 1]] <<- data.frame(
    scenario = name, unknowns = sum(args$knownGeno[1 + args$nM * (seq_len(args$nC) - 1)] < 0),
    sum_1thread_s = signif(one, 3), sum_threads_s = signif(all, 3),
    speedup = round(one / all, 1), same_with_threads = identical(ll1, llc),
    enumerate_s = signif(enum, 3), rel_diff = signif(diff, 2))
}

add("S3: 1 known + 3 unknown", scenario(1, 3), enumerate = TRUE)
add("4 unknown", scenario(0, 4))
add("S4: 5 unknown", scenario(0, 5))
add("S5: 6 unknown", scenario(0, 6))
cat(sprintf("cores: %d\n", cores))
print(do.call(rbind, rows), row.names = FALSE)
