# The listing of a marker's genotype combinations through .Call.

marker_combinations <- function(args, m) {
  .Call("peakgamma_marker_combinations", args, as.integer(m), PACKAGE = "peakgamma")
}

test_that("the listed terms are the marker's likelihood, combination by combination", {
  case <- random_case(11)
  case$known[, 1] <- -1L
  case$n_cond <- 0L
  args <- case_args(case)
  for (m in seq_along(case$markers)) {
    res <- marker_combinations(args, m)
    n_g <- args$nG[m]
    expect_identical(dim(res$genotypes), c(as.integer(n_g^case$n_contrib),
                                           as.integer(case$n_contrib)))
    # lexicographic, last contributor fastest
    grid <- as.matrix(rev(expand.grid(rep(list(seq_len(n_g) - 1L), case$n_contrib))))
    expect_equal(unname(res$genotypes), unname(grid), ignore_attr = TRUE)
    expect_equal(sum(res$terms), res$likelihood)
    one <- pack_loglik_args(case$markers[m], case$n_contrib, case$param,
                            n_rep = case$n_rep, known = case$known[m, , drop = FALSE],
                            n_param = case$n_param, transformed = case$transformed,
                            drop_in_prob = case$drop_in_prob, fst = case$fst,
                            drop_in_rate = case$drop_in_rate)
    expect_equal(log(res$likelihood), native_loglik(one), tolerance = 1e-14)
  }
  # The caller's list is not changed by the evaluation.
  expect_identical(args, case_args(case))
})

test_that("known contributors keep their genotype; bad input is an R error", {
  mk <- hw_marker(c(0.5, 0.5), peaks = list(peaks_df(0:1, c(500, 480))))
  args <- pack_loglik_args(list(mk), 2, direct_param(c(0.5, 0.5), 500, 0.3),
                           known = matrix(c(1L, -1L), 1, 2), n_cond = 1,
                           drop_in_prob = 0.05)
  res <- marker_combinations(args, 1)
  expect_identical(res$genotypes[, 1], rep(1L, 3))
  expect_identical(res$genotypes[, 2], 0:2)
  expect_error(marker_combinations(args, 2), "no such marker")
  args$genoStart <- 5L
  expect_error(marker_combinations(args, 1), "slice of 'genoAllele' lies outside")
})
