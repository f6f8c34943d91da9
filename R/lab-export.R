# Delimited text files as laboratories write them, and the wide sample tables
# of genotyping software.

# Reads a delimited text file into a data frame of character columns, with
# the file line of every data row so that messages point where an editor
# shows the row. The text is decoded from its byte-order mark or from
# `encoding` (see decode_text()); lines starting with `#` and blank lines are
# skipped; the separator is the first of tab, semicolon and comma found in
# the header line. Every data line must have the header's fields (one more
# when the file carries row names, as write.csv() writes them). Numbers stay
# text here: the readers parse them with the file's decimal mark (see
# number_format()).
read_delimited <- function(path, what, encoding = NULL) {
  label <- sprintf("file '%s'", path)
  if (dir.exists(path)) stop(sprintf("%s: is a directory, not a %s file", label, what), call. = FALSE)
  if (is.null(encoding)) {
    plain <- scan_plain(path, label)
    if (!is.null(plain)) return(plain)
  }
  bytes <- tryCatch(readBin(path, "raw", file.size(path)), error = function(e) {
    stop(sprintf("%s: cannot be read (%s)", label, conditionMessage(e)), call. = FALSE)
  })
  text <- decode_text(bytes, label, encoding)
  # A plain UTF-8 file without comments, blank lines or lines of separators
  # alone (a database, most exports) is scanned where it lies.
  if (is.null(encoding) && length(bytes) && !bytes[1] %in% as.raw(c(0xef, 0xfe, 0xff)) &&
      !grepl("(^|\n)([ \t\r]*#|[ \t\r,;]*\r?\n)", text, perl = TRUE)) {
    return(scan_table(path, label, sep = detect_separator(sub("\n.*", "", substr(text, 1, 1e5))),
                      head_line = 1L, lines = NULL, raw = NULL))
  }
  raw <- strsplit(text, "\n", fixed = TRUE)[[1]]
  cr <- endsWith(raw, "\r")
  if (any(cr)) raw[cr] <- substr(raw[cr], 1L, nchar(raw[cr]) - 1L)
  first <- substr(raw, 1L, 1L)
  skip <- first == "#" | !nzchar(raw)
  spaced <- which(first %in% c(" ", "\t"))
  skip[spaced] <- grepl("^[[:space:]]*(#|$)", raw[spaced])
  keep <- which(!skip)
  if (!length(keep)) {
    stop(sprintf("%s: no header line (the file is empty or holds only comments)", label),
         call. = FALSE)
  }
  head_line <- keep[1]
  lines <- keep[-1]
  if (!length(lines)) {
    stop(sprintf("%s: the header (line %d) is followed by no data line", label, head_line),
         call. = FALSE)
  }
  sep <- detect_separator(raw[head_line])
  # Lines of separators alone (a spreadsheet's empty rows) hold nothing.
  lead <- lines[substr(raw[lines], 1L, 1L) %in% c(sep, " ", "\t")]
  lines <- setdiff(lines, lead[grepl(sprintf("^[[:space:]%s]*$", if (sep == "\t") "" else sep),
                                     raw[lead])])
  if (!length(lines)) {
    stop(sprintf("%s: the header (line %d) is followed by no data line", label, head_line),
         call. = FALSE)
  }
  # A copy of the header and data lines in UTF-8, for the scanner.
  copy <- tempfile(fileext = ".txt")
  on.exit(unlink(copy), add = TRUE)
  con <- file(copy, "wb")
  writeLines(enc2utf8(raw[c(head_line, lines)]), con, useBytes = TRUE)
  close(con)
  scan_table(copy, label, sep, head_line, lines, raw)
}

