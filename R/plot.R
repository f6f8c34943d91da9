#' Plot observed against expected peak heights
#'
#' Draws an electropherogram-style picture of a fitted profile: one panel per
#' marker, with the observed peak heights of every replicate as bars at their
#' alleles and, as points, the heights that the fitted model expects under the
#' most probable genotype combination of [deconvolve()]. Peaks that only
#' stutter explains and drop-in peaks (explained by no contributor) are
#' coloured apart, the expected stutter share is marked (of every stutter
#' type the hypothesis models, named in the legend when there are others
#' than back stutter), and a dashed line shows the detection threshold.
#'
#' @param fit A fit from [fit_hypothesis()].
#' @param deconvolution Optional result of [deconvolve()] for `fit`.
#' @param file Optional PNG file to write instead of drawing on the current
#'   device.
#' @param width,height Size of the PNG in pixels.
#' @param columns Number of columns of panels, or `NULL` for about as many as
#'   rows.
#' @return Invisibly, a data frame with one row per marker, allele and
#'   replicate: `observed` height (0 when no peak), `expected` total,
#'   `expected_stutter` share (of every stutter type the hypothesis models),
#'   `stutter_type` (the types whose share reaches the position, as
#'   "back + forward"; "" for none), and `kind` of the observed peak
#'   ("allele", "stutter", "drop-in" or "none").
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")),
#'                       starts = 1, hessian = FALSE)
#' plot_profile(fit)
#' @export
plot_profile <- function(fit, deconvolution = NULL, file = NULL, width = 1800,
                         height = 1300, columns = NULL) {
  if (!inherits(fit, "pg_fit")) stop("fit must come from fit_hypothesis()", call. = FALSE)
  deconvolution <- fit_deconvolution(fit, deconvolution)
  if (!is.null(file)) {
    check_string(file, "file", "one file name or NULL")
    check_count(width, "width", 1)
    check_count(height, "height", 1)
  }
  if (!is.null(columns)) check_count(columns, "columns", 1)
  table <- profile_heights(fit, deconvolution)
  if (!is.null(file)) {
    grDevices::png(file, width = width, height = height, res = 150)
    on.exit(grDevices::dev.off())
  }
  draw_profile(table, fit, columns)
  invisible(table)
}

# The deconvolution a plot of `fit` draws: the one given, which must be of
# this fit, or the most probable combination of every marker.
fit_deconvolution <- function(fit, deconvolution) {
  if (is.null(deconvolution)) return(deconvolve(fit, top = 1))
  if (!inherits(deconvolution, "pg_deconvolution") ||
      !identical(names(deconvolution$markers), names(fit$model$markers))) {
    stop("deconvolution must come from deconvolve() of this fit", call. = FALSE)
  }
  deconvolution
}

# Observed and expected heights per marker, allele and replicate.
profile_heights <- function(fit, deconvolution) {
  model <- fit$model
  est <- fit$estimate
  reps <- model$case$replicates
  do.call(rbind, lapply(seq_along(model$markers), function(m) {
    mk <- names(model$markers)[m]
    info <- model$markers[[m]]
    data <- model$marker_data[[m]]
    n_a <- length(data$freq)
    rows <- deconvolution$markers[[m]]$best_rows
    dose <- vapply(rows, function(g) tabulate(data$geno[g, ] + 1L, n_a), numeric(n_a))
    dose <- matrix(dose, nrow = n_a)
    # Each replicate at its own parameters and threshold; one that did not
    # type the marker shows nothing there.
    typed <- if (is.null(data$typed)) reps else reps[data$typed]
    e_of <- lapply(stats::setNames(typed, typed), function(r) {
      expected_heights(dose, replicate_point(est, match(r, reps)), data)
    })
    thr_of <- vapply(typed, function(r) replicate_threshold(model, mk, r), numeric(1))
    pk <- model$case$peaks[model$case$peaks$marker == mk, , drop = FALSE]
    # Positions that some contributor or stutter feeds, or that carry a peak;
    # the exact allele model lists many others at which nothing happens.
    shown <- Reduce(`|`, lapply(e_of, function(e) e$total > 0), FALSE) |
      info$alleles %in% pk$allele[(pk$height >= thr_of[match(pk$replicate, typed)]) %in% TRUE]
    do.call(rbind, lapply(typed, function(r) {
      e <- e_of[[r]]
      threshold <- thr_of[[match(r, typed)]]
      p <- pk[pk$replicate == r, , drop = FALSE]
      obs <- p$height[match(info$alleles, p$allele)]
      obs[is.na(obs)] <- 0
      kind <- ifelse(obs < threshold, "none",
                     ifelse(e$total <= 0, "drop-in",
                            ifelse(e$allelic <= 0, "stutter", "allele")))
      data.frame(marker = mk, allele = info$alleles, replicate = r, observed = obs,
                 expected = e$total, expected_stutter = e$stutter,
                 stutter_type = stutter_type_labels(e$by_type), kind = kind,
                 stringsAsFactors = FALSE)[shown, , drop = FALSE]
    }))
  }))
}

# The expected stutter share is marked where it reaches this fraction of the
# panel's height: below it the mark would sit on the baseline, at positions
# (a listed target of a small type's share, say) where the model expects
# nothing one could see.
stutter_mark_least <- 0.005

