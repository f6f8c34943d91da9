# Seeded random profiles for the cross-check against the R reference.
# Heights are drawn from the gamma model itself, so that the likelihood of
# every marker is comfortably away from under- and overflow.

# Allele doses (n_a x contributors) of the genotype rows `truth` of `geno`.
dose_matrix <- function(geno, truth, n_a) {
  dose <- matrix(0, n_a, length(truth))
  for (c in seq_along(truth)) {
    for (a in geno[truth[c], ] + 1) dose[a, c] <- dose[a, c] + 1
  }
  dose
}

# One replicate's peaks: gamma heights of shapes k and scale theta, with a
# drop-in peak (excess height exponential at `excess_rate`) half the time
# when drop-in is on, and a few peaks below the threshold kept.
draw_replicate <- function(k, theta, drop_in_prob, threshold, excess_rate) {
  n_a <- length(k)
  y <- ifelse(k > 0, rgamma(n_a, shape = pmax(k, 1e-8), scale = theta), 0)
  if (drop_in_prob > 0 && runif(1) < 0.5) {
    extra <- sample(n_a, 1)
    if (y[extra] < threshold) y[extra] <- threshold + rexp(1, excess_rate)
  }
  keep <- y >= threshold | (y > 0 & runif(n_a) < 0.3)
  peaks_df(which(keep) - 1L, round(y[keep], 1))
}

random_case <- function(seed) {
  set.seed(seed)
  n_c <- sample(1:3, 1)
  n_m <- sample(1:3, 1)
  n_rep <- sample(0:3, 1)
  n_known <- sample(0:(n_c - 1), 1)
  use_stutter <- runif(1) < 0.5
  use_degrad <- runif(1) < 0.5
  drop_in_prob <- if (runif(1) < 0.5) 0 else 0.05
  drop_in_rate <- if (drop_in_prob > 0 && runif(1) < 0.5) 0.01 else 0
  fst <- if (runif(1) < 0.4) 0.02 else 0
  transformed <- as.integer(runif(1) < 0.5)
  threshold <- 50

  w <- sort(runif(n_c), decreasing = TRUE)
  w[seq_len(n_known)] <- runif(n_known)  # conditioned first: any order
  w <- w / sum(w)
  mu <- runif(1, 300, 1500)
  sigma <- runif(1, 0.15, 0.6)
  beta <- if (use_degrad) runif(1, 0.990, 0.999) else 1
  xi <- if (use_stutter) runif(1, 0.02, 0.15) else 0

  markers <- vector("list", n_m)
  known <- matrix(-1L, n_m, n_c)
  for (m in seq_len(n_m)) {
    n_a <- sample(2:5, 1)
    freq <- runif(n_a, 0.05, 1)
    freq <- freq / sum(freq)
    geno <- genotype_table(n_a)
    stutter <- integer(n_a)
    if (use_stutter) {
      stutter <- c(0L, seq_len(n_a - 1))  # target: the previous allele
      if (runif(1) < 0.3) stutter[sample(n_a, 1)] <- sample(0:n_a, 1)
    }
    size <- sort(runif(n_a, 100, 350))
    truth <- sample(nrow(geno), n_c, replace = TRUE)
    known[m, seq_len(n_known)] <- truth[seq_len(n_known)] - 1L
    dose <- dose_matrix(geno, truth, n_a)
    expected <- mu * as.vector(dose %*% w) * (if (use_degrad) beta^size else 1)
    peaks <- lapply(seq_len(n_rep), function(r) {
      draw_replicate(expected / (mu * sigma^2), mu * sigma^2, drop_in_prob,
                     threshold, 0.01)
    })
    mk <- list(freq = freq, geno = geno, genoProb = hw_genotype_prob(freq, geno),
               stutter = stutter, size = if (use_degrad) size else NULL,
               peaks = peaks)
    if (fst > 0) {
      mk$count <- sample(0:3, n_a, replace = TRUE)
      mk$total <- sum(mk$count)
    }
    markers[[m]] <- mk
  }
  # With neither drop-in nor stutter an unexplained peak makes a marker
  # impossible; keep such draws, they check the -Inf path too.

  param <- if (transformed == 1) {
    stick <- numeric(max(n_c - 1, 0))
    left <- 1
    for (k in seq_len(n_c - 1)) {
      stick[k] <- qlogis(w[k] / left)
      left <- left - w[k]
    }
    c(stick, log(mu), log(sigma), log(beta), if (xi > 0) qlogis(xi) else 0)
  } else {
    direct_param(w, mu, sigma, beta, xi)
  }
  # Without stutter the unconstrained point leaves xi out of its parameters,
  # so it reaches the model as the 0 it holds.
  n_param <- if (transformed == 1 && xi == 0) n_c + 2L else n_c + 3L
  list(markers = markers, n_contrib = n_c, param = param, n_cond = n_known,
       n_param = n_param,
       n_rep = n_rep, known = known, transformed = transformed,
       drop_in_prob = drop_in_prob, threshold = threshold, fst = fst,
       drop_in_rate = drop_in_rate)
}

case_args <- function(case) {
  do.call(pack_loglik_args, case)
}

case_reference <- function(case) {
  ref_loglik(case$markers, case$n_contrib, case$param, case$n_rep,
             known = case$known, n_param = case$n_param,
             transformed = case$transformed,
             drop_in_prob = case$drop_in_prob, threshold = case$threshold,
             fst = case$fst, drop_in_rate = case$drop_in_rate)
}
