# Posterior genotypes of the unknown contributors at fitted values.

#' Deconvolve a fitted profile
#'
#' At the fitted parameter values, gives per marker each unknown's marginal
#' genotype probabilities and the most probable genotype combinations of the
#' unknown contributors with their posterior probabilities. The posterior of
#' a combination is its term in the marker likelihood (genotype probability
#' times peak-height likelihood) divided by the marker likelihood, as the
#' package's compiled engine evaluates them.
#'
#' Wherever the allele-wise sum applies to a marker, nothing is listed: an
#' unknown's marginal probability of a genotype is the sum with that unknown
#' fixed to it (a sum over one unknown fewer), and the most probable
#' combinations come from a best-first search over the unknowns whose bounds
#' are such sums, so a marker costs about as much as a few evaluations of
#' its likelihood, whatever the number of combinations. Other markers (and
#' every marker with `top = Inf`) are listed combination by combination.
#' Before anything is evaluated, each marker's work is checked against
#' [max_combinations()], as the fits do.
#'
#' @param fit A fit from [fit_hypothesis()].
#' @param top Number of combinations and marginal genotypes kept per marker
#'   (a whole number, or `Inf` for all, which lists every combination).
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
  plan <- deconvolution_plan(args, top, names(model$markers))
  out <- lapply(seq_along(model$markers), function(m) {
    info <- model$markers[[m]]
    res <- if (plan$summed[m]) marker_posteriors(args, m, top, length(unknown), info) else NULL
    if (is.null(res) || !res$summed) {
      check_listing_cost(plan$combinations[m], names(model$markers)[m],
                         if (is.null(res)) plan$reason[m] else res$reason)
      res <- listed_posteriors(fit, args, m)
    } else if (!res$complete) {
      warning(sprintf(paste0("marker %s: the search for the %s most probable genotype ",
                             "combinations reached its limit of evaluations of the ",
                             "allele-wise sum; the combinations listed have their exact ",
                             "posteriors, but a more probable one may exist (the marginals ",
                             "are exact)"),
                      names(model$markers)[m], format(top)), call. = FALSE)
    }
    names_of <- function(rows) {
      g <- info$genotypes[rows + 1L, , drop = FALSE]  # native rows count from 0
      paste(g[, 1], g[, 2], sep = "/")
    }
    combos <- data.frame(posterior = res$posterior)
    for (i in seq_along(unknown)) combos[[labels[i]]] <- names_of(res$genotypes[, unknown[i]])
    combos <- combos[c(labels, "posterior")]
    ord <- order(res$posterior, decreasing = TRUE)
    marginals <- stats::setNames(lapply(seq_along(labels), function(i) {
      p <- res$marginals[, i]
      keep <- utils::head(order(p, decreasing = TRUE), top)
      data.frame(genotype = names_of(keep - 1L), probability = p[keep],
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

# Per marker, the route of its posteriors and its work in genotype
# combinations (the native cost model's units), checked against
# max_combinations() before anything is evaluated. With top = Inf every
# marker is listed.
deconvolution_plan <- function(args, top, markers) {
  plan <- .Call("peakgamma_deconvolution_plan", args, as.double(min(top, 1e6)),
                PACKAGE = "peakgamma")
  if (identical(top, Inf)) {
    plan$reason[plan$summed] <- "every combination asked for (top = Inf)"
    plan$summed[] <- FALSE
    plan$work <- plan$combinations
  }
  limit <- max_combinations()
  over <- which(plan$work > limit)
  if (length(over)) {
    what <- ifelse(plan$summed[over],
                   sprintf("%s (allele-wise sums: work of about %.2g genotype combinations)",
                           markers[over], plan$work[over]),
                   sprintf("%s (listing of %.2g genotype combinations: %s)",
                           markers[over], plan$combinations[over], plan$reason[over]))
    stop_deconvolution_cost(what, limit, max(plan$work[over]))
  }
  plan
}

# The listing of a marker whose allele-wise sum gave no answer at run time
# is checked against the same limit before it starts.
check_listing_cost <- function(combinations, marker, reason) {
  limit <- max_combinations()
  if (combinations <= limit) return(invisible())
  stop_deconvolution_cost(sprintf("%s (listing of %.2g genotype combinations: %s)",
                                  marker, combinations, reason), limit, combinations)
}

stop_deconvolution_cost <- function(what, limit, work) {
  stop_too_costly("deconvolution", what, limit, work, "a finite top, fewer unknown contributors")
}

# Marginals and the `top` most probable combinations of marker m by the
# allele-wise sum. The exact search may run twice the programmes that the
# best case needs (top combinations, one expansion per unknown each), then
# completes the open branches greedily.
marker_posteriors <- function(args, m, top, n_unknown, info) {
  n_g <- nrow(info$genotypes)
  budget <- 2 * (min(top, 1e6) + 1) * max(n_unknown, 1) * n_g
  .Call("peakgamma_marker_posteriors", args, as.integer(m), as.double(min(top, 1e6)),
        as.double(budget), PACKAGE = "peakgamma")
}

# Marginals and combinations of marker m from the list of every combination
# (the enumeration engine's terms), in the layout of marker_posteriors().
listed_posteriors <- function(fit, args, m) {
  res <- marker_combinations(args, m)
  if (!(is.finite(res$likelihood) && res$likelihood > 0)) stop_no_posterior(fit, args, m)
  post <- res$terms / res$likelihood
  n_g <- nrow(fit$model$markers[[m]]$genotypes)
  unknown <- setdiff(seq_len(args$nC), seq_along(fit$model$hypothesis$conditioned))
  marginals <- vapply(unknown, function(c) {
    as.numeric(tapply(post, factor(res$genotypes[, c] + 1L, levels = seq_len(n_g)), sum,
                      default = 0))
  }, numeric(n_g))
  list(marginals = matrix(marginals, nrow = n_g), genotypes = res$genotypes,
       posterior = post, complete = TRUE)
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
