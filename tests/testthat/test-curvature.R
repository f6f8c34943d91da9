# The Hessian of a fit, the Newton steps that polish its maximum, and standard errors.

test_that("standard errors are given at a clean maximum, and their absence explained", {
  refs <- draw_references(c("suspect", "victim", "other"), markers6, seed = 38)
  w <- with_seed_local(1038, sort(rgamma(3, 1), decreasing = TRUE))
  peaks <- simulate_peaks(refs, c("suspect", "victim", "other"), mixture = w / sum(w),
                          mean = 600, cv = 0.25, stutter = 0.05, replicates = 2, seed = 38)
  # A clean maximum whose standard errors were blank: the Hessian came out
  # indefinite under steps 100 times too large for the slope.
  fit <- fit_hypothesis(read_case(peaks, refs, freq_file), hypothesis(3, "victim"),
                        starts = 1, progress = FALSE)
  expect_null(fit$se_note)
  # Every parameter the hypothesis models (the other stutter types' are NA).
  se <- unlist(fit$se[peakgamma:::modelled_parameters(fit$model$hypothesis)])
  expect_true(all(is.finite(se)))
  expect_true(all(se > 0))
  # The same curvature as R's optimHess() with small steps on the free scale.
  model <- fit$model
  negll <- function(free) {
    p <- peakgamma:::free_to_point(free, model$hypothesis, model$contributors)
    -do.call(loglik, c(list(model, mixture = unname(p$mixture)), p[-1]))
  }
  other <- optimHess(unname(fit$free), negll, control = list(ndeps = rep(1e-4, 6)))
  expect_equal(sqrt(diag(solve(fit$hessian))), sqrt(diag(solve(other))), tolerance = 0.03,
               ignore_attr = TRUE)
})

test_that("Newton steps polish a maximum along flat and steep directions alike", {
  # Curvatures 1e9 apart, as the log slope's and a small proportion's are on
  # the free scale, one parameter held at its bound by the gradient, and a
  # third derivative that coarse differences would misread.
  centre <- c(0.3, 1, 0.5)
  objective <- function(x) {
    x <- as.matrix(x)
    apply(x, 2, function(y) 1e7 * (y[1] - centre[1])^2 + 0.01 * (y[2] - centre[2])^2 +
            0.2 * (y[2] - centre[2])^3 + 5 * y[3])
  }
  box <- list(lower = c(-5, -5, 0.5), upper = c(5, 5, 5))
  start <- c(0.3 + 2e-6, 1.1, 0.5)
  out <- peakgamma:::polish_maximum(start, objective(start), objective, box, c(0.01, 1, 1))
  expect_gt(out$steps, 0)
  # Until a step gains no more than 1e-8.
  expect_lt(abs(out$par[1] - centre[1]), 1e-8)
  expect_lt(abs(out$par[2] - centre[2]), 1e-3)
  expect_identical(out$par[3], 0.5)
  expect_lt(out$value - objective(c(centre[1:2], 0.5)), 1e-8)
  # At the minimum no step is taken, and its Hessian is handed on.
  again <- peakgamma:::polish_maximum(out$par, out$value, objective, box, c(0.01, 1, 1))
  expect_identical(again$steps, 0L)
  expect_equal(diag(again$hessian)[1:2], c(2e7, 0.02), tolerance = 1e-3)
})

test_that("the fitted maximum is the polished one, never below the best search's end", {
  case <- suppressMessages(read_case(
    example_file("example-peaks.csv"), example_file("example-references.csv"),
    example_file("identifiler-frequencies.csv"), markers = c("D8S1179", "TH01", "FGA")))
  hyp <- hypothesis(3, "victim", stutter_alleles = TRUE)
  with_se <- fit_hypothesis(case, hyp, starts = 1, progress = FALSE)
  plain <- fit_hypothesis(case, hyp, starts = 1, progress = FALSE, hessian = FALSE)
  # The same maximum whether standard errors are asked for or not.
  expect_identical(plain$loglik, with_se$loglik)
  expect_identical(plain$estimate, with_se$estimate)
  expect_gte(with_se$loglik, with_se$starts$loglik)
  expect_null(plain$se)
  est <- with_se$estimate
  expect_equal(do.call(loglik, c(list(build_model(case, hyp), mixture = unname(est$mixture)),
                                 est[-1])), with_se$loglik, tolerance = 1e-12)
})
