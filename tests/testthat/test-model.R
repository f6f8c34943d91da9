# Worked values of the peak-height model and of the genotype probabilities.

# One marker, one contributor fixed to genotype row `g` of `geno`, with
# probability `prob` for that single genotype (so the term carries G = prob).
single <- function(freq, geno, heights, prob = 0.3, mu = 1, sigma = 1,
                   beta = 1, xi = 0, stutter = NULL, size = NULL, ...) {
  mk <- list(freq = freq, geno = geno, genoProb = rep(prob, nrow(geno)),
             stutter = stutter, size = size,
             peaks = lapply(heights, function(h) peaks_df(which(h > 0) - 1, h[h > 0])))
  args <- pack_loglik_args(list(mk), 1, direct_param(1, mu, sigma, beta, xi),
                           n_rep = length(heights), ...)
  exp(native_loglik(args))
}
het_ab <- matrix(c(0L, 1L), 1, 2)

test_that("worked values: one heterozygous contributor, theta = rho = 1, T = 1", {
  f <- c(0.3, 0.6, 0.1)
  G <- 0.3
  expect_equal(single(f, het_ab, list(c(2, 3, 0)), threshold = 1), G * exp(-5))
  expect_equal(single(f, het_ab, list(c(2, 0, 0)), threshold = 1),
               G * exp(-2) * (1 - exp(-1)))
  expect_equal(single(f, het_ab, list(c(2, 3, 0)), threshold = 1, drop_in_prob = 0.05),
               G * exp(-5) * 0.95)
  expect_equal(single(f, het_ab, list(c(2, 3, 3)), threshold = 1, drop_in_prob = 0.05,
                      drop_in_rate = 0.5),
               G * exp(-5) * 0.05 * 0.1 * 0.5 * exp(-1))
  # Without a height model the drop-in peak costs p_C f_c only.
  expect_equal(single(f, het_ab, list(c(2, 3, 3)), threshold = 1, drop_in_prob = 0.05),
               G * exp(-5) * 0.05 * 0.1)
  # Without drop-in an unexplained peak is impossible, in any replicate.
  expect_identical(single(f, het_ab, list(c(2, 3, 0), c(2, 3, 3)), threshold = 1), 0)
})

test_that("replicates multiply; nR = 0 leaves the genotype probability", {
  f <- c(0.3, 0.6, 0.1)
  one <- single(f, het_ab, list(c(2, 3, 0)), threshold = 1, drop_in_prob = 0.05) / 0.3
  two <- single(f, het_ab, list(c(2, 3, 0), c(2, 0, 0)), threshold = 1,
                drop_in_prob = 0.05) / 0.3
  expect_equal(two, one * exp(-2) * (1 - exp(-1)) * 0.95)
  expect_equal(single(f, het_ab, list(), threshold = 1), 0.3)
})

test_that("a height exactly at the threshold is a peak; just below, a drop-out", {
  f <- c(0.5, 0.5)
  at <- single(f, het_ab, list(c(2, 1)), threshold = 1) / 0.3
  expect_equal(at, dgamma(2, 1, 1) * dgamma(1, 1, 1))
  below <- single(f, het_ab, list(c(2, 1 - 1e-9)), threshold = 1) / 0.3
  expect_equal(below, dgamma(2, 1, 1) * pgamma(1, 1, 1))
})

test_that("stutter moves xi of a carried allele's amount to its target", {
  f <- c(0.5, 0.3, 0.2)
  hom_b <- matrix(c(1L, 1L), 1, 2)
  # b homozygous (dose 2), target a not carried: k_b = 1.8, k_a = 0.2.
  got <- single(f, hom_b, list(c(0.5, 3, 0)), xi = 0.1, stutter = c(0, 1, 0),
                threshold = 0.1) / 0.3
  expect_equal(got, dgamma(0.5, 0.2, 1) * dgamma(3, 1.8, 1))
  # Without stutter the same peak at a is a drop-in.
  got <- single(f, hom_b, list(c(0.5, 3, 0)), stutter = c(0, 1, 0),
                threshold = 0.1, drop_in_prob = 0.1) / 0.3
  expect_equal(got, dgamma(3, 2, 1) * 0.1 * 0.5)
  # Target itself a source: k_a = 0.9 k0_a + 0.1 k0_b; a with s_a = 0 keeps all.
  het <- matrix(c(0L, 1L), 1, 2)
  for (s_a in c(0, 3)) {
    got <- single(f, het, list(c(2, 3, 0.7)), xi = 0.1, stutter = c(s_a, 1, 0),
                  threshold = 0.1) / 0.3
    k_a <- if (s_a > 0) 0.9 + 0.1 else 1 + 0.1
    want <- dgamma(2, k_a, 1) * dgamma(3, 0.9, 1) *
      if (s_a > 0) dgamma(0.7, 0.1, 1) else 1
    if (s_a == 0) want <- want * 0  # the peak at c is unexplained, no drop-in
    expect_equal(got, want)
  }
  # Two sources on one target: the later source's sum is the one kept.
  got <- single(f, het, list(c(2, 3, 0.7)), xi = 0.1, stutter = c(3, 3, 0),
                threshold = 0.1) / 0.3
  expect_equal(got, dgamma(2, 0.9, 1) * dgamma(3, 0.9, 1) * dgamma(0.7, 0.1, 1))
})

