# What R's model functions, print, summary and plot give for a fit.

#' @export
print.pg_fit <- function(x, ...) {
  hyp <- x$model$hypothesis
  code <- x$convergence$code
  cat(sprintf("peakgamma fit%s: log-likelihood %.4f (%d start%s, %.1f s, %s)\n",
              if (is.null(hyp$name)) "" else paste0(" of ", hyp$name), x$loglik,
              nrow(x$starts), if (nrow(x$starts) == 1) "" else "s", x$seconds,
              if (is.na(code)) "no estimate" else if (isTRUE(x$converged)) "converged"
              else sprintf("not converged, optimiser code %d", code)))
  if (!is.null(hyp$relative)) cat(sprintf("contributors: %s\n", contributor_text(hyp)))
  # Back stutter alone is the default; anything else is named.
  if (!identical(hypothesis_stutter(hyp), "back") || !is.null(hyp$stutter_calibration)) {
    cat(sprintf("stutter: %s\n", stutter_text(hyp)))
    factors <- calibration_factors(x)
    if (length(factors)) {
      cat(sprintf("calibration scaled by the fit: %s (1 = the calibration itself)\n",
                  paste(sprintf("%s %.3g", names(factors), factors), collapse = ", ")))
    }
  }
  if (length(hyp$replicate_parameters)) {
    cat(sprintf("each replicate its own: %s\n", paste(hyp$replicate_parameters, collapse = ", ")))
  }
  if (!is.null(x$impossible)) {
    cat(fit_lines(x$warnings, "warning"), sep = "")
    return(invisible(x))
  }
  tab <- parameter_table(x)
  tab$estimate <- formatC(tab$estimate, digits = 4, format = "fg", flag = "#")
  tab$se <- ifelse(tab$fixed, "fixed", ifelse(is.na(tab$se), "",
                                                formatC(tab$se, digits = 2, format = "fg", flag = "#")))
  tab$fixed <- NULL
  tab$meaning <- NULL
  print(tab, row.names = FALSE, right = TRUE)
  cat(fit_lines(x$warnings, "warning"), fit_lines(c(x$notes, x$se_note)), sep = "")
  invisible(x)
}

# The warnings and notes of a fit, one per line.
fit_lines <- function(lines, kind = "note") {
  if (length(lines)) paste0(kind, ": ", lines, "\n") else character()
}

#' Fitted parameters as a table
#'
#' @param fit A fit from [fit_hypothesis()].
#' @return A data frame with columns `parameter`, `estimate`, `se`,
#'   `fixed` (whether the fit held the parameter at a given value, see
#'   `fixed` of [fit_hypothesis()]; such a parameter has no standard error),
#'   `unit` and `meaning` (what the parameter is, in one line).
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
  len <- lengths(e[all_scalar_parameters])
  row <- rep(all_parameter_names, c(length(e$mixture), len))
  # A parameter of every replicate's own: "..., replicate 2 (its label)".
  r <- c(rep(1L, length(e$mixture)), unlist(lapply(len, seq_len)))
  labels <- fit$model$case$replicates
  meaning <- model_parameters[row, "meaning"]
  meaning <- ifelse(rep(c(1L, len), c(length(e$mixture), len)) > 1,
                    sprintf("%s, replicate %d (%s)", meaning, r, labels[r]), meaning)
  tab <- data.frame(parameter = c(paste0("mixture: ", names(e$mixture)),
                                  names(flat_point(e))[-seq_along(e$mixture)]),
                    estimate = unname(flat_point(e)), se = unname(flat_point(s)),
                    fixed = names(flat_point(e)) %in% held_names(fit),
                    unit = model_parameters[row, "unit"], meaning = meaning,
                    stringsAsFactors = FALSE)
  # The stutter types beyond back stutter only where the hypothesis models them.
  type <- model_parameters[row, "stutter_type"]
  shown <- is.na(type) | type == "back" |
    vapply(row, is_modelled, logical(1), hyp = fit$model$hypothesis)
  tab <- tab[shown, , drop = FALSE]
  rownames(tab) <- NULL
  tab
}

# Names of the parameters a fit estimates, on the natural scale: every
# contributor's proportion and the other parameters the hypothesis models;
# not those the fit held fixed.
fitted_names <- function(fit) {
  hyp <- fit$model$hypothesis
  estimated <- setdiff(modelled_parameters(hyp), names(hyp$fixed))
  unlist(lapply(estimated, function(p) {
    if (p == "mixture") paste0("mixture.", fit$model$contributors)
    else replicate_names(p, parameter_length(hyp, p))
  }))
}

# The entries of flat_point() that the fit held fixed at the user's values.
held_names <- function(fit) {
  held <- names(fit$model$hypothesis$fixed)
  all <- names(flat_point(fit$estimate))
  all[sub("_[0-9]+$", "", sub("\\..*$", "", all)) %in% held]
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
#' models them (otherwise they are fixed at 1 and 0 and not estimated);
#' parameters held by `fixed` of [fit_hypothesis()] are left out.
#'
#' `vcov()` gives the covariance matrix of these entries, from the Hessian of
#' the log-likelihood at the estimate by the delta method (singular: the
#' proportions sum to 1). When the fit was made with `hessian = FALSE`, or
#' there are no standard errors (see `se_note` of [fit_hypothesis()]: an
#' estimate at a bound, a Hessian that is not negative definite, an
#' impossible hypothesis), there is no covariance to report: the matrix is
#' all `NA`, with a warning that says why.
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
  warning(if (!is.null(object$impossible)) {
    "no covariance: the hypothesis is impossible, there is no estimate"
  } else if (is.null(object$se)) {
    "no covariance: the fit was made with hessian = FALSE"
  } else {
    sub("^no standard errors", "no covariance", object$se_note)
  }, call. = FALSE)
  matrix(NA_real_, length(keep), length(keep), dimnames = list(keep, keep))
}

