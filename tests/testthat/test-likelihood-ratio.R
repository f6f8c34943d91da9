# Likelihood ratios: on simulated cases, and on the example case with either
# engine.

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

test_that("the example LR agrees between the allele-wise sum and enumeration", {
  ex <- function(f) system.file("extdata", f, package = "peakgamma")
  case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
                    ex("identifiler-frequencies.csv"))
  settings <- list(threshold = 50, drop_in_prob = 0.05, drop_in_rate = 0.01,
                   fst = 0.01, stutter_alleles = TRUE)
  hp <- do.call(hypothesis, c(list(3, conditioned = c("victim", "suspect")), settings))
  hd <- do.call(hypothesis, c(list(3, conditioned = "victim"), settings))
  lr <- likelihood_ratio(case, hp, hd, starts = 1, hessian = FALSE, progress = FALSE)
  at <- function(fit, engine) {
    do.call(loglik, c(list(fit$model), fit$estimate, list(engine = engine)))
  }
  log10_lr <- function(engine) (at(lr$hp, engine) - at(lr$hd, engine)) / log(10)
  enumerated <- log10_lr("enumerate")
  expect_lt(abs(enumerated - lr$log10_lr), 1e-8)
  expect_lt(abs(log10_lr("auto") - enumerated), 1e-8)
  expect_gt(lr$log10_lr, 5)
})
