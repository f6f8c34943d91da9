# The model check: probability integral transforms of the peaks under the fit.
check_markers <- names(read_frequencies(freq_file))[1:10]

# Two contributors, A typed, B unknown; `other` draws the heights from a
# scale mixture of log-normals instead (most heights tight around their
# expectation, a fifth of them far off), which no gamma CV describes.
check_fit <- function(seed, other = FALSE) {
  refs <- draw_references(c("A", "B"), check_markers, seed)
  peaks <- simulate_peaks(refs, c("A", "B"), c(0.65, 0.35), mean = 1500,
                          cv = if (other) 0.01 else 0.25, replicates = 3, seed = seed)
  if (other) {
    wide <- peakgamma:::with_seed(seed, stats::runif(nrow(peaks)) < 0.2)
    noise <- peakgamma:::with_seed(seed + 1, stats::rnorm(nrow(peaks)))
    peaks$height <- round(peaks$height * exp(ifelse(wide, 1.2, 0.05) * noise))
    peaks <- peaks[peaks$height >= 50, ]
  }
  case <- read_case(peaks, refs[refs$person == "A", ], freq_file, markers = check_markers)
  fit_hypothesis(case, hypothesis(2, "A", model_stutter = FALSE, model_degradation = FALSE),
                 starts = 1, hessian = FALSE, progress = FALSE)
}

test_that("profiles from the model pass the check and others fail it, with a clear margin", {
  for (seed in 1:3) {
    good <- model_check(check_fit(seed))
    bad <- model_check(check_fit(seed, other = TRUE))
    p_good <- good$test$p_value[good$test$marker == "all"]
    p_bad <- bad$test$p_value[bad$test$marker == "all"]
    expect_gt(p_good, 0.2)
    expect_lt(p_bad, 1e-4)
    expect_false(good$rejected)
    expect_true(bad$rejected)
    expect_true(all(good$pit$pit > 0 & good$pit$pit < 1))
  }
  fit <- check_fit(1, other = TRUE)
  expect_true(any(grepl("model check: the peak heights are not described by the fitted model",
                        capture.output(print(summary(fit, check = TRUE))))))
  expect_null(summary(fit)$check)
})

test_that("with a typed single source the transforms are the gamma distribution function", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  fit <- fit_hypothesis(case, hypothesis(1, "victim", model_stutter = FALSE,
                                         model_degradation = FALSE),
                        starts = 1, hessian = FALSE, progress = FALSE)
  chk <- model_check(fit)
  e <- fit$estimate
  theta <- e$mean * e$cv^2
  # victim is 6/9.3 at TH01 (one copy each) and 8/8 at TPOX (two copies).
  want <- stats::pgamma(c(500, 420, 900), shape = c(1, 1, 2) / e$cv^2, scale = theta)
  expect_equal(chk$pit$pit, want)
  expect_identical(chk$pit$kind, rep("peak", 3))
  expect_identical(chk$test$marker, c("TH01", "TPOX", "all"))
  sim <- chk$simulated
  expect_identical(sim$observed, c(500, 420, 900))
})

test_that("the envelope is the Kolmogorov-Smirnov band", {
  crit <- peakgamma:::ks_critical(c(10, 400), 0.95)
  expect_equal(crit * (sqrt(c(10, 400)) + 0.12 + 0.11 / sqrt(c(10, 400))), rep(1.3581, 2),
               tolerance = 1e-4)
})

test_that("what cannot be checked is said", {
  three <- rbind(small_peaks, data.frame(replicate = 1, marker = "TH01", allele = "7",
                                         height = 450))
  case <- read_case(three, small_refs, small_freqs)
  fit <- suppressWarnings(fit_hypothesis(case, hypothesis(1, drop_in_prob = 0, model_stutter = FALSE),
                                         starts = 1,
                                         progress = FALSE))
  expect_error(model_check(fit), "there is nothing to check: .*impossible")
  expect_error(model_check(list()), "fit must come from fit_hypothesis")
  ok <- fit_hypothesis(read_case(small_peaks, small_refs, small_freqs),
                       hypothesis(1, "victim"), starts = 1, hessian = FALSE, progress = FALSE)
  expect_error(model_check(ok, level = 1), "level must be a number between 0 and 1, got 1")
  expect_error(summary(ok, check = "yes"), "check must be TRUE, FALSE or a result of model_check")
})
