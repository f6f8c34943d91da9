# How many contributors: one hypothesis fitted for a range of numbers of
# contributors, compared by AIC and BIC.

#' Number of contributors
#'
#' Fits a hypothesis for each number of contributors in `contributors`,
#' keeping its conditioned references and settings (the others are unknowns),
#' and tabulates the maximised log-likelihoods with AIC and BIC. The choice is
#' the number of smallest BIC (the penalty of BIC grows with the number of
#' peaks, so an extra contributor whose proportion goes to 0 is not chosen);
#' AIC's choice is given beside it. The likelihood ratio under the chosen
#' number and its neighbours is given by [sensitivity()] with
#' `contributors = x$neighbours`.
#'
#' The numbers are fitted in increasing order. Each number after the first
#' has one start more than `starts`: the estimate of the number before it,
#' with a proportion of 0.01 for each added unknown. The smaller model is
#' nested in the larger one (an unknown of proportion 0 adds nothing), so
#' the table's maximised log-likelihood does not fall as unknowns are added
#' (up to the optimiser's tolerance), while the `starts` data-driven starts
#' of [fit_hypothesis()] look for a maximum away from the smaller model.
#'
#' A number at which the hypothesis is impossible (no genotype combination
#' explains some marker) has log-likelihood `-Inf`, no AIC or BIC (`NA`) and
#' the reason in `remarks`; it is never chosen. When every number is
#' impossible there is no choice (`chosen` is `NA`) and `reason` says why.
#'
#' @param case A case from [read_case()].
#' @param hyp A [hypothesis()] whose conditioned references and settings are
#'   kept; its own number of contributors is not used.
#' @param contributors The numbers of contributors to fit (whole numbers, each
#'   at least the number of conditioned references).
#' @param starts,seed,fixed,engine,threads As for [fit_hypothesis()].
#' @param progress Whether to report each fit as it ends (messages).
#' @return An object of class `pg_contributors`: `table` (a data frame of
#'   `contributors`, `unknowns`, `loglik`, `df`, `AIC`, `BIC`, `proportions`
#'   (the fitted proportions, as text) and `remarks` (the fit's warnings and
#'   notes: a proportion near 0, an estimate at a bound, starts far apart)),
#'   `chosen` (by BIC), `chosen_aic`, `neighbours` (the chosen number and the
#'   fitted numbers next to it), `reason` (why there is no choice, or
#'   `NULL`) and `fits`, the fits named by their number of contributors.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' noc <- number_of_contributors(case, hypothesis(2, "victim", model_stutter = FALSE),
#'                               contributors = 1:3, starts = 1)
#' noc
#' plot(noc)
#' @export
number_of_contributors <- function(case, hyp, contributors = 1:4, starts = 2, seed = 1,
                                   fixed = NULL, progress = FALSE, engine = "auto",
                                   threads = NULL) {
  if (!inherits(hyp, "pg_hypothesis")) stop("hyp must come from hypothesis()", call. = FALSE)
  n_cond <- n_leading(hyp)
  if (!is.numeric(contributors) || !length(contributors) || anyNA(contributors) ||
      any(contributors != round(contributors)) || any(contributors < max(1, n_cond)) ||
      any(contributors > max_contributors) || anyDuplicated(contributors)) {
    stop(sprintf(paste0("contributors must be distinct whole numbers from %d (the ",
                        "conditioned references%s) to %d, got %s"), max(1, n_cond),
                 if (is.null(hyp$relative)) "" else " and the related unknown",
                 max_contributors, paste(format(contributors), collapse = ", ")),
         call. = FALSE)
  }
  check_fit_controls(starts, seed, FALSE, 0, progress)
  contributors <- sort(as.integer(contributors))
  fits <- vector("list", length(contributors))
  for (i in seq_along(contributors)) {
    n <- contributors[i]
    h <- hyp
    h$contributors <- n
    h$name <- sprintf("%d contributor%s", n, if (n == 1) "" else "s")
    # The nested start comes on top of the data-driven ones.
    start <- if (i > 1) nested_start(fits[[i - 1]], n, fixed)
    fits[[i]] <- quiet_fit(case, h, starts = starts + !is.null(start), seed = seed,
                           start = start, fixed = fixed, engine = engine, threads = threads)
    if (progress) message(sprintf("  %s: log-likelihood %.3f", h$name, fits[[i]]$loglik))
  }
  names(fits) <- contributors
  table <- do.call(rbind, lapply(fits, contributors_row))
  rownames(table) <- NULL
  ok <- is.finite(table$BIC)
  chosen <- if (any(ok)) table$contributors[ok][which.min(table$BIC[ok])] else NA_integer_
  chosen_aic <- if (any(ok)) table$contributors[ok][which.min(table$AIC[ok])] else NA_integer_
  at <- match(chosen, contributors)
  neighbours <- if (is.na(at)) integer() else contributors[intersect(at + (-1:1), which(ok))]
  reason <- if (any(ok)) NULL else {
    paste0("no number of contributors explains the data: ",
           paste(vapply(fits, function(f) f$warnings[1], ""), collapse = "; "))
  }
  structure(list(table = table, chosen = chosen, chosen_aic = chosen_aic,
                 neighbours = neighbours, reason = reason, fits = fits),
            class = "pg_contributors")
}

