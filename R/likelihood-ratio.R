# The likelihood ratio of two fitted hypotheses.

#' Likelihood ratio of two hypotheses
#'
#' Fits the prosecution hypothesis `hp` and the defence hypothesis `hd` by
#' maximum likelihood and reports the log10 likelihood ratio of the fitted
#' models, with each marker's contribution at the fitted values. When both
#' hypotheses have the same number of contributors, the first start of the
#' `hd` fit is the `hp` estimate (proportions of persons that `hd` does not
#' condition on passed to its unknowns).
#'
#' When one hypothesis is impossible (no genotype combination explains some
#' marker, see [fit_hypothesis()]), the LR is `Inf` or `-Inf`, with a
#' warning and `reason` naming those markers; when both are, it is undefined
#' and an error says why.
#'
#' @param case A case from [read_case()].
#' @param hp,hd The two [hypothesis()] objects.
#' @param starts Number of starting points per fit.
#' @param seed Seed of the starting points.
#' @param fixed Parameters held at given values in both fits (tied across the
#'   hypotheses), as `fixed` of [fit_hypothesis()]; `mixture` cannot be
#'   among them when the hypotheses differ in their contributors.
#' @inheritParams fit_hypothesis
#' @return An object of class `pg_lr`: `log10_lr`, `per_marker` (a data
#'   frame of `marker`, `log10_lr`, `loglik_hp`, `loglik_hd`; for an impossible
#'   hypothesis its log-likelihood is `-Inf` at the markers no combination
#'   explains and `NA` at the others), `reason` (why the LR is infinite, or
#'   `NULL`), and the fits `hp` and `hd`.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
#'                        hypothesis(2, model_stutter = FALSE), starts = 1, hessian = FALSE)
#' lr$log10_lr
#' @export
likelihood_ratio <- function(case, hp, hd, starts = 3, seed = 1, hessian = TRUE,
                             progress = TRUE, engine = "auto", threads = NULL, fixed = NULL) {
  check_fit_controls(starts, seed, hessian, 0, progress)
  if (is.null(hp$name)) hp$name <- "Hp"
  if (is.null(hd$name)) hd$name <- "Hd"
  # Both hypotheses are checked for feasible markers before either is fitted.
  model_hp <- as_model(case, hp)
  model_hd <- as_model(case, hd)
  check_fit_feasible(model_hp, engine)
  check_fit_feasible(model_hd, engine)
  # An impossible hypothesis is reported once, as the LR's reason.
  fit <- function(model, start) {
    withCallingHandlers(
      fit_hypothesis(model, starts = starts, seed = seed, start = start,
                     hessian = hessian, progress = progress, engine = engine,
                     threads = threads, fixed = fixed),
      peakgamma_impossible = function(w) invokeRestart("muffleWarning"))
  }
  fit_hp <- fit(model_hp, NULL)
  fit_hd <- fit(model_hd, hd_start(fit_hp, hd))
  reason <- lr_reason(fit_hp, fit_hd)
  per_hp <- fitted_per_marker(fit_hp)
  per_hd <- fitted_per_marker(fit_hd)
  out <- structure(list(log10_lr = (fit_hp$loglik - fit_hd$loglik) / log(10),
                        per_marker = data.frame(marker = names(per_hp),
                                                log10_lr = unname(per_hp - per_hd) / log(10),
                                                loglik_hp = unname(per_hp),
                                                loglik_hd = unname(per_hd)),
                        reason = reason, hp = fit_hp, hd = fit_hd),
                   class = "pg_lr")
  if (!is.null(reason)) warning(sprintf("log10 LR = %s: %s", format(out$log10_lr), reason),
                                call. = FALSE)
  out
}

# The first start of the Hd fit, when both hypotheses have the same number of
# contributors: the Hp estimate, with the proportions of persons that Hd does
# not condition on passed to its unknowns, and the parameters both model.
hd_start <- function(fit_hp, hd) {
  w <- fit_hp$estimate$mixture
  if (!is.null(fit_hp$impossible) || hd$contributors != length(w) ||
      !all(hd$conditioned %in% names(w))) {
    return(NULL)
  }
  start <- modelled_part(fit_hp$estimate, fit_hp$model$hypothesis, hd)
  others <- sort(w[setdiff(names(w), hd$conditioned)], decreasing = TRUE)
  start$mixture <- unname(c(w[hd$conditioned], others))
  start
}

# Why the LR is infinite, or an error when it is undefined.
lr_reason <- function(fit_hp, fit_hd) {
  hp_out <- !is.null(fit_hp$impossible)
  hd_out <- !is.null(fit_hd$impossible)
  if (hp_out && hd_out) {
    stop(errorCondition(
      sprintf("the likelihood ratio is undefined: both hypotheses are impossible. %s. %s",
              fit_hp$warnings, fit_hd$warnings), class = "peakgamma_undefined_lr"))
  }
  if (hp_out) return(fit_hp$warnings)
  if (hd_out) return(fit_hd$warnings)
  NULL
}

# Each marker's log-likelihood at the fitted values; for a fit without an
# estimate, -Inf at the markers no genotype combination explains and NA at
# the others.
fitted_per_marker <- function(fit) {
  markers <- names(fit$model$markers)
  if (!is.null(fit$impossible)) {
    return(stats::setNames(ifelse(markers %in% fit$impossible, -Inf, NA_real_), markers))
  }
  point_loglik(fit$model, natural_point(fit$model, fit$estimate), per_marker = TRUE,
               engine = fit$engine, threads = fit$threads)
}

#' @export
print.pg_lr <- function(x, ...) {
  cat(sprintf("log10 LR = %.3f  (log-likelihood Hp %.3f, Hd %.3f)\n", x$log10_lr,
              x$hp$loglik, x$hd$loglik))
  for (fit in list(x$hp, x$hd)) {
    h <- fit$model$hypothesis
    if (!is.null(h$relative)) {
      cat(sprintf("%s: %s\n", if (is.null(h$name)) "hypothesis" else h$name, contributor_text(h)))
    }
  }
  if (!is.null(x$reason)) cat(sprintf("note: %s\n", x$reason))
  pm <- x$per_marker
  pm$log10_lr <- round(pm$log10_lr, 3)
  print(pm[, c("marker", "log10_lr")], row.names = FALSE)
  invisible(x)
}
