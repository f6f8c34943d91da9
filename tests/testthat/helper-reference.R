# An independent evaluation of the gamma peak-height model in plain R, by
# brute-force enumeration of the unknown contributors' genotypes and R's own
# dgamma/pgamma. Written from the model's formulas, not from the C++ code.

ref_decode <- function(param, n_c, n_param, transformed) {
  if (transformed == 1) {
    w <- numeric(n_c)
    left <- 1
    for (k in seq_len(n_c - 1)) {
      w[k] <- left * plogis(param[k])
      left <- left - w[k]
    }
    w[n_c] <- left
    xi <- param[n_c + 3]
    if (n_param == n_c + 3) xi <- plogis(xi)
    list(w = w, mu = exp(param[n_c]), sigma = exp(param[n_c + 1]),
         beta = exp(param[n_c + 2]), xi = xi, xi_other = ref_other_stutter(param, n_c))
  } else {
    w <- c(param[seq_len(n_c - 1)], 1 - sum(param[seq_len(n_c - 1)]))
    list(w = w, mu = param[n_c], sigma = param[n_c + 1],
         beta = param[n_c + 2], xi = param[n_c + 3], xi_other = ref_other_stutter(param, n_c))
  }
}

# The proportions of forward, double back and half back stutter: the three
# entries after the back stutter proportion, as given; 0 where param ends
# before them.
ref_other_stutter <- function(param, n_c) {
  if (length(param) >= n_c + 6) param[n_c + 4:6] else c(0, 0, 0)
}

# Probability factor of the unknown genotypes, in contributor order.
ref_geno_prior <- function(mk, g_unknown, fst) {
  if (fst > 0) {
    x <- if (is.null(mk$count)) numeric(length(mk$freq)) else mk$count
    n <- if (is.null(mk$total)) 0 else mk$total
    prob <- 1
    for (g in g_unknown) {
      alleles <- mk$geno[g, ] + 1
      for (a in alleles) {
        prob <- prob * (x[a] * fst + (1 - fst) * mk$freq[a]) / ((n - 1) * fst + 1)
        x[a] <- x[a] + 1
        n <- n + 1
      }
      if (alleles[1] != alleles[2]) prob <- 2 * prob
    }
    prob
  } else {
    prod(mk$genoProb[g_unknown])
  }
}

# Probability factor of the unknown genotypes (rows, in contributor order)
# when unknown `rel` of them is a relative, with IBD probabilities `kappa`,
# of a reference of genotype row `ref_row`: kappa0 unrelated, kappa1 one of
# the reference's alleles (1/2 each) and one drawn, kappa2 the reference's
# genotype. Every allele not IBD is a draw; with fst > 0 from the urn of
# the starting counts, the relative's draws first (the urn's probability
# of a set of draws does not depend on their order).
ref_relative_prior <- function(mk, g_unknown, rel, ref_row, kappa, fst) {
  f <- mk$freq
  others <- g_unknown[-rel]
  g <- mk$geno[g_unknown[rel], ] + 1
  r <- mk$geno[ref_row, ] + 1
  urn <- function(first) {
    x <- if (is.null(mk$count)) numeric(length(f)) else mk$count
    n <- if (is.null(mk$total)) 0 else mk$total
    draw <- function(a) {
      q <- if (fst > 0) (x[a] * fst + (1 - fst) * f[a]) / ((n - 1) * fst + 1) else f[a]
      x[a] <<- x[a] + 1
      n <<- n + 1
      q
    }
    prob <- 1
    for (a in first) prob <- prob * draw(a)
    if (fst > 0) {
      for (h in others) {
        al <- mk$geno[h, ] + 1
        prob <- prob * draw(al[1]) * draw(al[2]) * (if (al[1] != al[2]) 2 else 1)
      }
    } else {
      prob <- prob * prod(mk$genoProb[others])
    }
    prob
  }
  p0 <- urn(g) * (if (g[1] != g[2]) 2 else 1)
  p1 <- 0
  for (i in unique(r)) {
    share <- if (r[1] != r[2]) 1 / 2 else 1
    if (g[1] == i) p1 <- p1 + share * urn(g[2])
    else if (g[2] == i) p1 <- p1 + share * urn(g[1])
  }
  p2 <- if (all(sort(g) == sort(r))) urn(integer()) else 0
  kappa[1] * p0 + kappa[2] * p1 + kappa[3] * p2
}

