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
