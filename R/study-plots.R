# Summaries and plots of a validation study.

# The rows of a study with a likelihood ratio (failed fits have none).
study_lrs <- function(study) {
  if (!inherits(study, "pg_study")) {
    stop("study must come from validation_study()", call. = FALSE)
  }
  if (!nrow(study)) stop("the study has no finished profiles", call. = FALSE)
  study[!is.na(study$log10_lr), , drop = FALSE]
}

#' Tippett summary of a validation study
#'
#' @param object A study from [validation_study()].
#' @param ... Not used.
#' @return A data frame with one row per number of contributors:
#'   `contributors`, `profiles`, `true` and `non` (the likelihood ratios
#'   computed for true contributors and for unrelated non-contributors;
#'   relatives are summarised by [study_rates()]),
#'   `median_true` (the median log10 LR of true contributors),
#'   `true_below_0` (their share with log10 LR < 0), `non_above_0` (the
#'   share of non-contributors with log10 LR > 0), `max_non` (the largest
#'   log10 LR of a non-contributor), `failed` and `not_converged` (rows of
#'   those statuses).
#' @export
summary.pg_study <- function(object, ...) {
  if (!nrow(object)) stop("the study has no finished profiles", call. = FALSE)
  out <- lapply(split(object, object$contributors), function(d) {
    ok <- !is.na(d$log10_lr)
    kind <- person_kind(d)
    tru <- d$log10_lr[ok & kind == "true contributor"]
    non <- d$log10_lr[ok & kind == "non-contributor"]
    data.frame(contributors = d$contributors[1],
               profiles = nrow(unique(d[c("design_row", "profile")])),
               true = length(tru), non = length(non),
               median_true = if (length(tru)) stats::median(tru) else NA_real_,
               true_below_0 = if (length(tru)) mean(tru < 0) else NA_real_,
               non_above_0 = if (length(non)) mean(non > 0) else NA_real_,
               max_non = if (length(non)) max(non) else NA_real_,
               failed = sum(d$status == "failed"),
               not_converged = sum(d$status == "not converged"))
  })
  out <- do.call(rbind, out)
  rownames(out) <- NULL
  structure(out, class = c("summary.pg_study", "data.frame"))
}

#' @export
print.summary.pg_study <- function(x, ...) {
  cat("Tippett summary (log10 LR)\n")
  print(structure(x, class = "data.frame"), row.names = FALSE, digits = 3)
  invisible(x)
}

# What each person of a study is: "true contributor", "non-contributor"
# (unrelated) or "relative" (a non-contributor related to a contributor).
person_kind <- function(study) {
  related <- if (is.null(study$relationship)) FALSE else !is.na(study$relationship)
  ifelse(study$contributor, "true contributor", ifelse(related, "relative", "non-contributor"))
}

# Opens the PNG file when one is given; the caller closes it on exit.
open_plot_file <- function(file, width, height) {
  if (is.null(file)) return(FALSE)
  grDevices::png(file, width = width, height = height, res = 150)
  TRUE
}

contributor_labels <- function(n) {
  sprintf("%s contributor%s", n, ifelse(n == "1", "", "s"))
}

contributor_colours <- function(n) {
  levels <- sort(unique(n))
  stats::setNames(grDevices::hcl.colors(max(length(levels), 2), "Dark 3")[seq_along(levels)],
                  levels)
}

