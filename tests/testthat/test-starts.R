# The starting points of a fit: from the data, the user's, and the references' roles.

test_that("a partial start is completed from the data, a wrong one is named", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hyp <- hypothesis(3, c("victim", "suspect"), model_degradation = FALSE)
  fit <- fit_hypothesis(case, hyp, starts = 1, start = list(mixture = c(0.3, 0.55, 0.15)),
                        hessian = FALSE, progress = FALSE)
  expect_true(fit$converged)
  expect_gt(fit$estimate$mean, 100)
  expect_gt(fit$estimate$cv, 0.02)
  bad <- list(
    list(list(mixture = c(0.3, 0.7)), "start: mixture has 2 entries but needs 3 \\(one per contributor: victim, suspect, U1\\)"),
    list(list(mean = c(1, 2), cv = 0.2), "start: mean has 2 entries but needs 1"),
    list(list(mu = 1000, sd = 2), "start has unknown fields: mu, sd"),
    list(list(cv = -1), "start: cv must be a positive number"),
    list(list(slope = 0.99), "start: the hypothesis does not model degradation"),
    list(c(mean = 1000), "start must be a named list"))
  for (b in bad) {
    expect_error(fit_hypothesis(case, hyp, starts = 1, start = b[[1]], progress = FALSE),
                 b[[2]])
  }
})

role_case <- function(seed, n = 2) {
  refs <- draw_references(c("suspect", "victim", "other"), markers6, seed = seed)
  w <- with_seed_local(1000 + seed, sort(rgamma(n, 1), decreasing = TRUE))
  peaks <- simulate_peaks(refs, c("suspect", "victim", "other")[seq_len(n)],
                          mixture = w / sum(w), mean = 1500, cv = 0.2, stutter = 0.05,
                          replicates = 1, seed = seed)
  read_case(peaks, refs, freq_file)
}

test_that("starts put the references in each role, and far-apart maxima are reported", {
  for (seed in c(1, 17, 19)) {
    lr <- likelihood_ratio(role_case(seed), hypothesis(2, "suspect"), hypothesis(2),
                           starts = 1, hessian = FALSE, progress = FALSE)
    expect_gt(lr$log10_lr, 6)
  }
  lr <- likelihood_ratio(role_case(39, 3), hypothesis(3, c("suspect", "victim")),
                         hypothesis(3, "victim"), starts = 1, hessian = FALSE, progress = FALSE)
  expect_gt(lr$log10_lr, 5)
  # A first start with the suspect as the minor contributor ends at the lower
  # maximum; the data-driven start finds the higher one, and the fit says so.
  case <- role_case(1)
  expect_warning(fit <- fit_hypothesis(case, hypothesis(2, "suspect"), starts = 2,
                                       start = list(mixture = c(0.1, 0.9)), hessian = FALSE,
                                       progress = FALSE),
                 "the starts ended at maxima up to [0-9.]+ apart in log-likelihood")
  expect_gt(fit$start_spread, 10)
  # The best start, polished by Newton steps.
  expect_equal(fit$loglik, fit$starts$loglik[2], tolerance = 1e-9)
  expect_gte(fit$loglik, fit$starts$loglik[2])
  expect_gt(fit$estimate$mixture[["suspect"]], 0.5)
  expect_match(capture.output(print(fit)), "^warning: .*the best is reported", all = FALSE)
})

test_that("no data-driven start ties two proportions", {
  # Two equal peaks and two small ones at every marker, read as four
  # contributors: the shares tie in pairs (the small ones at their floor). A
  # tied start has a gradient that keeps the tie, so the optimiser would
  # never leave it.
  freqs <- read_frequencies(freq_file)
  peaks <- do.call(rbind, lapply(markers6, function(m) {
    data.frame(replicate = 1, marker = m, allele = names(freqs[[m]])[c(2, 4, 6, 8)],
               height = c(1000, 1000, 30, 30))
  }))
  model <- build_model(read_case(peaks, NULL, freq_file, markers = markers6),
                       hypothesis(4, threshold = 20))
  for (start in peakgamma:::data_starts(model, 1, 1)) {
    expect_true(all(diff(start$mixture) < 0))
    expect_equal(sum(start$mixture), 1)
  }
})