draw_profile <- function(table, fit, columns = NULL) {
  markers <- unique(table$marker)
  reps <- unique(table$replicate)
  n_panel <- length(markers) + 1
  n_col <- if (is.null(columns)) ceiling(sqrt(n_panel)) else min(columns, n_panel)
  n_row <- ceiling(n_panel / n_col)
  # Text scales with the panels: 0.6 of the device's size in panels 2 inches
  # wide, up to the full size in panels 3.3 inches wide or more.
  din <- grDevices::dev.size("in")
  cex <- min(1, max(0.6, 0.3 * min(din[1] / n_col, 1.6 * din[2] / n_row)))
  hyp <- fit$model$hypothesis
  title <- sprintf(paste0("%s: observed peaks and the heights expected under the most",
                          " probable genotype combination (%s)"),
                   if (is.null(hyp$name)) "Fit" else hyp$name,
                   paste(fit$model$contributors, collapse = ", "))
  old <- graphics::par(cex = 1)
  on.exit(graphics::par(old))
  # mtext's size is absolute, strwidth's relative to par("cex") (1 here).
  title <- wrap_to_width(title, cex = cex, font = 2, width = din[1] * 0.98)
  title_lines <- length(strsplit(title, "\n", fixed = TRUE)[[1]])
  graphics::par(mfrow = c(n_row, n_col), mar = c(2.6, 3.2, 1.8, 0.4),
                oma = c(0, 0, 1 + 1.2 * title_lines * cex / 0.85, 0), mgp = c(1.7, 0.5, 0),
                cex = cex)
  fill <- c(allele = "grey55", stutter = "steelblue2", `drop-in` = "darkorange", none = "grey85")
  n_rep <- length(reps)
  width <- 0.8 / n_rep
  for (mk in markers) {
    d <- table[table$marker == mk, , drop = FALSE]
    alleles <- unique(d$allele)
    x <- seq_along(alleles)
    threshold <- model_threshold(fit$model, mk)
    top <- max(c(d$observed, d$expected, threshold)) * 1.15
    graphics::plot(NA, xlim = c(0.4, length(alleles) + 0.6), ylim = c(0, top), xaxt = "n",
                   xlab = "", ylab = "RFU", main = mk)
    graphics::axis(1, at = x, labels = alleles, las = 2, cex.axis = 0.9)
    # Replicates of their own parameters have their own expected heights,
    # drawn over each replicate's bar; shared ones one across the bars.
    own <- length(fit$model$hypothesis$replicate_parameters) > 0
    for (i in seq_along(reps)) {
      di <- d[d$replicate == reps[i], , drop = FALSE]
      if (!nrow(di)) next  # a replicate that did not type the marker
      xi <- match(di$allele, alleles) - 0.4 + (i - 0.5) * width
      graphics::rect(xi - width / 2, 0, xi + width / 2, di$observed, col = fill[di$kind],
                     border = NA)
      if (own) {
        graphics::segments(xi - width / 2, di$expected, xi + width / 2, di$expected, col = "red3",
                           lwd = 2)
        st <- di$expected_stutter > stutter_mark_least * top
        graphics::points(xi[st], di$expected_stutter[st], pch = 25, bg = "steelblue4",
                         col = "steelblue4", cex = 0.9)
      }
    }
    ex <- d[d$replicate == d$replicate[1], , drop = FALSE]
    xe <- match(ex$allele, alleles)
    if (!own) {
      graphics::segments(xe - 0.42, ex$expected, xe + 0.42, ex$expected, col = "red3", lwd = 2)
      st <- ex$expected_stutter > stutter_mark_least * top
      graphics::points(xe[st], ex$expected_stutter[st], pch = 25, bg = "steelblue4",
                       col = "steelblue4", cex = 0.9)
    }
    graphics::abline(h = threshold, lty = 2, col = "grey30")
  }
  graphics::par(mar = c(0.2, 0.2, 0.2, 0.2))
  graphics::plot.new()
  types <- modelled_stutter_names(fit$model$hypothesis)
  keys <- c(if (n_rep > 1) sprintf("observed peak (%d replicates,\nleft to right)", n_rep)
            else "observed peak", paste0("stutter peak", types), "drop-in peak",
            "expected height", paste0("expected stutter share", types), "detection threshold")
  draw_legend <- function(size, plot = TRUE) {
    graphics::legend("center", bty = "n", cex = size, legend = keys, plot = plot,
                     y.intersp = 1.25, pt.cex = c(2.2, 2.2, 2.2, NA, 1.4, NA),
                     pch = c(15, 15, 15, NA, 25, NA), lty = c(NA, NA, NA, 1, NA, 2),
                     lwd = c(NA, NA, NA, 3, NA, 1.5), seg.len = 2.2,
                     col = c(fill[["allele"]], fill[["stutter"]], fill[["drop-in"]], "red3",
                             "steelblue4", "grey30"),
                     pt.bg = c(NA, NA, NA, NA, "steelblue4", NA))
  }
  # The legend fills its panel at most: smaller text rather than cut text.
  box <- draw_legend(1, plot = FALSE)$rect
  usr <- graphics::par("usr")
  draw_legend(min(1, 0.98 * (usr[2] - usr[1]) / box$w, 0.98 * (usr[4] - usr[3]) / box$h))
  graphics::mtext(title, outer = TRUE, line = 0.6, cex = cex, font = 2)
}

# The stutter types a hypothesis models, for a legend: "" for back stutter
# alone (or none), else as "\n(back, forward)" (`sep` before the bracket).
modelled_stutter_names <- function(hyp, sep = "\n") {
  types <- hypothesis_stutter(hyp)
  if (!length(setdiff(types, "back"))) return("")
  sprintf("%s(%s)", sep, paste(sub("_", " ", types), collapse = ", "))
}
