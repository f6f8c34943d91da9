# Whether the fitted model describes the peaks: probability integral
# transforms of the observed heights under the fit.

# Combinations kept per marker: the most probable ones up to this share of
# the posterior; the rest cannot move a transform by more than it.
check_posterior_mass <- 1 - 1e-6

# A position without a peak enters the check as a censored value when the
# posterior probability that some contributor carries the allele (or its
# stutter source) is at least this.
check_carried_least <- 0.5

#' Check a fit against its peaks
#'
#' Computes every peak's probability integral transform (PIT) under the
#' fitted model: the gamma distribution function at the observed height,
#' averaged over the genotype combinations of the unknown contributors with
#' their posterior weights (those of [deconvolve()]), among the combinations
#' under which some contributor gives the peak an expected height. A peak
#' that no combination explains is a drop-in and gets the distribution
#' function of the drop-in heights (threshold plus an exponential excess of
#' rate `drop_in_rate`; with rate 0 the heights of drop-ins are not modelled
#' and such peaks are left out). An allele without a peak is a drop-out, a
#' value censored at the threshold: it enters, where the posterior
#' probability that it is carried is at least 0.5, as a uniform draw below
#' the distribution function at the threshold (seeded by `seed`). Under the
#' model the transforms are uniform on (0, 1). Each marker's threshold is the
#' one its likelihood uses: with thresholds per dye or per marker (see
#' [hypothesis()]), peaks, drop-outs, drop-ins and the simulated peaks of a
#' marker are all taken against its own.
#'
#' The test statistic is the Kolmogorov-Smirnov distance `D` of the
#' transforms from the uniform distribution, with its p-value
#' ([stats::ks.test()]); the fit is rejected when the p-value is below
#' `1 - level`. The simultaneous envelope of the PP plot is the band of the
#' same test at `level` (the uniform quantiles plus and minus its critical
#' distance, by the asymptotic Kolmogorov distribution with Stephens'
#' correction for small samples): the whole curve lies within it with
#' probability `level` under the model. The same is given per marker (with
#' few values per marker, its power is low).
#'
#' Beside the transforms, `simulated` holds peaks drawn from the fitted model
#' given the most probable combination of every marker, one set per
#' replicate, next to the observed heights.
#'
#' The posterior weights come from the same data, so the check is somewhat
#' lenient; combinations beyond 1 - 1e-6 of the posterior mass are left out.
#'
#' @param fit A fit from [fit_hypothesis()].
#' @param level Level of the test and the envelope, in (0, 1).
#' @param seed Seed of the draws (censored transforms and simulated peaks);
#'   the global random number state is left as it was.
#' @param progress Whether to show progress (through progressr, one step per
#'   marker; on by default in an interactive session). Each marker lists the
#'   genotype combinations of the fit's unknowns, which is what a check of a
#'   fit with three or more unknowns on many markers spends its time on.
#' @return An object of class `pg_model_check`: `pit` (a data frame of
#'   `marker`, `allele`, `replicate`, `height` (0 for a drop-out), `kind`
#'   ("peak", "drop-in" or "drop-out") and `pit`), `test` (a data frame with
#'   one row per marker and one `"all"` row: `marker`, `n`, `D`, `p_value`,
#'   `critical` (the envelope's half width)), `rejected` (whether the overall
#'   test rejects), `level`, `simulated` (a data frame of `marker`, `allele`,
#'   `replicate`, `observed`, `simulated`, 0 for no peak) and `summary` (one
#'   line, for the summary of the fit).
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX", "FGA"))
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")), starts = 1,
#'                       hessian = FALSE, progress = FALSE)
#' chk <- model_check(fit)
#' chk
#' plot(chk)
#' @export
model_check <- function(fit, level = 0.95, seed = 1, progress = interactive()) {
  if (!inherits(fit, "pg_fit")) stop("fit must come from fit_hypothesis()", call. = FALSE)
  check_number(level, "level", "a number between 0 and 1", function(v) v > 0 && v < 1)
  check_number(seed, "seed", "a whole number", function(v) v == round(v))
  check_switch(progress, "progress")
  if (!is.null(fit$impossible)) {
    stop("there is nothing to check: ", fit$warnings, call. = FALSE)
  }
  model <- fit$model
  args <- point_args(model, fit$estimate)
  check_all <- function() {
    tick <- progressr::progressor(steps = length(model$markers))
    with_seed(seed, lapply(seq_along(model$markers), function(m) {
      out <- check_marker(fit, args, m)
      tick(message = names(model$markers)[m])
      out
    }))
  }
  parts <- if (progress) progressr::with_progress(check_all()) else check_all()
  pit <- do.call(rbind, lapply(parts, `[[`, "pit"))
  simulated <- do.call(rbind, lapply(parts, `[[`, "simulated"))
  rownames(pit) <- rownames(simulated) <- NULL
  groups <- c(split(pit$pit, factor(pit$marker, levels = names(model$markers))),
              list(all = pit$pit))
  test <- do.call(rbind, lapply(names(groups), function(g) uniform_test(groups[[g]], g, level)))
  overall <- test[test$marker == "all", ]
  rejected <- is.finite(overall$p_value) && overall$p_value < 1 - level
  line <- if (!is.finite(overall$p_value)) {
    "model check: no peak or drop-out to check"
  } else {
    sprintf("model check: the peak heights %s the fitted model (PIT of %d values, KS D = %.3f, p = %.3g, level %g)",
            if (rejected) "are not described by" else "are consistent with",
            overall$n, overall$D, overall$p_value, level)
  }
  structure(list(pit = pit, test = test, rejected = rejected, level = level,
                 simulated = simulated, summary = line),
            class = "pg_model_check")
}

