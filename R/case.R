# Assembling a case from its peaks, references and frequencies: the markers
# of the case, what is left out (the case's notes), and its printout.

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
#' A stutter target that [hypothesis()] lists with `stutter_alleles = TRUE`
#' and that neither the table nor a peak or reference names is not an allele
#' of the case: the model gives it frequency 0, a position only stutter
#' reaches (see `stutter_alleles`), and the case's frequencies, sums and
#' notes do not change.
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
#' @param replicate_kits Where replicates were typed with different kits:
#'   the kit of each replicate that was not typed with `kit`, a character
#'   vector of kit names named by replicate label (`c("2" = "Identifiler")`),
#'   or `NULL`. Needs `kit`, whose markers are the case's: a marker of the
#'   case that a replicate's kit does not type is not typed by that
#'   replicate (it contributes nothing there; a peak there is an error), and
#'   thresholds named by dye (see [hypothesis()]) are those of each
#'   replicate's kit.
#' @param exclude Markers to leave out of the case, or `NULL`.
#' @param absent_rows In a wide export, a sample without a row at a marker
#'   of the case: `"error"` (the default; an export that lost a row would
#'   otherwise count it as a complete drop-out), `"no peaks"` (the sample
#'   was analysed there and showed no peak) or `"not typed"` (the sample's
#'   replicate did not type the marker, as a re-amplification with another
#'   kit: that replicate contributes nothing to the marker's likelihood,
#'   neither peaks nor drop-outs). Each such pair is noted.
#' @param decimal_mark,encoding How the files are written, see
#'   [read_peaks()]; they apply to each file given (not to a shipped
#'   database).
#' @param config A lab configuration from [read_lab_config()], or `NULL`:
#'   its `kit`, `frequencies`, `min_freq`, `unseen`, `markers` and `exclude`
#'   fill those of these arguments that the call leaves out (an argument
#'   given explicitly wins); `frequencies` may then be left out. The case
#'   keeps it as `config`.
#' @return An object of class `pg_case`: a list with `peaks`, `references`
#'   (the typed genotypes), `frequencies` (per marker), `markers`,
#'   `replicates`, `untyped` (the replicates that did not type a marker:
#'   a data frame of `replicate` and `marker`, no rows when every replicate
#'   typed every marker), `persons`, `unseen`, `kit`, `replicate_kits` (the
#'   kit of every replicate, named by replicate; `NULL` without
#'   `replicate_kits`), `min_freq` (a list: `rule`,
#'   `"0.001"` or `"5/2N"`, and `value`, the minimum frequency of each
#'   marker), `sample_size` (the table's N by marker, or `NULL`), `inputs`
#'   (the files read: a data frame `role`, `file`, `sha256`, the file's
#'   SHA-256 when it was read; `file` is `NA` and `sha256` that of the value
#'   for a table given in R) and `notes`:
#'   what was left out or filled in, a data frame with one row per item and
#'   columns `kind`, `sample`, `person`, `marker`, `allele`, `size`, `height`,
#'   `frequency` and `reason` (`NA` where they do not apply). The kinds are
#'   `"off-ladder peak"` (sample, marker, size, height), `"marker left out"`
#'   (sex and Y markers, markers without frequencies, not chosen or
#'   excluded), `"sample left out"` (by `replicates`), `"not typed"` (a
#'   reference without alleles at a marker of the case), `"no row"` (a
#'   sample without a row at a marker, with `absent_rows = "no peaks"`) and
#'   `"minimum frequency"` (an allele given the minimum frequency, with the
#'   rule in `reason`). Printing the case summarises them. With a `config`,
#'   also `config`, the lab configuration.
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
                      kit = NULL, exclude = NULL, absent_rows = c("error", "no peaks", "not typed"),
                      decimal_mark = NULL, encoding = NULL, replicate_kits = NULL,
                      config = NULL) {
  if (!is.null(config)) {
    list2env(lab_config_fill(config, c(frequencies = missing(frequencies),
                                       markers = missing(markers), min_freq = missing(min_freq),
                                       unseen = missing(unseen), kit = missing(kit),
                                       exclude = missing(exclude))), environment())
  }
  rule <- min_freq_rule(min_freq)
  check_names(markers, "markers", null_ok = TRUE)
  check_names(exclude, "exclude", null_ok = TRUE)
  unseen <- check_choice(unseen, "unseen", c("each", "merge"))
  absent_rows <- check_choice(absent_rows, "absent_rows", c("error", "no peaks", "not typed"))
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
  inputs <- input_checksums(peaks = peaks, references = references,
                            frequencies = database_path(frequencies))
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
  not_typed <- untyped_replicates(pk$analysed[in_case(pk$analysed$marker), , drop = FALSE], markers,
                                if (absent_rows == "not typed") no_row else no_row[0, ])
  rep_kits <- replicate_kit_table(replicate_kits, kit, attr(peaks, "replicates"))
  if (!is.null(rep_kits)) {
    lacking <- kit_untyped(rep_kits, markers, peaks)
    not_typed <- unique(rbind(not_typed, lacking))
    not_typed <- not_typed[order(match(not_typed$replicate, names(rep_kits)),
                                 match(not_typed$marker, markers)), , drop = FALSE]
    rownames(not_typed) <- NULL
  }
  if (nrow(no_row)) {
    taken <- if (absent_rows == "not typed") "not typed there" else "no peaks there"
    message(sprintf("samples without a row at a marker, taken as %s (absent_rows = \"%s\"): %s",
                    taken, absent_rows,
                    paste(sprintf("%s at %s", no_row$sample, no_row$marker), collapse = ", ")))
    notes <- rbind(notes, note_rows("no row", sample = no_row$sample, marker = no_row$marker,
                                    reason = rep(sprintf("no row in the export: taken as %s (absent_rows = \"%s\")",
                                                         if (absent_rows == "not typed") "not typed" else "no peaks",
                                                         absent_rows), nrow(no_row))))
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
  case <- list(peaks = plain_frame(peaks), references = plain_frame(refs),
               frequencies = freqs, markers = markers,
               replicates = attr(peaks, "replicates"), untyped = not_typed, persons = persons,
               unseen = unseen, kit = kit, replicate_kits = rep_kits,
               min_freq = list(rule = rule$rule, value = floor),
               inputs = inputs,
               sample_size = if (!is.null(sample_size)) sample_size[markers],
               notes = notes)
  if (!is.null(config)) case$config <- config
  structure(case, class = "pg_case")
}

# The kit of every replicate (named by replicate) from `replicate_kits`,
# the others typed with `kit`; NULL without replicate_kits.
replicate_kit_table <- function(replicate_kits, kit, replicates) {
  if (is.null(replicate_kits)) return(NULL)
  if (!is.character(replicate_kits) || is.null(names(replicate_kits)) || anyNA(replicate_kits) ||
      anyNA(names(replicate_kits)) || anyDuplicated(names(replicate_kits))) {
    stop_argument("replicate_kits", "NULL or kit names named by replicate label, each replicate once",
                  replicate_kits)
  }
  if (is.null(kit)) {
    stop("replicate_kits needs kit: the kit whose markers are the case's", call. = FALSE)
  }
  stray <- setdiff(names(replicate_kits), replicates)
  if (length(stray)) {
    stop(sprintf("replicate_kits: %s not a replicate of the case (%s)",
                 paste(sprintf("'%s'", stray), collapse = ", "), paste(replicates, collapse = ", ")),
         call. = FALSE)
  }
  out <- stats::setNames(rep(kit, length(replicates)), replicates)
  out[names(replicate_kits)] <- vapply(replicate_kits, match_kit, character(1))
  out
}

# The (replicate, marker) pairs of the case whose replicate's kit does not
# type the marker; a peak at such a pair is an error.
kit_untyped <- function(rep_kits, markers, peaks) {
  pairs <- do.call(rbind, lapply(names(rep_kits), function(r) {
    typed <- name_key(kit_str_markers(rep_kits[[r]]))
    lack <- markers[!name_key(markers) %in% typed]
    data.frame(replicate = rep(r, length(lack)), marker = lack, stringsAsFactors = FALSE)
  }))
  hit <- paste(peaks$replicate, peaks$marker, sep = "\r") %in%
    paste(pairs$replicate, pairs$marker, sep = "\r")
  if (any(hit)) {
    p <- unique(peaks[hit, c("replicate", "marker")])
    stop(sprintf("replicate_kits: peaks at markers the replicate's kit does not type: %s",
                 paste(sprintf("replicate %s at %s (%s)", p$replicate, p$marker,
                               rep_kits[p$replicate]), collapse = ", ")), call. = FALSE)
  }
  pairs
}

# The replicates that did not type a marker: those none of whose samples
# has a row there among `lost` (samples without a row, with absent_rows =
# "not typed"); a data frame of replicate and marker.
untyped_replicates <- function(analysed, markers, lost) {
  none <- data.frame(replicate = character(), marker = character(), stringsAsFactors = FALSE)
  if (!nrow(lost)) return(none)
  reps <- unique(analysed$replicate)
  grid <- expand.grid(marker = markers, replicate = reps, stringsAsFactors = FALSE)
  typed <- paste(analysed$replicate, analysed$marker, sep = "\r")
  out <- grid[!paste(grid$replicate, grid$marker, sep = "\r") %in% typed, c("replicate", "marker")]
  rownames(out) <- NULL
  if (nrow(out)) out else none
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

#' @export
print.pg_case <- function(x, ...) {
  cat(sprintf("peakgamma case: %d markers, %d replicate%s, %d peaks\n",
              length(x$markers), length(x$replicates),
              if (length(x$replicates) == 1) "" else "s", nrow(x$peaks)))
  cat(sprintf("  markers: %s\n", paste(x$markers, collapse = " ")))
  if (length(x$persons)) cat(sprintf("  references: %s\n", paste(x$persons, collapse = ", ")))
  if (!is.null(x$kit)) cat(sprintf("  kit: %s\n", x$kit))
  if (!is.null(x$config)) cat(sprintf("  lab configuration: %s\n", basename(x$config$file)))
  if (identical(x$unseen, "merge")) cat("  alleles: those no peak or reference shows merged into one (unseen = \"merge\")\n")
  if (NROW(x$untyped)) {
    cat(sprintf("  replicates not typed at a marker (nothing from them there): %s\n",
                paste(sprintf("%s at %s", x$untyped$replicate, x$untyped$marker), collapse = ", ")))
  }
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
             "no row" = "no row, taken as no peaks or not typed (see absent_rows)",
             "minimum frequency" = "alleles given the minimum frequency")
  vapply(split(notes, factor(notes$kind, unique(notes$kind))), function(n) {
    items <- item(n)
    shown <- paste(utils::head(items, 6), collapse = ", ")
    if (length(items) > 6) shown <- sprintf("%s, ... (%d in all)", shown, length(items))
    sprintf("  %s: %s\n", if (n$kind[1] %in% names(title)) title[[n$kind[1]]] else n$kind[1], shown)
  }, "")
}
