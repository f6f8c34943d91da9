# The per-marker bar chart of a likelihood ratio.

#' Plot the likelihood ratio per marker
#'
#' Draws the log10 LR of every marker as a horizontal bar (to the right:
#' support for Hp, to the left: for Hd), the value written at its end, and
#' the total in the title. A marker whose LR is infinite (one hypothesis
#' cannot explain it) is drawn to the edge with the value written as
#' `Inf` or `-Inf`; one without a value (the other hypothesis' markers when
#' one hypothesis is impossible) is labelled "no value".
#'
#' @param x A result of [likelihood_ratio()].
#' @param ... Not used.
#' @return `x`, invisibly.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX", "FGA"))
#' lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
#'                        hypothesis(2, model_stutter = FALSE), starts = 1, hessian = FALSE,
#'                        progress = FALSE)
#' plot(lr)
#' @export
plot.pg_lr <- function(x, ...) {
  pm <- x$per_marker
  v <- pm$log10_lr
  n <- nrow(pm)
  fin <- is.finite(v)
  hp_name <- if (is.null(x$hp$model$hypothesis$name)) "Hp" else x$hp$model$hypothesis$name
  hd_name <- if (is.null(x$hd$model$hypothesis$name)) "Hd" else x$hd$model$hypothesis$name
  labels <- ifelse(is.na(v), "no value", ifelse(is.infinite(v), ifelse(v > 0, "Inf", "-Inf"),
                                                 sprintf("%.2f", v)))
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::par(cex = 1, mgp = c(2, 0.6, 0))
  left <- max(graphics::strwidth(pm$marker, "inches", cex = 0.85)) / graphics::par("csi") + 1
  graphics::par(mar = c(3.4, left, 3.6, 1))
  graphics::plot.new()
  # Room for the value labels beyond the bars' ends, in user units.
  lim <- range(c(0, v[fin]))
  if (diff(lim) == 0) lim <- lim + c(-1, 1)
  label_in <- max(graphics::strwidth(labels, "inches", cex = 0.8)) + 0.08
  pin <- graphics::par("pin")[1]
  pad <- diff(lim) * label_in / max(pin - 2 * label_in, pin / 4)
  xlim <- lim + c(-1, 1) * pad
  y <- rev(seq_len(n))
  graphics::plot.window(xlim = xlim, ylim = c(0.4, n + 0.6), xaxs = "i", yaxs = "i")
  graphics::abline(v = pretty(lim), col = "grey90")
  shown <- ifelse(is.na(v), 0, ifelse(is.infinite(v), ifelse(v > 0, lim[2], lim[1]), v))
  graphics::rect(pmin(0, shown), y - 0.36, pmax(0, shown), y + 0.36, border = NA,
                 col = ifelse(shown >= 0, "#0072B2", "#D55E00"))
  graphics::abline(v = 0, col = "grey20")
  at_end <- ifelse(shown >= 0, shown, shown)
  graphics::text(at_end, y, labels, pos = ifelse(shown >= 0 & !is.na(v), 4, 2), offset = 0.3,
                 cex = 0.8, col = ifelse(is.na(v), "grey40", "grey10"))
  graphics::axis(1, cex.axis = 0.85)
  graphics::axis(2, at = y, labels = pm$marker, las = 1, tick = FALSE, cex.axis = 0.85)
  graphics::box()
  graphics::title(xlab = sprintf("log10 LR (right: support for %s, left: for %s)", hp_name, hd_name),
                  cex.lab = 0.9)
  graphics::title(main = wrap_to_width(sprintf("log10 LR per marker: %s against %s, total %s",
                                               hp_name, hd_name, format_log10_lr(x$log10_lr)),
                                       cex = 1.05, font = 2),
                  cex.main = 1.05, line = 1.2)
  invisible(x)
}

# A log10 LR as text: three decimals, or Inf / -Inf.
format_log10_lr <- function(x) {
  ifelse(is.na(x), "none", ifelse(is.infinite(x), ifelse(x > 0, "Inf", "-Inf"), sprintf("%.3f", x)))
}
