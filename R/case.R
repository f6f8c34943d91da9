# Reading and checking case data: peaks, reference profiles, frequencies.

# Reads a table given as a data frame or as the path of a CSV file. Every
# column arrives as character so that the checks below see what was written.
# Returns the table and the label that error messages use for it.
read_table <- function(x, what) {
  if (is.character(x) && length(x) == 1) {
    if (!file.exists(x)) stop(sprintf("%s file '%s' does not exist", what, x), call. = FALSE)
    df <- utils::read.csv(x, colClasses = "character", comment.char = "#",
                          strip.white = TRUE, na.strings = c("", "NA"),
                          check.names = FALSE)
    label <- sprintf("file '%s'", x)
  } else if (is.data.frame(x)) {
    df <- as.data.frame(lapply(x, function(col) {
      if (is.factor(col)) as.character(col) else col
    }), stringsAsFactors = FALSE, check.names = FALSE)
    label <- sprintf("%s table", what)
  } else {
    stop(sprintf("%s must be a data frame or the path of a CSV file", what), call. = FALSE)
  }
  list(df = df, label = label)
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
    stop(sprintf("%s: missing column%s %s (columns found: %s)", tab$label,
                 if (sum(missing) > 1) "s" else "",
                 paste(sprintf("'%s'", names(columns)[missing]), collapse = ", "),
                 paste(names(tab$df), collapse = ", ")), call. = FALSE)
  }
  cols
}

# Stops with one message that lists the rows at fault (at most five).
stop_rows <- function(label, rows, problems) {
  if (!length(rows)) return(invisible())
  shown <- utils::head(seq_along(rows), 5)
  msg <- sprintf("%s, row %d: %s", label, rows[shown], problems[shown])
  if (length(rows) > 5) msg <- c(msg, sprintf("... and %d more", length(rows) - 5))
  stop(paste(msg, collapse = "\n"), call. = FALSE)
}

as_text <- function(x) {
  out <- trimws(as.character(x))
  out[out == ""] <- NA_character_
  out
}

