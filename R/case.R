# Reading and checking case data: peaks, reference profiles, frequencies.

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

#' Read peak heights
#'
#' Reads the observed peaks of one or more replicate analyses of a sample, in
#' either of two layouts, from a data frame or a delimited text file.
#'
#' **Long layout**, one row per peak: columns `replicate` (or `sample`,
#' `Sample Name`), `marker` (or `locus`), `allele`, `height`, and optionally
#' `size`, the fragment size in base pairs.
#'
#' **Wide layout**, as genotyping software exports it: one row per sample and
#' marker, with columns `Sample Name` (or `Sample File`), `Marker`,
#' `Allele 1`, `Allele 2`, ..., `Height 1`, `Height 2`, ... and optionally
#' `Size 1`, `Size 2`, ...; empty cells are no peak. A GlobalFiler export of
#' two replicates, tab-separated, reads like this (the kit's Amelogenin,
#' Yindel and DYS391 rows included, as the software writes them):
#' \preformatted{
#' Sample Name     Marker   Allele 1 Size 1 Height 1 Allele 2 Size 2 Height 2 ...
#' GF-0117_A       D3S1358  14       114.00 120      15       118.00 277      ...
#' GF-0117_A       Yindel   2        80.10  1420
#' GF-0117_A       AMEL     X        98.70  2810     Y        104.50 1490
#' GF-0117_A       TH01     6        160.10 500      OL       163.20 61
#' GF-0117_B       D3S1358  15       118.00 251
#' GF-0117_B       TH01
#' }
#' A row without any peak (`GF-0117_B` at TH01) still says that its sample
#' was analysed at its marker: its complete drop-out is evidence, and the
#' marker is part of the case (see [read_case()]). A sample without a row at
#' a marker of the case is an error in [read_case()] (unless
#' `absent_rows = "no peaks"` says that such a sample showed no peak there):
#' a row lost from an export would otherwise count as a complete drop-out.
#'
#' Replicates: each sample of the table is one replicate analysis of the
#' mixture, labelled by its sample name. `replicates` overrides this rule.
#'
#' Off-ladder peaks (allele `OL`) name no allele and are left out, with a
#' message that lists each one's sample, marker, size and height
#' ([read_case()] keeps them in the case's `notes`). Allele names are written
#' one way ("9.30" is "9.3", "08" is "8", "11.0" is "11"), in the peaks, the
#' references and the frequencies alike, so two rows that name the same peak
#' in two spellings are a duplicate.
#'
#' Files: lines starting with `#`, blank lines and lines of separators alone
#' are skipped. The text encoding is taken from a byte-order mark (UTF-8,
#' UTF-16LE, UTF-16BE), else from `encoding`, else UTF-8; a file that is not
#' valid UTF-8 (Latin-1, Windows-1252) or that looks like UTF-16 without a
#' byte-order mark is an error that says which `encoding` to give. The
#' separator (comma, semicolon or tab) is taken from the header line, and
#' every data line must have the header's number of fields (one more when it
#' starts with a row name, as `write.csv()` writes it). Numbers: in a file
#' separated by commas, a decimal point and no thousands separator. In a file
#' separated by semicolons or tabs the decimal mark is found in the file's
#' numbers (heights and sizes here): a comma or point that is followed by
#' other than three digits (`104,5`, `114.00`) is the decimal mark, and the
#' other mark then groups thousands (`1,234` is 1234 in a file whose sizes
#' read `114.00`). A value that could be either (`1,234` in a file without
#' another clue) is an error naming it; `decimal_mark` settles it. Numbers
#' in any other form (`0x1F`, `Inf`, `1.2.3`) are errors.
#'
#' Each problem stops with a message naming the file and the line, as an
#' editor numbers it (or, for a data frame, the table and the row counted
#' from the first data row), and the row's sample and marker: a line with
#' more or fewer fields than the header, an unclosed quote, a header without
#' data lines, data lines ending with a separator the header lacks, a
#' missing or non-numeric height, a negative height or size, a peak listed
#' twice for the same replicate, marker and allele (naming both rows), an
#' allele named `"rest"` (the name of the model's merged allele, see
#' [build_model()]). See [bad_input] for the messages.
#'
#' @param x A data frame, or the path of a delimited text file.
#' @param replicates How sample names become replicate labels: `NULL` (each
#'   sample is a replicate under its own name), a named character vector
#'   (`c("Mix_A" = "1", "Mix_B" = "2")`: sample name = replicate label), or a
#'   function from sample names to replicate labels. Samples it maps to `NA`
#'   or does not name (a ladder, a negative control) are left out, with a
#'   message that names them.
#' @param decimal_mark `NULL` (found in the file, see Details), `"."` or
#'   `","`: the decimal mark of a file separated by tabs or semicolons; the
#'   other mark groups thousands. A comma-separated file always has a point.
#' @param encoding `NULL` (a byte-order mark, else UTF-8) or the encoding of
#'   the file as [iconv()] names it: `"latin1"`, `"windows-1252"`,
#'   `"UTF-16LE"`, ...
#' @return A data frame with columns `replicate`, `marker`, `allele`
#'   (character), `height` and `size` (numeric, `NA` where not given).
#' @examples
#' read_peaks(data.frame(replicate = 1, marker = "TH01", allele = c("6", "9.3"),
#'                       height = c(812, 640)))
#' # A lab export: one row per sample and marker.
#' read_peaks(data.frame(`Sample Name` = c("mix_a", "mix_b"), Marker = "TH01",
#'                       `Allele 1` = c("6", "6"), `Allele 2` = c("9.3", "OL"),
#'                       `Height 1` = c(812, 790), `Height 2` = c(640, 55),
#'                       check.names = FALSE))
#' @export
read_peaks <- function(x, replicates = NULL, decimal_mark = NULL, encoding = NULL) {
  check_decimal_mark(decimal_mark)
  check_string(encoding, "encoding", "NULL or the name of an encoding", null_ok = TRUE)
  plain_frame(check_peaks(peak_rows(x, replicates, decimal_mark, encoding)))
}

