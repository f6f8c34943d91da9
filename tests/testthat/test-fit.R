# Simulation and fitting on simulated cases.

kit <- names(read_frequencies(freq_file))

test_that("a high-template simulated profile fits back to its proportions", {
  refs <- draw_references(c("A", "B"), kit, seed = 3)
  peaks <- simulate_peaks(refs, c("A", "B"), mixture = c(0.7, 0.3), mean = 3000,
                          cv = 0.15, slope = 0.998, replicates = 2, seed = 4)
  expect_named(peaks, c("replicate", "marker", "allele", "height", "size"))
  # Seeded: the same draw again, and the caller's random stream untouched.
  set.seed(99)
  before <- runif(1)
  set.seed(99)
  again <- simulate_peaks(refs, c("A", "B"), mixture = c(0.7, 0.3), mean = 3000,
                          cv = 0.15, slope = 0.998, replicates = 2, seed = 4)
  expect_identical(again, peaks)
  expect_identical(runif(1), before)
  expect_true(all(peaks$height >= 50))
  case <- read_case(peaks, NULL, freq_file)
  fit <- fit_hypothesis(case, hypothesis(2, model_stutter = FALSE, drop_in_prob = 0.01),
                        starts = 2, seed = 1, progress = FALSE)
  expect_identical(fit$convergence$code, 0L)
  expect_lt(max(abs(fit$estimate$mixture - c(0.7, 0.3))), 0.04)
  expect_equal(fit$estimate$mean, 3000, tolerance = 0.2)
  expect_equal(fit$estimate$slope, 0.998, tolerance = 0.002)
  expect_true(all(is.finite(unlist(fit$se[c("mixture", "mean", "cv", "slope")]))))
  expect_true(is.na(fit$se$stutter))
  # Without stutter in the model, R's model functions leave it out.
  expect_named(coef(fit), c("mixture.U1", "mixture.U2", "mean", "cv", "slope"))
  expect_identical(attr(logLik(fit), "df"), 4L)
  expect_equal(sqrt(diag(vcov(fit))),
               unlist(fit$se[c("mixture", "mean", "cv", "slope")], use.names = FALSE),
               ignore_attr = TRUE)
  # The maximum is the log-likelihood at the estimate, through loglik().
  e <- fit$estimate
  expect_equal(loglik(fit$model, mixture = unname(e$mixture), mean = e$mean, cv = e$cv,
                      slope = e$slope), fit$loglik, tolerance = 1e-10)
})

test_that("a single-source profile fits with one contributor", {
  refs <- draw_references("A", markers6, seed = 9)
  peaks <- simulate_peaks(refs, "A", mixture = 1, mean = 1200, cv = 0.2, stutter = 0.08,
                          replicates = 2, seed = 10)
  fit <- fit_hypothesis(read_case(peaks, refs, freq_file), hypothesis(1, "A"),
                        starts = 1, progress = FALSE)
  expect_equal(unname(fit$estimate$mixture), 1)
  expect_equal(fit$estimate$mean, 1200, tolerance = 0.25)
  expect_equal(fit$estimate$stutter, 0.08, tolerance = 0.5)
  expect_identical(nrow(deconvolve(fit)$markers[[1]]$combinations), 1L)
})

test_that("fits answer R's model functions, and AIC and BIC compare 1 and 2 unknowns", {
  case <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    freq_file, markers = c("TH01", "TPOX", "D8S1179"))
  one <- fit_hypothesis(case, hypothesis(2, "victim"), starts = 1, progress = FALSE)
  two <- fit_hypothesis(case, hypothesis(3, "victim"), starts = 1, progress = FALSE)
  peaks <- sum(case$peaks$height >= 50)
  for (cs in list(list(one, c("victim", "U1"), 5L), list(two, c("victim", "U1", "U2"), 6L))) {
    fit <- cs[[1]]
    ll <- logLik(fit)
    expect_s3_class(ll, "logLik")
    expect_identical(as.numeric(ll), fit$loglik)
    # nC - 1 proportions, mean, cv, slope, stutter.
    expect_identical(attr(ll, "df"), cs[[3]])
    expect_identical(attr(ll, "nobs"), peaks)
    expect_identical(nobs(fit), peaks)
    e <- fit$estimate
    want <- c(stats::setNames(e$mixture, paste0("mixture.", cs[[2]])), mean = e$mean,
              cv = e$cv, slope = e$slope, stutter = e$stutter)
    expect_identical(coef(fit), want)
    v <- vcov(fit)
    expect_identical(dimnames(v), list(names(want), names(want)))
    expect_equal(sqrt(diag(v)), unlist(fit$se, use.names = FALSE), ignore_attr = TRUE)
    # The proportions sum to 1: their covariances sum to 0.
    mix <- seq_along(cs[[2]])
    expect_lt(abs(sum(v[mix, mix])), 1e-10)
  }
  aic <- AIC(one, two)
  expect_identical(aic$df, c(5, 6))
  expect_equal(aic$AIC, -2 * c(one$loglik, two$loglik) + 2 * c(5, 6))
  bic <- BIC(one, two)
  expect_equal(bic$BIC, -2 * c(one$loglik, two$loglik) + log(peaks) * c(5, 6))

  s <- summary(two)
  expect_s3_class(s, "summary.pg_fit")
  expect_identical(s[c("loglik", "df", "nobs")], list(loglik = two$loglik, df = 6L, nobs = peaks))
  expect_equal(c(s$AIC, s$BIC), c(AIC(two), BIC(two)))
  expect_identical(s$coefficients$parameter, names(coef(two)))
  expect_equal(s$coefficients$se, sqrt(diag(vcov(two))), ignore_attr = TRUE)
  out <- capture.output(print(s))
  expect_match(out[2], sprintf("^log-likelihood %.4f \\(df 6\\), AIC %.2f, BIC %.2f$",
                               two$loglik, AIC(two), BIC(two)))
  expect_true(any(grepl("^ *mixture.U2 ", out)))

  # Without a Hessian there is no covariance to report, and it says so.
  bare <- fit_hypothesis(case, hypothesis(2, "victim", model_degradation = FALSE),
                         starts = 1, hessian = FALSE, progress = FALSE)
  expect_warning(v <- vcov(bare), "no covariance: the fit was made with hessian = FALSE")
  expect_identical(dimnames(v)[[1]], c("mixture.victim", "mixture.U1", "mean", "cv", "stutter"))
  expect_true(all(is.na(v)))
  expect_true(all(is.na(summary(bare)$coefficients$se)))
  expect_match(capture.output(print(summary(bare))), "^not modelled: slope = 1$", all = FALSE)
})

