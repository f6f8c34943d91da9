# The example case's likelihood ratio does not depend on the engine.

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