# The rows of a peaks table, one per peak (off-ladder ones and, in a wide
# export, heights without an allele included), before any check of their
# alleles and numbers, so that read_case() can first set aside the rows at
# markers outside the case. Also: the table, the file's number format, the
# samples analysed at each marker (`analysed`: a row per sample row of the
# table, also one without peaks) and the samples `replicates` leaves out.
peak_rows <- function(x, replicates = NULL, decimal_mark = NULL, encoding = NULL) {
  check_replicate_rule(replicates)
  tab <- read_table(x, "peaks", encoding)
  df <- tab$df
  wide <- length(numbered_columns(df, "height")) > 0
  if (wide) {
    cols <- require_columns(tab, list(sample = sample_aliases, marker = c("marker", "locus")))
    w <- widen_peaks(tab)
    sample_col <- cols$sample
    numbers <- df[c(numbered_columns(df, "height"), numbered_columns(df, "size"))]
    names(numbers) <- rep(c("height", "size"), c(length(numbered_columns(df, "height")),
                                                 length(numbered_columns(df, "size"))))
    sample_field <- "sample"
  } else {
    cols <- require_columns(tab, list(
      replicate = c("replicate", sample_aliases, "rep"), marker = c("marker", "locus"),
      allele = "allele", height = c("height", "peak height", "rfu")))
    size_col <- find_column(df, c("size", "bp", "fragment size"))
    sample_col <- cols$replicate
    size <- if (is.null(size_col)) rep(NA_character_, nrow(df)) else df[[size_col]]
    w <- list(row = seq_len(nrow(df)), allele = as_text(df[[cols$allele]]),
              height = as_text(df[[cols$height]]), size = as_text(size),
              column = rep(NA_character_, nrow(df)))
    numbers <- list(height = df[[cols$height]], size = size)
    sample_field <- "replicate"
  }
  samples <- as_text(df[[sample_col]])
  sample_marker <- as_text(df[[cols$marker]])
  check_present(samples, tab, sample_field)
  check_present(sample_marker, tab, "marker")
  label_of <- replicate_labels(unique(samples), replicates)
  rows <- data.frame(sample = samples[w$row], replicate = unname(label_of[samples[w$row]]),
                     marker = sample_marker[w$row], allele = w$allele, height = w$height,
                     size = w$size, column = w$column, src = w$row, stringsAsFactors = FALSE)
  rows <- rows[!is.na(rows$replicate), , drop = FALSE]
  labelled <- !is.na(label_of[samples])
  list(rows = rows, tab = tab, wide = wide, sample_field = sample_field,
       format = number_format(tab, numbers, decimal_mark),
       analysed = data.frame(sample = samples, replicate = unname(label_of[samples]),
                             marker = sample_marker, src = seq_len(nrow(df)),
                             stringsAsFactors = FALSE)[labelled, , drop = FALSE],
       left_samples = names(label_of)[is.na(label_of)])
}

# The checked peaks of peak_rows() at the rows `keep` (all by default):
# off-ladder peaks left out with a message that lists them, allele names
# normalised, heights and sizes parsed, duplicates refused. The result
# carries, as attributes, per row its `source` (see row_where()), the
# `replicates` and `markers` of every sample row kept, also those without
# peaks, and the `off_ladder` peaks left out.
check_peaks <- function(p, keep = NULL) {
  rows <- p$rows
  analysed <- p$analysed
  if (!is.null(keep)) {
    rows <- rows[keep(rows$marker), , drop = FALSE]
    analysed <- analysed[keep(analysed$marker), , drop = FALSE]
  }
  loc <- subset_loc(p$tab, rows$src)
  where <- sprintf(" (%s %s, marker %s)", p$sample_field, rows$sample, rows$marker)
  stray <- which(is.na(rows$allele))
  stop_rows(loc, stray, if (p$wide) {
    sprintf("a height (%s) is given without an allele in '%s'%s", rows$height[stray],
            rows$column[stray], where[stray])
  } else sprintf("allele is missing%s", where[stray]))
  off <- is_off_ladder(rows$allele)
  off_ladder <- data.frame(sample = rows$sample[off], marker = rows$marker[off],
                           size = parse_numbers(rows$size[off], p$format),
                           height = parse_numbers(rows$height[off], p$format),
                           stringsAsFactors = FALSE)
  if (nrow(off_ladder)) {
    message(sprintf("%s: %d off-ladder peak%s (OL) left out: %s", p$tab$label, nrow(off_ladder),
                    if (nrow(off_ladder) > 1) "s" else "", off_ladder_text(off_ladder)))
  }
  rows <- rows[!off, , drop = FALSE]
  where <- where[!off]
  loc <- subset_loc(p$tab, rows$src)
  out <- data.frame(replicate = rows$replicate, marker = rows$marker,
                    allele = normalise_allele(rows$allele), stringsAsFactors = FALSE)
  check_allele_names(out$allele, loc, "allele")
  out$height <- as_checked_number(rows$height, loc, "height", function(v) v >= 0, "is negative",
                                  format = p$format, where = where)
  out$size <- as_checked_number(rows$size, loc, "size", function(v) v > 0, "is not positive",
                                optional = TRUE, format = p$format, where = where)
  key <- paste(out$replicate, out$marker, out$allele, sep = "\r")
  dup <- which(duplicated(key))
  first <- match(key[dup], key)
  stop_rows(loc, dup, sprintf(
    "duplicated peak: replicate %s, marker %s, allele %s was already given in %s%s",
    out$replicate[dup], out$marker[dup], out$allele[dup], row_place(loc, first),
    spelling_note(rows$allele[dup], rows$allele[first])))
  rownames(out) <- NULL
  structure(out, source = loc, replicates = unique(analysed$replicate),
            markers = unique(analysed$marker), off_ladder = off_ladder)
}

# "sample mix_a, marker TPOX, size 240.7, height 60; ..." for a message.
off_ladder_text <- function(off) {
  paste(sprintf("sample %s, marker %s, size %s, height %s", off$sample, off$marker,
                ifelse(is.na(off$size), "not given", format(off$size)),
                ifelse(is.na(off$height), "not given", format(off$height))), collapse = "; ")
}

# In a wide export every sample of the case has one row at every marker of
# the case; a row that is not there is an error, or with `absent_rows =
# "no peaks"` a sample without peaks there. Returns the pairs so taken.
check_complete_rows <- function(p, analysed, markers, absent_rows) {
  none <- data.frame(sample = character(), marker = character(), stringsAsFactors = FALSE)
  if (!p$wide || !nrow(analysed)) return(none)
  samples <- unique(analysed$sample)
  grid <- expand.grid(marker = markers, sample = samples, stringsAsFactors = FALSE)
  lost <- grid[!paste(grid$sample, grid$marker, sep = "\r") %in%
                 paste(analysed$sample, analysed$marker, sep = "\r"), c("sample", "marker")]
  if (!nrow(lost) || absent_rows == "no peaks") return(lost)
  shown <- utils::head(seq_len(nrow(lost)), 5)
  stop(sprintf(paste("%s: %s; a wide export has one row per sample and marker, and a row",
                     "that is not there is not a complete drop-out: give absent_rows =",
                     "\"no peaks\" if the sample%s showed no peak there"),
               p$tab$label,
               paste(c(sprintf("sample %s has no row at marker %s", lost$sample[shown],
                               lost$marker[shown]),
                       if (nrow(lost) > 5) sprintf("... and %d more", nrow(lost) - 5)),
                     collapse = "; "),
               if (nrow(lost) > 1) "s" else ""), call. = FALSE)
}

check_decimal_mark <- function(decimal_mark) {
  if (!is.null(decimal_mark) && !identical(decimal_mark, ".") && !identical(decimal_mark, ",")) {
    stop_argument("decimal_mark", "NULL, \".\" or \",\"", decimal_mark)
  }
  invisible(decimal_mark)
}

