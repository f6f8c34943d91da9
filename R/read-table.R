# Tables as the readers take them: a data frame or a delimited file, the
# place of a row for messages, columns found by their names, text and number
# cells parsed and checked.

# Reads a table given as a data frame or as the path of a delimited text file
# (see read_delimited()). Every column arrives as character so that the
# checks below see what was written. Returns the table, the label that error
# messages use for it and, for a file, the file line of each data row.
read_table <- function(x, what, encoding = NULL) {
  if (is.character(x) && length(x) == 1) {
    if (!file.exists(x)) {
      stop(sprintf("%s file '%s' does not exist%s", what, x, if (what == "frequencies") {
        sprintf(" (nor is it the name of a shipped database: %s)",
                paste(frequency_database_table()$name, collapse = ", "))
      } else ""), call. = FALSE)
    }
    return(read_delimited(x, what, encoding))
  }
  if (!is.data.frame(x)) {
    stop(sprintf("%s must be a data frame or the path of a CSV file", what), call. = FALSE)
  }
  df <- as.data.frame(lapply(x, function(col) {
    if (is.factor(col)) as.character(col) else col
  }), stringsAsFactors = FALSE, check.names = FALSE)
  # Alleles may be the row names of a frequency table.
  if (nrow(x) && is.character(attr(x, "row.names")) && is.null(find_column(df, c("allele", "alleles")))) {
    df <- data.frame(allele = rownames(x), df, stringsAsFactors = FALSE, check.names = FALSE)
  }
  list(df = df, label = sprintf("%s table", what), line = NULL, sep = NULL, named_rows = FALSE)
}

# Where row `i` of a table is, as the user finds it: the file line for a
# file, else the row counted from the first data row. `loc` is a table from
# read_table(), or a list with its `label` and, per row, the `line` of a
# file or the `row` of a data frame.
row_where <- function(loc, i) {
  if (!is.null(loc$line)) return(sprintf("%s, line %d", loc$label, loc$line[i]))
  sprintf("%s, row %d", loc$label, if (is.null(loc$row)) i else loc$row[i])
}

# The place of row `i` within its own table, for "first in ..." notes.
row_place <- function(loc, i) {
  if (!is.null(loc$line)) return(sprintf("line %d", loc$line[i]))
  sprintf("row %d", if (is.null(loc$row)) i else loc$row[i])
}

# The rows of a table taken from its rows `src`, for row_where().
subset_loc <- function(tab, src) {
  list(label = tab$label, line = if (!is.null(tab$line)) tab$line[src], row = src)
}

# The column of `df` named by one of `aliases` (case-insensitive), or NULL.
find_column <- function(df, aliases) {
  hit <- match(tolower(aliases), tolower(trimws(names(df))))
  hit <- hit[!is.na(hit)]
  if (length(hit)) names(df)[hit[1]] else NULL
}

require_columns <- function(tab, columns) {
  cols <- lapply(columns, function(aliases) find_column(tab$df, aliases))
  missing <- vapply(cols, is.null, logical(1))
  if (any(missing)) {
    stop(sprintf("%s: missing column%s %s (columns found: %s%s)", tab$label,
                 if (sum(missing) > 1) "s" else "",
                 paste(sprintf("'%s'", names(columns)[missing]), collapse = ", "),
                 paste(names(tab$df), collapse = ", "),
                 if (ncol(tab$df) == 1) {
                   "; one column only: no comma, semicolon or tab separates the header's names"
                 } else ""), call. = FALSE)
  }
  cols
}

# Stops with one message that lists the rows at fault (at most five); `loc`
# as for row_where().
stop_rows <- function(loc, rows, problems) {
  if (!length(rows)) return(invisible())
  shown <- utils::head(seq_along(rows), 5)
  msg <- sprintf("%s: %s", row_where(loc, rows[shown]), problems[shown])
  if (length(rows) > 5) msg <- c(msg, sprintf("... and %d more", length(rows) - 5))
  stop(paste(msg, collapse = "\n"), call. = FALSE)
}

