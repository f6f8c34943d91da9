# Evaluation at one parameter point on the natural scale.

# The merged allele model keeps the lists short, so that enumerating three
# unknown contributors stays quick.
example_case <- function(markers = c("TH01", "TPOX", "D8S1179")) {
  read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
            example_file("identifiler-frequencies.csv"), markers = markers, unseen = "merge")
}

test_that("proportions the native check accepts reach it unchanged", {
  model <- build_model(example_case(), hypothesis(3, "victim"))
  a <- model$args
  a$param <- c(0.5, 0.3, 1500, 0.2, 0.998, 0.05)
  expect_identical(loglik(model, mixture = c(0.5, 0.3, 0.2), mean = 1500, cv = 0.2,
                          slope = 0.998, stutter = 0.05),
                   peakgamma:::profile_loglik(a))
})

test_that("tied and rounded proportions evaluate, as the limit of nearby points", {
  case <- example_case()
  # Each point, a direction that leaves it inside the allowed region, and the
  # hypothesis. Before the mixture was packed with care, every one of these
  # points met the native ordering or sum check and gave -Inf.
  cases <- list(
    list(hypothesis(3, "victim"), c(0.4, 0.3, 0.3), c(0, 1, -1)),
    list(hypothesis(3), rep(1 / 3, 3), c(1, 0, -1)),
    list(hypothesis(4, "victim"), c(0.4, 0.2, 0.2, 0.2), c(0, 1, 0, -1)),
    list(hypothesis(2), c(0.5 - 1e-9, 0.5 - 2e-9), c(1, -1))
  )
  for (cs in cases) {
    at <- function(mixture) {
      loglik(case, cs[[1]], mixture = mixture, mean = 1500, cv = 0.25, slope = 0.998,
             stutter = 0.05)
    }
    label <- paste(format(cs[[2]], digits = 3), collapse = ", ")
    tied <- at(cs[[2]])
    expect_true(is.finite(tied), label = label)
    # Linear extrapolation from untied points at distance h and 2h.
    h <- 1e-6
    limit <- 2 * at(cs[[2]] + h * cs[[3]]) - at(cs[[2]] + 2 * h * cs[[3]])
    expect_equal(tied, limit, tolerance = 1e-9, label = label)
  }
  # Proportions that sum to a little more than 1 (within the tolerance) are
  # those proportions scaled to sum 1, not an impossible point.
  over <- c(0.6, 0.4 + 5e-9, 1e-9)
  hp <- hypothesis(3, c("victim", "suspect"))
  at <- function(mixture) loglik(case, hp, mixture = mixture, mean = 1500, cv = 0.25)
  expect_true(is.finite(at(over)))
  expect_equal(at(over), at(over / sum(over)), tolerance = 1e-12)
})