# Numbers of a character column; rows that are not numbers or break `ok`
# stop with a message naming them.
as_checked_number <- function(x, label, field, ok = function(v) TRUE,
                              requirement = "") {
  txt <- as_text(x)
  num <- suppressWarnings(as.numeric(txt))
  bad_num <- is.na(num) | !is.finite(num)
  rows <- which(bad_num)
  problems <- ifelse(is.na(txt[rows]), sprintf("%s is missing", field),
                     sprintf("%s '%s' is not a number", field, txt[rows]))
  stop_rows(label, rows, problems)
  bad <- which(!ok(num))
  stop_rows(label, bad, sprintf("%s %s %s", field, format(num[bad]), requirement))
  num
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
#' Reads the observed peaks of one or more replicate analyses of a sample.
#' Column names are matched without regard to case: `replicate` (or
#' `sample`), `marker` (or `locus`), `allele`, `height`, and optionally
#' `size`, the fragment size in base pairs. Lines starting with `#` in a file
#' are comments.
#'
#' Each problem stops with a message naming the file (or table) and the row,
#' counted from the first data row: a missing or non-numeric height, a
#' negative height or size, a peak listed twice for the same replicate,
#' marker and allele, an allele named `"rest"` (the name of the model's merged
#' allele, see [build_model()]).
#'
#' @param x A data frame, or the path of a CSV file.
#' @return A data frame with columns `replicate`, `marker`, `allele`
#'   (character), `height` and `size` (numeric, `NA` where not given).
#' @examples
#' read_peaks(data.frame(replicate = 1, marker = "TH01", allele = c("6", "9.3"),
#'                       height = c(812, 640)))
#' @export
read_peaks <- function(x) {
  tab <- read_table(x, "peaks")
  cols <- require_columns(tab, list(
    replicate = c("replicate", "sample", "rep"), marker = c("marker", "locus"),
    allele = "allele", height = c("height", "peak height", "rfu")))
  size_col <- find_column(tab$df, c("size", "bp", "fragment size"))
  df <- tab$df
  out <- data.frame(replicate = as_text(df[[cols$replicate]]),
                    marker = as_text(df[[cols$marker]]),
                    allele = as_text(df[[cols$allele]]),
                    stringsAsFactors = FALSE)
  for (f in c("replicate", "marker", "allele")) check_present(out[[f]], tab$label, f)
  check_allele_names(out$allele, tab$label, "allele")
  out$height <- as_checked_number(df[[cols$height]], tab$label, "height",
                                  function(v) v >= 0, "is negative")
  out$size <- if (is.null(size_col)) {
    rep(NA_real_, nrow(df))
  } else {
    s <- as_text(df[[size_col]])
    given <- !is.na(s)
    v <- rep(NA_real_, nrow(df))
    if (any(given)) {
      v[given] <- as_checked_number(s[given], tab$label, "size",
                                    function(v) v > 0, "is not positive")
    }
    v
  }
  key <- paste(out$replicate, out$marker, out$allele, sep = "\r")
  dup <- which(duplicated(key))
  first <- match(key[dup], key)
  stop_rows(tab$label, dup, sprintf(
    "duplicated peak: replicate %s, marker %s, allele %s was already given in row %d",
    out$replicate[dup], out$marker[dup], out$allele[dup], first))
  out
}

#' Read reference profiles
#'
#' Reads the genotypes of typed persons (a victim, a person of interest, ...):
#' columns `person` (or `name`), `marker` (or `locus`), `allele1` and
#' `allele2`; a homozygote repeats its allele.
#'
#' Names of the form `U1`, `U2`, ... are the labels of unknown contributors in
#' every result, so a person so named is an error, as is an allele named
#' `"rest"` (see [read_peaks()]); each problem names the row.
#'
#' @param x A data frame, or the path of a CSV file.
#' @return A data frame with character columns `person`, `marker`, `allele1`,
#'   `allele2`.
#' @examples
#' read_references(data.frame(person = "victim", marker = "TH01",
#'                            allele1 = "6", allele2 = "9.3"))
#' @export
read_references <- function(x) {
  tab <- read_table(x, "references")
  cols <- require_columns(tab, list(
    person = c("person", "name", "reference", "sample"),
    marker = c("marker", "locus"), allele1 = c("allele1", "allele 1", "a1"),
    allele2 = c("allele2", "allele 2", "a2")))
  out <- data.frame(lapply(cols, function(col) as_text(tab$df[[col]])),
                    stringsAsFactors = FALSE)
  for (f in names(out)) check_present(out[[f]], tab$label, f)
  taken <- which(is_unknown_label(out$person))
  stop_rows(tab$label, taken, sprintf(
    "person name '%s' is reserved: U1, U2, ... label the unknown contributors",
    out$person[taken]))
  check_allele_names(out$allele1, tab$label, "allele1")
  check_allele_names(out$allele2, tab$label, "allele2")
  key <- paste(out$person, out$marker, sep = "\r")
  dup <- which(duplicated(key))
  stop_rows(tab$label, dup, sprintf(
    "person %s has a second genotype at marker %s (first in row %d)",
    out$person[dup], out$marker[dup], match(key[dup], key)))
  out
}

#' Read allele frequencies
#'
#' Reads a population frequency table in either of two layouts: long, with
#' columns `marker`, `allele` and `frequency`; or wide, with a column
#' `allele` and one column per marker (empty cells for alleles a marker does
#' not have).
#'
#' @param x A data frame, or the path of a CSV file.
#' @return A named list with one named numeric vector of frequencies per
#'   marker, as given (see [read_case()] for how sums other than 1 are
#'   treated).
#' @examples
#' read_frequencies(data.frame(allele = c("6", "7", "9.3"),
#'                             TH01 = c(0.23, 0.19, 0.30),
#'                             TPOX = c(NA, 0.01, NA)))
#' @export
read_frequencies <- function(x) {
  tab <- read_table(x, "frequencies")
  df <- tab$df
  marker_col <- find_column(df, c("marker", "locus"))
  allele_col <- find_column(df, "allele")
  freq_col <- find_column(df, c("frequency", "freq"))
  if (is.null(allele_col)) {
    stop(sprintf("%s: missing column 'allele'", tab$label), call. = FALSE)
  }
  if (!is.null(marker_col) && !is.null(freq_col)) {
    long <- data.frame(row = seq_len(nrow(df)), marker = as_text(df[[marker_col]]),
                       allele = as_text(df[[allele_col]]),
                       value = as_text(df[[freq_col]]), stringsAsFactors = FALSE)
  } else {
    markers <- setdiff(names(df), allele_col)
    if (!length(markers)) {
      stop(sprintf("%s: neither the long layout (marker, allele, frequency) nor marker columns",
                   tab$label), call. = FALSE)
    }
    long <- do.call(rbind, lapply(markers, function(mk) {
      data.frame(row = seq_len(nrow(df)), marker = mk,
                 allele = as_text(df[[allele_col]]),
                 value = as_text(df[[mk]]), stringsAsFactors = FALSE)
    }))
    long <- long[!is.na(long$value), , drop = FALSE]
  }
  check_present(long$marker, tab$label, "marker")
  check_present(long$allele, tab$label, "allele")
  num <- suppressWarnings(as.numeric(long$value))
  bad <- which(is.na(num) | !(num > 0 & num <= 1))
  stop_rows(tab$label, long$row[bad], ifelse(
    is.na(num[bad]),
    sprintf("frequency '%s' of %s allele %s is not a number",
            ifelse(is.na(long$value[bad]), "", long$value[bad]),
            long$marker[bad], long$allele[bad]),
    sprintf("frequency %s of %s allele %s is not in (0, 1]", long$value[bad],
            long$marker[bad], long$allele[bad])))
  key <- paste(long$marker, long$allele, sep = "\r")
  dup <- which(duplicated(key))
  stop_rows(tab$label, long$row[dup], sprintf("%s allele %s is listed twice",
                                              long$marker[dup], long$allele[dup]))
  out <- lapply(split(seq_along(num), factor(long$marker, unique(long$marker))),
                function(i) stats::setNames(num[i], long$allele[i]))
  out
}

#' Assemble a case
#'
#' Reads and cross-checks the peaks, reference profiles and allele
#' frequencies of one case.
#'
#' The markers of the case are those of the peaks table, in their order of
#' appearance, unless `markers` names them. Every marker must be in the
#' frequency table, and every reference must have a genotype at every marker
#' of the case.
#'
#' Frequencies: an allele seen in the peaks or in a reference but absent from
#' the frequency table is given the frequency `min_freq`, with a warning that
#' names it. An allele seen only as a peak one repeat below another allele of
#' the marker ("11" below "12", "8.3" below "9.3"), where back stutter puts
#' its products, gets the same frequency with a message instead, which names
#' it as a stutter position. A marker whose frequencies add up to more than 1
#' is normalised to sum 1 (with a warning when the excess is more than 0.02);
#' frequencies that add up to less than 1 are kept as they are, and the
#' missing share is the frequency of the alleles not in the table, which the
#' model carries as part of one merged allele (see [build_model()]).
#'
#' @param peaks Peaks: a data frame or CSV path, see [read_peaks()].
#' @param references Reference profiles, see [read_references()], or `NULL`.
#' @param frequencies Allele frequencies, see [read_frequencies()].
#' @param markers Optional character vector of the markers to use, each
#'   named once.
#' @param min_freq Frequency given to alleles absent from the table.
#' @return An object of class `pg_case`: a list with `peaks`, `references`,
#'   `frequencies` (per marker), `markers`, `replicates` and `persons`.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"))
#' case
#' @export
read_case <- function(peaks, references = NULL, frequencies, markers = NULL,
                      min_freq = 0.001) {
  check_number(min_freq, "min_freq", "a number between 0 and 1", function(v) v > 0 && v < 1)
  check_names(markers, "markers", null_ok = TRUE)
  peak_label <- read_label(peaks, "peaks")
  ref_label <- read_label(references, "references")
  peaks <- read_peaks(peaks)
  refs <- if (is.null(references)) {
    data.frame(person = character(), marker = character(), allele1 = character(),
               allele2 = character(), stringsAsFactors = FALSE)
  } else {
    read_references(references)
  }
  freqs <- read_frequencies(frequencies)

  if (is.null(markers)) markers <- unique(peaks$marker)
  unknown <- which(!peaks$marker %in% names(freqs))
  stop_rows(peak_label, unknown, sprintf(
    "unknown marker %s (not in the frequency table)", peaks$marker[unknown]))
  unknown <- which(!refs$marker %in% names(freqs))
  stop_rows(ref_label, unknown, sprintf(
    "unknown marker %s (not in the frequency table)", refs$marker[unknown]))
  absent <- setdiff(markers, names(freqs))
  if (length(absent)) {
    stop(sprintf("markers not in the frequency table: %s", paste(absent, collapse = ", ")),
         call. = FALSE)
  }
  peaks <- peaks[peaks$marker %in% markers, , drop = FALSE]
  persons <- unique(refs$person)
  for (p in persons) {
    lacking <- setdiff(markers, refs$marker[refs$person == p])
    if (length(lacking)) {
      stop(sprintf("%s: reference '%s' has no genotype at marker%s %s", ref_label, p,
                   if (length(lacking) > 1) "s" else "", paste(lacking, collapse = ", ")),
           call. = FALSE)
    }
  }
  refs <- refs[refs$marker %in% markers, , drop = FALSE]

  freqs <- freqs[markers]
  added <- character()
  at_stutter <- character()
  for (mk in markers) {
    carried <- unique(unlist(refs[refs$marker == mk, c("allele1", "allele2")]))
    seen <- unique(c(peaks$allele[peaks$marker == mk], carried))
    new <- setdiff(seen, names(freqs[[mk]]))
    if (length(new)) {
      freqs[[mk]] <- c(freqs[[mk]], stats::setNames(rep(min_freq, length(new)), new))
      # A peak one repeat below another allele of the marker is what back
      # stutter gives: its allele missing from the table is no sign of bad data.
      stutter <- new %in% stutter_parent(seen) & !new %in% carried
      added <- c(added, sprintf("%s %s", mk, new[!stutter]))
      at_stutter <- c(at_stutter, sprintf("%s %s", mk, new[stutter]))
    }
  }
  if (length(added)) {
    warning(sprintf("alleles not in the frequency table were given frequency %g: %s",
                    min_freq, paste(added, collapse = ", ")), call. = FALSE)
  }
  if (length(at_stutter)) {
    message(sprintf(paste("peaks at back-stutter positions (one repeat below another allele)",
                          "whose alleles are not in the frequency table were given frequency %g: %s"),
                    min_freq, paste(at_stutter, collapse = ", ")))
  }
  sums <- vapply(freqs, sum, numeric(1))
  over <- sums > 1 + 1e-12
  if (any(sums > 1.02)) {
    warning(sprintf("frequencies normalised to sum 1 at: %s",
                    paste(sprintf("%s (sum %.3f)", markers[sums > 1.02], sums[sums > 1.02]),
                          collapse = ", ")), call. = FALSE)
  }
  freqs[over] <- lapply(freqs[over], function(f) f / sum(f))

  rownames(peaks) <- NULL
  rownames(refs) <- NULL
  structure(list(peaks = peaks, references = refs, frequencies = freqs,
                 markers = markers, replicates = unique(peaks$replicate),
                 persons = persons),
            class = "pg_case")
}

read_label <- function(x, what) {
  if (is.character(x) && length(x) == 1) sprintf("file '%s'", x) else sprintf("%s table", what)
}

#' @export
print.pg_case <- function(x, ...) {
  cat(sprintf("peakgamma case: %d markers, %d replicate%s, %d peaks\n",
              length(x$markers), length(x$replicates),
              if (length(x$replicates) == 1) "" else "s", nrow(x$peaks)))
  cat(sprintf("  markers: %s\n", paste(x$markers, collapse = " ")))
  if (length(x$persons)) cat(sprintf("  references: %s\n", paste(x$persons, collapse = ", ")))
  invisible(x)
}