#' Plots of a validation study
#'
#' `plot_tippett()` draws the Tippett plot: for every log10 LR on the
#' horizontal axis, the share of the true contributors' (solid), of the
#' unrelated non-contributors' (dashed) and of the relatives' (dotted)
#' likelihood ratios at or above it, one colour
#' per number of contributors. `plot_lr_against()` draws the true
#' contributors' log10 LR against their mixture proportion or their template
#' (peak-height mean times proportion). `plot_calibration()` draws, for every
#' likelihood ratio x an unrelated non-contributor reached, the share of
#' them with an LR of at least x against 1/x: a well calibrated
#' LR keeps the points at or below the diagonal, since that share cannot
#' exceed 1/x in expectation. Rows without a likelihood ratio (failed fits)
#' are left out and counted in the subtitle.
#'
#' @param study A study from [validation_study()].
#' @param by What `plot_lr_against()` puts on the horizontal axis: the true
#'   `"proportion"` or the `"template"`.
#' @param file Optional PNG file to write instead of drawing on the current
#'   device.
#' @param width,height Size of the PNG in pixels.
#' @param main Title of the Tippett plot.
#' @return Invisibly, the points drawn as a data frame.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' study <- validation_study(study_design(1:2, profiles = 2),
#'                           ex("identifiler-frequencies.csv"),
#'                           markers = c("TH01", "TPOX"))
#' plot_tippett(study)
#' plot_lr_against(study, "template")
#' plot_calibration(study)
#' @export
plot_tippett <- function(study, file = NULL, width = 1400, height = 1000,
                         main = "Tippett plot") {
  d <- study_lrs(study)
  if (open_plot_file(file, width, height)) on.exit(grDevices::dev.off())
  cols <- contributor_colours(d$contributors)
  d$kind <- person_kind(d)
  curves <- do.call(rbind, lapply(split(d, list(d$contributors, d$kind), drop = TRUE),
                                  function(g) {
    x <- sort(g$log10_lr)
    data.frame(contributors = g$contributors[1], contributor = g$contributor[1],
               kind = g$kind[1], log10_lr = x, share = rev(seq_along(x)) / length(x),
               stringsAsFactors = FALSE)
  }))
  kinds <- c("true contributor", "non-contributor", "relative")
  kind_lty <- stats::setNames(1:3, kinds)
  shown_kinds <- kinds[kinds %in% curves$kind]
  # An infinite LR (a hypothesis the profile rules out) is drawn at the edge.
  rng <- range(c(curves$log10_lr[is.finite(curves$log10_lr)], 0))
  curves$log10_lr <- pmin(pmax(curves$log10_lr, min(rng) - 0.5), max(rng) + 0.5)
  graphics::plot(NA, xlim = rng + c(-0.5, 0.5), ylim = c(0, 1), xlab = "log10 LR at least",
                 ylab = "share of likelihood ratios", main = main)
  graphics::abline(v = 0, col = "grey60")
  for (g in split(curves, list(curves$contributors, curves$kind), drop = TRUE)) {
    # Steps down at every LR; past the largest none is left.
    graphics::lines(c(min(rng) - 1, g$log10_lr, max(g$log10_lr), max(rng) + 1),
                    c(1, g$share, 0, 0), type = "s",
                    col = cols[[as.character(g$contributors[1])]],
                    lty = kind_lty[[g$kind[1]]], lwd = 2)
  }
  graphics::legend("bottomleft", bty = "n", cex = 0.85,
                   legend = c(contributor_labels(names(cols)),
                              c("true contributors", "non-contributors",
                                "relatives")[match(shown_kinds, kinds)]),
                   col = c(cols, rep("black", length(shown_kinds))),
                   lty = c(rep(1, length(cols)), kind_lty[shown_kinds]), lwd = 2)
  study_subtitle(study, d)
  invisible(curves)
}

#' @rdname plot_tippett
#' @export
plot_lr_against <- function(study, by = c("proportion", "template"), file = NULL,
                            width = 1400, height = 1000) {
  by <- match.arg(by)
  d <- study_lrs(study)
  d <- d[d$contributor, , drop = FALSE]
  if (!nrow(d)) stop("the study has no likelihood ratio of a true contributor", call. = FALSE)
  x <- if (by == "proportion") d$true_proportion else d$true_template
  if (open_plot_file(file, width, height)) on.exit(grDevices::dev.off())
  cols <- contributor_colours(d$contributors)
  graphics::plot(x, d$log10_lr, log = if (by == "template") "x" else "",
                 col = cols[as.character(d$contributors)], pch = 19, cex = 0.7,
                 xlab = if (by == "proportion") "true mixture proportion"
                        else "template (RFU per allele copy)",
                 ylab = "log10 LR", main = "Likelihood ratios of true contributors")
  graphics::abline(h = 0, col = "grey60")
  graphics::legend("topleft", bty = "n", cex = 0.85, pch = 19, col = cols,
                   legend = contributor_labels(names(cols)))
  study_subtitle(study, d)
  invisible(data.frame(contributors = d$contributors, x = x, log10_lr = d$log10_lr))
}

#' @rdname plot_tippett
#' @export
plot_calibration <- function(study, file = NULL, width = 1400, height = 1000) {
  d <- study_lrs(study)
  d <- d[person_kind(d) == "non-contributor", , drop = FALSE]
  if (!nrow(d)) stop("the study has no likelihood ratio of a non-contributor", call. = FALSE)
  x <- sort(unique(d$log10_lr))
  share <- vapply(x, function(t) mean(d$log10_lr >= t), numeric(1))
  pts <- data.frame(log10_lr = x, inverse_lr = 10^-x, share = share)
  if (open_plot_file(file, width, height)) on.exit(grDevices::dev.off())
  # 1/LR of an infinite LR is 0 or infinite: off a log axis.
  shown <- is.finite(pts$log10_lr)
  graphics::plot(pts$inverse_lr[shown], pts$share[shown], log = "xy",
                 xlim = range(c(pts$inverse_lr[shown], 1)),
                 ylim = c(min(pts$share), 1), pch = 19,
                 cex = 0.7, xlab = "1 / LR", ylab = "share of non-contributors with LR at least",
                 main = "Calibration of non-contributor likelihood ratios")
  graphics::abline(0, 1, col = "grey40", lty = 2)
  study_subtitle(study, d)
  invisible(pts)
}

study_subtitle <- function(study, shown) {
  dropped <- sum(is.na(study$log10_lr))
  infinite <- sum(is.infinite(shown$log10_lr))
  graphics::mtext(sprintf("%d likelihood ratios%s%s", nrow(shown),
                          if (infinite) sprintf(", %d of them infinite", infinite) else "",
                          if (dropped) sprintf("; %d rows without one (failed fits)", dropped)
                          else ""), side = 3, line = 0.2, cex = 0.85)
}
