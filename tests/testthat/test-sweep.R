# The innermost unknown contributor is swept with kept per-position terms; the
# outcomes must be those of the full evaluation wherever the known
# contributors sit and however many replicates there are.

test_that("a known contributor after the last unknown one changes nothing", {
  checked <- 0
  for (seed in 1:80) {
    case <- random_case(seed)
    n_c <- case$n_contrib
    if (n_c - case$n_cond < 2) next
    # The last contributor becomes known, with the genotype of row 1.
    case$known[, n_c] <- 1L
    want <- case_reference(case)
    got <- native_loglik(case_args(case))
    if (is.finite(want)) {
      expect_lt(abs(got - want) / max(1, abs(want)), 1e-10,
                label = sprintf("relative error for seed %d", seed))
    } else {
      expect_identical(got, want, label = sprintf("loglik for seed %d", seed))
    }
    checked <- checked + 1
  }
  expect_gt(checked, 20)

  # The listing keeps the order: the known contributor is fixed, the others
  # vary lexicographically with the last unknown one fastest.
  f <- c(0.2, 0.3, 0.5)
  mk <- hw_marker(f, peaks = list(peaks_df(0:2, c(300, 700, 450))), stutter = c(0, 1, 2))
  args <- pack_loglik_args(list(mk), 3, direct_param(c(0.5, 0.3, 0.2), 1000, 0.3, 1, 0.05),
                           known = matrix(c(-1L, -1L, 4L), 1, 3), drop_in_prob = 0.05,
                           fst = 0.02)
  res <- .Call("peakgamma_marker_combinations", args, 1L, PACKAGE = "peakgamma")
  grid <- as.matrix(rev(expand.grid(0:5, 0:5)))
  expect_equal(unname(res$genotypes), unname(cbind(grid, 4L)), ignore_attr = TRUE)
  expect_equal(sum(res$terms), res$likelihood)
  want <- ref_loglik(list(mk), 3, args$param, 1, known = matrix(c(-1L, -1L, 4L), 1, 3),
                     drop_in_prob = 0.05, fst = 0.02)
  expect_equal(log(res$likelihood), want, tolerance = 1e-12)
})

test_that("drop-in is scored per replicate for any number of replicates", {
  f <- c(0.1, 0.2, 0.3, 0.4)
  for (n_rep in c(5, 9)) {
    set.seed(n_rep)
    peaks <- lapply(seq_len(n_rep), function(r) {
      alleles <- sort(sample(0:3, sample(1:3, 1)))
      peaks_df(alleles, round(runif(length(alleles), 60, 900)))
    })
    mk <- hw_marker(f, peaks = peaks, stutter = c(0, 1, 2, 3))
    for (xi in c(0, 0.05)) {
      args <- pack_loglik_args(list(mk, mk), 2, direct_param(c(0.6, 0.4), 500, 0.4, 1, xi),
                               n_rep = n_rep, drop_in_prob = 0.05, drop_in_rate = 0.01)
      want <- ref_loglik(list(mk, mk), 2, args$param, n_rep, drop_in_prob = 0.05,
                         drop_in_rate = 0.01)
      expect_equal(native_loglik(args), want, tolerance = 1e-12)
    }
  }
})
