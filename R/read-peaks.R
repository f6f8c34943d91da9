# Reading peak heights, in the long layout or a lab export's wide one.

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
  if (!nrow(lost) || absent_rows != "error") return(lost)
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
