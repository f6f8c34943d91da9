# Bad input reaches the R user as an R error with a clear message, and R
# carries on; inputs the model can handle give numbers, not NaN.

base_args <- function() {
  f <- c(0.3, 0.3, 0.4)
  mk <- hw_marker(f, peaks = list(peaks_df(c(0, 2), c(400, 300)),
                                  peaks_df(c(0, 1, 2), c(380, 60, 320))),
                  stutter = c(0, 1, 2))
  pack_loglik_args(list(mk, mk), 2, direct_param(c(0.7, 0.3), 500, 0.3, 1, 0.05),
                   drop_in_prob = 0.05, fst = 0.02)
}

test_that("inconsistent counts and indices raise R errors naming the problem", {
  cases <- list(
    list(set = function(a) { a$nC <- 0L; a }, msg = "nC must be at least 1, got 0"),
    list(set = function(a) { a$nCond <- -1L; a }, msg = "nCond must not be negative"),
    list(set = function(a) { a$nR <- -2L; a }, msg = "nR must not be negative"),
    list(set = function(a) { a$peakAllele[2] <- 3L; a },
         msg = "marker 1: Mat::elem\\(\\): index out of bounds"),
    list(set = function(a) { a$genoAllele[13] <- 7L; a },  # marker 2, first column
         msg = "marker 2: Mat::elem\\(\\): index out of bounds"),
    list(set = function(a) { a$knownGeno[2] <- 6L; a },   # nG is 6
         msg = "marker 2: Mat::row\\(\\): index out of bounds"),
    list(set = function(a) { a$stutterIdx[4] <- 4L; a },
         msg = "marker 2: stutter index 4 of allele 1 is beyond the marker's 3 alleles"),
    list(set = function(a) { a$nPeak[1:2] <- c(-1L, 2L); a },
         msg = "marker 1: Row::subvec\\(\\): indices out of bounds or incorrectly used"),
    list(set = function(a) { a$nPeak[3:4] <- c(-5L, 2L); a },
         msg = "marker 2: the peak counts of the replicates add up to -3")
  )
  for (cs in cases) {
    args <- cs$set(base_args())
    err <- tryCatch(suppressMessages(capture.output(call_loglik_c(args))),
                    error = function(e) e)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), cs$msg)
  }
  # R is still here, and the same call without the fault works.
  expect_true(is.finite(native_loglik(base_args())))
})

test_that("an impossible genotype does not turn the marker into NaN", {
  # Allele 0 has frequency 0: its genotypes have probability 0, and the
  # marker likelihood is the sum over the others.
  f <- c(0, 0.5, 0.5)
  mk <- hw_marker(f, peaks = list())
  for (fst in c(0, 0.05)) {
    lik <- exp(native_loglik(pack_loglik_args(list(mk), 2, direct_param(c(0.5, 0.5)),
                                              n_rep = 0, fst = fst)))
    expect_equal(lik, 1, tolerance = 1e-14)
  }
  mk$peaks <- list(peaks_df(1:2, c(500, 450)))
  for (fst in c(0, 0.05)) {
    args <- pack_loglik_args(list(mk), 2, direct_param(c(0.6, 0.4), 500, 0.3),
                             drop_in_prob = 0.01, fst = fst)
    want <- ref_loglik(list(mk), 2, args$param, 1, drop_in_prob = 0.01, fst = fst)
    expect_equal(native_loglik(args), want, tolerance = 1e-12)
  }
})

test_that("the caller's counters come back unchanged", {
  args <- base_args()
  args$alleleCount <- c(1L, 0L, 2L, 0L, 3L, 1L)
  args$nAlleleCount <- c(3L, 4L)
  res <- call_loglik_c(args)
  expect_true(is.finite(res$loglik))
  expect_identical(res$alleleCount, args$alleleCount)
  expect_identical(res$nAlleleCount, args$nAlleleCount)
  unchanged <- setdiff(names(args), c("loglik", "param"))
  expect_identical(res[unchanged], args[unchanged])
})

test_that("numeric errors of the incomplete gamma function become R errors", {
  # A negative mean and a negative proportion make a positive expected height
  # with a negative shape: its drop-out probability is undefined.
  mk <- list(freq = c(0.5, 0.5), geno = matrix(c(0L, 1L, 0L, 1L), 2, 2),
             genoProb = c(1, 1), peaks = list(peaks_df(0, 500)))
  args <- pack_loglik_args(list(mk), 2, direct_param(c(-0.5, 1.5), mu = -100),
                           known = matrix(c(1L, 0L), 1, 2), n_cond = 2)
  expect_error(call_loglik_c(args), "marker 1: .*gamma_p.*greater than zero")
  expect_true(is.finite(native_loglik(base_args())))
})
