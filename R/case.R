# Reading and checking case data: peaks, reference profiles, frequencies.

# Reads a table given as a data frame or as the path of a delimited text file
# (see read_delimited()). Every column arrives as character so that the
# checks below see what was written. Returns the table, the label that error
# messages use for it and, for a file, the file line of each data row.
read_table <- function(x, what) {
  if (is.character(x) && length(x) == 1) {
    if (!file.exists(x)) {
      stop(sprintf("%s file '%s' does not exist%s", what, x, if (what == "frequencies") {
        sprintf(" (nor is it the name of a shipped database: %s)",
                paste(frequency_database_table()$name, collapse = ", "))
      } else ""), call. = FALSE)
    }
    return(read_delimited(x, what))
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
  list(df = df, label = sprintf("%s table", what), line = NULL)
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

as_text <- function(x) {
  out <- trimws(as.character(x))
  out[out == ""] <- NA_character_
  out
}

# Numbers of a character column; rows that are not numbers or break `ok`
# stop with a message naming them.
as_checked_number <- function(x, label, field, ok = function(v) TRUE,
                              requirement = "", optional = FALSE) {
  txt <- as_text(x)
  num <- suppressWarnings(as.numeric(txt))
  bad_num <- (is.na(num) | !is.finite(num)) & !(optional & is.na(txt))
  rows <- which(bad_num)
  problems <- ifelse(is.na(txt[rows]), sprintf("%s is missing", field),
                     sprintf("%s '%s' is not a number%s", field, txt[rows],
                             ifelse(grepl(",", txt[rows], fixed = TRUE),
                                    " (a comma is neither a decimal point nor a digit here)", "")))
  stop_rows(label, rows, problems)
  bad <- which(!is.na(num) & !ok(num))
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
#' `Size 1`, `Size 2`, ...; empty cells are no peak. A row without any peak
#' still says that its sample was analysed at its marker, so the marker is
#' part of the case (see [read_case()]).
#'
#' Replicates: each sample of the table is one replicate analysis of the
#' mixture, labelled by its sample name. `replicates` overrides this rule.
#'
#' Off-ladder peaks (allele `OL`) name no allele and are left out, with a
#' message that counts them. Allele names are written one way ("9.30" is
#' "9.3", "08" is "8", "11.0" is "11"), in the peaks, the references and the
#' frequencies alike, so two rows that name the same peak in two spellings are
#' a duplicate.
#'
#' Files: lines starting with `#` are comments and a byte-order mark is
#' skipped; the separator (comma, semicolon or tab) is taken from the header
#' line, and in files separated by semicolons or tabs a decimal comma is
#' read. Each problem stops with a message naming the file and the line, as
#' an editor numbers it (or, for a data frame, the table and the row counted
#' from the first data row): a line with more fields than the header, a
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
read_peaks <- function(x, replicates = NULL) plain_frame(peak_table(x, replicates))

# read_peaks() with the notes read_case() needs: per row its `source` (see
# row_where()), and the `replicates` and `markers` of every sample row, also
# those without peaks.
peak_table <- function(x, replicates = NULL) {
  check_replicate_rule(replicates)
  tab <- read_table(x, "peaks")
  df <- tab$df
  if (length(numbered_columns(df, "height"))) {
    cols <- require_columns(tab, list(sample = sample_aliases, marker = c("marker", "locus")))
    w <- widen_peaks(tab, cols$sample, cols$marker)
    samples <- w$samples
    sample_marker <- as_text(df[[cols$marker]])
    src <- w$row
    out <- data.frame(replicate = w$replicate, marker = w$marker, allele = w$allele,
                      stringsAsFactors = FALSE)
    height <- w$height
    size <- w$size
    sample_field <- "sample name"
  } else {
    cols <- require_columns(tab, list(
      replicate = c("replicate", sample_aliases, "rep"), marker = c("marker", "locus"),
      allele = "allele", height = c("height", "peak height", "rfu")))
    size_col <- find_column(df, c("size", "bp", "fragment size"))
    samples <- as_text(df[[cols$replicate]])
    sample_marker <- as_text(df[[cols$marker]])
    out <- data.frame(replicate = samples, marker = sample_marker,
                      allele = as_text(df[[cols$allele]]), stringsAsFactors = FALSE)
    height <- df[[cols$height]]
    size <- if (is.null(size_col)) rep(NA_character_, nrow(df)) else df[[size_col]]
    off <- which(is_off_ladder(out$allele))
    if (length(off)) {
      message(sprintf("%s: %d off-ladder peak%s (OL) left out", tab$label, length(off),
                      if (length(off) > 1) "s" else ""))
    }
    src <- setdiff(seq_len(nrow(df)), off)
    out <- out[src, , drop = FALSE]
    height <- height[src]
    size <- size[src]
    sample_field <- "replicate"
  }
  loc <- subset_loc(tab, src)
  check_present(out$replicate, loc, sample_field)
  check_present(out$marker, loc, "marker")
  check_present(out$allele, loc, "allele")
  written <- out$allele
  out$allele <- normalise_allele(out$allele)
  check_allele_names(out$allele, loc, "allele")
  out$height <- as_checked_number(height, loc, "height", function(v) v >= 0, "is negative")
  out$size <- as_checked_number(size, loc, "size", function(v) v > 0, "is not positive",
                                optional = TRUE)
  key <- paste(out$replicate, out$marker, out$allele, sep = "\r")
  dup <- which(duplicated(key))
  first <- match(key[dup], key)
  stop_rows(loc, dup, sprintf(
    "duplicated peak: replicate %s, marker %s, allele %s was already given in %s%s",
    out$replicate[dup], out$marker[dup], out$allele[dup], row_place(loc, first),
    spelling_note(written[dup], written[first])))

  label_of <- replicate_labels(unique(samples[!is.na(samples)]), replicates)
  kept <- !is.na(label_of[out$replicate])
  out$replicate <- unname(label_of[out$replicate])
  analysed <- !is.na(samples) & !is.na(sample_marker) & !is.na(label_of[samples])
  out <- out[kept, , drop = FALSE]
  rownames(out) <- NULL
  structure(out, source = list(label = tab$label, line = loc$line[kept], row = loc$row[kept]),
            replicates = unique(unname(label_of[samples[analysed]])),
            markers = unique(sample_marker[analysed]))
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
#' Allele names are normalised as in [read_peaks()]; files are read as there.
#'
#' Names of the form `U1`, `U2`, ... are the labels of unknown contributors in
#' every result, so a person so named is an error, as is an allele named
#' `"rest"` or an off-ladder allele `OL`; each problem names the row.
#'
#' @param x A data frame, or the path of a delimited text file.
#' @return A data frame with character columns `person`, `marker`, `allele1`,
#'   `allele2`.
#' @examples
#' read_references(data.frame(person = "victim", marker = "TH01",
#'                            allele1 = "6", allele2 = "9.3"))
#' @export
read_references <- function(x) plain_frame(reference_table(x))

# read_references() with the `source` of its rows.
reference_table <- function(x) {
  tab <- read_table(x, "references")
  cols <- require_columns(tab, list(
    person = c("person", "name", "reference", sample_aliases),
    marker = c("marker", "locus"), allele1 = c("allele1", "allele 1", "a1"),
    allele2 = c("allele2", "allele 2", "a2")))
  out <- data.frame(lapply(cols, function(col) as_text(tab$df[[col]])),
                    stringsAsFactors = FALSE)
  single <- is.na(out$allele2) & !is.na(out$allele1)
  out$allele2[single] <- out$allele1[single]
  for (f in names(out)) check_present(out[[f]], tab, f)
  taken <- which(is_unknown_label(out$person))
  stop_rows(tab, taken, sprintf(
    "person name '%s' is reserved: U1, U2, ... label the unknown contributors",
    out$person[taken]))
  for (f in c("allele1", "allele2")) {
    off <- which(is_off_ladder(out[[f]]))
    stop_rows(tab, off, sprintf("%s is off-ladder (OL): a reference needs the allele's name", f))
    out[[f]] <- normalise_allele(out[[f]])
    check_allele_names(out[[f]], tab, f)
  }
  key <- paste(out$person, out$marker, sep = "\r")
  dup <- which(duplicated(key))
  stop_rows(tab, dup, sprintf(
    "person %s has a second genotype at marker %s (first in %s)",
    out$person[dup], out$marker[dup], row_place(tab, match(key[dup], key))))
  structure(out, source = tab[c("label", "line")])
}

#' Read allele frequencies
#'
#' Reads a population frequency table in either of two layouts: long, with
#' columns `marker`, `allele` and `frequency`; or wide, with the alleles in a
#' column `allele` (or in the row names, as `write.csv()` writes them: a first
#' column without a name) and one column per marker (empty cells for alleles
#' a marker does not have). Allele names are normalised as in [read_peaks()],
#' and two rows naming one allele of a marker are an error naming both. Files
#' are read as there.
#'
#' @param x A data frame, the path of a delimited text file, or the name of
#'   a shipped database (see [frequency_databases()]).
#' @return A named list with one named numeric vector of frequencies per
#'   marker, as given (see [read_case()] for how sums other than 1 are
#'   treated).
#' @examples
#' read_frequencies(data.frame(allele = c("6", "7", "9.3"),
#'                             TH01 = c(0.23, 0.19, 0.30),
#'                             TPOX = c(NA, 0.01, NA)))
#' @export
read_frequencies <- function(x) {
  tab <- read_table(database_path(x), "frequencies")
  df <- tab$df
  marker_col <- find_column(df, c("marker", "locus"))
  allele_col <- find_column(df, c("allele", "alleles"))
  freq_col <- find_column(df, c("frequency", "freq"))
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
  } else {
    markers <- setdiff(names(df), allele_col)
    if (!length(markers)) {
      stop(sprintf("%s: neither the long layout (marker, allele, frequency) nor marker columns",
                   tab$label), call. = FALSE)
    }
    long <- do.call(rbind, lapply(markers, function(mk) {
      data.frame(row = seq_len(nrow(df)), marker = trimws(mk),
                 allele = as_text(df[[allele_col]]),
                 value = as_text(df[[mk]]), stringsAsFactors = FALSE)
    }))
    long <- long[!is.na(long$value), , drop = FALSE]
  }
  loc <- subset_loc(tab, long$row)
  check_present(long$marker, loc, "marker")
  check_present(long$allele, loc, "allele")
  num <- suppressWarnings(as.numeric(long$value))
  bad <- which(is.na(num) | !(num > 0 & num <= 1))
  stop_rows(loc, bad, ifelse(
    is.na(num[bad]),
    sprintf("frequency '%s' of %s allele %s is not a number",
            ifelse(is.na(long$value[bad]), "", long$value[bad]),
            long$marker[bad], long$allele[bad]),
    sprintf("frequency %s of %s allele %s is not in (0, 1]", long$value[bad],
            long$marker[bad], long$allele[bad])))
  written <- long$allele
  long$allele <- normalise_allele(long$allele)
  key <- paste(long$marker, long$allele, sep = "\r")
  dup <- which(duplicated(key))
  first <- match(key[dup], key)
  stop_rows(loc, dup, sprintf("%s allele %s is listed twice, also in %s%s",
                              long$marker[dup], long$allele[dup], row_place(loc, first),
                              spelling_note(written[dup], written[first])))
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
#' appearance (for a wide lab export, every marker of its rows, also a row
#' without peaks), unless `markers` names them. Amelogenin (`AMEL`) is not
#' part of the likelihood and is ignored with a message, as are, when
#' `markers` is given, the rows of the peaks and references at other markers.
#' A chosen marker at which no replicate has a peak stays in the case: its
#' complete drop-out is evidence. Every marker must be in the frequency
#' table, and every reference must have a genotype at every marker of the
#' case. The replicates are the samples of the peaks table (see
#' [read_peaks()]), also those without any peak.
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
#' model carries as one merged allele (see [build_model()]). Allele names are
#' written one way in all three tables (see [read_peaks()]).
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
#' @param peaks Peaks: a data frame or the path of a delimited text file,
#'   in the long layout or a lab export's wide one, see [read_peaks()].
#' @param references Reference profiles, see [read_references()], or `NULL`.
#' @param frequencies Allele frequencies, see [read_frequencies()]: a data
#'   frame, a file, or the name of a shipped database such as `"norway"`.
#' @param markers Optional character vector of the markers to use, each
#'   named once.
#' @param min_freq Frequency given to alleles absent from the table.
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
#' @return An object of class `pg_case`: a list with `peaks`, `references`,
#'   `frequencies` (per marker), `markers`, `replicates`, `persons`,
#'   `unseen` and `kit`.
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
#' @export
read_case <- function(peaks, references = NULL, frequencies, markers = NULL,
                      min_freq = 0.001, replicates = NULL, unseen = c("each", "merge"),
                      kit = NULL, exclude = NULL) {
  check_number(min_freq, "min_freq", "a number between 0 and 1", function(v) v > 0 && v < 1)
  check_names(markers, "markers", null_ok = TRUE)
  check_names(exclude, "exclude", null_ok = TRUE)
  unseen <- check_choice(unseen, "unseen", c("each", "merge"))
  if (!is.null(kit)) kit <- match_kit(kit)
  peaks <- peak_table(peaks, replicates)
  refs <- if (is.null(references)) {
    structure(data.frame(person = character(), marker = character(), allele1 = character(),
                         allele2 = character(), stringsAsFactors = FALSE),
              source = list(label = "references table"))
  } else {
    reference_table(references)
  }
  peak_loc <- attr(peaks, "source")
  ref_loc <- attr(refs, "source")
  freqs <- read_frequencies(frequencies)
  replicate_set <- attr(peaks, "replicates")

  if (!is.null(kit)) {
    kitted <- kit_case_markers(kit, peaks, refs, freqs, markers, peak_loc)
    peaks <- kitted$peaks
    refs <- kitted$refs
    freqs <- kitted$freqs
    markers <- kitted$markers
    noted <- kitted$noted
    if (!is.null(exclude)) {
      exclude <- ifelse(is.na(kit_spelling(exclude, kit)), exclude, kit_spelling(exclude, kit))
    }
  } else {
    noted <- character()
  }
  if (!is.null(exclude)) {
    stray <- setdiff(exclude, c(markers, peaks$marker, attr(peaks, "markers"), names(freqs)))
    if (length(stray)) {
      stop(sprintf("exclude: %s %s not a marker of the case", paste(sprintf("'%s'", stray), collapse = ", "),
                   if (length(stray) > 1) "are" else "is"), call. = FALSE)
    }
  }

  # Amelogenin and, with `markers` or a kit given, the markers outside them
  # are not part of the likelihood: their rows are set aside with a note.
  chosen <- !is.null(markers)
  if (!chosen) {
    markers <- setdiff(unique(c(attr(peaks, "markers"), peaks$marker)), NA)
    markers <- markers[!is_amelogenin(markers)]
  }
  markers <- setdiff(markers, exclude)
  chosen <- chosen || !is.null(exclude)
  # Without a chosen set, a reference's marker that no frequency covers is an
  # error below, not a marker to ignore.
  ignored <- unique(c(peaks$marker, refs$marker))
  ignored <- ignored[!ignored %in% c(markers, noted) &
                       (chosen | is_amelogenin(ignored) | ignored %in% names(freqs))]
  if (length(ignored)) {
    message(sprintf("markers ignored (%s): %s",
                    if (all(is_amelogenin(ignored))) "Amelogenin is not part of the likelihood"
                    else if (!is.null(kit) && all(ignored %in% kit_other_markers(kit)))
                      sprintf("the sex and Y markers of %s are not part of the likelihood", kit)
                    else "not among the markers of the case",
                    paste(ignored, collapse = ", ")))
  }
  keep_pk <- peaks$marker %in% markers
  keep_rf <- !refs$marker %in% c(ignored, noted)

  unknown <- which(keep_pk & !peaks$marker %in% names(freqs))
  stop_rows(peak_loc, unknown, sprintf(
    "unknown marker %s (not in the frequency table)", peaks$marker[unknown]))
  unknown <- which(keep_rf & !refs$marker %in% names(freqs))
  stop_rows(ref_loc, unknown, sprintf(
    "unknown marker %s (not in the frequency table)", refs$marker[unknown]))
  absent <- setdiff(markers, names(freqs))
  if (length(absent)) {
    stop(sprintf("markers not in the frequency table: %s", paste(absent, collapse = ", ")),
         call. = FALSE)
  }
  peaks <- peaks[keep_pk, , drop = FALSE]
  persons <- unique(refs$person)
  for (p in persons) {
    lacking <- setdiff(markers, refs$marker[refs$person == p])
    if (length(lacking)) {
      stop(sprintf("%s: reference '%s' has no genotype at marker%s %s", ref_loc$label, p,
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
  peaks <- plain_frame(peaks)
  refs <- plain_frame(refs)
  structure(list(peaks = peaks, references = refs, frequencies = freqs,
                 markers = markers, replicates = replicate_set,
                 persons = persons, unseen = unseen, kit = kit),
            class = "pg_case")
}

# The markers of a case typed with `kit`: every autosomal STR marker of the
# kit that the frequencies cover (or those `markers` names, which must be
# markers of the kit), all written as the kit writes them. A peak at a
# marker the kit does not type is an error naming its row; the kit's other
# markers (Amelogenin, Y markers) and those without frequencies are left out
# with a note.
kit_case_markers <- function(kit, peaks, refs, freqs, markers, peak_loc) {
  km <- kit_markers(kit)
  spell <- function(x) ifelse(is.na(kit_spelling(x, kit)), x, kit_spelling(x, kit))
  stray <- which(is.na(kit_spelling(peaks$marker, kit)) & !is_amelogenin(peaks$marker))
  stop_rows(peak_loc, stray, sprintf("marker %s is not a marker of the kit %s",
                                     peaks$marker[stray], kit))
  typed <- attr(peaks, "markers")
  stray <- setdiff(typed[is.na(kit_spelling(typed, kit)) & !is_amelogenin(typed)], peaks$marker)
  if (length(stray)) {
    stop(sprintf("%s: marker%s %s %s not a marker of the kit %s", peak_loc$label,
                 if (length(stray) > 1) "s" else "", paste(stray, collapse = ", "),
                 if (length(stray) > 1) "are" else "is", kit), call. = FALSE)
  }
  peaks$marker <- spell(peaks$marker)
  refs$marker <- spell(refs$marker)
  names(freqs) <- spell(names(freqs))
  str <- km$marker[km$type == "STR"]
  if (!is.null(markers)) {
    wrong <- markers[!spell(markers) %in% str]
    if (length(wrong)) {
      stop(sprintf("markers: %s %s not an STR marker of the kit %s", paste(sprintf("'%s'", wrong), collapse = ", "),
                   if (length(wrong) > 1) "are" else "is", kit), call. = FALSE)
    }
    return(list(peaks = peaks, refs = refs, freqs = freqs, markers = spell(markers),
                noted = character()))
  }
  uncovered <- setdiff(str, names(freqs))
  if (length(uncovered)) {
    message(sprintf("markers of the kit %s left out (not in the frequency table): %s", kit,
                    paste(uncovered, collapse = ", ")))
  }
  list(peaks = peaks, refs = refs, freqs = freqs, markers = intersect(str, names(freqs)),
       noted = uncovered)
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
  invisible(x)
}
