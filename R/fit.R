# Fitting a hypothesis by maximum likelihood.

# Stick-breaking between proportions and unconstrained logits.
stick_decode <- function(x) {
  w <- numeric(length(x) + 1)
  left <- 1
  for (k in seq_along(x)) {
    w[k] <- left * stats::plogis(x[k])
    left <- left - w[k]
  }
  w[length(w)] <- max(left, 0)
  w
}

stick_encode <- function(w) {
  x <- numeric(length(w) - 1)
  left <- 1
  for (k in seq_along(x)) {
    ratio <- if (left > 0) w[k] / left else 0.5
    x[k] <- stats::qlogis(min(max(ratio, 1e-12), 1 - 1e-12))
    left <- left - w[k]
  }
  x
}

# The free parameters of a fit: nC - 1 stick logits, log mean, log CV, then
# log slope and logit stutter when the hypothesis models them.
free_layout <- function(hyp) {
  n_c <- hyp$contributors
  c(if (n_c > 1) paste0("stick", seq_len(n_c - 1)), "log_mean", "log_cv",
    if (hyp$model_degradation) "log_slope", if (hyp$model_stutter) "logit_stutter")
}

# Plausible range of each free parameter: mean 1 to 1e6 RFU, CV 0.01 to 5,
# slope 0.9 to 1.1 per base pair.
free_box <- function(layout) {
  lower <- c(log_mean = 0, log_cv = log(0.01), log_slope = log(0.9))
  upper <- c(log_mean = log(1e6), log_cv = log(5), log_slope = log(1.1))
  list(lower = ifelse(layout %in% names(lower), lower[layout], -30),
       upper = ifelse(layout %in% names(upper), upper[layout], 30))
}

# The likelihood is symmetric in the unknown contributors, so a point whose
# unknowns are out of order stands for its sorted twin: the objective stays
# smooth and, with pack_mixture(), never meets the native ordering check.
free_to_point <- function(free, hyp, names) {
  n_c <- hyp$contributors
  n_cond <- length(hyp$conditioned)
  w <- if (n_c > 1) stick_decode(free[seq_len(n_c - 1)]) else 1
  u <- n_cond + seq_len(n_c - n_cond)
  w[u] <- sort(w[u], decreasing = TRUE)
  rest <- free[seq(n_c, length(free))]
  list(mixture = stats::setNames(w, names), mean = exp(rest[1]), cv = exp(rest[2]),
       slope = if (hyp$model_degradation) exp(rest[3]) else 1,
       stutter = if (hyp$model_stutter) stats::plogis(rest[length(rest)]) else 0)
}

point_to_free <- function(point, hyp) {
  n_c <- hyp$contributors
  # A start on the edge of the range (no stutter, say) moves just inside it.
  c(if (n_c > 1) stick_encode(point$mixture), log(max(point$mean, 1)),
    log(max(point$cv, 0.01)), if (hyp$model_degradation) log(point$slope),
    if (hyp$model_stutter) stats::qlogis(min(max(point$stutter, 1e-4), 0.9)))
}

# A rough peak-height mean from the data: at every marker and replicate the
# summed heights are about twice the mean.
start_mean <- function(model) {
  a <- model$args
  tot <- vapply(seq_len(a$nM * a$nR), function(i) {
    sum(a$peakHeight[a$peakStart[i] + seq_len(a$nPeak[i])])
  }, numeric(1))
  tot <- tot[tot > 0]
  if (length(tot)) stats::median(tot) / 2 else 1000
}

random_start <- function(model) {
  hyp <- model$hypothesis
  w <- stats::rgamma(hyp$contributors, 1)
  list(mixture = w / sum(w), mean = start_mean(model) * stats::runif(1, 0.7, 1.3),
       cv = stats::runif(1, 0.15, 0.5),
       slope = if (hyp$model_degradation) stats::runif(1, 0.995, 1) else 1,
       stutter = if (hyp$model_stutter) stats::runif(1, 0.02, 0.1) else 0)
}

