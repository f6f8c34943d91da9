# Simulation, fitting, likelihood ratios and deconvolution on simulated cases.

markers6 <- c("D8S1179", "D21S11", "TH01", "vWA", "TPOX", "FGA")
freq_file <- example_file("identifiler-frequencies.csv")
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

test_that("the LR favours a true contributor and disfavours a non-contributor", {
  refs <- draw_references(c("victim", "suspect", "other"), markers6, seed = 5)
  peaks <- simulate_peaks(refs, c("victim", "suspect"), mixture = c(0.6, 0.4),
                          mean = 2000, cv = 0.2, stutter = 0.05, replicates = 2,
                          seed = 6)
  case <- read_case(peaks, refs, freq_file)
  hd <- hypothesis(2, "victim")
  true <- likelihood_ratio(case, hypothesis(2, c("victim", "suspect")), hd, starts = 1,
                           hessian = FALSE, progress = FALSE)
  false <- likelihood_ratio(case, hypothesis(2, c("victim", "other")), hd, starts = 1,
                            hessian = FALSE, progress = FALSE)
  expect_gt(true$log10_lr, 4)
  expect_lt(false$log10_lr, 0)
  expect_identical(true$per_marker$marker, markers6)
  expect_equal(sum(true$per_marker$log10_lr), true$log10_lr, tolerance = 1e-8)
})

test_that("deconvolution puts a clear major's genotype first at every marker", {
  refs <- draw_references(c("major", "minor"), markers6, seed = 7)
  peaks <- simulate_peaks(refs, c("major", "minor"), mixture = c(0.85, 0.15),
                          mean = 2500, cv = 0.15, replicates = 1, seed = 8)
  case <- read_case(peaks, NULL, freq_file)
  fit <- fit_hypothesis(case, hypothesis(2, model_stutter = FALSE), starts = 1,
                        hessian = FALSE, progress = FALSE)
  dec <- deconvolve(fit, top = 1000)
  major <- refs[refs$person == "major", ]
  truth <- paste(major$allele1, major$allele2, sep = "/")
  expect_identical(dec$best$U1, truth)
  for (m in seq_along(markers6)) {
    expect_identical(dec$markers[[m]]$marginals$U1$genotype[1], truth[m])
    expect_equal(sum(dec$markers[[m]]$combinations$posterior), 1, tolerance = 1e-12)
    expect_equal(sum(dec$markers[[m]]$marginals$U2$probability), 1, tolerance = 1e-12)
  }
  # The plot's table: observed peaks sit at listed alleles, expected heights
  # are positive where the best combination carries an allele.
  png(tempfile(fileext = ".png"))
  tab <- plot_profile(fit, dec)
  dev.off()
  expect_true(all(tab$kind[tab$observed >= 50] %in% c("allele", "stutter", "drop-in")))
  expect_true(all(tab$expected[tab$kind == "allele"] > 0))
})
