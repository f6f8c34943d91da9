# A fit estimates its cost before its starts run and says so when that is
# above the option peakgamma.message_cost, whether or not it reports progress:
# also in a batch, where every fit runs with progress = FALSE, and on workers.

test_that("a long fit says its estimated cost before it starts, whatever progress says", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hp <- hypothesis(2, "suspect", model_stutter = FALSE, name = "Hp")
  hd <- hypothesis(2, model_stutter = FALSE, name = "Hd")
  cases <- list(good = list(case = case, hp = hp, hd = hd))
  costs <- function(limit, expr, plan = future::sequential) {
    old <- options(peakgamma.message_cost = limit)
    old_plan <- future::plan(plan)
    on.exit({
      options(old)
      future::plan(old_plan)
    })
    said <- character()
    withCallingHandlers(expr, peakgamma_fit_cost = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
    said
  }
  fit <- function() fit_hypothesis(case, hp, starts = 2, progress = FALSE)
  batch <- function() run_cases(cases, starts = 1, hessian = FALSE)
  # A limit of 0 s stands in for the hours of a fit of many unknowns.
  rows <- list(
    list(what = "a fit without progress", limit = 0, call = fit, said = 1,
         text = "^Hp: this fit is estimated to take about [0-9]+ seconds \\(about [0-9,]+ evaluations of the likelihood at [0-9.e-]+ s each, 2 starts of [0-9]+ free parameters\\); the markers that cost most: (TH01|TPOX) \\([0-9]+%\\), (TH01|TPOX)"),
    list(what = "a fit under the default limit", limit = NULL, call = fit, said = 0),
    list(what = "a fit under a limit of Inf", limit = Inf, call = fit, said = 0),
    list(what = "a batch", limit = 0, call = batch, said = 2, text = "^(Hp|Hd): this fit"),
    list(what = "a batch on two workers", limit = 0, call = batch, said = 2,
         text = "option peakgamma.message_cost, 0 s, or more", plan = future::multisession))
  for (r in rows) {
    plan <- if (is.null(r$plan)) future::sequential else r$plan
    said <- costs(r$limit, r$call(), plan)
    expect_length(said, r$said)
    if (!is.null(r$text)) for (s in said) expect_match(s, r$text, info = r$what)
  }
  expect_identical(message_cost(), 60)
  old <- options(peakgamma.message_cost = "often")
  on.exit(options(old))
  expect_error(fit(), "the limit peakgamma.message_cost must be a single number of seconds, at least 0, got \"often\"")
})