#' Fit a hypothesis by maximum likelihood
#'
#' Maximises the likelihood of a case under a hypothesis over the mixture
#' proportions, the peak-height mean and coefficient of variation, and the
#' degradation slope and stutter proportion when the hypothesis models them.
#' The search runs on the unconstrained scale (stick-breaking logits for the
#' proportions, logs of mean, CV and slope, logit of the stutter proportion)
#' with quasi-Newton steps from several seeded starts; the best end point is
#' the estimate. Standard errors come from the Hessian of the log-likelihood
#' at the estimate (mapped to the natural scale by the delta method) and are
#' `NA` where the Hessian is not negative definite.
#'
#' The fit works with R's model functions: [logLik()][logLik.pg_fit] (hence
#' [AIC()] and [BIC()]), [coef()][coef.pg_fit], [vcov()][vcov.pg_fit],
#' [nobs()][nobs.pg_fit], [summary()][summary.pg_fit] and
#' [plot()][plot.pg_fit].
#'
#' @param x A case from [read_case()] or a model from [build_model()].
#' @param hyp The [hypothesis()], when `x` is a case.
#' @param starts Number of starting points.
#' @param seed Seed of the random starting points; the global random number
#'   state is left as it was.
#' @param start Optional first starting point: a list with `mixture`,
#'   `mean`, `cv`, `slope`, `stutter` on the natural scale.
#' @param hessian Whether to compute standard errors.
#' @param maxit Most quasi-Newton iterations per start.
#' @param progress Whether to report progress (messages): after each start once
#'   the fit has run for more than two seconds, and every ten seconds within a
#'   long start.
#' @inheritParams loglik
#' @return An object of class `pg_fit`: `estimate` (a list of `mixture`,
#'   `mean`, `cv`, `slope`, `stutter`), `se` (the same, standard errors;
#'   `NULL` without `hessian`), `loglik`, `convergence` (optimiser code and
#'   message of the best start), `starts` (a table of every start's result),
#'   `free` (the estimate on the unconstrained scale), `hessian` (of the
#'   negative log-likelihood there), `cov` (the covariance of the natural-scale
#'   parameters, `NULL` when not available; see [vcov.pg_fit()]), `seconds`,
#'   `model`.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")), starts = 1)
#' fit
#' @export
fit_hypothesis <- function(x, hyp = NULL, starts = 3, seed = 1, start = NULL,
                           hessian = TRUE, maxit = 200, progress = TRUE,
                           engine = "auto", threads = NULL) {
  model <- as_model(x, hyp)
  hyp <- model$hypothesis
  if (!is.numeric(starts) || length(starts) != 1 || starts < 1) {
    stop("starts must be a positive number", call. = FALSE)
  }
  check_fit_feasible(model, engine)
  # One plain evaluation first, so that a bad engine or thread setting stops
  # here instead of being taken for an impossible point by the objective.
  profile_loglik(model$args, engine = engine, threads = threads, checked = TRUE)
  t0 <- proc.time()[["elapsed"]]
  elapsed <- function() proc.time()[["elapsed"]] - t0
  name <- if (is.null(hyp$name)) "hypothesis" else hyp$name
  layout <- free_layout(hyp)
  box <- free_box(layout)
  # Points far outside any plausible range, and points where the special
  # functions give up, count as impossible so that the line search backs off.
  state <- new.env()
  state$evaluations <- 0
  state$best <- -Inf
  state$reported <- 0
  state$label <- ""
  objective <- function(free) {
    if (any(free < box$lower | free > box$upper)) return(1e300)
    point <- free_to_point(free, hyp, model$contributors)
    ll <- tryCatch(profile_loglik(point_args(model, point), engine = engine,
                                  threads = threads, checked = TRUE),
                   error = function(e) -Inf)
    state$evaluations <- state$evaluations + 1
    if (is.finite(ll) && ll > state$best) state$best <- ll
    if (progress && elapsed() - state$reported > 10) {
      state$reported <- elapsed()
      message(sprintf("  %s: %s, %d evaluations, best log-likelihood %.3f (%.0f s)",
                      name, state$label, state$evaluations, state$best, elapsed()))
    }
    if (is.finite(ll)) -ll else 1e300
  }
  parscale <- ifelse(layout == "log_slope", 0.01, 1)

  starting <- with_seed(seed, lapply(seq_len(starts), function(i) random_start(model)))
  if (!is.null(start)) {
    start <- utils::modifyList(list(slope = 1, stutter = 0.05), start)
    if (!hyp$model_stutter) start$stutter <- 0
    if (!hyp$model_degradation) start$slope <- 1
    starting[[1]] <- start
  }
  results <- vector("list", starts)
  for (i in seq_len(starts)) {
    s <- starting[[i]]
    s$mixture <- as.numeric(s$mixture) / sum(s$mixture)
    par <- point_to_free(s, hyp)
    state$label <- sprintf("start %d of %d", i, starts)
    state$best <- -Inf
    res <- stats::optim(par, objective, method = "BFGS",
                        control = list(maxit = maxit, reltol = 1e-9, parscale = parscale))
    results[[i]] <- res
    if (progress && elapsed() > 2) {
      message(sprintf("  %s: start %d of %d, log-likelihood %.3f (%.0f s)", name, i,
                      starts, -res$value, elapsed()))
    }
  }
  # An end point of no finite log-likelihood is reported as -Inf, never as the
  # objective's stand-in value.
  values <- vapply(results, function(r) if (r$value < 1e300) -r$value else -Inf, numeric(1))
  if (!any(is.finite(values))) {
    stop(sprintf(paste0("%s: no start reached a point of positive likelihood (every ",
                        "evaluation gave -Inf or failed); the data may be impossible ",
                        "under this hypothesis"), name), call. = FALSE)
  }
  best <- results[[which.max(values)]]
  estimate <- free_to_point(best$par, hyp, model$contributors)
  se <- NULL
  hess <- NULL
  cov <- NULL
  if (hessian) {
    state$label <- "standard errors"
    hess <- stats::optimHess(best$par, objective, control = list(parscale = parscale))
    cov <- natural_cov(best$par, hess, hyp, model$contributors)
    se <- natural_se(cov, hyp, model$contributors)
    if (progress && elapsed() > 2) {
      message(sprintf("  %s: standard errors done (%.0f s)", name, elapsed()))
    }
  }
  table <- data.frame(
    start = seq_len(starts), loglik = values,
    convergence = vapply(results, `[[`, integer(1), "convergence"),
    evaluations = vapply(results, function(r) r$counts[["function"]], integer(1)))
  structure(list(estimate = estimate, se = se, loglik = max(values),
                 convergence = list(code = best$convergence,
                                    message = if (is.null(best$message)) "" else best$message,
                                    evaluations = best$counts[["function"]]),
                 starts = table, free = stats::setNames(best$par, layout), hessian = hess,
                 cov = cov, seconds = elapsed(), model = model, engine = engine, threads = threads),
            class = "pg_fit")
}