# Text cells without surrounding space, NA for empty ones (the few padded
# cells trimmed alone: a database has millions).
as_text <- function(x) {
  out <- as.character(x)
  pad <- !is.na(out) & (startsWith(out, " ") | endsWith(out, " ") | startsWith(out, "\t") |
                          endsWith(out, "\t"))
  if (any(pad)) out[pad] <- trimws(out[pad])
  out[!is.na(out) & !nzchar(out)] <- NA_character_
  out
}

# The text cells of a column `x` (see as_text()) through its distinct values
# `u` (unique(x), or what the table knows of them; see scan_plain()): each
# distinct cell is trimmed once, and a column in which none changes is kept
# as it is. Also the distinct texts (`values`) and, with `codes`, `id`: the
# number of each cell's text among them, for keys.
text_cells <- function(x, u = NULL, codes = FALSE) {
  if (is.null(u)) u <- unique(x)
  v <- as_text(u)
  same <- is.character(x) && is.null(attributes(x)) && identical(v, u)
  code <- if (codes || !same) match(x, u)
  list(text = if (same) x else v[code], values = v,
       id = if (codes) match(v, unique(v))[code])
}

# Rows `i` of a data frame, column by column (without `[.data.frame`'s
# row names).
frame_rows <- function(df, i) {
  structure(lapply(df, `[`, i), class = "data.frame", row.names = .set_row_names(length(i)))
}

# Numbers of a character column written in `format` (see number_format());
# rows that are not numbers or break `ok` stop with a message naming them,
# followed by `where` (the row's sample and marker, say).
as_checked_number <- function(x, label, field, ok = function(v) TRUE,
                              requirement = "", optional = FALSE,
                              format = c(decimal = ".", grouping = ""), where = "") {
  txt <- as_text(x)
  num <- parse_numbers(txt, format)
  bad_num <- is.na(num) & !(optional & is.na(txt))
  rows <- which(bad_num)
  where <- rep_len(where, length(txt))
  problems <- ifelse(is.na(txt[rows]), sprintf("%s is missing%s", field, where[rows]),
                     sprintf("%s '%s' is not a number%s%s", field, txt[rows],
                             number_hint(txt[rows], format), where[rows]))
  stop_rows(label, rows, problems)
  bad <- which(!is.na(num) & !ok(num))
  stop_rows(label, bad, sprintf("%s %s %s%s", field, format(num[bad]), requirement, where[bad]))
  num
}

# What a mark in a value that is no number means in its file.
number_hint <- function(txt, format) {
  marked <- grepl("[.,]", txt)
  hint <- if (!nzchar(format[["grouping"]])) {
    if (format[["decimal"]] == ".") " (a comma is neither a decimal point nor a digit here)" else
      " (the decimal mark is a comma here, and no mark groups thousands)"
  } else {
    sprintf(" (this file writes numbers as %s)",
            if (format[["decimal"]] == ".") "1,234.5" else "1.234,5")
  }
  ifelse(marked & (grepl(",", txt, fixed = TRUE) | nzchar(format[["grouping"]])), hint, "")
}

