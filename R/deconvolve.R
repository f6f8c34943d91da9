# Posterior genotypes of the unknown contributors at fitted values.

#' Deconvolve a fitted profile
#'
#' At the fitted parameter values, lists per marker the most probable
#' genotype combinations of the unknown contributors with their posterior
#' probabilities, and each unknown's marginal genotype probabilities. The
#' posterior of a combination is its term in the marker likelihood (genotype
#' probability times peak-height likelihood) divided by the marker
#' likelihood, as the package's compiled engine evaluates them.
#'
#' @param fit A fit from [fit_hypothesis()].
#' @param top Number of combinations and marginal genotypes kept per marker
#'   (a whole number, or `Inf` for all).
#' @return An object of class `pg_deconvolution`, a list of
#'   \describe{
#'     \item{`best`}{a data frame with one row per marker: `marker`, the
#'       genotype of every unknown in the most probable combination (one
#'       column per unknown, genotypes written "a/b") and its `posterior`;}
#'     \item{`markers`}{a list named by marker, each entry holding
#'       `combinations` (the `top` most probable combinations: one column per
#'       unknown and `posterior`), `marginals` (a list per unknown of data
#'       frames `genotype`, `probability`, the `top` most probable) and
#'       `best_rows` (the rows of the model's genotype table,
#'       `fit$model$markers[[m]]$genotypes`, counted from 1, that every
#'       contributor, conditioned ones included, holds in the most probable
#'       combination).}
#'     \item{`relative`}{with a related unknown (see [related_to()]), who it
#'       is, as "U1 full sibling of suspect" (absent without one).}
#'   }
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")),
#'                       starts = 1, hessian = FALSE)
#' deconvolve(fit)
#' @export
deconvolve <- function(fit, top = 5) {
  if (!inherits(fit, "pg_fit")) stop("fit must come from fit_hypothesis()", call. = FALSE)
  if (!identical(top, Inf)) check_count(top, "top", 1)
  if (!is.null(fit$impossible)) {
    stop("there is nothing to deconvolve: ", fit$warnings, call. = FALSE)
  }
  model <- fit$model
  args <- point_args(model, fit$estimate)
  n_c <- args$nC
  # The related unknown, if any, is among the unknowns (though exempt from
  # their ordering).
  n_cond <- length(model$hypothesis$conditioned)
  unknown <- setdiff(seq_len(n_c), seq_len(n_cond))
  labels <- model$contributors[unknown]
  out <- lapply(seq_along(model$markers), function(m) {
    info <- model$markers[[m]]
    res <- marker_combinations(args, m)
    if (!(is.finite(res$likelihood) && res$likelihood > 0)) stop_no_posterior(fit, args, m)
    post <- res$terms / res$likelihood
    names_of <- function(rows) {
      g <- info$genotypes[rows + 1L, , drop = FALSE]  # native rows count from 0
      paste(g[, 1], g[, 2], sep = "/")
    }
    combos <- data.frame(posterior = post)
    for (i in seq_along(unknown)) combos[[labels[i]]] <- names_of(res$genotypes[, unknown[i]])
    combos <- combos[c(labels, "posterior")]
    ord <- order(post, decreasing = TRUE)
    marginals <- stats::setNames(lapply(labels, function(lab) {
      p <- tapply(post, combos[[lab]], sum)
      p <- sort(p, decreasing = TRUE)
      data.frame(genotype = utils::head(names(p), top),
                 probability = utils::head(unname(as.numeric(p)), top),
                 stringsAsFactors = FALSE)
    }), labels)
    top_combos <- combos[utils::head(ord, top), , drop = FALSE]
    rownames(top_combos) <- NULL
    # The native rows count from 0.
    list(combinations = top_combos, marginals = marginals,
         best_rows = as.integer(res$genotypes[ord[1], ]) + 1L)
  })
  names(out) <- names(model$markers)
  best <- do.call(rbind, lapply(names(out), function(mk) {
    row <- out[[mk]]$combinations[1, , drop = FALSE]
    cbind(data.frame(marker = mk, stringsAsFactors = FALSE), row)
  }))
  rel <- relative_text(model$hypothesis)
  structure(c(list(best = best, markers = out), if (!is.null(rel)) list(relative = rel)),
            class = "pg_deconvolution")
}

# A marker whose genotype combinations all have a term of 0 in double
# precision has no posterior probabilities: say so, with the marker's
# log-likelihood, which the engine keeps on the log scale.
stop_no_posterior <- function(fit, args, m) {
  ll <- profile_loglik(args, engine = fit$engine, threads = fit$threads, per_marker = TRUE)[m]
  stop(sprintf(paste0("marker %s: every genotype combination's term is 0 in double ",
                      "precision at the fitted values (%s), so the posterior ",
                      "probabilities cannot be computed"),
               names(fit$model$markers)[m],
               if (ll == -Inf) "the marker's likelihood is 0"
               else sprintf("the marker's log-likelihood is %.2f", ll)), call. = FALSE)
}

#' @export
print.pg_deconvolution <- function(x, ...) {
  best <- x$best
  cat("most probable genotypes of the unknown contributors, per marker:\n")
  if (!is.null(x$relative)) cat(sprintf("(%s)\n", x$relative))
  best$posterior <- round(best$posterior, 4)
  print(best, row.names = FALSE)
  invisible(x)
}