test_that("degradation switches on beyond 1e-5 from a slope of 1", {
  f <- c(0.5, 0.5)
  size <- c(100, 300)
  h <- list(c(800, 600))
  at <- function(beta) single(f, het_ab, h, mu = 700, sigma = 0.3, beta = beta,
                              size = size)
  plain <- at(1)
  expect_identical(at(0.99999), plain)
  expect_identical(at(NaN), plain)
  rho <- 1 / 0.09
  theta <- 700 * 0.09
  for (beta in c(1.00001, 0.998)) {
    want <- 0.3 * prod(dgamma(c(800, 600), shape = rho * beta^size, scale = theta))
    expect_equal(at(beta), want, tolerance = 1e-12)
  }
  expect_false(isTRUE(all.equal(at(1.00001), plain, tolerance = 1e-14)))
  # The R side (simulation, plots) asks the library for the same rule.
  expect_identical(uses_degradation(c(1, 0.99999, NaN, 1.00001, 0.998)),
                   c(FALSE, FALSE, FALSE, TRUE, TRUE))
})

test_that("zero proportions: an allele carried only by them has no shape", {
  # Contributor 1 (proportion 0) carries c; its peak is a drop-in.
  mk <- list(freq = c(0.4, 0.4, 0.2), geno = genotype_table(3),
             genoProb = rep(1, 6), peaks = list(peaks_df(c(0, 1, 2), c(2, 3, 4))))
  known <- matrix(c(1L, 5L), 1, 2)  # (0,1) and (2,2)
  got <- native_loglik(pack_loglik_args(list(mk), 2, direct_param(c(1, 0)),
                                        known = known, n_cond = 2, threshold = 1,
                                        drop_in_prob = 0.05))
  expect_equal(exp(got), exp(-5) * 0.05 * 0.2)
})

test_that("genotype probabilities with and without coancestry", {
  f <- c(0.2, 0.5, 0.3)
  phi <- 0.05
  prior <- function(geno, n_c, fst, known = NULL, count = NULL, total = NULL) {
    mk <- list(freq = f, geno = geno, genoProb = rep(0.7, nrow(geno)),
               count = count, total = total, peaks = list())
    exp(native_loglik(pack_loglik_args(list(mk), n_c, direct_param(rep(1 / n_c, n_c)),
                                       n_rep = 0, known = known, n_cond = n_c,
                                       fst = fst)))
  }
  # Two unknowns, both the heterozygote a,b, no earlier counts.
  want <- 2 * f[1] * (1 - phi) * f[2] *
    2 * (phi + (1 - phi) * f[1]) / (1 + phi) * (phi + (1 - phi) * f[2]) / (1 + 2 * phi)
  expect_equal(prior(het_ab, 2, phi), want)
  # A homozygote gets no factor 2.
  expect_equal(prior(matrix(0L, 1, 2), 1, phi), f[1] * (phi + (1 - phi) * f[1]))
  # Known contributors are not counted; the caller's starting counts are.
  known <- matrix(c(0L, -1L), 1, 2)
  count <- c(2L, 0L, 1L)
  expect_equal(prior(het_ab, 2, phi, known = known, count = count, total = 3L),
               2 * (2 * phi + (1 - phi) * f[1]) / (2 * phi + 1) *
                 (0 * phi + (1 - phi) * f[2]) / (3 * phi + 1))
  # phi of 0, below 0 or NaN: the caller's probabilities, no factor 2.
  for (fst in c(0, -0.1, NaN)) expect_equal(prior(het_ab, 2, fst), 0.7^2)
})

test_that("coancestry sums to 1 over a complete genotype table", {
  f <- c(0.1, 0.2, 0.3, 0.4)
  mk <- hw_marker(f)
  mk$peaks <- list()
  total <- exp(native_loglik(pack_loglik_args(list(mk), 2, direct_param(c(0.5, 0.5)),
                                              n_rep = 0, fst = 0.03)))
  expect_equal(total, 1, tolerance = 1e-14)
})

test_that("the fast rejection only removes combinations worth 0", {
  # An infinite height at a carried allele in replicate 1 makes a term
  # NaN; a peak strictly above T in replicate 0 that nobody carries removes
  # the combination before it is evaluated.
  f <- c(0.5, 0.3, 0.2)
  mk <- function(h) list(freq = f, geno = het_ab, genoProb = 1,
                         peaks = list(peaks_df(2, h), peaks_df(0, Inf)))
  run <- function(h, ...) native_loglik(pack_loglik_args(list(mk(h)), 1,
                                                         direct_param(1),
                                                         threshold = 1, ...))
  expect_identical(run(1.5), -Inf)       # rejected before evaluation
  expect_identical(run(1), NaN)          # at T: evaluated, D = 0 times NaN
  expect_identical(run(1.5, drop_in_prob = -0), -Inf)
  # The same for a known contributor: nothing below it is evaluated.
  args <- pack_loglik_args(list(mk(1.5)), 1, direct_param(1), threshold = 1,
                           known = matrix(0L, 1, 1), n_cond = 1)
  expect_identical(native_loglik(args), -Inf)
})
