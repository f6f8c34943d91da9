# How much the likelihood ratio owes to the estimation of the parameters.

#' A lower bound for the likelihood ratio from parameter uncertainty
#'
#' Draws the parameters of each fit of `lr` from the normal approximation of
#' its estimate (on the unconstrained scale of the fit, with the inverse of
#' the Hessian of the negative log-likelihood as covariance; the two
#' hypotheses independently), evaluates the log10 likelihood ratio at every
#' pair of draws and reports its `probability` quantile (by default the 5 %
#' quantile) as the lower bound.
#'
#' This bound is a summary of the spread of the LR over plausible parameter
#' values, not a confidence bound with a guaranteed coverage: it relies on
#' the normal approximation of each fit being adequate, it does not account
#' for the choice of the model (number of contributors, coancestry,
#' drop-in; see [sensitivity()]), and the genotype combinations are summed
#' over at every draw as in the fit. Parameters held `fixed` are not drawn.
#'
#' Where a fit has no standard errors (fitted with `hessian = FALSE`, an
#' estimate at a bound, a Hessian that is not negative definite, an
#' impossible hypothesis) there is no bound: `log10_lower` is `NA` and
#' `reason` says why.
#'
#' @param lr A result of [likelihood_ratio()], fitted with `hessian = TRUE`.
#' @param draws Number of parameter draws per hypothesis.
#' @param probability The quantile reported, in (0, 0.5].
#' @param seed Seed of the draws; the global random number state is left as
#'   it was.
#' @return An object of class `pg_lr_bound`: `log10_lower` (the quantile, or
#'   `NA`), `log10_lr` (the LR at the estimates), `probability`, `draws` (the
#'   log10 LR at each pair of draws; `-Inf` or `Inf` where a drawn point is
#'   impossible under one hypothesis) and `reason` (why there is no bound, or
#'   `NULL`).
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
#'                        hypothesis(2, model_stutter = FALSE), starts = 1,
#'                        progress = FALSE)
#' lr_lower_bound(lr, draws = 100)
#' @export
lr_lower_bound <- function(lr, draws = 500, probability = 0.05, seed = 1) {
  if (!inherits(lr, "pg_lr")) stop("lr must come from likelihood_ratio()", call. = FALSE)
  check_count(draws, "draws", 10, 1e6)
  check_number(probability, "probability", "a number in (0, 0.5]", function(v) v > 0 && v <= 0.5)
  check_number(seed, "seed", "a whole number", function(v) v == round(v))
  out <- list(log10_lower = NA_real_, log10_lr = lr$log10_lr, probability = probability,
              draws = numeric(), reason = NULL)
  reasons <- c(hp = draw_reason(lr$hp), hd = draw_reason(lr$hd))
  if (any(nzchar(reasons))) {
    out$reason <- paste0("no lower bound: ", paste(sprintf("%s has %s", c("Hp", "Hd")[nzchar(reasons)],
                                                         reasons[nzchar(reasons)]),
                                                 collapse = "; "))
    return(structure(out, class = "pg_lr_bound"))
  }
  ll <- with_seed(seed, list(hp = drawn_logliks(lr$hp, draws), hd = drawn_logliks(lr$hd, draws)))
  out$draws <- (ll$hp - ll$hd) / log(10)
  # Both impossible at a pair of draws: that pair has no LR.
  ok <- !is.nan(out$draws)
  out$log10_lower <- unname(stats::quantile(out$draws[ok], probability, type = 1))
  structure(out, class = "pg_lr_bound")
}

# Why a fit gives no draws, or "".
draw_reason <- function(fit) {
  if (!is.null(fit$impossible)) return("no estimate (the hypothesis is impossible)")
  if (is.null(fit$se)) return("no standard errors (fitted with hessian = FALSE)")
  if (is.null(fit$cov)) return(sub("^no standard errors: ", "no standard errors (", paste0(fit$se_note, ")")))
  ""
}

# The log-likelihood of a fit at `n` draws from the normal approximation of
# its estimate on the free scale.
drawn_logliks <- function(fit, n) {
  model <- fit$model
  hyp <- model$hypothesis
  free <- unname(fit$free)
  root <- chol(solve(fit$hessian))
  z <- matrix(stats::rnorm(n * length(free)), n) %*% root
  decode <- free_decoder(hyp, model$contributors)
  vapply(seq_len(n), function(i) {
    point <- decode(free + z[i, ])
    profile_loglik(point_args(model, point), engine = fit$engine, threads = fit$threads)
  }, numeric(1))
}

#' @export
print.pg_lr_bound <- function(x, ...) {
  if (is.na(x$log10_lower)) {
    cat(sprintf("log10 LR = %.3f; %s\n", x$log10_lr, x$reason))
  } else {
    cat(sprintf(paste0("log10 LR = %.3f at the estimates; %g%% quantile over %d parameter draws ",
                       "(lower bound): %.3f\n"), x$log10_lr, 100 * x$probability,
                length(x$draws), x$log10_lower))
  }
  invisible(x)
}