# The table of a UTF-8 file `copy` whose first line is the header (line
# `head_line` of the file) and whose other lines are the data lines `lines`
# (NULL: the lines after the header, `raw` then read only for a message):
# the fields are counted and read in one pass each by R's own scanner.
scan_table <- function(copy, label, sep, head_line, lines, raw) {
  counts <- utils::count.fields(copy, sep = sep, quote = "\"", comment.char = "",
                                blank.lines.skip = FALSE)
  if (is.null(lines)) lines <- seq_len(length(counts) - 1L) + head_line
  if (!length(lines)) {
    stop(sprintf("%s: the header (line %d) is followed by no data line", label, head_line),
         call. = FALSE)
  }
  loc <- list(label = label, line = lines)
  open_quote <- which(is.na(counts))
  if (length(open_quote)) {
    at <- open_quote[1]
    if (at == 1) stop(sprintf("%s, line %d: a quote (\") opens a value that the line does not close",
                              label, head_line), call. = FALSE)
    stop_rows(loc, at - 1L, "a quote (\") opens a value that the line does not close")
  }
  n_head <- counts[1]
  n <- counts[-1]
  # Written with row names (write.csv()'s default): one field more on every
  # data line, the row name first. The same count with an empty last field
  # on every line is a trailing separator, which would shift every column.
  named_rows <- all(n == n_head + 1L)
  columns <- if (all(n == n[1])) {
    scan(copy, what = rep(list(""), n[1]), sep = sep, quote = "\"", skip = 1, quiet = TRUE,
         strip.white = TRUE, na.strings = character(), comment.char = "",
         blank.lines.skip = FALSE, multi.line = FALSE, encoding = "UTF-8")
  }
  header <- scan(copy, what = "", sep = sep, quote = "\"", nlines = 1, quiet = TRUE,
                 strip.white = TRUE, na.strings = character(), comment.char = "",
                 blank.lines.skip = FALSE, encoding = "UTF-8")
  if (named_rows && all(!nzchar(columns[[length(columns)]]))) {
    stop_rows(loc, 1L, sprintf(paste(
      "every data line ends with a %s that the header (line %d) lacks, so each value would",
      "be read one column to the right; the header and the data lines need the same fields"),
      sub("s$", "", separator_name(sep)), head_line))
  }
  if (named_rows) {
    header <- c("", header)
    n_head <- n_head + 1L
  }
  wrong <- which(n != n_head)
  if (length(wrong)) {
    if (is.null(raw)) raw <- readLines(copy, warn = FALSE, encoding = "UTF-8")
    stop_rows(loc, wrong, sprintf("%d fields where the header (line %d) has %d, separated by %s%s",
                                  n[wrong], head_line, n_head, separator_name(sep),
                                  field_hint(raw[lines[wrong]], n[wrong] > n_head, sep)))
  }
  as_table(columns, header, label, lines, sep, named_rows, head_line)
}

# A plain UTF-8 file read by one pass of R's scanner, without counting the
# fields of each line first: the table scan_table() gives, or NULL for a
# file that is not plain, which the line-by-line reading then takes with its
# checks and messages. Plain: no byte-order mark, comment line, blank line
# or line of separators alone, text valid UTF-8 without zero bytes, no
# quoted value over two lines, and every data line with as many fields as
# the header, or one more on each (row names).
scan_plain <- function(path, label) {
  head <- tryCatch(readBin(path, "raw", 1e5), error = function(e) NULL)
  if (!length(head) || head[1] %in% as.raw(c(0xef, 0xfe, 0xff))) return(NULL)
  # Comment and blank lines at the top (a lab export's header comments) are
  # seen here, before any scan.
  text <- tryCatch(rawToChar(head), error = function(e) NULL)
  end <- match(as.raw(10L), head)
  if (is.null(text) || is.na(end) || grepl("(^|\n)[ \t\r]*(#|\n)", text, useBytes = TRUE)) {
    return(NULL)
  }
  first <- rawToChar(head[seq_len(end - 1L)])
  if (!validUTF8(first)) return(NULL)
  sep <- detect_separator(first)
  read <- function(..., na.strings = character()) {
    scan(path, sep = sep, quote = "\"", quiet = TRUE, strip.white = TRUE,
         na.strings = na.strings, comment.char = "", blank.lines.skip = FALSE,
         encoding = "UTF-8", ...)
  }
  # A warning (a quote left open, a zero byte) or an error (a line of other
  # fields than the first) leaves the file to the line-by-line reading. The
  # scanner marks the missing cells of the data (see as_table()).
  got <- tryCatch({
    header <- read(what = "", nlines = 1)
    n <- length(read(what = "", skip = 1, nlines = 1))
    list(header = header, columns = if (n) {
      read(what = rep(list(""), n), skip = 1, multi.line = FALSE, na.strings = missing_cells)
    })
  }, warning = function(w) NULL, error = function(e) NULL)
  header <- got$header
  columns <- got$columns
  n_head <- length(header)
  n <- length(columns)
  if (!n || !n_head || !length(columns[[1]]) || !n %in% (n_head + 0:1)) return(NULL)
  named_rows <- n == n_head + 1L
  if (named_rows && all(is.na(columns[[n]]))) return(NULL)
  # Comment lines, lines of spaces or separators alone (or of missing cells
  # alone), text that is not UTF-8 and values over two lines are for the
  # line-by-line reading: each distinct value of a column is looked at once.
  values <- lapply(columns, unique)
  for (u in c(list(header), values)) {
    if (!all(validUTF8(u)) || any(grepl("\n", u, fixed = TRUE))) return(NULL)
  }
  if (startsWith(header[1], "#") || all(!nzchar(header)) ||
      any(startsWith(values[[1]], "#"), na.rm = TRUE) ||
      (all(vapply(values, anyNA, NA)) && any(Reduce(`&`, lapply(columns, is.na))))) {
    return(NULL)
  }
  if (named_rows) header <- c("", header)
  as_table(columns, header, label, seq_len(length(columns[[1]])) + 1L, sep, named_rows, 1L,
           values)
}

