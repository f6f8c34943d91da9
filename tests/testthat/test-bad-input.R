# Regression cases found by the fuzz driver, each the smallest input that
# showed the fault, and the checks of the entries that can see lengths.

# One contributor, one allele, the homozygote as the only genotype, one
# replicate without peaks.
tiny_args <- function() {
  list(loglik = 0, param = c(500, 0.3, 1, 0), nParam = 4L, nC = 1L, nCond = 0L,
       nM = 1L, nR = 1L, nPeak = 0L, peakHeight = numeric(0),
       peakAllele = integer(0), peakStart = 0L, stutterIdx = 0L, nA = 1L,
       alleleStart = 0L, genoAllele = c(0L, 0L), nG = 1L, genoProbStart = 0L,
       genoStart = 0L, genoProb = 1, alleleFreq = 1, dropInProb = 0,
       knownGeno = -1L, threshold = 50, fst = 0, alleleCount = 0L,
       nAlleleCount = 0L, dropInRate = 0, alleleSize = 0, transformed = 0L)
}

call_error <- function(expr) {
  err <- tryCatch({ suppressMessages(capture.output(expr)); NULL }, error = function(e) e)
  if (is.null(err)) "no error" else conditionMessage(err)
}

test_that("negative allele and genotype counts are errors, not 2^32-entry tables", {
  # Before the check, nA = -1 became a table of 2^32 counters (16 GB).
  a <- tiny_args()
  a$nA <- -1L
  expect_match(call_error(call_loglik_c(a)),
               "marker 1: the number of alleles nA must not be negative, got -1")
  a <- tiny_args()
  a$nG <- -1L
  expect_match(call_error(call_loglik_c(a)),
               "marker 1: the number of genotypes nG must not be negative, got -1")
})

test_that("a huge shape with a tiny threshold drops out with its log-probability", {
  # shape 2e4, threshold / scale = 1e-14: the incomplete gamma function
  # overflowed inside instead of giving its underflowed value, whose log is
  # then formed in log form.
  a <- tiny_args()
  a$param <- c(1e6, 0.01, 1, 0)
  a$threshold <- 1e-12
  want <- pgamma(1e-12, shape = 2e4, scale = 1e6 * 0.01^2, log.p = TRUE)
  expect_lt(want, -8e5)
  expect_equal(native_loglik(a), want, tolerance = 1e-12)
})

test_that("the combinations entry rejects what it cannot read safely", {
  comb <- function(a, m = 1L) {
    call_error(.Call("peakgamma_marker_combinations", a, m, PACKAGE = "peakgamma"))
  }
  set <- function(field, value) { a <- tiny_args(); a[field] <- list(value); a }
  cases <- list(
    list(set("nC", integer(0)), 1L, "'nC' must be a single value"),
    list(set("threshold", numeric(0)), 1L, "'threshold' must be a single value"),
    list(set("peakAllele", 0.5), 1L, "'peakAllele' must be an integer vector"),
    list(set("genoProb", "1"), 1L, "'genoProb' must be a double vector"),
    list(set("nC", .Machine$integer.max), 1L, "'param' needs nC \\+ 3 entries"),
    list(tiny_args(), NA_integer_, "no such marker"),
    list(tiny_args(), 1e10, "no such marker"),
    list(tiny_args(), 1.5, "no such marker"),
    list(tiny_args(), "1", "'marker' must be a number"),
    list(set("nA", -1L), 1L, "marker 1: the number of alleles nA must not be negative"),
    list(set("nPeak", 1L), 1L, "marker 1: the slice of 'peakHeight' lies outside")
  )
  for (cs in cases) expect_match(comb(cs[[1]], cs[[2]]), cs[[3]])
  expect_equal(.Call("peakgamma_marker_combinations", tiny_args(), 1,
                     PACKAGE = "peakgamma")$terms, exp(native_loglik(tiny_args())))
})

test_that("profile_loglik checks the layout before it calls the library", {
  profile <- function(a, per_marker) {
    call_error(peakgamma:::profile_loglik(a, per_marker = per_marker))
  }
  set <- function(field, value) { a <- tiny_args(); a[field] <- list(value); a }
  cases <- list(
    list(set("nA", -1L), "marker 1: the number of alleles nA must not be negative"),
    list(set("nA", NA_integer_), "marker 1: the number of alleles nA must not be negative, got NA"),
    list(set("nR", -1L), "the number of replicates nR must not be negative"),
    list(set("nM", NA_integer_), "the number of markers nM must not be negative"),
    list(set("nM", 2L), "'knownGeno' needs nM \\* nC entries"),
    list(set("nAlleleCount", integer(0)), "the per-marker vectors are shorter than nM"),
    list(set("nPeak", .Machine$integer.max), "marker 1: the slice of 'peakHeight' lies outside"),
    list(set("nPeak", -1L), "marker 1: the peak counts of the replicates add up to -1"),
    list(set("alleleStart", 1L), "marker 1: the slice of 'stutterIdx' lies outside"),
    list(set("genoStart", -1L), "marker 1: the slice of 'genoAllele' lies outside"),
    list(set("nC", 1), "'nC' must be an integer vector"),
    list(set("threshold", c(50, 60)), "'threshold' must be a single value"),
    list(set("fst", NULL), "argument 'fst' is missing")
  )
  for (cs in cases) {
    for (pm in c(FALSE, TRUE)) expect_match(profile(cs[[1]], pm), cs[[2]], info = cs[[2]])
  }
  expect_equal(peakgamma:::profile_loglik(tiny_args(), per_marker = TRUE),
               peakgamma:::profile_loglik(tiny_args()))
})

test_that("per-marker evaluation of counts at the integer limit warns of nothing", {
  # The offsets of the single-marker call were a cumsum that overflowed.
  a <- tiny_args()
  a$nR <- 3L
  a$nPeak <- c(1L, .Machine$integer.max, -.Machine$integer.max)
  a$peakStart <- c(0L, 1L, 1L)
  a$peakHeight <- 100
  a$peakAllele <- 0L
  warned <- character(0)
  msg <- withCallingHandlers(
    call_error(peakgamma:::profile_loglik(a, per_marker = TRUE)),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_identical(warned, character(0))
  expect_match(msg, "marker 1: Row::subvec\\(\\): indices out of bounds")
  expect_identical(msg, call_error(peakgamma:::profile_loglik(a)))
})

test_that("the arguments reach the library by name, in any order of the list", {
  # A list with nParam moved to the end was passed on position by position:
  # every later argument landed in the slot of another, and R crashed.
  a <- tiny_args()
  moved <- c(a[names(a) != "nParam"], a["nParam"])
  want <- peakgamma:::profile_loglik(a)
  expect_identical(peakgamma:::profile_loglik(moved), want)
  expect_identical(peakgamma:::profile_loglik(moved, per_marker = TRUE), want)
  expect_identical(call_loglik_c(moved)$loglik, native_loglik(a))
})