sample_aliases <- c("sample", "sample name", "sample file", "sample.name", "sample_name")

check_replicate_rule <- function(replicates) {
  ok <- is.null(replicates) || is.function(replicates) ||
    (is.character(replicates) && !is.null(names(replicates)) && !anyNA(names(replicates)))
  if (!ok) {
    stop_argument("replicates", paste("NULL, a function of the sample names or a named",
                                      "character vector (sample name = replicate label)"),
                  replicates)
  }
  invisible(replicates)
}

# The replicate label of each sample name under the rule `replicates` (see
# read_peaks()); NA for samples left out, which a message names.
replicate_labels <- function(samples, replicates) {
  labels <- if (is.null(replicates)) {
    samples
  } else if (is.function(replicates)) {
    got <- replicates(samples)
    if (!is.atomic(got) || length(got) != length(samples)) {
      stop(sprintf("replicates: the function gave %d labels for %d sample names",
                   length(got), length(samples)), call. = FALSE)
    }
    as_text(got)
  } else {
    unname(as_text(replicates[samples]))
  }
  left <- samples[is.na(labels)]
  if (length(left)) {
    message(sprintf("samples left out (no replicate label from `replicates`): %s",
                    paste(left, collapse = ", ")))
  }
  stats::setNames(labels, samples)
}

# " (written '9.30' here and '9.3' there)" when two rows spell one allele
# differently.
spelling_note <- function(here, there) {
  ifelse(here == there, "", sprintf(" (written '%s' here and '%s' there)", here, there))
}

#' Read reference profiles
#'
#' Reads the genotypes of typed persons (a victim, a person of interest, ...):
#' columns `person` (or `name`, `Sample Name`), `marker` (or `locus`),
#' `allele1` and `allele2` (or `Allele 1`, `Allele 2`, as genotyping software
#' exports them). A homozygote repeats its allele or leaves `allele2` empty.
#' A row with both alleles empty says that the person was not typed at the
#' marker: a woman's rows at the Y markers of an export, or a marker that
#' failed; such rows are left out of the table (see [read_case()] for what
#' they mean in a case). An export of a GlobalFiler reference (tab-separated)
#' reads like this:
#' \preformatted{
#' Sample Name  Marker   Allele 1  Allele 2
#' victim       AMEL     X
#' victim       Yindel
#' victim       DYS391
#' victim       D3S1358  15        17
#' victim       vWA      16
#' }
#' Allele names are normalised as in [read_peaks()]; files are read as
#' there (separator, encoding, comments).
#'
#' Names of the form `U1`, `U2`, ... are the labels of unknown contributors in
#' every result, so a person so named is an error, in any case (`u1`) and
#' also followed by more text (`U1 (brother)`); so is an allele named
#' `"rest"`, an off-ladder allele `OL`, or an `allele2` without `allele1`.
#' Each problem names the file and line (or the table and row), the person
#' and the marker.
#'
#' Reading is one pass over the columns, each distinct allele name
#' normalised once, so that a database of 10^5 references reads in seconds
#' (`bench/read-references.R`).
#'
#' @param x A data frame, or the path of a delimited text file.
#' @inheritParams read_peaks
#' @return A data frame with character columns `person`, `marker`, `allele1`,
#'   `allele2`, one row per typed person and marker.
#' @examples
#' read_references(data.frame(person = "victim", marker = "TH01",
#'                            allele1 = "6", allele2 = "9.3"))
#' @export
read_references <- function(x, encoding = NULL) {
  check_string(encoding, "encoding", "NULL or the name of an encoding", null_ok = TRUE)
  plain_frame(check_references(reference_rows(x, encoding)))
}

# The rows of a references table before the checks of their alleles (see
# peak_rows()): person and marker present, no reserved person name.
reference_rows <- function(x, encoding = NULL) {
  tab <- read_table(x, "references", encoding)
  cols <- require_columns(tab, list(
    person = c("person", "name", "reference", sample_aliases),
    marker = c("marker", "locus"), allele1 = c("allele1", "allele 1", "a1"),
    allele2 = c("allele2", "allele 2", "a2")))
  out <- structure(lapply(cols, function(col) as_text(tab$df[[col]])), class = "data.frame",
                   row.names = .set_row_names(nrow(tab$df)))
  check_present(out$person, tab, "person")
  missing <- which(is.na(out$marker))
  stop_rows(tab, missing, sprintf("marker is missing (person %s)", out$person[missing]))
  taken <- which(is_unknown_label(out$person))
  stop_rows(tab, taken, sprintf(paste(
    "person name '%s' is reserved: U1, U2, ... label the unknown contributors (in any case,",
    "also followed by more text); give the person another name"), out$person[taken]))
  out$src <- seq_len(nrow(out))
  list(rows = out, tab = tab)
}

# The checked genotypes of reference_rows() at the rows `keep` (a function
# of the markers; all by default): a row without alleles is a marker at
# which the person was not typed (attribute `untyped`, with the row's
# place), an `allele2` alone or an off-ladder allele an error, allele names
# normalised (each distinct name once), a second genotype of a person at a
# marker refused. Attribute `source` as for check_peaks().
check_references <- function(r, keep = NULL) {
  out <- r$rows
  if (!is.null(keep)) out <- out[keep(out$marker), , drop = FALSE]
  loc <- subset_loc(r$tab, out$src)
  at <- function(i) sprintf(" (person %s, marker %s)", out$person[i], out$marker[i])
  only2 <- which(is.na(out$allele1) & !is.na(out$allele2))
  stop_rows(loc, only2, sprintf("allele1 is missing where allele2 is given%s", at(only2)))
  # One number per person and marker: a key of two integers, not pasted text.
  marker_id <- match(out$marker, unique(out$marker))
  key <- (match(out$person, unique(out$person)) - 1) * max(c(marker_id, 0)) + marker_id
  dup <- which(duplicated(key))
  stop_rows(loc, dup, sprintf(
    "person %s has a second genotype at marker %s (first in %s)",
    out$person[dup], out$marker[dup], row_place(loc, match(key[dup], key))))
  empty <- is.na(out$allele1)
  untyped <- data.frame(person = out$person[empty], marker = out$marker[empty],
                        src = out$src[empty], stringsAsFactors = FALSE)
  out <- out[!empty, , drop = FALSE]
  loc <- subset_loc(r$tab, out$src)
  single <- is.na(out$allele2)
  out$allele2[single] <- out$allele1[single]
  for (f in c("allele1", "allele2")) {
    off <- which(is_off_ladder(out[[f]]))
    stop_rows(loc, off, sprintf("%s is off-ladder (OL): a reference needs the allele's name%s",
                                f, at(off)))
    out[[f]] <- normalise_allele(out[[f]])
    check_allele_names(out[[f]], loc, f)
  }
  out$src <- NULL
  rownames(out) <- NULL
  structure(out, source = loc, untyped = untyped)
}