# The transforms and simulated peaks of marker m.
check_marker <- function(fit, args, m) {
  model <- fit$model
  info <- model$markers[[m]]
  mk <- names(model$markers)[m]
  res <- marker_combinations(args, m)
  if (!(is.finite(res$likelihood) && res$likelihood > 0)) stop_no_posterior(fit, args, m)
  post <- res$terms / res$likelihood
  ord <- order(post, decreasing = TRUE)
  ord <- ord[seq_len(min(length(ord), which(cumsum(post[ord]) >= check_posterior_mass)[1],
                         na.rm = TRUE))]
  w <- post[ord] / sum(post[ord])
  n_a <- args$nA[m]
  geno <- matrix(args$genoAllele[args$genoStart[m] + seq_len(2 * args$nG[m])], ncol = 2)
  hyp <- model$hypothesis
  reps <- model$case$replicates
  # Each replicate at its own parameters and threshold; those that did not
  # type the marker have nothing to check there.
  typed <- model$marker_data[[m]]$typed
  if (!is.null(typed)) reps <- reps[typed]
  at <- lapply(stats::setNames(reps, reps), function(r) {
    est <- replicate_point(fit$estimate, match(r, model$case$replicates))
    expected <- vapply(ord, function(k) {
      dose <- vapply(res$genotypes[k, ] + 1L, function(g) tabulate(geno[g, ] + 1L, n_a),
                     numeric(n_a))
      expected_heights(matrix(dose, nrow = n_a), est, model$marker_data[[m]])$total
    }, numeric(n_a))
    list(expected = matrix(expected, nrow = n_a), theta = est$mean * est$cv^2,
         thr = replicate_threshold(model, mk, r))
  })
  pk <- model$case$peaks[model$case$peaks$marker == mk, , drop = FALSE]
  pit <- do.call(rbind, lapply(reps, function(r) {
    expected <- at[[r]]$expected
    theta <- at[[r]]$theta
    thr <- at[[r]]$thr
    carried <- as.vector((expected > 0) %*% w)
    p <- pk[pk$replicate == r & pk$height >= thr, , drop = FALSE]
    y <- p$height[match(info$alleles, p$allele)]
    y[is.na(y)] <- 0
    u <- rep(NA_real_, n_a)
    kind <- ifelse(y > 0, "peak", "drop-out")
    for (a in seq_len(n_a)) {
      on <- expected[a, ] > 0
      if (y[a] > 0 && !any(on)) {
        kind[a] <- "drop-in"
        if (hyp$drop_in_rate > 0) u[a] <- stats::pexp(y[a] - thr, hyp$drop_in_rate)
      } else if (any(on) && (y[a] > 0 || carried[a] >= check_carried_least)) {
        f <- stats::pgamma(if (y[a] > 0) y[a] else thr, shape = expected[a, on] / theta,
                           scale = theta)
        u[a] <- sum(w[on] * f) / sum(w[on])
        if (y[a] == 0) u[a] <- stats::runif(1) * u[a]
      }
    }
    keep <- !is.na(u)
    data.frame(marker = rep(mk, sum(keep)), allele = info$alleles[keep],
               replicate = rep(r, sum(keep)), height = y[keep], kind = kind[keep],
               pit = u[keep], stringsAsFactors = FALSE)
  }))
  simulated <- do.call(rbind, lapply(reps, function(r) {
    best <- at[[r]]$expected[, 1]
    theta <- at[[r]]$theta
    thr <- at[[r]]$thr
    p <- pk[pk$replicate == r & pk$height >= thr, , drop = FALSE]
    obs <- p$height[match(info$alleles, p$allele)]
    obs[is.na(obs)] <- 0
    draw <- ifelse(best > 0, stats::rgamma(n_a, shape = pmax(best / theta, 1e-300), scale = theta), 0)
    draw <- ifelse(draw >= thr, round(draw), 0)
    shown <- obs > 0 | draw > 0 | best > 0
    data.frame(marker = rep(mk, sum(shown)), allele = info$alleles[shown],
               replicate = rep(r, sum(shown)), observed = obs[shown], simulated = draw[shown],
               stringsAsFactors = FALSE)
  }))
  list(pit = pit, simulated = simulated)
}

