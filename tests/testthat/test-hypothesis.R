# Hypotheses: their checks, switches and printed form.

test_that("hypotheses are checked at the boundary", {
  expect_error(hypothesis(2, c("victim", "suspect", "x")),
               "3 references conditioned on, but only 2 contributors")
  expect_error(hypothesis(0), "at least 1")
  expect_error(hypothesis(2, drop_in_prob = 1.2), "drop_in_prob must be a number in \\[0, 1\\)")
})

test_that("the model switches are named apart from the parameters they switch on", {
  h <- hypothesis(2, model_degradation = FALSE, model_stutter = TRUE, stutter_alleles = TRUE)
  expect_identical(h[c("model_degradation", "model_stutter", "stutter_alleles")],
                   list(model_degradation = FALSE, model_stutter = TRUE, stutter_alleles = TRUE))
  expect_identical(h[["stutter"]], "back")
  expect_null(h[["degradation"]])
  printed <- list(
    list(hypothesis(2, "victim", name = "Hp"),
         "hypothesis Hp: 2 contributors \\(victim, U1\\)\n  threshold 50, drop-in 0.05 \\(rate 0.01\\), fst 0, degradation on, stutter back$"),
    list(h, "degradation off, stutter back \\(targets listed\\)$"),
    list(hypothesis(1, model_stutter = FALSE), "1 contributor \\(U1\\).*degradation on, stutter off$")
  )
  for (cs in printed) {
    expect_match(paste(capture.output(print(cs[[1]])), collapse = "\n"), cs[[2]])
  }
  # The old names, and other arguments it does not take, are errors rather
  # than partial matches of stutter_alleles.
  wrong <- list(
    list(quote(hypothesis(2, stutter = FALSE)),
         "stutter must be a character vector of distinct stutter types among \"back\", \"forward\""),
    list(quote(hypothesis(2, stutter_forward = 0.02)),
         "no argument 'stutter_forward' \\(the switch is 'stutter'\\)"),
    list(quote(hypothesis(2, degradation = FALSE, slope = 1)),
         "no arguments 'degradation' \\(the switch is 'model_degradation'\\), 'slope'"),
    list(quote(hypothesis(2, character(), 50, 0.05, 0.01, 0, TRUE, TRUE, FALSE)),
         "no argument an unnamed argument"),
    list(quote(hypothesis(2, model_stutter = NA)),
         "model_stutter must be TRUE or FALSE, got NA")
  )
  for (cs in wrong) expect_error(eval(cs[[1]]), cs[[2]])
})