# Shapes under every stutter type: mk$stutter_targets (nA x 3, the 1-based
# targets of forward, double back and half back stutter, 0 for none) and
# mk$stutter_expect (nA x 4, back first: each type's ratio at the allele is
# its proportion times this). Each position has its own shape; a carried
# allele with targets keeps 1 - the sum of its ratios; each target gains
# ratio x the source's own shape, from every carried source.
ref_typed_shapes <- function(mk, k0, carried, p) {
  n_a <- length(k0)
  stutter <- if (is.null(mk$stutter)) integer(n_a) else mk$stutter
  targets <- cbind(stutter, if (is.null(mk$stutter_targets)) matrix(0L, n_a, 3) else mk$stutter_targets)
  expect <- if (is.null(mk$stutter_expect)) matrix(1, n_a, 4) else mk$stutter_expect
  prop <- c(p$xi, p$xi_other)
  ratio <- sweep(expect, 2, prop, `*`)
  active <- targets > 0 & matrix(prop > 0, n_a, 4, byrow = TRUE)
  k <- k0
  for (a in which(carried)) {
    if (any(active[a, ])) k[a] <- (1 - sum(ratio[a, active[a, ]])) * k0[a]
  }
  for (a in which(carried)) {
    for (t in which(active[a, ])) k[targets[a, t]] <- k[targets[a, t]] + ratio[a, t] * k0[a]
  }
  k
}

ref_shapes <- function(mk, dose, p) {
  n_a <- length(mk$freq)
  size <- if (is.null(mk$size)) numeric(n_a) else mk$size
  stutter <- if (is.null(mk$stutter)) integer(n_a) else mk$stutter
  rho <- 1 / p$sigma^2
  u <- as.vector(dose %*% p$w)
  k0 <- if (abs(p$beta - 1) > 1e-5) u * rho * p$beta^size else u * rho
  k <- k0
  if (!is.null(mk$stutter_targets) || !is.null(mk$stutter_expect)) {
    return(ref_typed_shapes(mk, k0, rowSums(dose) > 0, p))
  }
  if (p$xi > 0) {
    carried <- rowSums(dose) > 0
    sources <- which(carried & stutter > 0)
    k[sources] <- (1 - p$xi) * k0[sources]
    kept <- k
    for (a in sources) {  # ascending: a later source on the same target wins
      k[stutter[a]] <- kept[stutter[a]] + p$xi * k0[a]
    }
  }
  k
}

ref_term <- function(mk, k, heights, p, settings) {
  theta <- p$mu * p$sigma^2
  thr <- settings$threshold
  pc <- settings$drop_in_prob
  lambda <- settings$drop_in_rate
  # The term as its log, so that a term below the smallest double still
  # counts: log drop-in factor plus log-densities and log drop-out
  # probabilities.
  d <- 0
  l <- 0
  for (y in heights) {
    e <- theta * k
    obs <- y >= thr & e > 0
    out <- y < thr & e > 0
    din <- y >= thr & e == 0
    if (pc > 0) {
      if (!any(din)) {
        d <- d + log(1 - pc)
      } else {
        w <- log(pc * mk$freq[din])
        if (lambda > 0) w <- w + dexp(y[din] - thr, lambda, log = TRUE)
        d <- d + sum(w)
      }
    } else if (any(din)) {
      d <- -Inf
      next
    }
    l <- l + sum(dgamma(y[obs], shape = k[obs], scale = theta, log = TRUE)) +
      sum(pgamma(thr, shape = k[out], scale = theta, log.p = TRUE))
  }
  d + l
}