# The Kolmogorov-Smirnov test of uniformity and the half width of its band.
uniform_test <- function(u, name, level) {
  n <- length(u)
  if (!n) return(data.frame(marker = name, n = 0L, D = NA_real_, p_value = NA_real_,
                            critical = NA_real_))
  ks <- suppressWarnings(stats::ks.test(u, "punif"))
  data.frame(marker = name, n = n, D = unname(ks$statistic), p_value = ks$p.value,
             critical = ks_critical(n, level), stringsAsFactors = FALSE)
}

# The distance D that the Kolmogorov-Smirnov statistic of n uniform values
# exceeds with probability 1 - level: the asymptotic Kolmogorov quantile,
# divided by sqrt(n) + 0.12 + 0.11 / sqrt(n) (Stephens, 1970, JRSS B 32).
ks_critical <- function(n, level) {
  kolmogorov <- function(x) 1 - 2 * sum((-1)^(seq_len(100) - 1) * exp(-2 * seq_len(100)^2 * x^2))
  x <- stats::uniroot(function(x) kolmogorov(x) - level, c(0.2, 5), tol = 1e-10)$root
  x / (sqrt(n) + 0.12 + 0.11 / sqrt(n))
}

#' @export
print.pg_model_check <- function(x, ...) {
  cat(x$summary, "\n", sep = "")
  tab <- x$test
  tab$D <- round(tab$D, 3)
  tab$p_value <- signif(tab$p_value, 3)
  tab$critical <- round(tab$critical, 3)
  print(tab, row.names = FALSE)
  invisible(x)
}

#' @describeIn model_check PP plots of the transforms against the uniform
#'   with the simultaneous envelope (overall, then per marker), and the
#'   observed heights beside the simulated ones.
#' @param x A result of `model_check()`.
#' @param which Which panels: any of `"overall"`, `"markers"`, `"simulated"`.
#' @param ... Not used.
#' @export
plot.pg_model_check <- function(x, which = c("overall", "markers", "simulated"), ...) {
  which <- match.arg(which, several.ok = TRUE)
  if (!nrow(x$pit)) stop("nothing to plot: no peak or drop-out to check", call. = FALSE)
  if ("overall" %in% which) {
    pp_panel(x$pit$pit, x$test[x$test$marker == "all", ], "all markers", x$level)
  }
  if ("markers" %in% which) {
    tab <- x$test[x$test$marker != "all" & x$test$n > 0, ]
    n_col <- ceiling(sqrt(nrow(tab)))
    old <- graphics::par(mfrow = c(ceiling(nrow(tab) / n_col), n_col), mar = c(2.6, 2.8, 2.6, 0.4),
                         mgp = c(1.6, 0.5, 0), cex = 0.6)
    on.exit(graphics::par(old), add = TRUE)
    for (i in seq_len(nrow(tab))) {
      pp_panel(x$pit$pit[x$pit$marker == tab$marker[i]], tab[i, ], tab$marker[i], x$level)
    }
  }
  if ("simulated" %in% which) {
    s <- x$simulated
    top <- max(c(s$observed, s$simulated, 1))
    graphics::plot(s$observed, s$simulated, xlim = c(0, top), ylim = c(0, top), pch = 19,
                   col = grDevices::adjustcolor("grey20", 0.6), xlab = "observed height (RFU)",
                   ylab = "simulated height (RFU)",
                   main = "Observed peaks and peaks simulated from the fit")
    graphics::abline(0, 1, lty = 2, col = "red3")
  }
  invisible(x)
}

# One PP plot with its envelope.
pp_panel <- function(u, test, title, level) {
  n <- length(u)
  p <- (seq_len(n) - 0.5) / n
  d <- test$critical
  graphics::plot(p, sort(u), xlim = c(0, 1), ylim = c(0, 1), pch = 19, cex = 0.6,
                 xlab = "uniform quantile", ylab = "PIT", main = "")
  # The marker's name as the title, the test on a line of its own: both fit
  # narrow panels.
  graphics::title(main = title, line = 1.3)
  graphics::mtext(sprintf("D = %.3f, p = %.3g", test$D, test$p_value), side = 3, line = 0.25,
                  cex = graphics::par("cex"))
  graphics::polygon(c(p, rev(p)), c(pmin(p + d, 1), rev(pmax(p - d, 0))),
                    col = grDevices::adjustcolor("steelblue", 0.2), border = NA)
  graphics::abline(0, 1, col = "red3")
  if (title == "all markers") {
    graphics::legend("topleft", bty = "n", fill = grDevices::adjustcolor("steelblue", 0.2),
                     border = NA, legend = sprintf("%g%% simultaneous envelope", 100 * level))
  }
}