#' Read allele frequencies
#'
#' Reads a population frequency table in either of two layouts: long, with
#' columns `marker`, `allele` and `frequency`; or wide, with the alleles in a
#' column `allele` (or in the row names, as `write.csv()` writes them: a first
#' column without a name) and one column per marker (empty cells for alleles
#' a marker does not have). Allele names are normalised as in [read_peaks()],
#' and two rows naming one allele of a marker are an error naming both. Files
#' are read as there (separator, encoding, decimal mark).
#'
#' Sample sizes: a row whose allele is `N`, as published tables carry it, is
#' the number of people typed at each marker (long layout: the row's
#' `frequency` is the marker's N). It is no allele: it is kept as the
#' attribute `"sample_size"`, which the minimum-frequency rule `"5/2N"` of
#' [read_case()] uses. A wide table written like this (tab-separated):
#' \preformatted{
#' allele  D3S1358  vWA     TH01
#' 6                        0.2314
#' 9.3                      0.3212
#' 14      0.1245   0.0969
#' 15      0.2600   0.1056
#' ...
#' N       404      404     404
#' }
#' A table with both row names and an `allele` column, or an N that is not a
#' whole number above 0, is an error naming the line.
#'
#' @param x A data frame, the path of a delimited text file, or the name of
#'   a shipped database (see [frequency_databases()]).
#' @inheritParams read_peaks
#' @return A named list with one named numeric vector of frequencies per
#'   marker, as given (see [read_case()] for how sums other than 1 are
#'   treated); with an `N` row, the attribute `"sample_size"`: N by marker
#'   (`NA` for a marker without one).
#' @examples
#' read_frequencies(data.frame(allele = c("6", "7", "9.3", "N"),
#'                             TH01 = c(0.23, 0.19, 0.30, 404),
#'                             TPOX = c(NA, 0.01, NA, 404)))
#' @export
read_frequencies <- function(x, decimal_mark = NULL, encoding = NULL) {
  check_decimal_mark(decimal_mark)
  check_string(encoding, "encoding", "NULL or the name of an encoding", null_ok = TRUE)
  tab <- read_table(database_path(x), "frequencies", encoding)
  df <- tab$df
  marker_col <- find_column(df, c("marker", "locus"))
  allele_col <- find_column(df, c("allele", "alleles"))
  freq_col <- find_column(df, c("frequency", "freq"))
  if (isTRUE(tab$named_rows) && !is.null(allele_col)) {
    stop(sprintf(paste("%s%s: the rows carry row names (a first column without a name) and",
                       "the table has a column '%s' as well, so the alleles are given twice;",
                       "write it without row names (write.csv(..., row.names = FALSE))"),
                 tab$label, if (is.null(tab$header_line)) "" else sprintf(", line %d", tab$header_line),
                 allele_col), call. = FALSE)
  }
  if (is.null(allele_col) && ncol(df) && names(df)[1] %in% c("", "X", "V1")) {
    names(df)[1] <- allele_col <- "allele"  # the alleles as row names
  }
  if (is.null(allele_col)) {
    stop(sprintf("%s: missing column 'allele' (columns found: %s)", tab$label,
                 paste(names(df), collapse = ", ")), call. = FALSE)
  }
  if (!is.null(marker_col) && !is.null(freq_col)) {
    long <- data.frame(row = seq_len(nrow(df)), marker = as_text(df[[marker_col]]),
                       allele = as_text(df[[allele_col]]),
                       value = as_text(df[[freq_col]]), stringsAsFactors = FALSE)
    numbers <- list(frequency = df[[freq_col]])
  } else {
    markers <- setdiff(names(df), allele_col)
    unnamed <- which(!nzchar(names(df)) & names(df) != allele_col)
    if (length(unnamed)) {
      stop(sprintf("%s: column %d of the header has no name (a marker column needs the marker's)",
                   tab$label, unnamed[1]), call. = FALSE)
    }
    if (!length(markers)) {
      stop(sprintf("%s: neither the long layout (marker, allele, frequency) nor marker columns",
                   tab$label), call. = FALSE)
    }
    long <- data.frame(row = rep(seq_len(nrow(df)), length(markers)),
                       marker = rep(trimws(markers), each = nrow(df)),
                       allele = rep(as_text(df[[allele_col]]), length(markers)),
                       value = as_text(unlist(df[markers], use.names = FALSE)),
                       stringsAsFactors = FALSE)
    long <- long[!is.na(long$value), , drop = FALSE]
    numbers <- stats::setNames(as.list(df[markers]), rep("frequency", length(markers)))
  }
  loc <- subset_loc(tab, long$row)
  check_present(long$marker, loc, "marker")
  check_present(long$allele, loc, "allele")
  num <- parse_numbers(long$value, number_format(tab, numbers, decimal_mark))
  is_n <- toupper(long$allele) == "N"
  bad <- which(!is_n & (is.na(num) | !(num > 0 & num <= 1)))
  stop_rows(loc, bad, ifelse(
    is.na(num[bad]),
    sprintf("frequency '%s' of %s allele %s is not a number",
            ifelse(is.na(long$value[bad]), "", long$value[bad]),
            long$marker[bad], long$allele[bad]),
    sprintf("frequency %s of %s allele %s is not in (0, 1]", long$value[bad],
            long$marker[bad], long$allele[bad])))
  bad <- which(is_n & (is.na(num) | num < 1 | num != round(num)))
  stop_rows(loc, bad, sprintf("sample size N of %s is '%s', not a whole number above 0",
                              long$marker[bad], long$value[bad]))
  written <- long$allele
  long$allele <- normalise_allele(long$allele)
  long$allele[is_n] <- "N"
  key <- paste(long$marker, long$allele, sep = "\r")
  dup <- which(duplicated(key))
  first <- match(key[dup], key)
  stop_rows(loc, dup, sprintf("%s allele %s is listed twice, also in %s%s",
                              long$marker[dup], long$allele[dup], row_place(loc, first),
                              spelling_note(written[dup], written[first])))
  markers <- unique(long$marker)
  freq <- !is_n
  out <- lapply(split(which(freq), factor(long$marker[freq], markers)),
                function(i) stats::setNames(num[i], long$allele[i]))
  if (any(is_n)) {
    attr(out, "sample_size") <- stats::setNames(num[is_n], long$marker[is_n])[markers]
    names(attr(out, "sample_size")) <- markers
  }
  out
}