# Heights of one marker as a list over replicates of nA-long vectors.
ref_heights <- function(mk, n_rep) {
  lapply(seq_len(n_rep), function(r) {
    y <- numeric(length(mk$freq))
    pk <- mk$peaks[[r]]
    if (!is.null(pk)) y[pk$allele + 1] <- pk$height
    y
  })
}

# `relative`: NULL, or list(contrib = the related contributor (1-based),
# ref_row = its reference's genotype row (0-based, -1 for none), kappa).
# `own`: NULL, or per replicate its parameters (a list of decoded points,
# replicate 1's first), `typed` whether each replicate typed the marker and
# `thresholds` each replicate's threshold there (NULL: settings$threshold).
# A replicate's term is its own drop-in factor, densities and drop-outs, at
# its own parameters; a replicate that did not type the marker has none.
ref_marker_loglik <- function(mk, p, n_c, known_row, n_rep, settings, relative = NULL,
                              own = NULL, typed = NULL, thresholds = NULL) {
  n_a <- length(mk$freq)
  n_g <- nrow(mk$geno)
  unknown <- which(known_row < 0)
  grid <- if (length(unknown)) {
    as.matrix(expand.grid(rep(list(seq_len(n_g)), length(unknown))))
  } else {
    matrix(0L, 1, 0)
  }
  heights <- ref_heights(mk, n_rep)
  log_terms <- numeric(nrow(grid))
  for (i in seq_len(nrow(grid))) {
    g <- known_row + 1
    g[unknown] <- grid[i, ]
    dose <- matrix(0, n_a, n_c)
    for (c in seq_len(n_c)) {
      for (a in mk$geno[g[c], ] + 1) dose[a, c] <- dose[a, c] + 1
    }
    prior <- if (!is.null(relative) && relative$ref_row >= 0) {
      ref_relative_prior(mk, g[unknown], match(relative$contrib, unknown), relative$ref_row + 1,
                         relative$kappa, settings$fst)
    } else {
      ref_geno_prior(mk, g[unknown], settings$fst)
    }
    log_terms[i] <- log(prior) + if (is.null(own) && is.null(typed) && is.null(thresholds)) {
      ref_term(mk, ref_shapes(mk, dose, p), heights, p, settings)
    } else {
      sum(vapply(seq_len(n_rep), function(r) {
        if (!is.null(typed) && !typed[r]) return(0)
        pr <- if (is.null(own)) p else own[[r]]
        sr <- settings
        if (!is.null(thresholds)) sr$threshold <- thresholds[[r]]
        ref_term(mk, ref_shapes(mk, dose, pr), heights[r], pr, sr)
      }, numeric(1)))
    }
  }
  log_sum_exp(log_terms)
}

# log(sum(exp(x))), scaled by the largest term.
log_sum_exp <- function(x) {
  if (!length(x)) return(-Inf)
  top <- max(x)
  if (is.na(top) || top == -Inf) return(top)
  top + log(sum(exp(x - top)))
}

