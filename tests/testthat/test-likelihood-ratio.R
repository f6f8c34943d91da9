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

test_that("an impossible hypothesis gives an infinite LR with its reason, two an error", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  strict <- function(...) hypothesis(..., drop_in_prob = 0, model_stutter = FALSE)
  # The suspect (TH01 7/9.3) cannot leave the peak at 6; one unknown can.
  cases <- list(list(strict(1, "suspect"), strict(1), -Inf, "Hp is impossible"),
                list(strict(1), strict(1, "suspect"), Inf, "Hd is impossible"))
  for (cs in cases) {
    expect_warning(lr <- likelihood_ratio(case, cs[[1]], cs[[2]], starts = 1,
                                          progress = FALSE),
                   sprintf("^log10 LR = %s: %s: .* explains the peaks at TH01 ",
                           format(cs[[3]]), cs[[4]]))
    expect_identical(lr$log10_lr, cs[[3]])
    expect_match(lr$reason, cs[[4]])
    # At TH01 the impossible side is -Inf; TPOX has no fitted value to compare.
    expect_identical(lr$per_marker$log10_lr, c(cs[[3]], NA))
    out <- capture.output(print(lr))
    expect_match(out[2], paste0("^note: ", cs[[4]]))
    expect_false(any(grepl("[0-9]{20}|NaN", out)))
  }
  # Three peaks at TH01: one person cannot explain them.
  three <- rbind(small_peaks, data.frame(replicate = 1, marker = "TH01", allele = "7",
                                         height = 300))
  expect_error(likelihood_ratio(read_case(three, small_refs, small_freqs), strict(1, "suspect"),
                                strict(1), starts = 1, progress = FALSE),
               "undefined: both hypotheses are impossible. Hp is impossible: .*Hd is impossible")
})

test_that("an Hd fit that ends below Hd at the Hp estimate is warned of", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hd <- hypothesis(2, "victim", model_degradation = FALSE, name = "Hd")
  # The start itself (maxit = 0) at a poor point, and a better point.
  poor <- suppressWarnings(fit_hypothesis(case, hd, starts = 1, maxit = 0, hessian = FALSE,
                                          progress = FALSE,
                                          start = list(mean = 20, cv = 1.5)))
  good <- suppressWarnings(fit_hypothesis(case, hd, starts = 1, hessian = FALSE,
                                          progress = FALSE))
  at_good <- good$estimate[c("mixture", "mean", "cv", "stutter")]
  expect_warning(checked <- peakgamma:::check_hd_maximum(poor, at_good),
                 "Hd: the fit ended at log-likelihood .*, below .* at the Hp estimate")
  expect_match(checked$warnings, "the LR is overstated", all = FALSE)
  expect_silent(peakgamma:::check_hd_maximum(good, at_good))
  expect_identical(peakgamma:::check_hd_maximum(poor, NULL), poor)
})