# How a file writes its numbers: the decimal mark and the mark grouping
# thousands ("" for none). In a comma-separated file a decimal point and no
# grouping. In a file separated by tabs or semicolons both marks are taken
# from the numbers of the columns `values` (a list of character vectors,
# named by field): a point or comma followed by other than three digits, or
# the last of two different marks, is the decimal mark; "1,234" alone could
# be either, which is an error naming it unless another number of the file
# settles it or `decimal_mark` is given. Data frames: a point, no grouping.
number_format <- function(tab, values, decimal_mark = NULL) {
  if (!is.null(decimal_mark)) {
    return(c(decimal = decimal_mark, grouping = if (is.null(tab$sep) || tab$sep == ",") "" else
      setdiff(c(".", ","), decimal_mark)))
  }
  if (is.null(tab$sep) || tab$sep == ",") return(c(decimal = ".", grouping = ""))
  all_values <- unlist(values, use.names = FALSE)
  x <- all_values[!is.na(all_values) & grepl("^[-+]?[0-9]*[.,][0-9.,]*$", all_values)]
  grouped <- function(mark) sprintf("^[-+]?[1-9][0-9]{0,2}(\\%s[0-9]{3})+$", mark)
  decimal <- function(mark, other) {
    sprintf("^[-+]?([0-9]+|[1-9][0-9]{0,2}(\\%s[0-9]{3})+)?\\%s[0-9]+$", other, mark)
  }
  # Evidence for a decimal comma: a comma that cannot group thousands, the
  # last of both marks, or points that can only group.
  by_comma <- (grepl(decimal(",", "."), x) & !grepl(grouped(","), x)) |
    (grepl(grouped("."), x) & grepl("\\..*\\.", x))
  by_point <- (grepl(decimal(".", ","), x) & !grepl(grouped("."), x)) |
    (grepl(grouped(","), x) & grepl(",.*,", x))
  if (any(by_comma) && any(by_point)) {
    stop(sprintf(paste("%s: numbers written with a decimal comma ('%s') and with a decimal point",
                       "('%s'); give decimal_mark = \",\" or \".\""), tab$label,
                 x[by_comma][1], x[by_point][1]), call. = FALSE)
  }
  if (any(by_comma)) return(c(decimal = ",", grouping = "."))
  if (any(by_point)) return(c(decimal = ".", grouping = ","))
  either <- grepl("^[-+]?[1-9][0-9]{0,2}[.,][0-9]{3}$", x)
  if (any(either)) {
    v <- x[either][1]
    field <- names(values)[vapply(values, function(col) v %in% col, TRUE)][1]
    row <- match(v, values[[field]])
    stop_rows(tab, row, sprintf(paste(
      "%s '%s' could be %s (a decimal %s) or %s (a thousands separator), and no other",
      "number of the file tells which; give decimal_mark = \"%s\" or \"%s\""),
      field, v, sub("[.,]", ".", v), if (grepl(",", v, fixed = TRUE)) "comma" else "point",
      sub("[.,]", "", v), substr(gsub("[^.,]", "", v), 1, 1),
      setdiff(c(".", ","), substr(gsub("[^.,]", "", v), 1, 1))))
  }
  c(decimal = ".", grouping = ",")
}

# Numbers from text written in `format` (see number_format()); NA for text
# that is no number so written (hexadecimal, "Inf", a misplaced mark).
parse_numbers <- function(txt, format = c(decimal = ".", grouping = "")) {
  d <- paste0("\\", format[["decimal"]])
  g <- format[["grouping"]]
  int <- if (nzchar(g)) sprintf("([0-9]+|[1-9][0-9]{0,2}(\\%s[0-9]{3})+)", g) else "[0-9]+"
  pattern <- sprintf("^[-+]?(%s(%s[0-9]*)?|%s[0-9]+)([eE][-+]?[0-9]+)?$", int, d, d)
  ok <- !is.na(txt) & grepl(pattern, txt)
  out <- rep(NA_real_, length(txt))
  clean <- txt[ok]
  if (nzchar(g)) clean <- gsub(g, "", clean, fixed = TRUE)
  out[ok] <- as.numeric(sub(format[["decimal"]], ".", clean, fixed = TRUE))
  out
}

# The merged allele's name (see build_model()) is not a name for an allele of
# the data: two alleles would share one position of the model.
check_allele_names <- function(x, label, field) {
  rows <- which(x == rest_allele)
  stop_rows(label, rows, rep(sprintf(
    "%s name '%s' is reserved for the merged allele of the alleles not listed",
    field, rest_allele), length(rows)))
}

check_present <- function(x, label, field) {
  rows <- which(is.na(x))
  stop_rows(label, rows, rep(sprintf("%s is missing", field), length(rows)))
}

check_decimal_mark <- function(decimal_mark) {
  if (!is.null(decimal_mark) && !identical(decimal_mark, ".") && !identical(decimal_mark, ",")) {
    stop_argument("decimal_mark", "NULL, \".\" or \",\"", decimal_mark)
  }
  invisible(decimal_mark)
}

sample_aliases <- c("sample", "sample name", "sample file", "sample.name", "sample_name")

# " (written '9.30' here and '9.3' there)" when two rows spell one allele
# differently.
spelling_note <- function(here, there) {
  ifelse(here == there, "", sprintf(" (written '%s' here and '%s' there)", here, there))
}

# A data frame without the notes the readers attach to it.
plain_frame <- function(df) {
  attributes(df) <- attributes(df)[c("names", "row.names", "class")]
  df
}
