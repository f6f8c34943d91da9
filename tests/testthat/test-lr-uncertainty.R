# The lower bound of the LR from draws of the fits' normal approximations.
test_that("the bound is the quantile of the LR at draws from the normal approximations", {
  case <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    freq_file, markers = c("TH01", "TPOX"))
  lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
                         hypothesis(2, model_stutter = FALSE), starts = 1, progress = FALSE)
  b <- lr_lower_bound(lr, draws = 200, seed = 3)
  expect_length(b$draws, 200)
  expect_equal(b$log10_lower, unname(quantile(b$draws, 0.05, type = 1)))
  expect_lt(b$log10_lower, lr$log10_lr)
  expect_identical(lr_lower_bound(lr, draws = 200, seed = 3)$draws, b$draws)
  # The draws scatter as the normal approximation says: the LR at the
  # estimates lies inside their central range.
  expect_gt(mean(b$draws < lr$log10_lr), 0.05)
  expect_lt(mean(b$draws < lr$log10_lr), 0.95)
  expect_match(capture.output(print(b)), "5% quantile over 200 parameter draws")
})

test_that("without standard errors there is no bound, and the reason is given", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
                         hypothesis(2, model_stutter = FALSE), starts = 1, hessian = FALSE,
                         progress = FALSE)
  b <- lr_lower_bound(lr)
  expect_true(is.na(b$log10_lower))
  expect_match(b$reason, "no lower bound: Hp has no standard errors \\(fitted with hessian = FALSE\\)")
  expect_match(capture.output(print(b)), "no lower bound")
  expect_error(lr_lower_bound(lr, probability = 0.9), "probability must be a number in \\(0, 0.5\\]")
  expect_error(lr_lower_bound(list()), "lr must come from likelihood_ratio")
})
