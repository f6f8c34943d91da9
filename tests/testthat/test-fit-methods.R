# R's model functions, prints and summaries of a fit.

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
    expect_equal(sqrt(diag(v)), peakgamma:::flat_point(fit$se)[names(want)], ignore_attr = TRUE)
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


# What a fit reports when the data or the optimiser give it no clean answer.

test_that("the parameter table and the print give each parameter's unit and meaning", {
  fit <- suppressWarnings(fit_hypothesis(read_case(small_peaks, small_refs, small_freqs),
                                         hypothesis(2, "victim"), starts = 1, hessian = FALSE,
                                         progress = FALSE))
  tab <- parameter_table(fit)
  expect_identical(names(tab), c("parameter", "estimate", "se", "fixed", "unit", "meaning"))
  expect_identical(tab$parameter, c("mixture: victim", "mixture: U1", "mean", "cv", "slope",
                                    "stutter"))
  expect_identical(tab$unit[tab$parameter %in% c("mean", "slope")], c("RFU", "per bp"))
  # The stutter types the hypothesis does not model are left out.
  expect_identical(tab$estimate, unname(peakgamma:::flat_point(fit$estimate)[seq_len(nrow(tab))]))
  out <- capture.output(print(fit))
  expect_match(out, "^ +slope .* per bp$", all = FALSE)
  expect_false(any(grepl("share of", out)))
})

test_that("print and summary of a fit name the stutter types, the calibration and each replicate's own", {
  cal <- read_stutter_calibration(example_file("globalfiler-stutter.csv"))
  peaks <- rbind(small_peaks, transform(small_peaks, replicate = 2, height = height / 2))
  case <- read_case(peaks, small_refs, small_freqs)
  fit <- fit_hypothesis(case, hypothesis(2, "victim", stutter_calibration = cal,
                                         replicate_parameters = "mean"),
                        starts = 1, hessian = FALSE, progress = FALSE)
  for (text in list(utils::capture.output(print(fit)), utils::capture.output(print(summary(fit))))) {
    expect_true(any(grepl("^stutter: back; calibration: example: calibrate_stutter", text)))
    expect_true(any(text == "each replicate its own: mean"))
  }
  expect_identical(summary(fit)$replicate_parameters, "mean")
})
