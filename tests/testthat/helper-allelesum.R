# Seeded random profiles of up to four contributors for comparing the
# allele-wise sum with enumeration: drop-in in several replicates, neighbour
# stutter, degradation, coancestry with starting counts, known contributors
# and zero proportions. Markers stay small enough to enumerate quickly.

random_case4 <- function(seed) {
  set.seed(seed)
  n_c <- sample(1:4, 1)
  n_known <- sample.int(n_c, 1) - 1L
  n_m <- sample(1:2, 1)
  n_rep <- sample(0:3, 1)
  drop_in_prob <- if (runif(1) < 0.3) 0 else runif(1, 0.01, 0.2)
  drop_in_rate <- if (runif(1) < 0.5) runif(1, 0.005, 0.05) else 0
  fst <- if (runif(1) < 0.4) runif(1, 0.01, 0.1) else 0
  threshold <- 50
  w <- runif(n_c)
  if (n_c > 1 && runif(1) < 0.2) w[sample.int(n_c, 1)] <- 0
  w <- w / sum(w)
  unknown <- seq_len(n_c) > n_known
  w[unknown] <- sort(w[unknown], decreasing = TRUE)
  mu <- runif(1, 300, 1500)
  sigma <- runif(1, 0.15, 0.6)
  beta <- if (runif(1) < 0.5) runif(1, 0.990, 0.999) else 1
  xi <- if (runif(1) < 0.6) runif(1, 0.02, 0.15) else 0

  markers <- vector("list", n_m)
  known <- matrix(-1L, n_m, n_c)
  for (m in seq_len(n_m)) {
    n_a <- sample(if (n_c - n_known >= 4) 2:4 else 2:6, 1)
    freq <- runif(n_a, 0.05, 1)
    freq <- freq / sum(freq)
    geno <- genotype_table(n_a)
    # Any order of the table's rows.
    perm <- sample(nrow(geno))
    geno <- geno[perm, , drop = FALSE]
    swap <- runif(nrow(geno)) < 0.5
    geno[swap, ] <- geno[swap, 2:1]
    stutter <- if (xi > 0) c(0L, seq_len(n_a - 1)) * (runif(n_a) < 0.8) else integer(n_a)
    size <- sort(runif(n_a, 100, 350))
    truth <- sample(nrow(geno), n_c, replace = TRUE)
    known[m, seq_len(n_known)] <- truth[seq_len(n_known)] - 1L
    dose <- dose_matrix(geno, truth, n_a)
    k0 <- as.vector(dose %*% w) * (if (beta != 1) beta^size else 1) / sigma^2
    k <- k0 * ifelse(stutter > 0, 1 - xi, 1) + xi * c((k0 * (stutter > 0))[-1], 0)
    peaks <- lapply(seq_len(n_rep), function(r) {
      draw_replicate(k, mu * sigma^2, drop_in_prob, threshold, 0.02)
    })
    mk <- list(freq = freq, geno = geno, genoProb = hw_genotype_prob(freq, geno),
               stutter = stutter, size = if (beta != 1) size else NULL,
               peaks = peaks)
    if (fst > 0) {
      mk$count <- sample(0:3, n_a, replace = TRUE)
      mk$total <- sum(mk$count) + sample(0:2, 1)
    }
    markers[[m]] <- mk
  }
  list(markers = markers, n_contrib = n_c, param = direct_param(w, mu, sigma, beta, xi),
       n_cond = n_known, n_rep = n_rep, known = known, drop_in_prob = drop_in_prob,
       threshold = threshold, fst = fst, drop_in_rate = drop_in_rate)
}

# The .Call of the allele-wise engine: per-marker log-likelihoods, engine used
# and the reason for every enumerated marker.
profile_loglik_call <- peakgamma:::profile_loglik_call
profile_loglik <- peakgamma:::profile_loglik

# Relative difference of two log-likelihood vectors; 0 where both are equal
# (including equal infinities).
rel_diff <- function(got, want) {
  d <- abs(got - want) / pmax(1, abs(want))
  d[got == want] <- 0
  d
}

# Both engines on every marker of `args`: the allele-wise sum taken for each
# and equal to enumeration up to a relative 1e-10.
expect_sum_matches_enumeration <- function(args, seed, threads = 1) {
  want <- profile_loglik(args, "enumerate", per_marker = TRUE)
  res <- profile_loglik_call(args, "allelesum", threads = threads)
  expect_true(all(res$engine == 1L), label = sprintf("allele-wise sum taken, seed %d", seed))
  expect_lt(max(rel_diff(res$loglik, want)), 1e-10,
            label = sprintf("relative difference for seed %d", seed))
}

# A marker whose alleles stutter as `stutter` says (1-based targets, 0 for
# none), with peaks drawn from the model for `n_c` contributors of
# proportions `w`: sizes for degradation, and coancestry counts when `fst` > 0.
chain_marker <- function(stutter, w, n_rep, xi, drop_in_prob, fst = 0) {
  n_a <- length(stutter)
  freq <- runif(n_a, 0.05, 1)
  mk <- hw_marker(freq / sum(freq), stutter = as.integer(stutter),
                  size = sort(runif(n_a, 100, 350)))
  truth <- sample(nrow(mk$geno), length(w), replace = TRUE)
  p <- list(w = w, sigma = 0.3, beta = 0.995, xi = xi)
  k <- ref_shapes(mk, dose_matrix(mk$geno, truth, n_a), p)
  mk$peaks <- lapply(seq_len(n_rep), function(r) {
    draw_replicate(k, 700 * 0.3^2, drop_in_prob, 50, 0.02)
  })
  if (fst > 0) {
    mk$count <- sample(0:2, n_a, replace = TRUE)
    mk$total <- sum(mk$count) + 1L
  }
  mk
}
