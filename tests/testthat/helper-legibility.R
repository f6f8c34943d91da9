# Legibility of figures by rule: every text a figure draws, with its size in
# pixels of the device it is drawn on, and whether it fits on the device
# (titles and margin texts within their region, legends and unrotated text
# within the device).

# The smallest text, in pixels at the size a figure is shown, that reads
# comfortably on a screen (about 7 pt at 96 pixels per inch).
min_text_px <- 9.5

# Draws `draw()` on a PNG device of `width` x `height` inches at `res`
# pixels per inch and returns a data frame of the texts drawn: `kind`,
# `label`, `px` (the height of the font in device pixels) and `fits`.
figure_text <- function(draw, width, height, res = 96) {
  items <- new.env()
  items$rows <- list()
  add <- function(kind, label, pt, fits) {
    items$rows[[length(items$rows) + 1]] <- data.frame(
      kind = kind, label = substr(paste(label, collapse = " "), 1, 60), px = pt * res / 72,
      fits = isTRUE(fits), stringsAsFactors = FALSE)
  }
  ps <- function() graphics::par("ps")
  din <- function() grDevices::dev.size("in")
  within_device <- function(x_user, w_in, adj) {
    left <- graphics::grconvertX(x_user, "user", "inches") - adj * w_in
    all(left >= -0.01 & left + w_in <= din()[1] + 0.01)
  }
  # Each reads the arguments of the traced call from its frame `e`.
  readers <- list(
    text.default = function(e) {
      size <- if (is.null(e$cex) || is.na(e$cex[1])) 1 else e$cex[1]
      lab <- as.character(if (is.null(e$labels)) seq_along(e$x) else e$labels)
      fits <- TRUE
      if ((is.null(e$srt) || e$srt == 0) && length(lab) && is.numeric(e$x)) {
        w <- graphics::strwidth(lab, "inches", cex = size)
        a <- if (is.null(e$adj) || is.na(e$adj[1])) 0.5 else e$adj[1]
        fits <- within_device(rep_len(e$x, length(lab)), w, a)
      }
      add("text", lab, ps() * graphics::par("cex") * size, fits)
    },
    mtext = function(e) {
      size <- if (is.na(e$cex[1])) 1 else e$cex[1]
      room <- if (isTRUE(e$outer)) din()[1] else graphics::par("fin")[1]
      lines <- strsplit(as.character(e$text), "\n", fixed = TRUE)[[1]]
      w <- max(graphics::strwidth(lines, "inches", cex = size / graphics::par("cex")))
      add("mtext", e$text, ps() * size, e$side %in% c(2, 4) || w <= room * 1.001)
    },
    title = function(e) {
      dots <- evalq(list(...), e)
      rel <- function(name) if (!is.null(dots[[name]])) dots[[name]] else graphics::par(name)
      main <- e$main
      if (!is.null(main) && !is.list(main) && length(main) && nzchar(main)) {
        lines <- strsplit(as.character(main), "\n", fixed = TRUE)[[1]]
        w <- max(graphics::strwidth(lines, "inches", cex = rel("cex.main"), font = 2))
        add("main", main, ps() * graphics::par("cex") * rel("cex.main"),
            w <= graphics::par("fin")[1] * 1.001)
      }
      for (lab in list(e$xlab, e$ylab)) {
        if (!is.null(lab) && length(lab) && nzchar(lab)) {
          add("label", lab, ps() * graphics::par("cex") * rel("cex.lab"), TRUE)
        }
      }
    },
    axis = function(e) {
      dots <- evalq(list(...), e)
      size <- if (!is.null(dots$cex.axis)) dots$cex.axis else graphics::par("cex.axis")
      lab <- if (is.null(e$labels) || isTRUE(e$labels)) "ticks" else e$labels
      add("axis", lab, ps() * graphics::par("cex") * size, TRUE)
    })
  legend_reader <- function(e, value) {
    r <- value$rect
    x <- graphics::grconvertX(c(r$left, r$left + r$w), "user", "ndc")
    y <- graphics::grconvertY(c(r$top - r$h, r$top), "user", "ndc")
    add("legend", e$legend, ps() * graphics::par("cex") * e$cex,
        min(x) >= -0.001 && max(x) <= 1.001 && min(y) >= -0.001 && max(y) <= 1.001)
  }
  graphics_ns <- asNamespace("graphics")
  for (f in names(readers)) {
    suppressMessages(trace(f, tracer = bquote(.(readers[[f]])(environment())),
                           where = graphics_ns, print = FALSE))
  }
  suppressMessages(trace("legend", where = graphics_ns, print = FALSE,
                         exit = bquote(.(legend_reader)(environment(), returnValue()))))
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = width * res, height = height * res, res = res)
  on.exit({
    for (f in c(names(readers), "legend")) suppressMessages(untrace(f, where = graphics_ns))
    unlink(file)
  })
  tryCatch(draw(), finally = grDevices::dev.off())
  do.call(rbind, items$rows)
}

# Every text of the figure at least `min_px` pixels high, and none cut.
expect_legible <- function(draw, width, height, res = 96, min_px = min_text_px, label = "") {
  tab <- figure_text(draw, width, height, res)
  testthat::expect_gt(nrow(tab), 0)
  small <- tab[tab$px < min_px, , drop = FALSE]
  testthat::expect(nrow(small) == 0, sprintf(
    "%s: text smaller than %.1f px: %s", label, min_px,
    paste(sprintf("%s '%s' %.1f px", small$kind, small$label, small$px), collapse = "; ")))
  cut <- tab[!tab$fits, , drop = FALSE]
  testthat::expect(nrow(cut) == 0, sprintf(
    "%s: text that does not fit: %s", label,
    paste(sprintf("%s '%s'", cut$kind, cut$label), collapse = "; ")))
  invisible(tab)
}