ref_loglik <- function(markers, n_contrib, param, n_rep, known = NULL,
                       n_param = n_contrib + 3, transformed = 0,
                       drop_in_prob = 0, threshold = 50, fst = 0,
                       drop_in_rate = 0, relative = NULL, replicates = NULL,
                       typed = NULL, rep_threshold = NULL) {
  p <- ref_decode(param, n_contrib, n_param, transformed)
  # Each replicate's own mean, cv and stutter (`replicates`: a list of
  # vectors `mean`, `cv`, `stutter`, one value per replicate); `typed` and
  # `rep_threshold` are nM x nR matrices.
  own <- if (!is.null(replicates)) lapply(seq_len(n_rep), function(r) {
    at <- function(v) v[[min(r, length(v))]]
    utils::modifyList(p, list(mu = at(replicates$mean), sigma = at(replicates$cv),
                              xi = at(replicates$stutter)))
  })
  if (is.null(known)) known <- matrix(-1L, length(markers), n_contrib)
  settings <- list(drop_in_prob = drop_in_prob, threshold = threshold,
                   fst = fst, drop_in_rate = drop_in_rate)
  # One threshold for every marker, or one per marker.
  sum(vapply(seq_along(markers), function(m) {
    settings$threshold <- threshold[[if (length(threshold) > 1) m else 1]]
    rel <- if (!is.null(relative)) {
      list(contrib = relative$contrib, ref_row = relative$rows[m], kappa = relative$kappa)
    }
    ref_marker_loglik(markers[[m]], p, n_contrib, known[m, ], n_rep, settings, rel, own = own,
                      typed = if (!is.null(typed)) typed[m, ],
                      thresholds = if (!is.null(rep_threshold)) rep_threshold[m, ])
  }, numeric(1)))
}

# The reference evaluation of a model from build_model() at a point on the
# natural scale: its packed arguments are read back marker by marker.
ref_loglik_model <- function(model, mixture, mean, cv, slope = 1, stutter = 0,
                             stutter_forward = 0, stutter_double_back = 0,
                             stutter_half_back = 0) {
  a <- model$args
  slice <- function(v, start, n) v[start + seq_len(n)]
  markers <- lapply(seq_len(a$nM), function(m) {
    n_a <- a$nA[m]
    n_g <- a$nG[m]
    peaks <- lapply(seq_len(a$nR), function(r) {
      i <- (m - 1) * a$nR + r
      data.frame(allele = slice(a$peakAllele, a$peakStart[i], a$nPeak[i]),
                 height = slice(a$peakHeight, a$peakStart[i], a$nPeak[i]))
    })
    list(freq = slice(a$alleleFreq, a$alleleStart[m], n_a),
         geno = matrix(slice(a$genoAllele, a$genoStart[m], 2 * n_g), ncol = 2),
         genoProb = slice(a$genoProb, a$genoProbStart[m], n_g),
         stutter = slice(a$stutterIdx, a$alleleStart[m], n_a),
         size = slice(a$alleleSize, a$alleleStart[m], n_a), peaks = peaks,
         count = slice(a$alleleCount, a$alleleStart[m], n_a), total = a$nAlleleCount[m],
         stutter_targets = if (!is.null(a$stutterTargets)) {
           matrix(slice(a$stutterTargets, 3 * a$alleleStart[m], 3 * n_a), n_a, byrow = TRUE)
         },
         stutter_expect = if (!is.null(a$stutterExpect)) {
           matrix(slice(a$stutterExpect, 4 * a$alleleStart[m], 4 * n_a), n_a, byrow = TRUE)
         })
  })
  own <- if (length(mean) > 1 || length(cv) > 1 || length(stutter) > 1) {
    list(mean = mean, cv = cv, stutter = stutter)
  }
  ref_loglik(markers, a$nC, c(utils::head(mixture, -1), mean[1], cv[1], slope, stutter[1],
                              stutter_forward, stutter_double_back, stutter_half_back), a$nR,
             known = matrix(a$knownGeno, a$nM, a$nC), drop_in_prob = a$dropInProb,
             threshold = a$threshold, fst = a$fst, drop_in_rate = a$dropInRate,
             relative = if (!is.null(a$relContrib)) {
               list(contrib = a$relContrib + 1, rows = a$relGeno, kappa = a$relKappa)
             }, replicates = own,
             typed = if (!is.null(a$repTyped)) matrix(a$repTyped != 0, a$nM, a$nR, byrow = TRUE),
             rep_threshold = if (!is.null(a$repThreshold)) matrix(a$repThreshold, a$nM, a$nR, byrow = TRUE))
}