#' Assemble a case
#'
#' Reads and cross-checks the peaks, reference profiles and allele
#' frequencies of one case.
#'
#' The markers of the case are those of the peaks table, in their order of
#' appearance (for a wide lab export, every marker of its rows, also a row
#' without peaks), unless `markers` names them. Sex and Y markers
#' (Amelogenin, and the markers every shipped kit lists as sex or Y markers:
#' Yindel, DYS391, ...) are not part of the likelihood, nor are, when
#' `markers`, `exclude` or `kit` choose the markers, the others: the rows of
#' the peaks and references at such markers are set aside before any check,
#' with a message, and kept in `notes`. A chosen marker at which no
#' replicate has a peak stays in the case: its complete drop-out is evidence.
#' In a wide export every sample must have a row at every marker of the
#' case (see `absent_rows`). Every marker must be in the frequency table,
#' and every reference must have a row at every marker of the case. The
#' replicates are the samples of the peaks table (see [read_peaks()]), also
#' those without any peak.
#'
#' References not typed at a marker: a reference row without alleles (see
#' [read_references()]) at a marker of the case says that the person was not
#' typed there. A hypothesis that conditions on the person then treats them
#' at that marker as an ordinary unknown contributor (genotype drawn from the
#' population, with the person's own mixture proportion), as [related_to()]
#' does with a relative's untyped marker; the case notes each such marker,
#' naming person and marker, with a message.
#'
#' Frequencies: an allele seen in the peaks or in a reference but absent from
#' the frequency table is given the minimum frequency, with a warning that
#' names it. The minimum frequency `min_freq` is either a number (0.001 by
#' default) or the rule `"k/2N"`, usually `"5/2N"`: k / (2N) with N the
#' marker's sample size from the table's `N` row (see
#' [read_frequencies()]); with the rule, every marker of the case needs an
#' N, else an error names the markers without. An allele seen only as a
#' peak one repeat below another allele of the marker ("11" below "12",
#' "8.3" below "9.3"), where back stutter puts its products, gets the same
#' frequency with a message instead, which names it as a stutter position.
#' Sums: the frequencies of a marker of the case, as the table gives them,
#' must add up to between 0.95 and 1.05 (`frequency_sum_range`); a sum
#' outside is an error naming the marker and its sum (a table of counts or
#' percentages, a truncated or mis-scaled table would otherwise change the
#' LR silently). Within it, a marker whose frequencies (with the minimum
#' frequencies added) add up to more than 1 is normalised to sum 1 (with a
#' warning when the excess is more than 0.02); frequencies that add up to
#' less than 1 are kept as they are, and the missing share is the frequency
#' of the alleles not in the table, which the model carries as one merged
#' allele (see [build_model()]). Allele names are written one way in all
#' three tables (see [read_peaks()]).
#'
#' The allele model (`unseen`): with `"each"` (the default), every allele of
#' the frequency table is listed at its marker, so that each is a gamma
#' variable of its own, as the model has it: a person carrying two different
#' alleles that no peak shows drops out with probability \eqn{P(G(k) < T)^2},
#' and such alleles stutter onto the seen ones. With `"merge"` the alleles
#' that no peak or reference shows are merged into one allele, `"rest"`,
#' that carries their total frequency: a heterozygote of two such alleles
#' then counts as a homozygote of the merged allele, whose drop-out
#' probability is \eqn{P(G(2k) < T)}, smaller, so that the merged model
#' understates the likelihood of profiles with drop-out, and no unseen
#' allele stutters. The merged model lists two to three times fewer alleles;
#' with the allele-wise sum one evaluation of the exact model costs 1.5 to 2.3
#' times as much on the example case (one to three unknown contributors,
#' with and without coancestry; `bench/unseen-cost.R`), which is why it is
#' the default. `"merge"` remains for speed with many unknown contributors,
#' where enumeration has to be used.
#'
#' A case that keeps no marker is an error that says why (no marker of the
#' peaks in the frequency table, only sex and Y markers, `exclude` leaving
#' none, ...).
#'
#' @param peaks Peaks: a data frame or the path of a delimited text file,
#'   in the long layout or a lab export's wide one, see [read_peaks()].
#' @param references Reference profiles, see [read_references()], or `NULL`.
#' @param frequencies Allele frequencies, see [read_frequencies()]: a data
#'   frame, a file, or the name of a shipped database such as `"norway"`.
#' @param markers Optional character vector of the markers to use, each
#'   named once.
#' @param min_freq Frequency given to alleles absent from the table: a
#'   number between 0 and 1, or the rule `"5/2N"` (any `"k/2N"`), see
#'   Details.
#' @param replicates How the samples of the peaks table become replicates,
#'   see [read_peaks()].
#' @param unseen The allele model: `"each"` (the default) or `"merge"` (see
#'   Details).
#' @param kit The STR kit the samples were typed with, by a name of [kits()],
#'   or `NULL`. With a kit, the markers of the case are the kit's autosomal
#'   STR markers that the frequency table covers (the others are left out
#'   with a note), also those without any peak, unless `markers` or
#'   `exclude` say otherwise; marker names are matched without regard to
#'   case, spaces or hyphens ("VWA" is the kit's "vWA") and written as the
#'   kit writes them; a peak at a marker the kit does not type is an error
#'   naming its row; the kit's sizes are the fragment sizes of the
#'   degradation model where the peaks carry none ([default_allele_size()]),
#'   and [hypothesis()] may give thresholds per dye.
#' @param exclude Markers to leave out of the case, or `NULL`.
#' @param absent_rows In a wide export, a sample without a row at a marker
#'   of the case: `"error"` (the default; an export that lost a row would
#'   otherwise count it as a complete drop-out) or `"no peaks"` (the sample
#'   was analysed there and showed no peak; each such pair is noted).
#' @param decimal_mark,encoding How the files are written, see
#'   [read_peaks()]; they apply to each file given (not to a shipped
#'   database).
#' @return An object of class `pg_case`: a list with `peaks`, `references`
#'   (the typed genotypes), `frequencies` (per marker), `markers`,
#'   `replicates`, `persons`, `unseen`, `kit`, `min_freq` (a list: `rule`,
#'   `"0.001"` or `"5/2N"`, and `value`, the minimum frequency of each
#'   marker), `sample_size` (the table's N by marker, or `NULL`) and `notes`:
#'   what was left out or filled in, a data frame with one row per item and
#'   columns `kind`, `sample`, `person`, `marker`, `allele`, `size`, `height`,
#'   `frequency` and `reason` (`NA` where they do not apply). The kinds are
#'   `"off-ladder peak"` (sample, marker, size, height), `"marker left out"`
#'   (sex and Y markers, markers without frequencies, not chosen or
#'   excluded), `"sample left out"` (by `replicates`), `"not typed"` (a
#'   reference without alleles at a marker of the case), `"no row"` (a
#'   sample without a row at a marker, with `absent_rows = "no peaks"`) and
#'   `"minimum frequency"` (an allele given the minimum frequency, with the
#'   rule in `reason`). Printing the case summarises them.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"))
#' case
#' # The same case from a lab export (tab-separated, one row per sample and
#' # marker), the sample names relabelled as replicates 1 and 2.
#' export <- read_case(ex("example-export-peaks.txt"), ex("example-export-references.txt"),
#'                     ex("identifiler-frequencies.csv"),
#'                     replicates = c(case7_mix_rep1 = "1", case7_mix_rep2 = "2"))
#' export$notes
#' @export
read_case <- function(peaks, references = NULL, frequencies, markers = NULL,
                      min_freq = 0.001, replicates = NULL, unseen = c("each", "merge"),
                      kit = NULL, exclude = NULL, absent_rows = c("error", "no peaks"),
                      decimal_mark = NULL, encoding = NULL) {
  rule <- min_freq_rule(min_freq)
  check_names(markers, "markers", null_ok = TRUE)
  check_names(exclude, "exclude", null_ok = TRUE)
  unseen <- check_choice(unseen, "unseen", c("each", "merge"))
  absent_rows <- check_choice(absent_rows, "absent_rows", c("error", "no peaks"))
  check_decimal_mark(decimal_mark)
  check_string(encoding, "encoding", "NULL or the name of an encoding", null_ok = TRUE)
  if (!is.null(kit)) kit <- match_kit(kit)
  named <- !is.null(markers)
  pk <- peak_rows(peaks, replicates, decimal_mark, encoding)
  rf <- if (is.null(references)) {
    reference_rows(data.frame(person = character(), marker = character(),
                              allele1 = character(), allele2 = character()))
  } else {
    reference_rows(references, encoding)
  }
  freqs <- read_frequencies(frequencies, decimal_mark,
                            if (identical(database_path(frequencies), frequencies)) encoding)
  sample_size <- attr(freqs, "sample_size")
  notes <- note_rows("sample left out", sample = pk$left_samples,
                     reason = rep("no replicate label from `replicates`", length(pk$left_samples)))

  if (!is.null(kit)) {
    kitted <- kit_case_markers(kit, pk, freqs, markers)
    pk$rows$marker <- kitted$spell(pk$rows$marker)
    pk$analysed$marker <- kitted$spell(pk$analysed$marker)
    rf$rows$marker <- kitted$spell(rf$rows$marker)
    names(freqs) <- kitted$spell(names(freqs))
    if (!is.null(sample_size)) names(sample_size) <- kitted$spell(names(sample_size))
    markers <- kitted$markers
    noted <- kitted$noted
    if (!is.null(exclude)) exclude <- kitted$spell(exclude)
  } else {
    noted <- character()
  }
  typed_markers <- setdiff(unique(c(pk$analysed$marker, pk$rows$marker)), NA)
  if (!is.null(exclude)) {
    stray <- setdiff(exclude, c(markers, typed_markers, names(freqs)))
    if (length(stray)) {
      stop(sprintf("exclude: %s %s not a marker of the case", paste(sprintf("'%s'", stray), collapse = ", "),
                   if (length(stray) > 1) "are" else "is"), call. = FALSE)
    }
  }

  # Sex and Y markers and, with `markers`, `exclude` or a kit, the markers
  # outside the chosen set are not part of the likelihood: their rows are set
  # aside, before any check, with a note.
  chosen <- !is.null(markers)
  if (!chosen) markers <- typed_markers[!is_sex_or_y(typed_markers)]
  before_exclude <- markers
  markers <- setdiff(markers, exclude)
  chosen <- chosen || !is.null(exclude)
  # Without a chosen set, a reference's marker that no frequency covers is an
  # error below, not a marker to ignore.
  ignored <- unique(c(pk$rows$marker, rf$rows$marker))
  ignored <- ignored[!ignored %in% c(markers, noted) &
                       (chosen | is_sex_or_y(ignored) | ignored %in% names(freqs))]
  if (length(ignored)) {
    why <- ignored_reason(ignored, kit, exclude)
    message(sprintf("markers ignored (%s): %s", why$summary, paste(ignored, collapse = ", ")))
    notes <- rbind(notes, note_rows("marker left out", marker = ignored, reason = why$each))
  }
  if (length(noted)) {
    notes <- rbind(notes, note_rows("marker left out", marker = noted,
                                    reason = rep("not in the frequency table", length(noted))))
  }
  if (!length(markers)) stop_no_marker(pk, kit, before_exclude, exclude, named)
  keep_pk <- pk$rows$marker %in% markers
  keep_rf <- !rf$rows$marker %in% c(ignored, noted)
  peak_loc <- subset_loc(pk$tab, pk$rows$src)
  ref_loc <- subset_loc(rf$tab, rf$rows$src)
  unknown <- which(keep_pk & !pk$rows$marker %in% names(freqs))
  stop_rows(peak_loc, unknown, sprintf(
    "unknown marker %s (not in the frequency table)", pk$rows$marker[unknown]))
  unknown <- which(keep_rf & !rf$rows$marker %in% names(freqs))
  stop_rows(ref_loc, unknown, sprintf(
    "unknown marker %s (not in the frequency table)", rf$rows$marker[unknown]))
  absent <- setdiff(markers, names(freqs))
  if (length(absent)) {
    stop(sprintf("markers not in the frequency table: %s", paste(absent, collapse = ", ")),
         call. = FALSE)
  }
  in_case <- function(mk) mk %in% markers
  peaks <- check_peaks(pk, in_case)
  off <- attr(peaks, "off_ladder")
  notes <- rbind(notes, note_rows("off-ladder peak", sample = off$sample, marker = off$marker,
                                  size = off$size, height = off$height,
                                  reason = rep("off-ladder (OL): names no allele", nrow(off))))
  no_row <- check_complete_rows(pk, pk$analysed[in_case(pk$analysed$marker), , drop = FALSE],
                                markers, absent_rows)
  if (nrow(no_row)) {
    message(sprintf("samples without a row at a marker, taken as no peaks there (absent_rows = \"no peaks\"): %s",
                    paste(sprintf("%s at %s", no_row$sample, no_row$marker), collapse = ", ")))
    notes <- rbind(notes, note_rows("no row", sample = no_row$sample, marker = no_row$marker,
                                    reason = rep("no row in the export: taken as no peaks (absent_rows = \"no peaks\")",
                                                 nrow(no_row))))
  }
  refs <- check_references(rf, in_case)
  persons <- unique(rf$rows$person)
  for (p in persons) {
    lacking <- setdiff(markers, rf$rows$marker[rf$rows$person == p])
    if (length(lacking)) {
      stop(sprintf("%s: reference '%s' has no genotype at marker%s %s", rf$tab$label, p,
                   if (length(lacking) > 1) "s" else "", paste(lacking, collapse = ", ")),
           call. = FALSE)
    }
  }
  untyped <- attr(refs, "untyped")
  if (nrow(untyped)) {
    message(sprintf(paste("references not typed at a marker of the case (a row without alleles;",
                          "an unknown contributor there when conditioned on): %s"),
                    paste(sprintf("%s at %s", untyped$person, untyped$marker), collapse = ", ")))
    notes <- rbind(notes, note_rows(
      "not typed", person = untyped$person, marker = untyped$marker,
      reason = rep("no alleles in the references: an unknown contributor at this marker when conditioned on",
                   nrow(untyped))))
  }

  freqs <- freqs[markers]
  check_frequency_sums(freqs)
  floor <- min_freq_values(rule, markers, sample_size)
  filled <- fill_min_freq(freqs, markers, peaks, refs, floor)
  freqs <- filled$freqs
  added <- filled$added
  if (nrow(added)) {
    text <- function(a) paste(if (is.na(rule$k)) sprintf("%s %s", a$marker, a$allele) else
      sprintf("%s %s (%.3g, N = %g)", a$marker, a$allele, a$frequency,
              sample_size[a$marker]), collapse = ", ")
    given <- if (is.na(rule$k)) sprintf("frequency %g", floor[[1]]) else
      sprintf("the minimum frequency %s", rule$rule)
    plain <- added[!added$stutter, , drop = FALSE]
    at_stutter <- added[added$stutter, , drop = FALSE]
    if (nrow(plain)) {
      warning(sprintf("alleles not in the frequency table were given %s: %s", given, text(plain)),
              call. = FALSE)
    }
    if (nrow(at_stutter)) {
      message(sprintf(paste("peaks at back-stutter positions (one repeat below another allele)",
                            "whose alleles are not in the frequency table were given %s: %s"),
                      given, text(at_stutter)))
    }
    notes <- rbind(notes, note_rows(
      "minimum frequency", marker = added$marker, allele = added$allele,
      frequency = added$frequency,
      reason = sprintf("not in the frequency table%s: minimum frequency %s",
                       ifelse(added$stutter, " (a back-stutter position)", ""),
                       if (is.na(rule$k)) rule$rule else
                         sprintf("%s, N = %g", rule$rule, sample_size[added$marker]))))
  }
  sums <- vapply(freqs, sum, numeric(1))
  over <- sums > 1 + 1e-12
  if (any(sums > 1.02)) {
    warning(sprintf("frequencies normalised to sum 1 at: %s",
                    paste(sprintf("%s (sum %.3f)", markers[sums > 1.02], sums[sums > 1.02]),
                          collapse = ", ")), call. = FALSE)
  }
  freqs[over] <- lapply(freqs[over], function(f) f / sum(f))

  rownames(notes) <- NULL
  structure(list(peaks = plain_frame(peaks), references = plain_frame(refs),
                 frequencies = freqs, markers = markers,
                 replicates = attr(peaks, "replicates"), persons = persons, unseen = unseen,
                 kit = kit, min_freq = list(rule = rule$rule, value = floor),
                 sample_size = if (!is.null(sample_size)) sample_size[markers],
                 notes = notes),
            class = "pg_case")
}