# The parameters of a point on the natural scale as one named vector:
# mixture.<contributor>, mean, cv, slope, stutter.
flat_point <- function(point) {
  c(stats::setNames(point$mixture, paste0("mixture.", names(point$mixture))),
    mean = point$mean, cv = point$cv, slope = point$slope, stutter = point$stutter)
}

# Covariance of the natural-scale parameters (see flat_point()) from the
# Hessian of the negative log-likelihood on the free scale, by the delta
# method. NULL where the Hessian is not positive definite (the log-likelihood
# not concave there): no covariance is made up.
natural_cov <- function(free, hess, hyp, names) {
  flat <- function(f) flat_point(free_to_point(f, hyp, names))
  ev <- tryCatch(eigen(hess, symmetric = TRUE, only.values = TRUE)$values,
                 error = function(e) NA)
  if (!(all(is.finite(ev)) && all(ev > 0))) return(NULL)
  base <- flat(free)
  cov <- solve(hess)
  h <- 1e-6
  jac <- vapply(seq_along(free), function(j) {
    up <- free
    dn <- free
    up[j] <- up[j] + h
    dn[j] <- dn[j] - h
    (flat(up) - flat(dn)) / (2 * h)
  }, numeric(length(base)))
  jac <- matrix(jac, nrow = length(base))
  out <- jac %*% cov %*% t(jac)
  dimnames(out) <- list(names(base), names(base))
  out
}

# Standard errors on the natural scale from that covariance: NA where it is
# missing and for the parameters the hypothesis does not model.
natural_se <- function(cov, hyp, names) {
  n_c <- hyp$contributors
  se <- if (is.null(cov)) rep(NA_real_, n_c + 4) else sqrt(pmax(diag(cov), 0))
  fixed <- c(rep(FALSE, n_c), FALSE, FALSE, !hyp$model_degradation, !hyp$model_stutter)
  se[fixed] <- NA_real_
  list(mixture = stats::setNames(se[seq_len(n_c)], names), mean = se[n_c + 1],
       cv = se[n_c + 2], slope = se[n_c + 3], stutter = se[n_c + 4])
}

