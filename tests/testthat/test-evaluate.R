# Evaluation at one parameter point on the natural scale.

example_case <- function(markers = c("TH01", "TPOX", "D8S1179")) {
  read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
            example_file("identifiler-frequencies.csv"), markers = markers)
}

test_that("proportions the native check accepts reach it unchanged", {
  model <- build_model(example_case(), hypothesis(3, "victim"))
  a <- model$args
  a$param <- c(0.5, 0.3, 1500, 0.2, 0.998, 0.05)
  expect_identical(loglik(model, mixture = c(0.5, 0.3, 0.2), mean = 1500, cv = 0.2,
                          slope = 0.998, stutter = 0.05),
                   peakgamma:::profile_loglik(a))
})

test_that("tied and rounded proportions evaluate, as the limit of nearby points", {
  case <- example_case()
  # Each point, a direction that leaves it inside the allowed region, and the
  # hypothesis. Before the mixture was packed with care, every one of these
  # points met the native ordering or sum check and gave -Inf.
  cases <- list(
    list(hypothesis(3, "victim"), c(0.4, 0.3, 0.3), c(0, 1, -1)),
    list(hypothesis(3), rep(1 / 3, 3), c(1, 0, -1)),
    list(hypothesis(4, "victim"), c(0.4, 0.2, 0.2, 0.2), c(0, 1, 0, -1)),
    list(hypothesis(2), c(0.5 - 1e-9, 0.5 - 2e-9), c(1, -1))
  )
  for (cs in cases) {
    at <- function(mixture) {
      loglik(case, cs[[1]], mixture = mixture, mean = 1500, cv = 0.25, slope = 0.998,
             stutter = 0.05)
    }
    label <- paste(format(cs[[2]], digits = 3), collapse = ", ")
    tied <- at(cs[[2]])
    expect_true(is.finite(tied), label = label)
    # Linear extrapolation from untied points at distance h and 2h.
    h <- 1e-6
    limit <- 2 * at(cs[[2]] + h * cs[[3]]) - at(cs[[2]] + 2 * h * cs[[3]])
    expect_equal(tied, limit, tolerance = 1e-9, label = label)
  }
  # Proportions that sum to a little more than 1 (within the tolerance) are
  # those proportions scaled to sum 1, not an impossible point.
  over <- c(0.6, 0.4 + 5e-9, 1e-9)
  hp <- hypothesis(3, c("victim", "suspect"))
  at <- function(mixture) loglik(case, hp, mixture = mixture, mean = 1500, cv = 0.25)
  expect_true(is.finite(at(over)))
  expect_equal(at(over), at(over / sum(over)), tolerance = 1e-12)
})

test_that("tied proportions give the reference value and that of a point 1e-12 away", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  # Hypothesis, tied point, and a direction that unties it in order. Passed
  # as they stand, 0.4/0.3/0.3 (with and without a conditioned victim), 1/3
  # each, 0.1/0.3/0.3/0.3, 0.6/0.2/0.1/0.1 and 0.6/0.1/0.1/0.1/0.1 have their
  # last proportion rebuilt an ulp above its neighbour and meet the native
  # ordering check; the other points pass unchanged.
  cases <- list(
    list(hypothesis(2), c(0.5, 0.5), c(1, -1)),
    list(hypothesis(3, "victim"), c(0.4, 0.3, 0.3), c(0, 1, -1)),
    list(hypothesis(3), rep(1 / 3, 3), c(1, 0, -1)),
    list(hypothesis(3), c(0.4, 0.3, 0.3), c(0, 1, -1)),
    list(hypothesis(4, "victim"), c(0.4, 0.2, 0.2, 0.2), c(0, 1, 0, -1)),
    list(hypothesis(4, c("victim", "suspect")), c(0.1, 0.3, 0.3, 0.3), c(0, 0, 1, -1)),
    list(hypothesis(4), rep(0.25, 4), c(1, 0, 0, -1)),
    list(hypothesis(4), c(0.6, 0.2, 0.1, 0.1), c(0, 0, 1, -1)),
    list(hypothesis(5, "victim"), c(0.6, 0.1, 0.1, 0.1, 0.1), c(0, 1, 0, 0, -1))
  )
  pars <- list(mean = 600, cv = 0.3, slope = 0.999, stutter = 0.05)
  for (cs in cases) {
    model <- build_model(case, cs[[1]])
    label <- sprintf("%s (%d conditioned)", paste(format(cs[[2]], digits = 3), collapse = ", "),
                     length(cs[[1]]$conditioned))
    at <- function(mixture, engine = "auto") {
      do.call(loglik, c(list(model, mixture = mixture, engine = engine), pars))
    }
    want <- do.call(ref_loglik_model, c(list(model, cs[[2]]), pars))
    expect_true(is.finite(want), label = label)
    for (engine in c("auto", "enumerate")) {
      expect_equal(at(cs[[2]], engine), want, tolerance = 1e-10, label = paste(label, engine))
    }
    expect_equal(at(cs[[2]]), at(cs[[2]] + 1e-12 * cs[[3]]), tolerance = 1e-9, label = label)
  }
})

test_that("a fit started at tied proportions evaluates its start", {
  hd <- hypothesis(3, "victim")
  start <- list(mixture = c(0.4, 0.3, 0.3), mean = 1500, cv = 0.25, slope = 0.998,
                stutter = 0.05)
  # No iteration: the start itself, reported as not converged.
  expect_warning(fit <- fit_hypothesis(example_case(), hd, starts = 1, start = start,
                                       maxit = 0, hessian = FALSE, progress = FALSE),
                 "did not converge from the best start: iteration limit reached")
  expect_false(fit$converged)
  expect_true(is.finite(fit$loglik))
  e <- fit$estimate
  expect_equal(unname(e$mixture), start$mixture, tolerance = 1e-12)
  expect_equal(e$mixture[["U1"]], e$mixture[["U2"]])
  expect_identical(fit$loglik, loglik(fit$model, mixture = unname(e$mixture), mean = e$mean,
                                      cv = e$cv, slope = e$slope, stutter = e$stutter))
})

test_that("parameter points are checked at the boundary", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hd <- hypothesis(3, "victim")
  expect_error(loglik(case, hd, mixture = c(0.2, 0.3, 0.5), mean = 500, cv = 0.3),
               "unknown contributors must be in decreasing order")
  expect_error(loglik(case, hd, mixture = c(0.2, 0.3, 0.3), mean = 500, cv = 0.3),
               "must sum to 1")
  expect_error(loglik(case, hypothesis(2, model_stutter = FALSE), mixture = c(0.6, 0.4),
                      mean = 500, cv = 0.3, stutter = 0.1),
               "does not model stutter")
  expect_error(loglik(case, hd, mixture = c(0.2, 0.5, 0.3), mean = 500, cv = 0.3,
                      engine = "magic"), "should be one of")
  expect_error(fit_hypothesis(case, hd, starts = 1, engine = "magic"), "should be one of")
})