test_that("tied proportions give the reference value and that of a point 1e-12 away", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  # Hypothesis, tied point, and a direction that unties it in order. Passed
  # as they stand, 0.4/0.3/0.3 (with and without a conditioned victim), 1/3
  # each, 0.1/0.3/0.3/0.3, 0.6/0.2/0.1/0.1 and 0.6/0.1/0.1/0.1/0.1 have their
  # last proportion rebuilt an ulp above its neighbour and meet the native
  # ordering check; the other points pass unchanged.
  cases <- list(
    list(hypothesis(2), c(0.5, 0.5), c(1, -1)),
    list(hypothesis(3, "victim"), c(0.4, 0.3, 0.3), c(0, 1, -1)),
    list(hypothesis(3), rep(1 / 3, 3), c(1, 0, -1)),
    list(hypothesis(3), c(0.4, 0.3, 0.3), c(0, 1, -1)),
    list(hypothesis(4, "victim"), c(0.4, 0.2, 0.2, 0.2), c(0, 1, 0, -1)),
    list(hypothesis(4, c("victim", "suspect")), c(0.1, 0.3, 0.3, 0.3), c(0, 0, 1, -1)),
    list(hypothesis(4), rep(0.25, 4), c(1, 0, 0, -1)),
    list(hypothesis(4), c(0.6, 0.2, 0.1, 0.1), c(0, 0, 1, -1)),
    list(hypothesis(5, "victim"), c(0.6, 0.1, 0.1, 0.1, 0.1), c(0, 1, 0, 0, -1))
  )
  pars <- list(mean = 600, cv = 0.3, slope = 0.999, stutter = 0.05)
  for (cs in cases) {
    model <- build_model(case, cs[[1]])
    label <- sprintf("%s (%d conditioned)", paste(format(cs[[2]], digits = 3), collapse = ", "),
                     length(cs[[1]]$conditioned))
    at <- function(mixture, engine = "auto") {
      do.call(loglik, c(list(model, mixture = mixture, engine = engine), pars))
    }
    want <- do.call(ref_loglik_model, c(list(model, cs[[2]]), pars))
    expect_true(is.finite(want), label = label)
    for (engine in c("auto", "enumerate")) {
      expect_equal(at(cs[[2]], engine), want, tolerance = 1e-10, label = paste(label, engine))
    }
    expect_equal(at(cs[[2]]), at(cs[[2]] + 1e-12 * cs[[3]]), tolerance = 1e-9, label = label)
  }
})

test_that("a fit started at tied proportions evaluates its start", {
  hd <- hypothesis(3, "victim")
  start <- list(mixture = c(0.4, 0.3, 0.3), mean = 1500, cv = 0.25, slope = 0.998,
                stutter = 0.05)
  # No iteration: the start itself, reported as not converged.
  expect_warning(fit <- fit_hypothesis(example_case(), hd, starts = 1, start = start,
                                       maxit = 0, hessian = FALSE, progress = FALSE),
                 "did not converge from the best start: iteration limit reached")
  expect_false(fit$converged)
  expect_true(is.finite(fit$loglik))
  e <- fit$estimate
  expect_equal(unname(e$mixture), start$mixture, tolerance = 1e-12)
  expect_equal(e$mixture[["U1"]], e$mixture[["U2"]])
  expect_identical(fit$loglik, loglik(fit$model, mixture = unname(e$mixture), mean = e$mean,
                                      cv = e$cv, slope = e$slope, stutter = e$stutter))
})

test_that("parameter points are checked at the boundary", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hd <- hypothesis(3, "victim")
  expect_error(loglik(case, hd, mixture = c(0.2, 0.3, 0.5), mean = 500, cv = 0.3),
               "unknown contributors must be in decreasing order")
  expect_error(loglik(case, hd, mixture = c(0.2, 0.3, 0.3), mean = 500, cv = 0.3),
               "must sum to 1")
  expect_error(loglik(case, hypothesis(2, model_stutter = FALSE), mixture = c(0.6, 0.4),
                      mean = 500, cv = 0.3, stutter = 0.1),
               "does not model stutter")
  expect_error(loglik(case, hd, mixture = c(0.2, 0.5, 0.3), mean = 500, cv = 0.3,
                      engine = "magic"), "should be one of")
  expect_error(fit_hypothesis(case, hd, starts = 1, engine = "magic"), "should be one of")
})

