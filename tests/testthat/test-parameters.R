# The parameter table, the free scale built from it, and parameters held fixed.
control_case <- function() {
  read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
            freq_file, markers = c("TH01", "TPOX"))
}

test_that("a fixed parameter keeps its value, has no standard error and leaves df", {
  case <- control_case()
  hyp <- hypothesis(3, c("victim", "suspect"))
  free <- fit_hypothesis(case, hyp, starts = 1, progress = FALSE)
  held <- fit_hypothesis(case, hyp, starts = 1, progress = FALSE,
                         fixed = list(stutter = 0.04, cv = 0.3))
  expect_identical(held$estimate$stutter, 0.04)
  expect_identical(held$estimate$cv, 0.3)
  expect_identical(attr(logLik(held), "df"), attr(logLik(free), "df") - 2L)
  expect_false(any(c("cv", "stutter") %in% names(coef(held))))
  expect_identical(rownames(vcov(held)), names(coef(held)))
  expect_true(is.na(held$se$stutter) && is.na(held$se$cv) && !is.na(held$se$mean))
  e <- held$estimate
  expect_equal(held$loglik, loglik(held$model, mixture = unname(e$mixture), mean = e$mean,
                                   cv = e$cv, slope = e$slope, stutter = e$stutter))
  expect_lte(held$loglik, free$loglik + 1e-6)
  # Fixed at the free estimate, the maximum is the free one.
  again <- fit_hypothesis(case, hyp, starts = 1, progress = FALSE, hessian = FALSE,
                          fixed = list(slope = free$estimate$slope))
  expect_equal(again$loglik, free$loglik, tolerance = 1e-4)
  tab <- parameter_table(held)
  expect_identical(tab$parameter[tab$fixed], c("cv", "stutter"))
  expect_true(any(grepl("cv +0.3000 +fixed", capture.output(print(held)))))
  expect_true(any(grepl("fixed \\(not estimated, not in df\\): cv = 0.3, stutter = 0.04",
                        capture.output(print(summary(held))))))
})

test_that("fixed proportions leave only the height parameters free", {
  case <- control_case()
  fit <- fit_hypothesis(case, hypothesis(2, "victim", model_stutter = FALSE,
                                         model_degradation = FALSE),
                        starts = 1, progress = FALSE, fixed = list(mixture = c(0.3, 0.7)))
  expect_equal(unname(fit$estimate$mixture), c(0.3, 0.7))
  expect_identical(names(coef(fit)), c("mean", "cv"))
  expect_identical(attr(logLik(fit), "df"), 2L)
})

test_that("likelihood_ratio() ties a fixed parameter across the hypotheses", {
  case <- control_case()
  lr <- likelihood_ratio(case, hypothesis(3, c("victim", "suspect")), hypothesis(3, "victim"),
                         starts = 1, hessian = FALSE, progress = FALSE,
                         fixed = list(stutter = 0.06))
  expect_identical(c(lr$hp$estimate$stutter, lr$hd$estimate$stutter), c(0.06, 0.06))
})

test_that("bad fixed values are refused with a message", {
  case <- control_case()
  cases <- list(
    list(list(0.1), "fixed must be a named list"),
    list(list(stuter = 0.1), "fixed has unknown field: stuter"),
    list(list(cv = -1), "fixed: cv must be a positive number, got -1"),
    list(list(stutter = 1), "fixed: stutter must be a number in \\[0, 1\\)"),
    list(list(mixture = c(0.5, 0.5)), "fixed: mixture must be 3 non-negative proportions"),
    list(list(mixture = c(0.2, 0.2, 0.6)), "decreasing order"),
    list(list(mixture = c(0.5, 0.3, 0.2), mean = 900, cv = 0.3, slope = 1, stutter = 0.05),
         "every parameter is fixed"))
  for (cs in cases) {
    expect_error(fit_hypothesis(case, hypothesis(3, "victim"), starts = 1, fixed = cs[[1]]),
                 cs[[2]])
  }
  expect_error(fit_hypothesis(case, hypothesis(2, model_stutter = FALSE), starts = 1,
                              fixed = list(stutter = 0.05)),
               "fixed: the hypothesis does not model stutter, so stutter cannot be fixed")
})

test_that("the parameter table names the point of loglik() and the switches of hypothesis()", {
  tab <- peakgamma:::model_parameters
  expect_identical(tab$name, c("mixture", "mean", "cv", "slope", "stutter", "stutter_forward",
                              "stutter_double_back", "stutter_half_back"))
  expect_true(all(tab$name %in% names(formals(loglik))))
  switched <- tab[!is.na(tab$switch), ]
  expect_true(all(switched$switch %in% names(formals(hypothesis))))
  # loglik()'s defaults are the values of the switched parameters when off.
  expect_identical(unlist(formals(loglik)[switched$name]), stats::setNames(switched$off, switched$name))
  expect_true(all(nzchar(tab$meaning)))
})

test_that("the free scale takes each parameter through its row's transform and back", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  model <- build_model(case, hypothesis(3, "victim"))
  hyp <- model$hypothesis
  expect_identical(peakgamma:::free_layout(hyp),
                   c("stick1", "stick2", "log_mean", "log_cv", "log_slope", "logit_stutter"))
  point <- list(mixture = c(victim = 0.5, U1 = 0.3, U2 = 0.2), mean = 800, cv = 0.25,
                slope = 0.995, stutter = 0.07, stutter_forward = 0, stutter_double_back = 0,
                stutter_half_back = 0)
  box <- peakgamma:::free_box(peakgamma:::free_layout(hyp), model)
  free <- peakgamma:::point_to_free(point, hyp, box)
  expect_equal(free[3:6], c(log(800), log(0.25), log(0.995), stats::qlogis(0.07)))
  expect_equal(peakgamma:::free_to_point(free, hyp, c("victim", "U1", "U2")), point,
               tolerance = 1e-12)
  # The bounds of ?fit_hypothesis on the free scale; the sticks only finite.
  expect_equal(box$lower, c(-30, -30, log(50 / 10), log(0.02), log(0.98), stats::qlogis(1e-6)))
  expect_equal(box$upper, c(30, 30, log(900 * 20), log(2), log(1.001), stats::qlogis(0.9)))
  # A switch off: no free entry, the off value in the point.
  off <- build_model(case, hypothesis(3, "victim", model_degradation = FALSE))$hypothesis
  layout <- peakgamma:::free_layout(off)
  expect_false("log_slope" %in% layout)
  back <- peakgamma:::free_to_point(free[-5], off, c("victim", "U1", "U2"))
  expect_identical(back$slope, 1)
  expect_identical(names(back), names(point))
})