#' @export
print.pg_fit <- function(x, ...) {
  hyp <- x$model$hypothesis
  cat(sprintf("peakgamma fit%s: log-likelihood %.4f (%d start%s, %.1f s, optimiser code %d)\n",
              if (is.null(hyp$name)) "" else paste0(" of ", hyp$name), x$loglik,
              nrow(x$starts), if (nrow(x$starts) == 1) "" else "s", x$seconds,
              x$convergence$code))
  tab <- parameter_table(x)
  tab$estimate <- formatC(tab$estimate, digits = 4, format = "fg", flag = "#")
  tab$se <- ifelse(is.na(tab$se), "", formatC(tab$se, digits = 2, format = "fg", flag = "#"))
  print(tab, row.names = FALSE, right = TRUE)
  invisible(x)
}

#' Fitted parameters as a table
#'
#' @param fit A fit from [fit_hypothesis()].
#' @return A data frame with columns `parameter`, `estimate` and `se`.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = "TH01")
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")),
#'                       starts = 1, hessian = FALSE)
#' parameter_table(fit)
#' @export
parameter_table <- function(fit) {
  e <- fit$estimate
  s <- if (is.null(fit$se)) lapply(e, function(v) v * NA) else fit$se
  data.frame(parameter = c(paste0("mixture: ", names(e$mixture)), "mean", "cv", "slope",
                           "stutter"),
             estimate = c(unname(e$mixture), e$mean, e$cv, e$slope, e$stutter),
             se = c(unname(s$mixture), s$mean, s$cv, s$slope, s$stutter))
}


# Names of the parameters a fit estimates, on the natural scale: every
# contributor's proportion, mean, cv, and slope and stutter where modelled.
fitted_names <- function(fit) {
  hyp <- fit$model$hypothesis
  c(paste0("mixture.", fit$model$contributors), "mean", "cv",
    if (hyp$model_degradation) "slope", if (hyp$model_stutter) "stutter")
}

#' Log-likelihood, parameters and covariance of a fit
#'
#' R's model functions applied to a fit from [fit_hypothesis()].
#'
#' `logLik()` gives the maximised log-likelihood with attributes `df`, the
#' number of free parameters the fit estimated (nC - 1 mixture proportions,
#' since they sum to 1; mean; cv; slope and stutter when the hypothesis
#' models them), and `nobs`, the number of observed peaks at or above the
#' detection threshold over all markers and replicates. `nobs` depends only
#' on the case and the threshold, so [AIC()] and [BIC()] compare hypotheses
#' with different numbers of contributors on the same case.
#'
#' `coef()` gives the estimate on the natural scale as a named vector:
#' `mixture.<contributor>` for every contributor (conditioned references by
#' name, unknowns `U1`, `U2`, ...; all of them, the last being 1 minus the
#' others), then `mean`, `cv`, and `slope` and `stutter` when the hypothesis
#' models them (otherwise they are fixed at 1 and 0 and not estimated).
#'
#' `vcov()` gives the covariance matrix of these entries, from the Hessian of
#' the log-likelihood at the estimate by the delta method (singular: the
#' proportions sum to 1). When the fit was made with `hessian = FALSE`, or
#' the Hessian is not negative definite at the estimate, there is no
#' covariance to report: the matrix is all `NA`, with a warning that says
#' why.
#'
#' @param object A fit from [fit_hypothesis()].
#' @param ... Not used.
#' @return `logLik()`: an object of class `"logLik"`. `coef()`: a named
#'   numeric vector. `vcov()`: a square matrix named as `coef()`. `nobs()`:
#'   the number of peaks.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' hd1 <- fit_hypothesis(case, hypothesis(2, "victim"), starts = 1, progress = FALSE)
#' hd2 <- fit_hypothesis(case, hypothesis(3, "victim"), starts = 1, progress = FALSE)
#' logLik(hd1)
#' coef(hd1)
#' sqrt(diag(vcov(hd1)))
#' AIC(hd1, hd2)
#' @name pg_fit_methods
NULL

#' @rdname pg_fit_methods
#' @exportS3Method stats::logLik pg_fit
logLik.pg_fit <- function(object, ...) {
  structure(object$loglik, df = length(free_layout(object$model$hypothesis)),
            nobs = nobs.pg_fit(object), class = "logLik")
}

#' @rdname pg_fit_methods
#' @exportS3Method stats::nobs pg_fit
nobs.pg_fit <- function(object, ...) {
  sum(object$model$args$nPeak)
}

#' @rdname pg_fit_methods
#' @exportS3Method stats::coef pg_fit
coef.pg_fit <- function(object, ...) {
  flat_point(object$estimate)[fitted_names(object)]
}

