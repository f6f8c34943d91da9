# Decoding of the parameter point, observed through the rewritten `param`
# and the outcome of a call without markers.

decode_call <- function(param, n_c, n_cond = 0L, transformed = 0L,
                        n_param = n_c + 3L, loglik = 5) {
  args <- pack_loglik_args(list(), n_c, param, n_cond = n_cond, n_rep = 1L,
                           known = matrix(integer(0), 0, n_c),
                           n_param = n_param, transformed = transformed,
                           loglik = loglik)
  call_loglik_c(args)
}

test_that("accepted points are decoded into scale, shape, slope and stutter", {
  cases <- list(
    # nC = 1, unconstrained: exp on mean, CV and slope, logistic on stutter
    list(param = c(log(2), log(0.5), log(1.1), 0), n_c = 1, tr = 1,
         want = c(2 / 4, 4, 1.1, 0.5)),
    # nParam = nC + 2: the stutter entry passes untouched
    list(param = c(log(2), log(0.5), log(1.1), 0.3), n_c = 1, tr = 1,
         n_param = 3, want = c(2 / 4, 4, 1.1, 0.3)),
    # direct: mean 100, CV 0.5 -> shape 4, scale 25
    list(param = c(0.6, 0.4, 100, 0.5, 0.98, 0.1), n_c = 3,
         want = c(0.6, 0.4, 25, 4, 0.98, 0.1)),
    # direct, with nCond = 1 only p2 <= p1 is checked
    list(param = c(0.3, 0.5, 100, 1, 1, 0), n_c = 3, n_cond = 1,
         want = c(0.3, 0.5, 100, 1, 1, 0)),
    # nCond >= nC - 1: no ordering check at all
    list(param = c(0.1, 0.2, 100, 1, 1, 0), n_c = 3, n_cond = 2,
         want = c(0.1, 0.2, 100, 1, 1, 0)),
    # unconstrained x = (0, 0): p = (0.5, 0.25, 0.25), equal neighbours pass
    list(param = c(0, 0, 0, 0, 0, 0), n_c = 3, tr = 1,
         want = c(0, 0, 1, 1, 1, 0.5)),
    # unconstrained, nCond = 1: p = (0.27, 0.64, 0.09) passes p2 <= p1
    list(param = c(-1, 2, 0, 0, 0, 0), n_c = 3, n_cond = 1, tr = 1,
         want = c(-1, 2, 1, 1, 1, 0.5)),
    # a NaN proportion passes every check
    list(param = c(NaN, 0.2, 100, 1, 1, 0), n_c = 3,
         want = c(NaN, 0.2, 100, 1, 1, 0))
  )
  for (cs in cases) {
    res <- decode_call(cs$param, cs$n_c,
                       n_cond = if (is.null(cs$n_cond)) 0L else cs$n_cond,
                       transformed = if (is.null(cs$tr)) 0L else cs$tr,
                       n_param = if (is.null(cs$n_param)) cs$n_c + 3 else cs$n_param)
    expect_equal(res$param, cs$want, tolerance = 1e-15)
    expect_identical(res$loglik, 5)  # no markers: loglik keeps its value
  }
})

test_that("the scale is mean divided by the shape factor", {
  res <- decode_call(c(0.1, 3), 1)
  expect_identical(res$param[1], 0.1 / (1 / (3 * 3)))
})

test_that("points breaking the sum or ordering constraint give -Inf and keep param", {
  cases <- list(
    list(param = c(0.3, 0.5, 100, 1, 1, 0), n_c = 3),           # p1 > p0
    list(param = c(0.7, 0.4, 100, 1, 1, 0), n_c = 3, n_cond = 2), # sum > 1
    list(param = c(0.2, 0.3, 100, 1, 1, 0), n_c = 3, n_cond = 1), # p2 > p1
    list(param = c(-1, 2, 0, 0, 0, 0), n_c = 3, tr = 1),         # stick order
    list(param = c(2, -3, 0, 0, 0, 0), n_c = 3, tr = 1, n_cond = 1)
  )
  for (cs in cases) {
    res <- decode_call(cs$param, cs$n_c,
                       n_cond = if (is.null(cs$n_cond)) 0L else cs$n_cond,
                       transformed = if (is.null(cs$tr)) 0L else cs$tr)
    expect_identical(res$loglik, -Inf)
    expect_identical(res$param, cs$param)
  }
})

test_that("stick-breaking proportions reach the model", {
  # Three known homozygous contributors at distinct alleles: each allele's
  # shape is 2 w_c, so the heights pin down the decoded proportions.
  freq <- c(0.3, 0.3, 0.4)
  mk <- hw_marker(freq, peaks = list(peaks_df(0:2, c(1000, 500, 500))))
  known <- matrix(c(0L, 3L, 5L), 1, 3)  # (0,0), (1,1), (2,2)
  param <- c(0, 0, log(1000), log(0.4), 0, 0)
  got <- native_loglik(pack_loglik_args(list(mk), 3, param, known = known,
                                        n_cond = 0, transformed = 1))
  rho <- 1 / 0.4^2
  theta <- 1000 * 0.4^2
  want <- sum(dgamma(c(1000, 500, 500), shape = 2 * c(0.5, 0.25, 0.25) * rho,
                     scale = theta, log = TRUE))
  expect_equal(got, want, tolerance = 1e-12)
})