# The cells of a file that are missing values.
missing_cells <- c("", "NA", "<NA>")

# The table of a file's character columns and header, the missing cells
# (missing_cells) made NA unless the scanner has marked them (`values`
# given: the distinct values of each column).
as_table <- function(columns, header, label, lines, sep, named_rows, head_line, values = NULL) {
  if (is.null(values)) {
    columns <- lapply(columns, function(x) {
      x[x %in% missing_cells] <- NA_character_
      x
    })
  }
  df <- structure(columns, names = header, class = "data.frame",
                  row.names = .set_row_names(length(lines)))
  # write.csv() names the row-name column "" in the header.
  named_rows <- named_rows || !nzchar(trimws(header[1]))
  # The distinct values of each column, by name, for the readers (see
  # text_cells()).
  if (!is.null(values)) names(values) <- header
  list(df = df, label = label, line = lines, sep = sep, named_rows = named_rows,
       header_line = head_line, values = values)
}

# The text of a file's bytes as UTF-8: from the encoding its byte-order mark
# names (UTF-8, UTF-16LE, UTF-16BE), else from `encoding`, else UTF-8. A file
# that is not valid in the encoding is an error naming the line and the
# encoding to give.
decode_text <- function(bytes, label, encoding = NULL) {
  starts <- function(b) length(bytes) >= length(b) && all(bytes[seq_along(b)] == b)
  bom <- if (starts(as.raw(c(0xef, 0xbb, 0xbf)))) "UTF-8" else
    if (starts(as.raw(c(0xff, 0xfe)))) "UTF-16LE" else
      if (starts(as.raw(c(0xfe, 0xff)))) "UTF-16BE" else NULL
  if (!is.null(bom)) bytes <- bytes[-seq_len(if (bom == "UTF-8") 3L else 2L)]
  enc <- if (!is.null(bom)) bom else encoding
  if (is.null(enc) || toupper(enc) %in% c("UTF-8", "UTF8")) {
    if (any(bytes == as.raw(0))) stop_nul_bytes(bytes, label)
    text <- rawToChar(bytes)
    Encoding(text) <- "UTF-8"
    if (!validUTF8(text)) {
      lines <- strsplit(text, "\n", fixed = TRUE, useBytes = TRUE)[[1]]
      bad <- which(!validUTF8(lines))[1]
      stop(sprintf(paste("%s, line %d: not valid UTF-8 text; a file written in another",
                         "encoding needs it named, e.g. encoding = \"latin1\" (Latin-1,",
                         "Windows-1252)"), label, bad), call. = FALSE)
    }
    return(text)
  }
  text <- tryCatch(iconv(list(bytes), enc, "UTF-8"), error = function(e) NA_character_,
                   warning = function(w) NA_character_)
  if (is.na(text)) {
    stop(sprintf("%s: cannot be read as %s (not valid text in that encoding, or an encoding iconv() does not know)",
                 label, enc), call. = FALSE)
  }
  Encoding(text) <- "UTF-8"
  text
}

