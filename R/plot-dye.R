# The electropherogram-like view of a fitted profile: one panel per dye and
# replicate on a base-pair axis.

#' Plot a fitted profile per dye, as an electropherogram
#'
#' Draws one panel per dye of the kit and replicate, on the fragment size
#' axis (bp): at every allele the observed peak (dark; light grey below the
#' marker's detection threshold) and, beside it, the height the fitted model
#' expects under the most probable genotype combination of [deconvolve()],
#' stacked by contributor (the share each contributor's copies give, after
#' the shares that go to stutter) with the expected stutter of every type
#' the hypothesis models on top (its types named in the legend).
#' The alleles of the case's reference profiles are marked under the
#' baseline, one row of triangles per person, and each marker's range (the
#' kit's ladder) is shaded with its name and its threshold.
#'
#' Dyes and ladder ranges come from the kit table ([kit_markers()]); the
#' sizes of the alleles are those of the model (measured where the peaks
#' carry sizes, else [default_allele_size()]). The case must have been read
#' with a kit, or `kit` must name one.
#'
#' @param fit A fit from [fit_hypothesis()].
#' @param deconvolution Optional result of [deconvolve()] for `fit`.
#' @param replicates The replicates to draw (names as in the case), or
#'   `NULL` for all.
#' @param kit The kit whose dyes and ladder ranges are used; by default that
#'   of the case.
#' @param file Optional PNG file to write instead of drawing on the current
#'   device.
#' @param width,height Size of the PNG in pixels (`height` by default 170
#'   plus 360 per panel).
#' @param res Resolution of the PNG (pixels per inch).
#' @return Invisibly, a data frame with one row per marker, allele and
#'   replicate: `dye`, `size`, `observed`, `expected` (total), one column
#'   `expected_<contributor>` per contributor, `expected_stutter` and
#'   `stutter_type` (the stutter types whose share reaches the position, as
#'   "back + forward"; "" for none).
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"),
#'                   "norway", kit = "GlobalFiler", markers = c("D3S1358", "vWA", "D8S1179"),
#'                   unseen = "merge")
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")), starts = 1,
#'                       hessian = FALSE, progress = FALSE)
#' plot_dyes(fit, replicates = "GF-2026-0117_A")
#' @export
plot_dyes <- function(fit, deconvolution = NULL, replicates = NULL, kit = NULL, file = NULL,
                      width = 2000, height = NULL, res = 150) {
  if (!inherits(fit, "pg_fit")) stop("fit must come from fit_hypothesis()", call. = FALSE)
  case <- fit$model$case
  if (is.null(kit)) kit <- case$kit
  if (is.null(kit)) {
    stop(paste0("the per-dye view needs the kit's dyes and sizes: read the case with ",
                "read_case(kit = ) or give kit; plot_profile() draws any case"), call. = FALSE)
  }
  kit <- match_kit(kit)
  if (is.null(replicates)) replicates <- case$replicates
  check_names(replicates, "replicates")
  stray <- setdiff(replicates, case$replicates)
  if (length(stray)) {
    stop(sprintf("replicates: %s not a replicate of the case (%s)", paste(stray, collapse = ", "),
                 paste(case$replicates, collapse = ", ")), call. = FALSE)
  }
  deconvolution <- fit_deconvolution(fit, deconvolution)
  if (!is.null(file)) {
    check_string(file, "file", "one file name or NULL")
    check_count(width, "width", 1)
    if (!is.null(height)) check_count(height, "height", 1)
    check_count(res, "res", 1)
  }
  table <- dye_heights(fit, deconvolution, kit, replicates)
  if (!is.null(file)) {
    n_panel <- length(unique(table$dye)) * length(replicates)
    if (is.null(height)) height <- 170 + 360 * n_panel
    grDevices::png(file, width = width, height = height, res = res)
    on.exit(grDevices::dev.off())
  }
  draw_dyes(table, fit, kit, replicates)
  invisible(table)
}

