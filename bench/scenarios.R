# Seeded benchmark profiles, packed for loglikgammaC. Needs the package and
# tests/testthat/helper-profiles.R loaded (hw_marker, peaks_df, direct_param).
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
