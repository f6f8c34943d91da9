# What a rendered HTML report holds: its figures, their captions and the text.
# `text` is what a reader sees (the body without scripts and styles, blanks
# squeezed, pandoc's no-break spaces too), so that line breaks do not split
# the phrases looked for.
report_figures <- function(html) {
  s <- paste(readLines(html, warn = FALSE), collapse = "\n")
  body <- xml2::xml_find_first(xml2::read_html(html), "//body")
  xml2::xml_remove(xml2::xml_find_all(body, ".//script|.//style"))
  list(images = lengths(regmatches(s, gregexpr("<img src=\"data:image/png;base64,", s))),
       captions = regmatches(s, gregexpr("(?<=alt=\")[^\"]*", s, perl = TRUE))[[1]],
       text = gsub("[\\s\u00a0]+", " ", xml2::xml_text(body), perl = TRUE), html = s)
}