# The range within which the frequencies of a marker of the case must add
# up (see read_case()).
frequency_sum_range <- c(0.95, 1.05)

check_frequency_sums <- function(freqs) {
  sums <- vapply(freqs, sum, numeric(1))
  bad <- sums < frequency_sum_range[1] - 1e-9 | sums > frequency_sum_range[2] + 1e-9
  if (!any(bad)) return(invisible())
  stop(sprintf(paste("frequencies of %s add up to a sum outside %g to %g: a table of allele",
                     "frequencies sums to about 1 at each marker (a table of counts or",
                     "percentages, or one cut short, would change every likelihood)"),
               paste(sprintf("%s (sum %.4g)", names(sums)[bad], sums[bad]), collapse = ", "),
               frequency_sum_range[1], frequency_sum_range[2]), call. = FALSE)
}

# The minimum-frequency rule of read_case(): a number, or "k/2N".
min_freq_rule <- function(min_freq) {
  if (is.character(min_freq) && length(min_freq) == 1 && !is.na(min_freq)) {
    m <- regmatches(min_freq, regexec(
      "^[[:space:]]*([0-9]*\\.?[0-9]+)[[:space:]]*/[[:space:]]*\\(?[[:space:]]*2[[:space:]]*\\*?[[:space:]]*N[[:space:]]*\\)?[[:space:]]*$",
      min_freq))[[1]]
    if (length(m) && as.numeric(m[2]) > 0) {
      return(list(rule = sprintf("%s/2N", m[2]), k = as.numeric(m[2])))
    }
    stop_argument("min_freq", "a number between 0 and 1 or a rule \"k/2N\" such as \"5/2N\"",
                  min_freq)
  }
  check_number(min_freq, "min_freq", "a number between 0 and 1", function(v) v > 0 && v < 1)
  list(rule = format(min_freq), k = NA_real_)
}

