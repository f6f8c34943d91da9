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

test_that("tied unknowns are spread apart, and a search that ends tied tries untied neighbours", {
  untie <- peakgamma:::untie_proportions
  w <- c(victim = 0.4, U1 = 0.3, U2 = 0.3)
  expect_equal(untie(w, 1), c(victim = 0.4, U1 = 0.33, U2 = 0.27))
  expect_equal(untie(c(0.2, 0.2, 0.2, 0.4), 0, 0.4)[1:3], c(0.28, 0.2, 0.12))
  expect_identical(untie(c(0.5, 0.3, 0.2), 0), c(0.5, 0.3, 0.2))
  # The conditioned contributors are not unknowns: no tie among them counts.
  expect_identical(untie(c(0.3, 0.3, 0.4), 2), c(0.3, 0.3, 0.4))

  # leave_ties() with a stand-in search: the first neighbour ends lower, the
  # second higher, which is taken with a note; no tie, no search.
  hyp <- hypothesis(3, "victim", model_degradation = FALSE, model_stutter = FALSE)
  box <- list(lower = c(-30, -30, log(5), log(0.02)), upper = c(30, 30, log(9e4), log(2)))
  tied <- list(mixture = c(0.4, 0.3, 0.3), mean = 1000, cv = 0.2, slope = 1, stutter = 0)
  par <- peakgamma:::point_to_free(tied, hyp, box)
  best <- list(par = par, loglik = -100)
  gains <- c(-101, -90)
  calls <- 0
  search <- function(p) {
    calls <<- calls + 1
    list(par = p, loglik = gains[calls])
  }
  out <- peakgamma:::leave_ties(best, hyp, c("victim", "U1", "U2"), search, box)
  expect_identical(calls, 2)
  expect_identical(out$best$loglik, -90)
  expect_match(out$note, "ended with tied unknowns at log-likelihood -100.000; a search from an untied neighbour reached -90.000")
  untied <- peakgamma:::free_to_point(out$best$par, hyp, c("victim", "U1", "U2"))$mixture
  expect_gt(untied[["U1"]] - untied[["U2"]], 0.1)
  calls <- 0
  plain <- peakgamma:::point_to_free(utils::modifyList(tied, list(mixture = c(0.4, 0.35, 0.25))),
                                     hyp, box)
  expect_null(peakgamma:::leave_ties(list(par = plain, loglik = -1), hyp,
                                     c("victim", "U1", "U2"), search, box)$note)
  expect_identical(calls, 0)

  # A fit from a tied start of three unknowns whose maximum is not tied.
  case <- role_case(39, 3)
  fit <- fit_hypothesis(case, hypothesis(3), starts = 1, hessian = FALSE, progress = FALSE,
                        start = list(mixture = c(0.5, 0.25, 0.25)))
  w <- fit$estimate$mixture
  expect_gt(w[["U2"]] - w[["U3"]], 0.01)
  expect_false(any(grepl("tied proportions", fit$notes)))
})

test_that("every start lies in the range set by the data and the physics", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hyp <- hypothesis(2, "victim")
  b <- peakgamma:::natural_bounds(build_model(case, hyp))
  span <- peakgamma:::height_span(build_model(case, hyp))
  expect_equal(b$mean, c(span[["lower"]] / 10, span[["upper"]] * 20))
  expect_equal(b$cv, c(0.02, 2))
  expect_equal(b$slope, c(0.98, 1.001))
  # A start in the corner of the old box moves just inside the bounds; the
  # random starts are drawn inside them.
  fit <- suppressWarnings(fit_hypothesis(case, hyp, starts = 1, maxit = 0, hessian = FALSE,
                                         progress = FALSE,
                                         start = list(mean = 1e9, cv = 5, slope = 1.1)))
  e <- fit$estimate
  expect_lt(e$mean, b$mean[2])
  expect_gt(e$mean, 0.9 * b$mean[2])
  expect_lt(e$cv, 2)
  expect_lt(e$slope, 1.001)
  for (s in peakgamma:::data_starts(build_model(case, hyp), 8, 3)) {
    for (p in c("mean", "cv", "slope")) {
      expect_gte(s[[p]], b[[p]][1])
      expect_lte(s[[p]], b[[p]][2])
    }
  }
})
