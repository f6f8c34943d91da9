# Reading allele frequencies, and the rules a case applies to them: the
# range of their sums and the minimum frequency of alleles not listed.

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
