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
#' @param case A case from [read_case()].
#' @param hp,hd The two [hypothesis()] objects.
#' @param starts Number of starting points per fit.
#' @param seed Seed of the starting points.
#' @inheritParams fit_hypothesis
#' @return An object of class `pg_lr`: `log10_lr`, `per_marker` (a data
#'   frame of `marker`, `log10_lr`, `loglik_hp`, `loglik_hd`), and the fits
#'   `hp` and `hd`.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
#'                        hypothesis(2, model_stutter = FALSE), starts = 1, hessian = FALSE)
#' lr$log10_lr
#' @export
likelihood_ratio <- function(case, hp, hd, starts = 3, seed = 1, hessian = TRUE,
                             progress = TRUE, engine = "auto", threads = NULL) {
  if (is.null(hp$name)) hp$name <- "Hp"
  if (is.null(hd$name)) hd$name <- "Hd"
  # Both hypotheses are checked for feasible markers before either is fitted.
  model_hp <- as_model(case, hp)
  model_hd <- as_model(case, hd)
  check_fit_feasible(model_hp, engine)
  check_fit_feasible(model_hd, engine)
  fit_hp <- fit_hypothesis(model_hp, starts = starts, seed = seed, hessian = hessian,
                           progress = progress, engine = engine, threads = threads)
  start <- NULL
  if (hd$contributors == hp$contributors &&
      all(hd$conditioned %in% names(fit_hp$estimate$mixture))) {
    w <- fit_hp$estimate$mixture
    cond <- w[hd$conditioned]
    others <- sort(w[setdiff(names(w), hd$conditioned)], decreasing = TRUE)
    start <- fit_hp$estimate
    start$mixture <- unname(c(cond, others))
  }
  fit_hd <- fit_hypothesis(model_hd, starts = starts, seed = seed, start = start,
                           hessian = hessian, progress = progress, engine = engine,
                           threads = threads)
  per_hp <- fitted_per_marker(fit_hp)
  per_hd <- fitted_per_marker(fit_hd)
  structure(list(log10_lr = (fit_hp$loglik - fit_hd$loglik) / log(10),
                 per_marker = data.frame(marker = names(per_hp),
                                         log10_lr = unname(per_hp - per_hd) / log(10),
                                         loglik_hp = unname(per_hp),
                                         loglik_hd = unname(per_hd)),
                 hp = fit_hp, hd = fit_hd),
            class = "pg_lr")
}

fitted_per_marker <- function(fit) {
  e <- fit$estimate
  loglik(fit$model, mixture = unname(e$mixture), mean = e$mean, cv = e$cv,
         slope = e$slope, stutter = e$stutter, per_marker = TRUE,
         engine = fit$engine, threads = fit$threads)
}

#' @export
print.pg_lr <- function(x, ...) {
  cat(sprintf("log10 LR = %.3f  (log-likelihood Hp %.3f, Hd %.3f)\n", x$log10_lr,
              x$hp$loglik, x$hd$loglik))
  pm <- x$per_marker
  pm$log10_lr <- round(pm$log10_lr, 3)
  print(pm[, c("marker", "log10_lr")], row.names = FALSE)
  invisible(x)
}
