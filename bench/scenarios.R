# Seeded benchmark profiles, packed for loglikgammaC. Needs the package
# loaded, and bench_scenario() tests/testthat/helper-profiles.R too
# (hw_marker, peaks_df, direct_param).
#
#   S1  2 contributors (1 known, 1 unknown), 15 markers, 8 alleles, 1 replicate,
#       no stutter, no degradation, drop-in on
#   S2  3 unknown contributors, 15 markers, 8 alleles, 2 replicates,
#       degradation, stutter, drop-in with rate, coancestry 0.01
#   S3  4 contributors (1 known, 3 unknown), 15 markers, 10 alleles,
#       1 replicate, stutter and degradation

bench_scenario <- function(name) {
  spec <- switch(name,
    S1 = list(seed = 101, n_c = 2, n_known = 1, n_a = 8, n_rep = 1, xi = 0,
              beta = 1, drop_in = 0.05, rate = 0, fst = 0),
    S2 = list(seed = 202, n_c = 3, n_known = 0, n_a = 8, n_rep = 2, xi = 0.08,
              beta = 0.995, drop_in = 0.05, rate = 0.01, fst = 0.01),
    S3 = list(seed = 303, n_c = 4, n_known = 1, n_a = 10, n_rep = 1, xi = 0.08,
              beta = 0.995, drop_in = 0, rate = 0, fst = 0),
    stop("unknown scenario ", name))
  set.seed(spec$seed)
  n_m <- 15
  threshold <- 50
  mu <- 1000
  sigma <- 0.3
  w <- sort(runif(spec$n_c, 0.2, 1), decreasing = TRUE)
  w <- w / sum(w)
  markers <- vector("list", n_m)
  known <- matrix(-1L, n_m, spec$n_c)
  for (m in seq_len(n_m)) {
    freq <- runif(spec$n_a, 0.05, 1)
    freq <- freq / sum(freq)
    geno <- genotype_table(spec$n_a)
    stutter <- if (spec$xi > 0) c(0L, seq_len(spec$n_a - 1)) else integer(spec$n_a)
    size <- sort(runif(spec$n_a, 100, 350))
    truth <- sample(nrow(geno), spec$n_c, replace = TRUE)
    known[m, seq_len(spec$n_known)] <- truth[seq_len(spec$n_known)] - 1L
    dose <- matrix(0, spec$n_a, spec$n_c)
    for (c in seq_len(spec$n_c)) {
      for (a in geno[truth[c], ] + 1) dose[a, c] <- dose[a, c] + 1
    }
    k0 <- as.vector(dose %*% w) * spec$beta^size / sigma^2
    k <- k0
    if (spec$xi > 0) {
      src <- which(stutter > 0 & k0 > 0)
      k[src] <- (1 - spec$xi) * k0[src]
      k[stutter[src]] <- k[stutter[src]] + spec$xi * k0[src]
    }
    peaks <- lapply(seq_len(spec$n_rep), function(r) {
      y <- ifelse(k > 0, rgamma(spec$n_a, shape = pmax(k, 1e-8),
                                scale = mu * sigma^2), 0)
      if (spec$drop_in > 0 && runif(1) < 0.5) {
        extra <- sample(spec$n_a, 1)
        if (y[extra] < threshold) y[extra] <- threshold + rexp(1, 0.01)
      }
      keep <- y >= threshold | (y > 0 & runif(spec$n_a) < 0.3)
      peaks_df(which(keep) - 1L, round(y[keep], 1))
    })
    markers[[m]] <- hw_marker(freq, peaks = peaks, stutter = stutter,
                              size = if (spec$beta != 1) size else NULL)
  }
  # The scenario's markers `m`, packed as a call of their own.
  pack <- function(m = seq_len(n_m)) {
    pack_loglik_args(markers[m], spec$n_c, direct_param(w, mu, sigma, spec$beta, spec$xi),
                     n_cond = spec$n_known, n_rep = spec$n_rep, known = known[m, , drop = FALSE],
                     drop_in_prob = spec$drop_in, threshold = threshold,
                     fst = spec$fst, drop_in_rate = spec$rate)
  }
  args <- pack()
  # Neither scenario switches both drop-in and stutter off, so no combination
  # is skipped: every marker evaluates nG^(unknowns) of them.
  n_unknown <- spec$n_c - spec$n_known
  list(args = args, combinations = sum(as.double(args$nG)^n_unknown), pack = pack)
}

# The profiles of bench/bench-allelesum.R (also bench-threads.R and
# bench-fast.R): n_known + n_unknown contributors whose heights follow the
# model, n_m markers of n_a alleles, one replicate, neighbour stutter,
# degradation and drop-in.
allelesum_scenario <- function(n_known, n_unknown, n_m = 15, n_a = 10, seed = 1) {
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
  peakgamma:::pack_loglik_args(markers, n_contrib = n_c, param = c(head(w, -1), mu, sigma, beta, xi),
       n_cond = n_known, known = known, drop_in_prob = 0.05, drop_in_rate = 0.01,
       threshold = 50)
}