#' @rdname pg_fit_methods
#' @exportS3Method stats::vcov pg_fit
vcov.pg_fit <- function(object, ...) {
  keep <- fitted_names(object)
  if (!is.null(object$cov)) return(object$cov[keep, keep, drop = FALSE])
  warning(if (is.null(object$hessian)) {
    "no covariance: the fit was made with hessian = FALSE"
  } else {
    "no covariance: the Hessian of the log-likelihood is not negative definite at the estimate"
  }, call. = FALSE)
  matrix(NA_real_, length(keep), length(keep), dimnames = list(keep, keep))
}

#' Summary of a fit
#'
#' @param object A fit from [fit_hypothesis()].
#' @param x A summary from `summary()` of a fit.
#' @param ... Not used.
#' @return `summary()`: an object of class `summary.pg_fit`, a list of
#'   `hypothesis` (the name, or `NULL`), `contributors`, `loglik`, `df`,
#'   `nobs`, `AIC`, `BIC`, `convergence` (as in the fit), `starts` (how many),
#'   `coefficients` (a data frame of `parameter`, `estimate`, `se` for the
#'   entries of [coef()][coef.pg_fit]; `se` is `NA` without a covariance) and
#'   `fixed` (the parameters the hypothesis does not model, with their
#'   values). Its print method shows them.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")), starts = 1,
#'                       progress = FALSE)
#' summary(fit)
#' @export
summary.pg_fit <- function(object, ...) {
  ll <- stats::logLik(object)
  df <- attr(ll, "df")
  n <- attr(ll, "nobs")
  est <- stats::coef(object)
  se <- if (is.null(object$cov)) rep(NA_real_, length(est)) else {
    sqrt(pmax(diag(object$cov)[names(est)], 0))
  }
  all <- flat_point(object$estimate)
  fixed <- all[c("slope", "stutter")[!c("slope", "stutter") %in% names(est)]]
  structure(list(hypothesis = object$model$hypothesis$name,
                 contributors = object$model$contributors,
                 loglik = object$loglik, df = df, nobs = n,
                 AIC = -2 * object$loglik + 2 * df, BIC = -2 * object$loglik + log(n) * df,
                 convergence = object$convergence, starts = nrow(object$starts),
                 coefficients = data.frame(parameter = names(est), estimate = unname(est),
                                           se = unname(se), stringsAsFactors = FALSE),
                 fixed = fixed),
            class = "summary.pg_fit")
}

#' @rdname summary.pg_fit
#' @export
print.summary.pg_fit <- function(x, ...) {
  cat(sprintf("peakgamma fit%s: %d contributor%s (%s), %d peaks\n",
              if (is.null(x$hypothesis)) "" else paste0(" of ", x$hypothesis),
              length(x$contributors), if (length(x$contributors) == 1) "" else "s",
              paste(x$contributors, collapse = ", "), x$nobs))
  cat(sprintf("log-likelihood %.4f (df %d), AIC %.2f, BIC %.2f\n", x$loglik, x$df,
              x$AIC, x$BIC))
  code <- x$convergence$code
  cat(sprintf("optimiser: %s (code %d, %d evaluations; best of %d start%s)\n",
              if (code == 0) "converged" else if (code == 1) "iteration limit reached"
              else if (nzchar(x$convergence$message)) x$convergence$message else "did not converge",
              code, x$convergence$evaluations, x$starts, if (x$starts == 1) "" else "s"))
  tab <- x$coefficients
  tab$estimate <- formatC(tab$estimate, digits = 4, format = "fg", flag = "#")
  tab$se <- ifelse(is.na(tab$se), "NA", formatC(tab$se, digits = 2, format = "fg", flag = "#"))
  print(tab, row.names = FALSE, right = TRUE)
  if (length(x$fixed)) {
    cat(sprintf("not modelled: %s\n", paste(sprintf("%s = %g", names(x$fixed), x$fixed),
                                            collapse = ", ")))
  }
  invisible(x)
}

#' Plot a fit
#'
#' The profile plot of [plot_profile()]: observed peak heights against the
#' heights the fit expects under the most probable genotype combination.
#'
#' @param x A fit from [fit_hypothesis()].
#' @param ... Passed to [plot_profile()] (`deconvolution`, `file`, `width`,
#'   `height`).
#' @return Invisibly, the table of [plot_profile()].
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")), starts = 1,
#'                       hessian = FALSE, progress = FALSE)
#' plot(fit)
#' @export
plot.pg_fit <- function(x, ...) {
  plot_profile(x, ...)
}