#' Summary of a fit
#'
#' @param object A fit from [fit_hypothesis()].
#' @param check Whether to check the fit against its peaks ([model_check()]),
#'   or a result of `model_check()` for this fit; the summary then says
#'   whether the check rejects the fitted model.
#' @param x A summary from `summary()` of a fit.
#' @param ... Not used.
#' @return `summary()`: an object of class `summary.pg_fit`, a list of
#'   `hypothesis` (the name, or `NULL`), `contributors`, `loglik`, `df`,
#'   `nobs`, `AIC`, `BIC`, `convergence` and `converged` (as in the fit),
#'   `starts` (how many), `coefficients` (a data frame of `parameter`,
#'   `estimate`, `se` for the entries of [coef()][coef.pg_fit]; `se` is `NA`
#'   where the fit has no standard error), `fixed` (the parameters the
#'   hypothesis does not model, with their values; the stutter types it does
#'   not model are left to `stutter`), `stutter` (the stutter types modelled
#'   and the calibration's source, as [hypothesis()] prints them),
#'   `replicate_parameters` (those each replicate has its own value of, see
#'   [hypothesis()]; empty when the replicates share them),
#'   `held_fixed` (those the
#'   fit held at given values, see `fixed` of [fit_hypothesis()]), `warnings` and `notes`
#'   (as in the fit, the notes with why standard errors are missing) and
#'   `check` (the line of [model_check()], or `NULL` without a check). Its
#'   print method shows them.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")), starts = 1,
#'                       progress = FALSE)
#' summary(fit)
#' @export
summary.pg_fit <- function(object, check = FALSE, ...) {
  if (!isTRUE(check) && !identical(check, FALSE) && !inherits(check, "pg_model_check")) {
    stop_argument("check", "TRUE, FALSE or a result of model_check()", check)
  }
  checked <- if (!is.null(object$impossible) || identical(check, FALSE)) NULL
             else if (isTRUE(check)) model_check(object, progress = interactive()) else check
  ll <- stats::logLik(object)
  df <- attr(ll, "df")
  n <- attr(ll, "nobs")
  est <- stats::coef(object)
  se <- if (is.null(object$se)) rep(NA_real_, length(est)) else {
    flat_point(object$se)[names(est)]
  }
  all <- flat_point(object$estimate)
  # The stutter types not modelled are named by the stutter line instead.
  fixed <- all[setdiff(unmodelled_parameters(object$model$hypothesis), other_stutter_parameters)]
  structure(list(hypothesis = object$model$hypothesis$name,
                 contributors = object$model$contributors,
                 loglik = object$loglik, df = df, nobs = n,
                 AIC = -2 * object$loglik + 2 * df, BIC = -2 * object$loglik + log(n) * df,
                 convergence = object$convergence, converged = object$converged,
                 starts = nrow(object$starts),
                 coefficients = data.frame(parameter = names(est), estimate = unname(est),
                                           se = unname(se), stringsAsFactors = FALSE),
                 fixed = fixed, held_fixed = all[held_names(object)],
                 stutter = stutter_text(object$model$hypothesis),
                 replicate_parameters = object$model$hypothesis$replicate_parameters,
                 warnings = object$warnings,
                 notes = c(object$notes, object$se_note),
                 check = if (!is.null(checked)) checked$summary),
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
  if (is.na(code)) {
    cat(sprintf("no estimate: the likelihood is 0 at every one of %d start%s\n", x$starts,
                if (x$starts == 1) "" else "s"))
    cat(fit_lines(x$warnings, "warning"), sep = "")
    return(invisible(x))
  }
  cat(sprintf("optimiser: %s (code %d, %d evaluations; best of %d start%s)\n",
              if (isTRUE(x$converged)) "converged" else if (code == 1) "iteration limit reached"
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
  if (!is.null(x$stutter)) cat(sprintf("stutter: %s\n", x$stutter))
  if (length(x$replicate_parameters)) {
    cat(sprintf("each replicate its own: %s\n", paste(x$replicate_parameters, collapse = ", ")))
  }
  if (length(x$held_fixed)) {
    cat(sprintf("fixed (not estimated, not in df): %s\n",
                paste(sprintf("%s = %g", names(x$held_fixed), x$held_fixed), collapse = ", ")))
  }
  cat(fit_lines(x$warnings, "warning"), fit_lines(x$notes), sep = "")
  if (!is.null(x$check)) cat(x$check, "\n", sep = "")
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

# The factor by which a fit scales a stutter calibration, per modelled type:
# the estimated proportion over the model's stutter_scale (see
# scale_stutter_expectations()); empty without a calibration or estimate.
calibration_factors <- function(fit) {
  scale <- fit$model$stutter_scale
  if (is.null(scale) || is.null(fit$estimate)) return(numeric())
  types <- hypothesis_stutter(fit$model$hypothesis)
  est <- vapply(types, function(t) {
    v <- fit$estimate[[stutter_type_parameter[[t]]]]
    # One value per replicate has no single factor.
    if (length(v) != 1) NA_real_ else v
  }, numeric(1))
  out <- stats::setNames(est / scale[types], types)
  out[!is.na(out)]
}
