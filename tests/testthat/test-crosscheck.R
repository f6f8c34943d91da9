# The native likelihood against a brute-force evaluation in R, on seeded
# random profiles that switch every feature of the model on and off.

test_that("native log-likelihood matches the R reference on random profiles", {
  seeds <- 1:300
  finite <- 0
  for (seed in seeds) {
    case <- random_case(seed)
    got <- native_loglik(case_args(case))
    want <- case_reference(case)
    if (is.finite(want)) {
      finite <- finite + 1
      expect_lt(abs(got - want) / max(1, abs(want)), 1e-10,
                label = sprintf("relative error for seed %d", seed))
    } else {
      expect_identical(got, want, label = sprintf("loglik for seed %d", seed))
    }
  }
  # The draws are meant to exercise the finite path above all.
  expect_gt(finite, 0.8 * length(seeds))
})

test_that("a marker likelihood below the smallest double is finite in every engine", {
  # Each fixture's plain sum underflows to 0; the reference sums by logs.
  f <- c(0.1, 0.2, 0.3, 0.4)
  set.seed(3)
  many <- lapply(seq_len(30), function(r) {
    peaks_df(0:3, round(rgamma(4, c(10, 20, 4, 10), 1 / 50)))
  })
  mk_many <- hw_marker(f, peaks = many, stutter = c(0, 1, 2, 3))
  # A known homozygote at cv 0.01 without a peak at its allele: a drop-out
  # of probability near exp(-3860).
  mk_drop <- hw_marker(f, peaks = list(peaks_df(1, 1000)))
  cases <- list(
    list(mk = mk_many, n_c = 2, w = c(0.6, 0.4), cv = 0.3, xi = 0, n_rep = 30),
    list(mk = mk_many, n_c = 2, w = c(0.6, 0.4), cv = 0.3, xi = 0.05, n_rep = 30),
    list(mk = mk_drop, n_c = 1, w = 1, cv = 0.01, xi = 0, n_rep = 1, known = 4L),
    list(mk = mk_drop, n_c = 2, w = c(0.7, 0.3), cv = 0.01, xi = 0, n_rep = 1,
         known = c(4L, -1L))
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    known <- matrix(if (is.null(cs$known)) rep(-1L, cs$n_c) else cs$known, 1, cs$n_c)
    args <- pack_loglik_args(list(cs$mk), cs$n_c, direct_param(cs$w, 1000, cs$cv, 1, cs$xi),
                             n_rep = cs$n_rep, known = known)
    want <- ref_loglik(list(cs$mk), cs$n_c, args$param, cs$n_rep, known = known)
    expect_lt(want, -800)  # far below log(.Machine$double.xmin), -708
    for (engine in c("enumerate", "auto", "allelesum")) {
      got <- peakgamma:::profile_loglik(args, engine)
      expect_lt(abs(got - want) / abs(want), 1e-12,
                label = sprintf("case %d, engine %s: %g against %g", i, engine, got, want))
    }
    expect_identical(native_loglik(args), peakgamma:::profile_loglik(args, "enumerate"))
  }
})
