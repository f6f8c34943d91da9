# Delimited text files as laboratories write them, and the wide sample tables
# of genotyping software.

# Reads a delimited text file into a data frame of character columns, with
# the file line of every data row so that messages point where an editor
# shows the row. A byte-order mark and lines starting with `#` are skipped;
# the separator is the first of tab, semicolon and comma found in the header
# line; in a file separated by tabs or semicolons, columns of numbers written
# with a decimal comma are read with a point.
read_delimited <- function(path, what) {
  label <- sprintf("file '%s'", path)
  if (dir.exists(path)) stop(sprintf("%s: is a directory, not a %s file", label, what), call. = FALSE)
  raw <- tryCatch(readLines(path, warn = FALSE, encoding = "UTF-8"), error = function(e) {
    stop(sprintf("%s: cannot be read (%s)", label, conditionMessage(e)), call. = FALSE)
  })
  if (length(raw)) raw[1] <- sub("^\ufeff", "", raw[1])
  raw <- sub("\r$", "", raw)
  keep <- which(!grepl("^\\s*#", raw) & nzchar(trimws(raw)))
  if (!length(keep)) {
    stop(sprintf("%s: no header line (the file is empty or holds only comments)", label),
         call. = FALSE)
  }
  header <- raw[keep[1]]
  sep <- detect_separator(header)
  lines <- keep[-1]
  fields <- count_fields(raw[c(keep[1], lines)], sep)
  n_head <- fields[1]
  fields <- fields[-1]
  text <- raw[c(keep[1], lines)]
  # Written with row names (write.table's default): one field fewer in the
  # header, so the first column is given an empty name.
  if (length(lines) && all(fields == n_head + 1)) {
    text[1] <- paste0("\"\"", sep, text[1])
    n_head <- n_head + 1
  }
  over <- which(fields > n_head)
  if (length(over)) {
    hint <- if (sep == ",") {
      "; a value with an unquoted comma, such as 1,234, splits into two fields"
    } else {
      sprintf("; a value holding the separator (%s) splits into two fields", separator_name(sep))
    }
    stop_rows(list(label = label, line = lines), over, sprintf(
      "%d fields where the header (line %d) has %d, separated by %s%s",
      fields[over], keep[1], n_head, separator_name(sep), hint))
  }
  df <- utils::read.table(text = text, sep = sep, header = TRUE, quote = "\"",
                          colClasses = "character", comment.char = "", fill = TRUE,
                          strip.white = TRUE, na.strings = c("", "NA", "<NA>"),
                          check.names = FALSE, blank.lines.skip = FALSE,
                          row.names = NULL)
  if (sep != ",") df[] <- lapply(df, decimal_point)
  list(df = df, label = label, line = lines, sep = sep)
}

detect_separator <- function(header) {
  for (sep in c("\t", ";", ",")) if (grepl(sep, header, fixed = TRUE)) return(sep)
  ","
}

separator_name <- function(sep) c("\t" = "tabs", ";" = "semicolons", "," = "commas")[[sep]]

count_fields <- function(text, sep) {
  con <- textConnection(text)
  on.exit(close(con))
  utils::count.fields(con, sep = sep, quote = "\"", comment.char = "",
                      blank.lines.skip = FALSE)
}

# A column of numbers written with a decimal comma ("1234,5") is read with a
# point; a column that also holds numbers with a point is left as it is.
decimal_point <- function(x) {
  comma <- grepl("^[-+]?[0-9]*,[0-9]+$", x)
  point <- grepl("^[-+]?[0-9]*\\.[0-9]+$", x)
  if (any(comma) && !any(point)) x[comma] <- sub(",", ".", x[comma], fixed = TRUE)
  x
}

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
# and optionally `Size k`) as one row per peak, each with its source row.
# Off-ladder peaks are counted and left out.
widen_peaks <- function(tab, sample_col, marker_col) {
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
  cell <- function(cols, k) if (k %in% names(cols)) as_text(df[[cols[[k]]]]) else rep(NA_character_, nrow(df))
  long <- do.call(rbind, lapply(ks, function(k) {
    data.frame(row = seq_len(nrow(df)), allele = cell(allele_cols, k),
               height = cell(height_cols, k), size = cell(size_cols, k),
               column = allele_cols[[k]], stringsAsFactors = FALSE)
  }))
  long <- long[order(long$row), , drop = FALSE]
  stray <- which(is.na(long$allele) & !is.na(long$height))
  stop_rows(tab, long$row[stray], sprintf("a height (%s) is given without an allele in '%s'",
                                          long$height[stray], long$column[stray]))
  long <- long[!is.na(long$allele), , drop = FALSE]
  off <- is_off_ladder(long$allele)
  if (any(off)) {
    message(sprintf("%s: %d off-ladder peak%s (OL) left out", tab$label, sum(off),
                    if (sum(off) > 1) "s" else ""))
  }
  long <- long[!off, , drop = FALSE]
  list(row = long$row, replicate = as_text(df[[sample_col]])[long$row],
       marker = as_text(df[[marker_col]])[long$row], allele = long$allele,
       height = long$height, size = long$size,
       samples = as_text(df[[sample_col]]))
}