# The minimum frequency of each marker under `rule`.
min_freq_values <- function(rule, markers, sample_size) {
  if (is.na(rule$k)) return(stats::setNames(rep(as.numeric(rule$rule), length(markers)), markers))
  n <- if (is.null(sample_size)) rep(NA_real_, length(markers)) else unname(sample_size[markers])
  if (anyNA(n)) {
    stop(sprintf(paste("min_freq = \"%s\" needs each marker's sample size, the N row of the",
                       "frequency table, which %s lack%s"), rule$rule,
                 paste(markers[is.na(n)], collapse = ", "), if (sum(is.na(n)) == 1) "s" else ""),
         call. = FALSE)
  }
  value <- rule$k / (2 * n)
  if (any(value >= 1)) {
    stop(sprintf("min_freq = \"%s\" gives a frequency of 1 or more at %s (N = %s)", rule$rule,
                 paste(markers[value >= 1], collapse = ", "), paste(n[value >= 1], collapse = ", ")),
         call. = FALSE)
  }
  stats::setNames(value, markers)
}

# Alleles of the peaks and references that the frequency table lacks, given
# the marker's minimum frequency `floor`; `added` lists them, with `stutter`
# TRUE for a peak at a back-stutter position that no reference carries.
fill_min_freq <- function(freqs, markers, peaks, refs, floor) {
  added <- list()
  for (mk in markers) {
    carried <- unique(unlist(refs[refs$marker == mk, c("allele1", "allele2")]))
    seen <- unique(c(peaks$allele[peaks$marker == mk], carried))
    new <- setdiff(seen, names(freqs[[mk]]))
    if (length(new)) {
      freqs[[mk]] <- c(freqs[[mk]], stats::setNames(rep(floor[[mk]], length(new)), new))
      # A peak one repeat below another allele of the marker is what back
      # stutter gives: its allele missing from the table is no sign of bad data.
      added[[mk]] <- data.frame(marker = mk, allele = new, frequency = floor[[mk]],
                                stutter = new %in% stutter_parent(seen) & !new %in% carried,
                                stringsAsFactors = FALSE)
    }
  }
  added <- if (length(added)) do.call(rbind, unname(added)) else
    data.frame(marker = character(), allele = character(), frequency = numeric(),
               stutter = logical(), stringsAsFactors = FALSE)
  list(freqs = freqs, added = added)
}

# Rows of a case's notes (see read_case()); every argument but `kind` has
# one entry per row or none.
note_rows <- function(kind, sample = NULL, person = NULL, marker = NULL, allele = NULL,
                      size = NULL, height = NULL, frequency = NULL, reason) {
  n <- length(reason)
  col <- function(x, na) if (is.null(x)) rep(na, n) else x
  data.frame(kind = rep(kind, n), sample = col(sample, NA_character_),
             person = col(person, NA_character_), marker = col(marker, NA_character_),
             allele = col(allele, NA_character_), size = col(size, NA_real_),
             height = col(height, NA_real_), frequency = col(frequency, NA_real_),
             reason = reason, stringsAsFactors = FALSE)
}