# A text file in UTF-16 without a byte-order mark has a zero byte beside
# every ASCII character: which side tells the byte order to give.
stop_nul_bytes <- function(bytes, label) {
  zero <- which(bytes == as.raw(0))
  odd <- mean(zero %% 2 == 1)
  guess <- if (length(zero) >= length(bytes) / 4 && (odd > 0.9 || odd < 0.1)) {
    sprintf("; it looks like UTF-16 without a byte-order mark: give encoding = \"%s\"",
            if (odd > 0.9) "UTF-16BE" else "UTF-16LE")
  } else "; it is not a text file"
  stop(sprintf("%s: holds zero bytes%s", label, guess), call. = FALSE)
}

# Why a line has the wrong number of fields.
field_hint <- function(lines, more, sep) {
  other <- setdiff(c("\t", ";", ","), sep)
  stray <- vapply(lines, function(l) {
    hit <- other[vapply(other, grepl, TRUE, x = l, fixed = TRUE)]
    if (length(hit)) hit[1] else ""
  }, "", USE.NAMES = FALSE)
  ifelse(more, if (sep == ",") {
    "; a value with an unquoted comma, such as 1,234, splits into two fields"
  } else {
    sprintf("; a value holding the separator (%s) splits into two fields", separator_name(sep))
  }, ifelse(nzchar(stray), sprintf(
    "; the line is cut short, or %s stand where %s should (only the header's separator separates fields)",
    vapply(stray, separator_name, ""), separator_name(sep)),
    "; the line is cut short or broken in two"))
}

detect_separator <- function(header) {
  for (sep in c("\t", ";", ",")) if (grepl(sep, header, fixed = TRUE)) return(sep)
  ","
}

separator_name <- function(sep) c("\t" = "tabs", ";" = "semicolons", "," = "commas")[[sep]]

# The numbered columns of a wide table ("Allele 1", "Allele 2", ...), by
# number.
numbered_columns <- function(df, stem) {
  m <- regmatches(names(df), regexec(sprintf("^%s[ _.]?([0-9]+)$", stem),
                                     tolower(trimws(names(df)))))
  num <- vapply(m, function(p) if (length(p)) as.integer(p[2]) else NA_integer_, 1L)
  cols <- names(df)[!is.na(num)]
  stats::setNames(cols, num[!is.na(num)])[order(num[!is.na(num)])]
}

# A wide sample table (one row per sample and marker, `Allele k`, `Height k`
# and optionally `Size k`) as one row per peak, each with its source row and
# the column of its allele: every allele cell that is filled, and every
# height without an allele (an error once its marker is known to count).
widen_peaks <- function(tab) {
  df <- tab$df
  allele_cols <- numbered_columns(df, "allele")
  height_cols <- numbered_columns(df, "height")
  size_cols <- numbered_columns(df, "size")
  ks <- names(allele_cols)
  lost <- setdiff(names(height_cols), ks)
  if (length(lost)) {
    stop(sprintf("%s: column '%s' has no matching allele column", tab$label,
                 height_cols[[lost[1]]]), call. = FALSE)
  }
  lacking <- setdiff(ks, names(height_cols))
  if (length(lacking)) {
    stop(sprintf("%s: missing column 'Height %s' for column '%s'", tab$label, lacking[1],
                 allele_cols[[lacking[1]]]), call. = FALSE)
  }
  n <- nrow(df)
  cell <- function(cols) {
    unlist(lapply(ks, function(k) {
      if (k %in% names(cols)) as_text(df[[cols[[k]]]]) else rep(NA_character_, n)
    }), use.names = FALSE)
  }
  row <- rep(seq_len(n), length(ks))
  allele <- cell(allele_cols)
  height <- cell(height_cols)
  size <- cell(size_cols)
  column <- rep(unname(allele_cols), each = n)
  # Peaks in the order of the table's rows, each row's in column order.
  take <- which(!is.na(allele) | !is.na(height))
  take <- take[order(row[take], match(column[take], allele_cols))]
  list(row = row[take], allele = allele[take], height = height[take], size = size[take],
       column = column[take])
}