# Observed and expected heights per marker, allele and replicate, with each
# contributor's share of the expected height.
dye_heights <- function(fit, deconvolution, kit, replicates) {
  model <- fit$model
  est <- fit$estimate
  dyes <- kit_dyes(kit)
  contributors <- model$contributors
  w <- unname(est$mixture)
  do.call(rbind, lapply(seq_along(model$markers), function(m) {
    mk <- names(model$markers)[m]
    info <- model$markers[[m]]
    data <- model$marker_data[[m]]
    n_a <- length(data$freq)
    rows <- deconvolution$markers[[m]]$best_rows
    dose <- matrix(vapply(rows, function(g) tabulate(data$geno[g, ] + 1L, n_a), numeric(n_a)),
                   nrow = n_a)
    pk <- model$case$peaks[model$case$peaks$marker == mk, , drop = FALSE]
    # Each replicate at its own parameters and threshold; one that did not
    # type the marker shows nothing there.
    typed <- if (is.null(data$typed)) model$case$replicates else model$case$replicates[data$typed]
    do.call(rbind, lapply(intersect(replicates, typed), function(r) {
      at <- replicate_point(est, match(r, model$case$replicates))
      expect <- function(d, mix) {
        point <- at
        point$mixture <- mix
        expected_heights(d, point, data)
      }
      e <- expect(dose, w)
      # Expected heights are linear in the doses: each contributor's share is
      # the expectation of his copies alone.
      share <- vapply(seq_along(contributors), function(k) {
        expect(dose[, k, drop = FALSE], w[k])$allelic
      }, numeric(nrow(dose)))
      share <- matrix(share, nrow = nrow(dose))
      threshold <- replicate_threshold(model, mk, r)
      shown <- e$total > 0 | info$alleles %in% pk$allele
      p <- pk[pk$replicate == r, , drop = FALSE]
      obs <- p$height[match(info$alleles, p$allele)]
      obs[is.na(obs)] <- 0
      out <- data.frame(marker = mk, dye = dyes$colour[match(name_key(mk), name_key(dyes$marker))],
                        allele = info$alleles, replicate = r, size = info$sizes,
                        observed = obs, threshold = threshold, expected = e$total,
                        stringsAsFactors = FALSE)
      for (k in seq_along(contributors)) out[[paste0("expected_", contributors[k])]] <- share[, k]
      out$expected_stutter <- e$stutter
      out$stutter_type <- stutter_type_labels(e$by_type)
      out[shown & out$allele != rest_allele, , drop = FALSE]
    }))
  }))
}

# Colours of the contributors and of the other typed references: the
# Okabe-Ito palette, which stays distinct for colour-blind readers.
person_colours <- function(persons) {
  pal <- c("#E69F00", "#56B4E9", "#009E73", "#CC79A7", "#0072B2", "#D55E00", "#F0E442",
           "#999933", "#882255", "#44AA99")
  stats::setNames(pal[(seq_along(persons) - 1L) %% length(pal) + 1L], persons)
}

draw_dyes <- function(table, fit, kit, replicates) {
  model <- fit$model
  km <- kit_markers(kit)
  km <- km[km$type == "STR" & name_key(km$marker) %in% name_key(names(model$markers)), ]
  dyes <- unique(km$colour)
  refs <- model$case$references
  typed <- unique(refs$person)
  contributors <- model$contributors
  colours <- person_colours(unique(c(contributors, typed)))
  stutter_colour <- "grey55"
  n_panel <- length(dyes) * length(replicates)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  # The legend row: as high as the title's lines and the legend's rows need,
  # the legend in as many columns (up to five) as the width takes.
  width_in <- grDevices::dev.size("in")[1]
  n_keys <- length(contributors) + 4L + length(typed)
  stutter_key <- paste0("expected stutter", modelled_stutter_names(model$hypothesis, " "))
  key_width <- max(graphics::strwidth(c(contributors, typed, "below the threshold"), "inches",
                                      cex = 0.9) + 1.4,
                   graphics::strwidth(stutter_key, "inches", cex = 0.9) + 0.65)
  key_rows <- ceiling(n_keys / max(1, min(5, floor(width_in / key_width))))
  head_in <- 0.15 + 0.25 * 2 + 0.2 * key_rows
  graphics::layout(matrix(seq_len(n_panel + 1L)), heights = c(graphics::lcm(2.54 * head_in),
                                                               rep(1, n_panel)))
  graphics::par(mar = c(0, 0, 0, 0), cex = 1)
  # The legend row.
  graphics::plot.new()
  hyp <- model$hypothesis
  title <- wrap_to_width(sprintf(paste0("%s: observed peaks (dark) and, left of each, the ",
                                        "heights expected under the most probable genotype ",
                                        "combination, stacked by contributor"),
                                 if (is.null(hyp$name)) "Fit" else hyp$name),
                         cex = 1.05, font = 2)
  graphics::text(0, 0.97, title, adj = c(0, 1), font = 2, cex = 1.05, xpd = NA)
  below_title <- 0.97 - graphics::strheight(title, cex = 1.05, font = 2) - 0.04
  keys <- c(sprintf("expected: %s", contributors), stutter_key, "observed peak",
            "below the threshold", "detection threshold", sprintf("alleles of %s", typed))
  n_box <- length(contributors) + 3L
  key_legend <- function(ncol, plot = TRUE) {
    graphics::legend(0, below_title, xpd = NA, bty = "n", ncol = ncol, legend = keys,
                     cex = 0.9, plot = plot,
                     pch = c(rep(15, n_box), NA, rep(17, length(typed))),
                     pt.cex = c(rep(2, n_box), NA, rep(1.4, length(typed))),
                     lty = c(rep(NA, n_box), 2, rep(NA, length(typed))),
                     col = c(colours[contributors], stutter_colour, "grey15", "grey80", "grey30",
                             colours[typed]))
  }
  # As many columns as fit the width, at most five.
  ncol <- min(length(keys), 5)
  while (ncol > 1 && key_legend(ncol, plot = FALSE)$rect$w > 1) ncol <- ncol - 1
  key_legend(ncol)
  for (dye in dyes) {
    mk_dye <- km[km$colour == dye, ]
    for (r in replicates) {
      d <- table[table$dye == dye & table$replicate == r, , drop = FALSE]
      draw_dye_panel(d, mk_dye, refs, contributors, colours, stutter_colour,
                     sprintf("%s (%s), replicate %s", dye, mk_dye$dye[1], r))
    }
  }
}

