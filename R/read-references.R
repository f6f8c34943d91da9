# Reading reference profiles.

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
#' A plain file (no comment or blank lines, no byte-order mark, `encoding`
#' not given) is read by one pass of R's scanner, and each distinct person,
#' marker and allele name is checked and normalised once, so that a
#' database of 10^5 references (2.4 million rows) reads in about 1.5 times
#' the time of [utils::read.csv()] on the same file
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
  # A database repeats each person's name at every marker and each marker
  # and allele name many times: each distinct cell is read once.
  cells <- lapply(cols, function(col) {
    text_cells(tab$df[[col]], tab$values[[col]], codes = identical(col, cols$person))
  })
  out <- structure(lapply(cells, `[[`, "text"), class = "data.frame",
                   row.names = .set_row_names(nrow(tab$df)))
  check_present(out$person, tab, "person")
  missing <- which(is.na(out$marker))
  stop_rows(tab, missing, sprintf("marker is missing (person %s)", out$person[missing]))
  taken <- if (any(is_unknown_label(cells$person$values))) which(is_unknown_label(out$person))
  stop_rows(tab, taken, sprintf(paste(
    "person name '%s' is reserved: U1, U2, ... label the unknown contributors (in any case,",
    "also followed by more text); give the person another name"), out$person[taken]))
  out$src <- seq_len(nrow(out))
  # The person's number, for the key of person and marker in check_references(),
  # and the distinct texts of each column.
  out$person_id <- cells$person$id
  list(rows = out, tab = tab, values = lapply(cells, `[[`, "values"))
}

# The number of each text of `x` among the distinct texts `values` (those
# of the whole column, so also of a subset of its rows), or among its own
# where `values` lacks one (a marker respelled after reading): equal texts,
# equal numbers.
text_ids <- function(x, values) {
  id <- match(x, values)
  if (anyNA(id)) match(x, unique(x)) else id
}

# The checked genotypes of reference_rows() at the rows `keep` (a function
# of the markers; all by default): a row without alleles is a marker at
# which the person was not typed (attribute `untyped`, with the row's
# place), an `allele2` alone or an off-ladder allele an error, allele names
# normalised (each distinct name once), a second genotype of a person at a
# marker refused. Attribute `source` as for check_peaks().
check_references <- function(r, keep = NULL) {
  out <- r$rows
  if (!is.null(keep)) out <- frame_rows(out, which(keep(out$marker)))
  loc <- subset_loc(r$tab, out$src)
  at <- function(i) sprintf(" (person %s, marker %s)", out$person[i], out$marker[i])
  empty <- is.na(out$allele1)
  only2 <- which(empty & !is.na(out$allele2))
  stop_rows(loc, only2, sprintf("allele1 is missing where allele2 is given%s", at(only2)))
  # One number per person and marker: a key of two integers, not pasted text.
  marker_id <- text_ids(out$marker, r$values$marker)
  key <- (out$person_id - 1) * max(c(marker_id, 0)) + marker_id
  # Keys that fit a table of counts are counted; the rows of a second
  # genotype are only looked for when there is one.
  n_key <- max(c(key, 0))
  dup <- if (n_key > 4 * length(key) || any(tabulate(key, n_key) > 1L)) which(duplicated(key))
  stop_rows(loc, dup, sprintf(
    "person %s has a second genotype at marker %s (first in %s)",
    out$person[dup], out$marker[dup], row_place(loc, match(key[dup], key))))
  lacking <- which(empty)
  untyped <- data.frame(person = out$person[lacking], marker = out$marker[lacking],
                        src = out$src[lacking], stringsAsFactors = FALSE)
  # The alleles as numbers of their distinct names, which the rules and the
  # normalised spelling take once each; a homozygote written with allele2
  # empty repeats allele1.
  typed <- if (length(lacking)) which(!empty) else seq_along(empty)
  alleles <- unique(c(r$values$allele1, r$values$allele2))
  code1 <- match(out$allele1, alleles)
  code2 <- match(out$allele2, alleles)
  if (anyNA(code1) || anyNA(code2)) {
    alleles <- unique(c(unique(out$allele1), unique(out$allele2)))
    code1 <- match(out$allele1, alleles)
    code2 <- match(out$allele2, alleles)
  }
  code1 <- code1[typed]
  code2 <- code2[typed]
  single <- is.na(alleles)[code2]
  code2[single] <- code1[single]
  out <- frame_rows(out[c("person", "marker", "src")], typed)
  loc <- subset_loc(r$tab, out$src)
  off_ladder <- is_off_ladder(alleles)
  spelled <- normalise_distinct(alleles)
  for (f in c("allele1", "allele2")) {
    code <- if (f == "allele1") code1 else code2
    off <- if (any(off_ladder[code])) which(off_ladder[code])
    stop_rows(loc, off, sprintf("%s is off-ladder (OL): a reference needs the allele's name%s",
                                f, at(off)))
    out[[f]] <- spelled[code]
    # The reserved name looked for in the rows only when a name is it.
    if (rest_allele %in% spelled) check_allele_names(out[[f]], loc, f)
  }
  out$src <- NULL
  structure(out, source = loc, untyped = untyped)
}
