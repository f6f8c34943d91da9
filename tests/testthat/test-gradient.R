# The batched evaluation of several parameter points, the finite-difference
# gradient built on it, and the fits that use them.

# The log-likelihood of each column of `params`, a call per point.
points_alone <- function(args, params, engine = "auto") {
  apply(params, 2, function(p) {
    args$param <- p
    profile_loglik(args, engine)
  })
}

test_that("a batch of points gives what each point gives alone", {
  for (seed in c(3, 17, 41, 58)) {
    case <- random_case(seed)
    args <- case_args(case)
    base <- args$param
    grow <- base
    grow[args$nC] <- grow[args$nC] * 1.1  # another mean (or its log)
    broken <- base
    # Direct proportions summing to more than 1.
    breaks <- args$nC > 1 && args$transformed == 0
    if (breaks) broken[1] <- 2
    params <- cbind(base, grow, broken, base, deparse.level = 0)
    alone <- points_alone(args, params)
    for (threads in c(1, 4)) {
      expect_identical(profile_loglik_points(args, params, threads = threads), alone,
                       label = sprintf("seed %d, %d threads", seed, threads))
    }
    if (breaks) expect_identical(alone[3], -Inf)
    expect_identical(profile_loglik_points(args, params[, c(1, 2)], engine = "enumerate"),
                     points_alone(args, params[, c(1, 2)], "enumerate"))
  }
  args <- case_args(random_case(3))
  expect_identical(profile_loglik_points(args, matrix(0, length(args$param), 0)), numeric(0))
  expect_error(.Call("peakgamma_profile_loglik_batch", args, matrix(0, 2, 1), 0L, 1L,
                     PACKAGE = "peakgamma"), "a parameter point needs")
  expect_error(.Call("peakgamma_profile_loglik_batch", args, 1:3, 0L, 1L,
                     PACKAGE = "peakgamma"), "must be a double matrix")
})

test_that("a batch plans each point's markers at that point, not as its first point's", {
  # The first point sums its markers; the others are planned by their own
  # tasks: without stutter the programme differs, and a stutter proportion
  # of 1 leaves no marker to the sum (enumerated on R's thread afterwards).
  seeds <- Filter(function(s) {
    case <- random_case(s)
    case$transformed == 0 && any(vapply(case$markers, function(m) any(m$stutter > 0), logical(1)))
  }, 1:60)[1:3]
  for (seed in seeds) {
    args <- case_args(random_case(seed))
    xi <- args$nC + 3
    base <- args$param
    none <- replace(base, xi, 0)
    whole <- replace(base, xi, 1)
    params <- cbind(base, none, whole, base * c(rep(1, args$nC - 1), 1.2, 1, 1, 1),
                    deparse.level = 0)
    alone <- points_alone(args, params)
    for (threads in c(1, 4)) {
      expect_identical(profile_loglik_points(args, params, threads = threads), alone,
                       label = sprintf("seed %d, %d threads", seed, threads))
      expect_identical(profile_loglik_points(args, params[, c(3, 1, 2)], threads = threads),
                       alone[c(3, 1, 2)], label = sprintf("seed %d, first enumerated", seed))
    }
  }
})

test_that("the gradient comes from one batch per point, one-sided at an upper bound", {
  centre <- c(1, -2, 0.5)
  calls <- 0
  values_at <- function(x) {
    calls <<- calls + 1
    colSums((x - centre)^2 * c(1, 10, 1e4)) + x[1, ] * x[2, ]
  }
  box <- list(lower = c(-5, -5, -5), upper = c(5, 1, 0.3))
  # Forward differences in the first two, central ones in the third.
  fg <- batched_objective(values_at, box, parscale = c(1, 1, 0.01),
                          central = c(FALSE, FALSE, TRUE))
  for (x in list(c(0, 0, 0), c(2, 1, 0.3))) {
    exact <- 2 * (x - centre) * c(1, 10, 1e4) + c(x[2], x[1], 0)
    before <- calls
    expect_equal(fg$fn(x), values_at(matrix(x)))
    expect_lt(max(abs(fg$gr(x) - exact) / pmax(abs(exact), 1)), 1e-4)
    expect_equal(fg$fn(x), values_at(matrix(x)))
    expect_identical(calls - before, 3)  # the batch, and the two checks here
  }
})

test_that("fits reach the maxima of a search with the optimiser's own differences", {
  case <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                    example_file("identifiler-frequencies.csv"),
                    markers = c("TH01", "TPOX", "D8S1179"))
  for (hyp in list(hypothesis(3, c("victim", "suspect")), hypothesis(3, "victim"))) {
    fit <- fit_hypothesis(case, hyp, starts = 1, hessian = FALSE, progress = FALSE)
    model <- fit$model
    h <- model$hypothesis
    layout <- free_layout(h)
    box <- free_box(layout, model)
    minus_loglik <- function(free) {
      -profile_loglik(point_args(model, free_to_point(free, h, model$contributors)))
    }
    # The search as it would run without the batched gradient.
    ref <- stats::optim(point_to_free(data_starts(model, 1, 1)[[1]], h, box), minus_loglik,
                        method = "L-BFGS-B", lower = box$lower, upper = box$upper,
                        control = list(factr = 1e-9 / .Machine$double.eps,
                                       parscale = ifelse(layout == "log_slope", 0.01, 1)))
    # The same maximum, or higher: the fit's restarts and Newton steps go on
    # where the plain search stops on a flat ridge.
    expect_gte(fit$loglik, -ref$value - 1e-6)
    expect_lt(fit$loglik + ref$value, 1e-4)
    expect_identical(fit$converged, TRUE)
  }
})
