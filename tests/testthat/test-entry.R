# The marker loop of the entry point: what it adds, where it stops, which
# slices each marker gets.

one_genotype_marker <- function(prob, peaks = list()) {
  list(freq = c(0.5, 0.5), geno = matrix(c(0L, 1L), 1, 2), genoProb = prob,
       peaks = peaks)
}

test_that("the call adds to loglik and never resets it", {
  mks <- list(one_genotype_marker(1), one_genotype_marker(1))
  res <- call_loglik_c(pack_loglik_args(mks, 1, c(1, 1, 1, 0), n_rep = 0,
                                        loglik = 5))
  expect_identical(res$loglik, 5)
  mks[[2]]$genoProb <- 0.25
  res <- call_loglik_c(pack_loglik_args(mks, 1, c(1, 1, 1, 0), n_rep = 0,
                                        loglik = 5))
  expect_identical(res$loglik, 5 + log(0.25))
})

test_that("nM = 0 keeps loglik but still decodes param", {
  args <- pack_loglik_args(list(), 1, c(log(4), log(0.5), 0, 0), n_rep = 0,
                           known = matrix(integer(0), 0, 1), transformed = 1,
                           loglik = 2.5)
  res <- call_loglik_c(args)
  expect_identical(res$loglik, 2.5)
  expect_equal(res$param, c(1, 4, 1, 0.5))
  args$nM <- -3L
  expect_identical(call_loglik_c(args)$loglik, 2.5)
})

test_that("a zero marker ends the loop; a NaN marker does not", {
  # Marker 1 carries a peak at an allele index beyond its list: evaluating it
  # raises an error, which tells whether the loop reached it.
  broken <- one_genotype_marker(1, list(peaks_df(5, 100)))
  zero <- one_genotype_marker(0)
  nan <- one_genotype_marker(NaN)
  res <- call_loglik_c(pack_loglik_args(list(zero, broken), 1, c(1, 1, 1, 0),
                                        n_rep = 0, loglik = 3))
  expect_identical(res$loglik, -Inf)
  args <- pack_loglik_args(list(nan, broken), 1, c(1, 1, 1, 0), n_rep = 1,
                           loglik = 3)
  expect_error(call_loglik_c(args), "marker 2: Mat::elem\\(\\): index out of bounds")
  args$nPeak[2] <- 0L
  expect_identical(call_loglik_c(args)$loglik, NaN)
})

test_that("each marker gets its row of knownGeno and its replicate peaks", {
  # nM = 2, nC = 3, knownGeno = (a0, a1, b0, b1, c0, c1): marker 0 gets
  # (a0, b0, c0). The reference is told the rows explicitly.
  freq <- c(0.25, 0.25, 0.5)
  geno <- genotype_table(3)
  mk <- function(peaks) hw_marker(freq, peaks = peaks)
  markers <- list(
    mk(list(peaks_df(0:2, c(900, 300, 420)), peaks_df(c(0, 2), c(850, 400)))),
    mk(list(peaks_df(c(1, 2), c(700, 500)), peaks_df(1, 1200)))
  )
  known <- matrix(c(0L, 3L, 5L, 5L, -1L, -1L), 2, 3)
  param <- c(0.6, 0.3, 800, 0.3, 1, 0)
  args <- pack_loglik_args(markers, 3, param, n_cond = 2, known = known,
                           drop_in_prob = 0.05)
  want <- ref_loglik(markers, 3, param, 2, known = known, drop_in_prob = 0.05)
  expect_equal(native_loglik(args), want, tolerance = 1e-12)
  # Only the replicate-0 entries of peakStart are read.
  expect_identical(args$peakStart, c(0L, 3L, 5L, 7L))
  args$peakStart[c(2, 4)] <- c(-1000000L, 99999999L)
  expect_equal(native_loglik(args), want, tolerance = 1e-12)
})

test_that("the entry point is found under its plain name", {
  expect_true(is.loaded("loglikgammaC"))
  expect_true(is.loaded("loglikgammaC", PACKAGE = "peakgamma"))
})

test_that("R reaches the library only through its registered routines", {
  reg <- getDLLRegisteredRoutines("peakgamma")
  expect_identical(reg$.C$loglikgammaC$numParameters, 29L)
  expect_setequal(names(reg$.Call), c("peakgamma_profile_loglik",
                                      "peakgamma_profile_loglik_batch",
                                      "peakgamma_marker_combinations", "peakgamma_marker_plan",
                                      "peakgamma_deconvolution_plan", "peakgamma_marker_posteriors",
                                      "peakgamma_check_layout", "peakgamma_uses_degradation",
                                      "run_testthat_tests"))
  expect_false(getLoadedDLLs()[["peakgamma"]][["dynamicLookup"]])
  # .C checks the argument types it was registered with: an index vector given
  # as doubles, or heights given as integers, never reaches the library.
  args <- case_args(random_case(3))
  for (field in c("nC", "peakAllele")) {
    bad <- args
    bad[[field]] <- as.double(bad[[field]])
    expect_error(call_loglik_c(bad), "wrong type for argument")
  }
  bad <- args
  bad$peakHeight <- as.integer(bad$peakHeight)
  expect_error(call_loglik_c(bad), "wrong type for argument 9")
})

test_that("per-marker log-likelihoods add up to the profile's", {
  for (seed in c(3, 17, 41)) {
    args <- case_args(random_case(seed))
    per <- peakgamma:::profile_loglik(args, per_marker = TRUE)
    expect_length(per, args$nM)
    expect_equal(sum(per), peakgamma:::profile_loglik(args), tolerance = 1e-13)
  }
})