# One dye of one replicate, its title and the marker names in the top
# margin. The height of the panel is shared, in inches, by the band of
# reference alleles under the baseline, the peaks and their allele names.
draw_dye_panel <- function(d, km, refs, contributors, colours, stutter_colour, title) {
  graphics::par(mar = c(2.6, 4.2, 2.5, 0.8), mgp = c(2.6, 0.6, 0), cex = 1)
  lo <- min(c(km$size_first, d$size), na.rm = TRUE) - 6
  hi <- max(c(km$size_last, d$size), na.rm = TRUE) + 6
  persons <- unique(refs$person)
  named <- d$observed >= d$threshold | d$expected >= d$threshold
  graphics::plot.new()
  row_in <- 0.1
  band_in <- row_in * (length(persons) + 0.6)
  label_in <- max(c(0, graphics::strwidth(d$allele[named], "inches", cex = 0.7))) + 0.04
  peak_in <- max(graphics::par("pin")[2] - band_in - label_in, 0.3)
  peak_top <- max(c(d$observed, d$expected, d$threshold, 1))
  unit <- peak_top / peak_in
  top <- (peak_in + label_in) * unit
  graphics::plot.window(xlim = c(lo, hi), ylim = c(-band_in * unit, top), xaxs = "i", yaxs = "i")
  graphics::box()
  graphics::axis(1, cex.axis = 0.85)
  graphics::axis(2, at = pretty(c(0, peak_top)), las = 1, cex.axis = 0.85)
  graphics::title(ylab = "RFU", cex.lab = 0.9)
  graphics::mtext("size (bp)", side = 1, line = 1.6, adj = 1, cex = 0.8)
  graphics::title(main = title, adj = 0, line = 1.2, cex.main = 0.95)
  for (i in seq_len(nrow(km))) {
    mk <- km$marker[i]
    at_mk <- name_key(d$marker) == name_key(mk)
    x0 <- min(c(km$size_first[i], d$size[at_mk]), na.rm = TRUE) - 2
    x1 <- max(c(km$size_last[i], d$size[at_mk]), na.rm = TRUE) + 2
    graphics::rect(x0, 0, x1, top, col = if (i %% 2) "grey96" else "grey91", border = NA)
    graphics::mtext(mk, side = 3, line = 0.15, at = (x0 + x1) / 2, cex = 0.85, font = 2)
    th <- d$threshold[at_mk][1]
    if (!is.na(th)) graphics::segments(x0, th, x1, th, lty = 2, col = "grey30")
  }
  graphics::abline(h = 0, col = "grey40")
  # A replicate that typed none of the dye's markers: the empty panel, said so.
  if (!nrow(d)) {
    graphics::text((lo + hi) / 2, top / 2, "not typed in this replicate", col = "grey30", cex = 0.9)
    return(invisible())
  }
  half <- 1.3
  # Expected, stacked by contributor then stutter, left of the allele's size.
  base <- numeric(nrow(d))
  for (k in contributors) {
    h <- d[[paste0("expected_", k)]]
    on <- h > 0
    graphics::rect(d$size[on] - half - 0.1, base[on], d$size[on] - 0.1, base[on] + h[on],
                   col = colours[[k]], border = NA)
    base <- base + h
  }
  on <- d$expected_stutter > 0
  graphics::rect(d$size[on] - half - 0.1, base[on], d$size[on] - 0.1,
                 base[on] + d$expected_stutter[on], col = stutter_colour, border = NA)
  # Observed, right of it.
  below <- d$observed < d$threshold
  on <- d$observed > 0
  graphics::rect(d$size[on] + 0.1, 0, d$size[on] + half + 0.1, d$observed[on],
                 col = ifelse(below[on], "grey80", "grey15"), border = NA)
  # Allele names above whatever is drawn there.
  graphics::text(d$size[named], pmax(d$observed, d$expected)[named] + 0.03 * unit,
                 d$allele[named], adj = c(0, 0.5), srt = 90, cex = 0.7)
  # Reference alleles, one row per person under the baseline.
  for (i in seq_along(persons)) {
    g <- refs[refs$person == persons[i] & name_key(refs$marker) %in% name_key(km$marker), ]
    at <- d[match(paste(name_key(c(g$marker, g$marker)), c(g$allele1, g$allele2)),
                  paste(name_key(d$marker), d$allele)), "size"]
    graphics::points(at, rep(-row_in * i * unit, length(at)), pch = 17, cex = 1.1,
                     col = colours[[persons[i]]])
  }
}