# Share of each added unknown in the start from the fit of fewer contributors.
nested_share <- 0.01

# The first start of the fit of n contributors: the estimate of the fit of
# fewer, with a small share for each added unknown and the mean raised to
# keep the expected heights. The smaller model is nested in the larger one
# (an unknown of proportion 0 adds nothing), so from this start the
# maximised log-likelihood falls below the smaller model's by no more than
# the small share costs. None when the smaller fit has no estimate
# or the proportions are held fixed.
nested_start <- function(fit, n, fixed) {
  if (!is.null(fit$impossible) || "mixture" %in% names(fixed)) return(NULL)
  e <- fit$estimate
  added <- n - length(e$mixture)
  keep <- 1 - added * nested_share
  start <- modelled_part(e, fit$model$hypothesis)
  start$mixture <- c(unname(e$mixture) * keep, rep(nested_share, added))
  start$mean <- e$mean / keep
  start
}

# A fit whose warnings are kept in the fit (and shown in a table) rather than
# raised one by one.
quiet_fit <- function(case, hyp, ...) {
  withCallingHandlers(
    fit_hypothesis(case, hyp, hessian = FALSE, progress = FALSE, ...),
    peakgamma_fit_warning = function(w) invokeRestart("muffleWarning"),
    peakgamma_impossible = function(w) invokeRestart("muffleWarning"))
}

# One row of the table: the information criteria of logLik(), none for an
# impossible fit.
contributors_row <- function(fit) {
  ll <- stats::logLik(fit)
  df <- attr(ll, "df")
  n <- attr(ll, "nobs")
  possible <- is.null(fit$impossible)
  w <- fit$estimate$mixture
  data.frame(contributors = length(w), unknowns = length(w) - length(fit$model$hypothesis$conditioned),
             loglik = fit$loglik, df = df,
             AIC = if (possible) -2 * fit$loglik + 2 * df else NA_real_,
             BIC = if (possible) -2 * fit$loglik + log(n) * df else NA_real_,
             proportions = if (possible) paste(sprintf("%s %.3f", names(w), w), collapse = ", ")
                           else "no estimate",
             remarks = paste(c(fit$warnings, fit$notes), collapse = "; "),
             stringsAsFactors = FALSE)
}

#' @export
print.pg_contributors <- function(x, ...) {
  tab <- x$table
  shown <- data.frame(contributors = tab$contributors, loglik = sprintf("%.3f", tab$loglik),
                      df = tab$df,
                      AIC = ifelse(is.na(tab$AIC), "none", sprintf("%.2f", tab$AIC)),
                      BIC = ifelse(is.na(tab$BIC), "none", sprintf("%.2f", tab$BIC)),
                      proportions = tab$proportions)
  cat("number of contributors:\n")
  print(shown, row.names = FALSE, right = TRUE)
  if (is.na(x$chosen)) {
    cat(sprintf("no choice: %s\n", x$reason))
  } else {
    cat(sprintf("chosen by BIC: %d contributor%s%s\n", x$chosen, if (x$chosen == 1) "" else "s",
                if (identical(x$chosen, x$chosen_aic)) " (AIC agrees)"
                else sprintf(" (AIC prefers %d)", x$chosen_aic)))
  }
  for (i in which(nzchar(tab$remarks))) {
    cat(sprintf("  %d: %s\n", tab$contributors[i], tab$remarks[i]))
  }
  invisible(x)
}

#' @describeIn number_of_contributors AIC and BIC against the number of
#'   contributors, the chosen number marked.
#' @param x A result of `number_of_contributors()`.
#' @param ... Not used.
#' @export
plot.pg_contributors <- function(x, ...) {
  tab <- x$table
  ok <- is.finite(tab$BIC)
  if (!any(ok)) stop("nothing to plot: ", x$reason, call. = FALSE)
  y <- range(c(tab$AIC[ok], tab$BIC[ok]))
  graphics::plot(tab$contributors[ok], tab$BIC[ok], type = "b", pch = 19, ylim = y,
                 xaxt = "n", xlab = "number of contributors", ylab = "information criterion",
                 main = "Number of contributors")
  graphics::axis(1, at = tab$contributors)
  graphics::lines(tab$contributors[ok], tab$AIC[ok], type = "b", pch = 1, lty = 2)
  graphics::abline(v = x$chosen, col = "red3", lty = 3)
  graphics::legend("topright", legend = c("BIC", "AIC", "chosen (BIC)"), pch = c(19, 1, NA),
                   lty = c(1, 2, 3), col = c("black", "black", "red3"), bty = "n")
  invisible(x)
}