# Why each of the markers `ignored` is not part of the case, and the
# summary the message gives.
ignored_reason <- function(ignored, kit, exclude) {
  sex_y <- is_sex_or_y(ignored)
  each <- ifelse(is_amelogenin(ignored), "Amelogenin is not part of the likelihood",
                 ifelse(sex_y, "a sex or Y marker is not part of the likelihood",
                        ifelse(ignored %in% exclude, "excluded (exclude =)",
                               "not among the markers of the case")))
  summary <- if (all(is_amelogenin(ignored))) "Amelogenin is not part of the likelihood"
    else if (!is.null(kit) && all(ignored %in% kit_other_markers(kit)))
      sprintf("the sex and Y markers of %s are not part of the likelihood", kit)
    else if (all(sex_y)) "sex and Y markers are not part of the likelihood"
    else "not among the markers of the case"
  list(each = each, summary = summary)
}

# Stops with why a case keeps no marker.
stop_no_marker <- function(pk, kit, before_exclude, exclude, named) {
  typed <- setdiff(unique(c(pk$analysed$marker, pk$rows$marker)), NA)
  reason <- if (length(before_exclude) && length(exclude)) {
    sprintf("exclude leaves none of %s", paste(before_exclude, collapse = ", "))
  } else if (named) {
    "markers names none"
  } else if (!is.null(kit)) {
    sprintf("none of the STR markers of %s is in the frequency table", kit)
  } else if (!length(typed)) {
    "the peaks table has no rows"
  } else {
    sprintf("the peaks table has only sex and Y markers (%s), which are not part of the likelihood",
            paste(typed, collapse = ", "))
  }
  stop(sprintf("the case keeps no marker: %s; there is nothing to evaluate", reason), call. = FALSE)
}

# The markers of a case typed with `kit`: every autosomal STR marker of the
# kit that the frequencies cover (or those `markers` names, which must be
# markers of the kit), all written as the kit writes them (`spell`). A peak
# at a marker the kit does not type is an error naming its row; the kit's
# other markers (Amelogenin, Y markers) and those without frequencies are
# left out with a note.
kit_case_markers <- function(kit, pk, freqs, markers) {
  km <- kit_markers(kit)
  spell <- function(x) ifelse(is.na(kit_spelling(x, kit)), x, kit_spelling(x, kit))
  peak_marker <- pk$rows$marker
  stray <- which(is.na(kit_spelling(peak_marker, kit)) & !is_amelogenin(peak_marker))
  stop_rows(subset_loc(pk$tab, pk$rows$src), stray,
            sprintf("marker %s is not a marker of the kit %s", peak_marker[stray], kit))
  typed <- unique(pk$analysed$marker)
  stray <- setdiff(typed[is.na(kit_spelling(typed, kit)) & !is_amelogenin(typed)], peak_marker)
  if (length(stray)) {
    stop(sprintf("%s: marker%s %s %s not a marker of the kit %s", pk$tab$label,
                 if (length(stray) > 1) "s" else "", paste(stray, collapse = ", "),
                 if (length(stray) > 1) "are" else "is", kit), call. = FALSE)
  }
  str <- km$marker[km$type == "STR"]
  if (!is.null(markers)) {
    wrong <- markers[!spell(markers) %in% str]
    if (length(wrong)) {
      stop(sprintf("markers: %s %s not an STR marker of the kit %s", paste(sprintf("'%s'", wrong), collapse = ", "),
                   if (length(wrong) > 1) "are" else "is", kit), call. = FALSE)
    }
    return(list(spell = spell, markers = spell(markers), noted = character()))
  }
  covered <- spell(names(freqs))
  uncovered <- setdiff(str, covered)
  if (length(uncovered)) {
    message(sprintf("markers of the kit %s left out (not in the frequency table): %s", kit,
                    paste(uncovered, collapse = ", ")))
  }
  list(spell = spell, markers = intersect(str, covered), noted = uncovered)
}

# Sex and Y markers: Amelogenin, and the markers the kit table lists as sex
# or Y markers (Yindel, DYS391, ...), whichever kit typed them; never part
# of the likelihood.
is_sex_or_y <- function(marker) {
  tab <- kit_table()
  is_amelogenin(marker) | name_key(marker) %in% name_key(tab$marker[tab$type != "STR"])
}

# A data frame without the notes the readers attach to it.
plain_frame <- function(df) {
  attributes(df) <- attributes(df)[c("names", "row.names", "class")]
  df
}

#' @export
print.pg_case <- function(x, ...) {
  cat(sprintf("peakgamma case: %d markers, %d replicate%s, %d peaks\n",
              length(x$markers), length(x$replicates),
              if (length(x$replicates) == 1) "" else "s", nrow(x$peaks)))
  cat(sprintf("  markers: %s\n", paste(x$markers, collapse = " ")))
  if (length(x$persons)) cat(sprintf("  references: %s\n", paste(x$persons, collapse = ", ")))
  if (!is.null(x$kit)) cat(sprintf("  kit: %s\n", x$kit))
  if (identical(x$unseen, "merge")) cat("  alleles: those no peak or reference shows merged into one (unseen = \"merge\")\n")
  cat(note_summary(x$notes), sep = "")
  invisible(x)
}

# One line per kind of note: how many, and the first few.
note_summary <- function(notes) {
  if (is.null(notes) || !nrow(notes)) return(character())
  item <- function(n) {
    switch(n$kind[1],
           "off-ladder peak" = sprintf("%s %s (size %s, height %s)", n$sample, n$marker,
                                      format(n$size), format(n$height)),
           "marker left out" = n$marker,
           "sample left out" = n$sample,
           "not typed" = sprintf("%s at %s", n$person, n$marker),
           "no row" = sprintf("%s at %s", n$sample, n$marker),
           "minimum frequency" = sprintf("%s %s (%.3g)", n$marker, n$allele, n$frequency),
           n$reason)
  }
  title <- c("off-ladder peak" = "off-ladder peaks left out",
             "marker left out" = "markers left out",
             "sample left out" = "samples left out",
             "not typed" = "references not typed (unknown there)",
             "no row" = "no row, taken as no peaks",
             "minimum frequency" = "alleles given the minimum frequency")
  vapply(split(notes, factor(notes$kind, unique(notes$kind))), function(n) {
    items <- item(n)
    shown <- paste(utils::head(items, 6), collapse = ", ")
    if (length(items) > 6) shown <- sprintf("%s, ... (%d in all)", shown, length(items))
    sprintf("  %s: %s\n", if (n$kind[1] %in% names(title)) title[[n$kind[1]]] else n$kind[1], shown)
  }, "")
}
