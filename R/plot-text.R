# Text of figures that fits where it is drawn.

# `text` broken into lines at blanks so that no line is wider than `width`
# inches (by default the current figure region's width) at size `cex`; a
# single word wider than that stays one line.
wrap_to_width <- function(text, cex = 1, font = 1, width = graphics::par("fin")[1] * 0.98) {
  words <- strsplit(text, " ", fixed = TRUE)[[1]]
  lines <- character()
  line <- ""
  for (w in words) {
    candidate <- if (nzchar(line)) paste(line, w) else w
    if (nzchar(line) &&
        graphics::strwidth(candidate, "inches", cex = cex, font = font) > width) {
      lines <- c(lines, line)
      line <- w
    } else {
      line <- candidate
    }
  }
  paste(c(lines, line), collapse = "\n")
}