test_that("an evaluation too long to finish stops before it starts", {
  # Six unknowns with stutter alleles, enumerated: TH01 and FGA have 2.2e9 and
  # 8.3e9 combinations, TPOX fewer. (The allele-wise sum covers all three, so
  # the plan is asked for enumeration throughout.)
  case <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    example_file("identifiler-frequencies.csv"),
                    markers = c("TH01", "FGA", "TPOX"), unseen = "merge")
  h6 <- hypothesis(6, stutter_alleles = TRUE)
  w <- rev(1:6) / 21
  calls <- list(
    loglik = function() loglik(case, h6, mixture = w, mean = 1500, cv = 0.2,
                               stutter = 0.05, engine = "enumerate"),
    fit = function() fit_hypothesis(case, h6, progress = FALSE, engine = "enumerate"),
    lr = function() likelihood_ratio(case, hypothesis(6, "suspect", stutter_alleles = TRUE), h6,
                                     progress = FALSE, engine = "enumerate")
  )
  for (name in names(calls)) {
    err <- tryCatch(calls[[name]](), error = function(e) e)
    expect_s3_class(err, "peakgamma_infeasible")
    msg <- conditionMessage(err)
    expect_match(msg, "TH01 \\(enumeration of 2.2e\\+09 genotype combinations: 6 unknown",
                 label = name)
    expect_match(msg, "FGA \\(enumeration of 8.3e\\+09", label = name)
    expect_no_match(msg, "TPOX", label = name)
    expect_match(msg, "fewer unknown contributors, stutter_alleles = FALSE", label = name)
    expect_match(msg, "peakgamma.max_combinations = 1e\\+10", label = name)
  }
  # Raising the limit lets the plan pass (without evaluating anything here).
  withr_options <- options(peakgamma.max_combinations = 1e10)
  on.exit(options(withr_options), add = TRUE)
  expect_silent(peakgamma:::check_fit_feasible(build_model(case, h6), "enumerate"))
  options(withr_options)
  # The allele-wise sum needs far less: the default limit lets it through.
  expect_silent(peakgamma:::check_fit_feasible(build_model(case, h6), "auto"))
  # A low limit stops a small evaluation, and bad limits are errors.
  options(peakgamma.max_combinations = 1)
  expect_error(loglik(case, hypothesis(2), mixture = c(0.6, 0.4), mean = 1500, cv = 0.2),
               "TH01 \\(allele-wise sum|TH01 \\(enumeration", class = "peakgamma_infeasible")
  for (bad in list(-1, NA, "a", c(1, 2))) {
    options(peakgamma.max_combinations = bad)
    expect_error(max_combinations(), "must be a single positive number")
  }
})

test_that("extreme parameter values give the same answer from both engines, or a range error", {
  case <- example_case()
  hyps <- list(hypothesis(3, c("victim", "suspect")), hypothesis(3))
  mix <- list(c(0.2, 0.5, 0.3), c(0.5, 0.3, 0.2))
  base <- list(mean = 1500, cv = 0.2, slope = 0.998, stutter = 0.05)
  # Each value, and the parameter a range error names (NA: it is evaluated).
  # The fragment sizes here reach 246 bp: slope 10 keeps the shapes finite.
  cases <- list(
    list(cv = 1e200, error = "cv"), list(cv = 1e-200, error = "cv"),
    list(slope = 100, error = "slope"), list(slope = 1e10, error = "slope"),
    list(slope = 1e-10, error = "slope"),
    list(cv = 1e-5, error = NA), list(cv = 0.002, error = NA), list(cv = 1e10, error = NA),
    list(slope = 0.5, error = NA), list(slope = 1.1, error = NA), list(slope = 10, error = NA),
    list(mean = 1, error = NA), list(mean = 1e12, error = NA), list(mean = 1e300, error = NA))
  for (cs in cases) {
    value <- cs[names(cs) != "error"]
    label <- paste(names(value), format(value[[1]]))
    for (i in seq_along(hyps)) {
      at <- function(engine) {
        do.call(loglik, c(list(case, hyps[[i]], mixture = mix[[i]], engine = engine,
                               per_marker = TRUE), utils::modifyList(base, value)))
      }
      if (!is.na(cs$error)) {
        err <- tryCatch(at("auto"), error = function(e) e)
        expect_s3_class(err, "peakgamma_parameter_range")
        expect_match(conditionMessage(err), paste0("^", cs$error, " must be between "),
                     label = label)
        next
      }
      auto <- at("auto")
      enum <- at("enumerate")
      expect_false(anyNA(auto), label = label)
      expect_identical(is.finite(auto), is.finite(enum), label = label)
      ok <- is.finite(enum)
      expect_lt(max(abs(auto[ok] - enum[ok]) / abs(enum[ok]), 0), 1e-10, label = label)
    }
  }
})
