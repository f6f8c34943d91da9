# Stutter types and their calibration per kit and marker: the positions
# each type moves signal to, the expected ratio of a type at an allele, the
# calibration table (read, written, estimated from single-source profiles),
# its print and plot.

# The proportion parameter of each stutter type (back keeps the name it
# always had), from the parameter table.
stutter_type_parameter <- local({
  typed <- !is.na(model_parameters$stutter_type)
  stats::setNames(model_parameters$name[typed], model_parameters$stutter_type[typed])
})[stutter_types]

# The repeat unit of a marker: the kit's where a kit is given, else the one
# the kit table knows for the marker's name.
marker_repeat_unit <- function(marker, kit = NULL) {
  if (!is.null(kit)) {
    km <- kit_markers(kit)
    unit <- km$repeat_unit[match(name_key(marker), name_key(km$marker))]
    if (!is.na(unit)) return(unit)
  }
  repeat_unit(marker)
}

# The markers at which half-repeat stutter is drawn or estimated: those
# given, else those the kit table marks (see half_back_marker()).
half_back_markers_of <- function(half_back_markers, kit = NULL) {
  if (!is.null(half_back_markers)) {
    check_names(half_back_markers, "half_back_markers")
    return(half_back_markers)
  }
  tab <- kit_table()
  marked <- tab$half_back %in% TRUE
  if (!is.null(kit)) marked <- marked & tab$kit == match_kit(kit)
  unique(tab$marker[marked])
}

# The types of `types` that fall on a marker: half_back only at the marked
# markers.
stutter_types_at <- function(types, marker, half_back_markers) {
  if (!name_key(marker) %in% name_key(half_back_markers)) types <- setdiff(types, "half_back")
  types
}

# A calibration from its rows: the columns in order, the class and the
# source; the covariance of each row's intercept and slope where known.
new_stutter_calibration <- function(rows, source, covariance = NULL, observations = NULL,
                                    notes = character()) {
  cols <- c("marker", "type", "intercept", "slope", "se_intercept", "se_slope")
  out <- rows[cols]
  rownames(out) <- NULL
  structure(out, class = c("pg_stutter_calibration", "data.frame"), source = source,
            covariance = covariance, observations = observations, notes = notes)
}

# A calibration given as one, as a data frame or as the path of a file.
as_stutter_calibration <- function(x, name = "stutter_calibration") {
  if (is.null(x) || inherits(x, "pg_stutter_calibration")) return(x)
  if (is.data.frame(x) || (is.character(x) && length(x) == 1)) {
    return(read_stutter_calibration(x))
  }
  stop_argument(name, paste("NULL, a calibration (read_stutter_calibration(),",
                            "calibrate_stutter()) or the path of its file"), x)
}

#' Read a stutter calibration
#'
#' Reads the expected stutter ratios of a kit per marker and stutter type: a
#' table with columns `marker`, `type` (`back`, `forward`, `double_back`,
#' `half_back`), `intercept`, `slope`, `se_intercept` and `se_slope`
#' (the standard errors may be empty), and optionally `cov_intercept_slope`,
#' the covariance of the two estimates, which [calibrate_stutter()] writes.
#' The expected ratio of a type at allele x is `intercept + slope * x`, x the
#' allele's number (9.3 as 9.3), and 0 where that is negative; a marker and
#' type without a row has the expectation 1, so that the type's proportion
#' alone is its ratio there. The model's ratio of a type at an allele is the
#' type's proportion times this expectation: the share of the allele's own
#' signal that the type moves to its position (one repeat shorter, one
#' longer, two shorter, two bases shorter).
#'
#' A file's comment line `# source: ...` gives the calibration's source (its
#' origin, shown in prints and reports); without one the source is the
#' file's name. Files are read as the other readers read them (separator,
#' encoding, comments); a row without marker or type, an unknown type, a
#' value that is no number, a negative standard error or a marker and type
#' given twice is an error naming the file's line.
#'
#' @param x The path of a delimited text file, or a data frame with these
#'   columns (its attribute `source`, if any, is kept).
#' @param encoding As for [read_peaks()].
#' @return A data frame of class `pg_stutter_calibration` with the six
#'   columns and the attribute `source`; [write_stutter_calibration()]
#'   writes it, `print()` and `plot()` show it.
#' @seealso [calibrate_stutter()] to estimate one, [simulate_peaks()] to
#'   draw profiles with it.
#' @examples
#' path <- system.file("extdata", "globalfiler-stutter.csv", package = "peakgamma")
#' cal <- read_stutter_calibration(path)
#' cal
#' read_stutter_calibration(data.frame(marker = "TH01", type = "back", intercept = -0.01,
#'                                     slope = 0.006, se_intercept = NA, se_slope = NA))
#' @export
read_stutter_calibration <- function(x, encoding = NULL) {
  check_string(encoding, "encoding", "NULL or the name of an encoding", null_ok = TRUE)
  tab <- read_table(x, "stutter calibration", encoding)
  cols <- require_columns(tab, list(marker = c("marker", "locus"), type = "type",
                                    intercept = "intercept", slope = "slope",
                                    se_intercept = "se_intercept", se_slope = "se_slope"))
  df <- tab$df
  marker <- as_text(df[[cols$marker]])
  type <- as_text(df[[cols$type]])
  check_present(marker, tab, "marker")
  check_present(type, tab, "type")
  unknown <- which(!type %in% stutter_types)
  stop_rows(tab, unknown, sprintf("type '%s' is not a stutter type (%s)", type[unknown],
                                  paste(stutter_types, collapse = ", ")))
  number <- function(col, field, optional = FALSE, ok = function(v) TRUE, requirement = "") {
    as_checked_number(df[[col]], tab, field, ok = ok, requirement = requirement,
                      optional = optional)
  }
  rows <- data.frame(marker = marker, type = type,
                     intercept = number(cols$intercept, "intercept"),
                     slope = number(cols$slope, "slope"),
                     se_intercept = number(cols$se_intercept, "se_intercept", TRUE,
                                           function(v) v >= 0, "must not be negative"),
                     se_slope = number(cols$se_slope, "se_slope", TRUE,
                                       function(v) v >= 0, "must not be negative"),
                     stringsAsFactors = FALSE)
  key <- paste(name_key(marker), type)
  twice <- which(duplicated(key))
  first <- match(key[twice], key)
  stop_rows(tab, twice, sprintf("marker %s, type %s is given twice, also in %s", marker[twice],
                                type[twice], vapply(first, function(i) row_place(tab, i), "")))
  cov_col <- find_column(df, "cov_intercept_slope")
  covariance <- if (!is.null(cov_col)) number(cov_col, "cov_intercept_slope", TRUE)
  new_stutter_calibration(rows, calibration_source(x, tab), covariance)
}

# The source of a calibration read from `x`: its file's "# source:" line, a
# data frame's attribute, else the file's or table's name.
calibration_source <- function(x, tab) {
  if (is.data.frame(x)) {
    src <- attr(x, "source")
    return(if (is.character(src) && length(src) == 1 && !is.na(src)) src else tab$label)
  }
  head <- tryCatch(readLines(x, n = 200, warn = FALSE, encoding = "UTF-8"),
                   error = function(e) character())
  hit <- regmatches(head, regexec("^[[:space:]]*#[[:space:]]*source:[[:space:]]*(.*)$", head,
                                  ignore.case = TRUE))
  hit <- hit[lengths(hit) > 0]
  if (length(hit)) trimws(hit[[1]][2]) else sprintf("file '%s'", basename(x))
}

#' Write a stutter calibration
#'
#' Writes a calibration as a CSV file that [read_stutter_calibration()]
#' reads back: a first line `# source: ...`, then the columns `marker`,
#' `type`, `intercept`, `slope`, `se_intercept`, `se_slope` and, where known,
#' `cov_intercept_slope`, with the digits that keep every value.
#'
#' @param calibration A calibration ([read_stutter_calibration()],
#'   [calibrate_stutter()]).
#' @param file The path of the file to write.
#' @return `file`, invisibly.
#' @examples
#' cal <- read_stutter_calibration(
#'   system.file("extdata", "globalfiler-stutter.csv", package = "peakgamma"))
#' out <- tempfile(fileext = ".csv")
#' write_stutter_calibration(cal, out)
#' identical(read_stutter_calibration(out)$slope, cal$slope)
#' @export
write_stutter_calibration <- function(calibration, file) {
  if (!inherits(calibration, "pg_stutter_calibration")) {
    stop("calibration must come from read_stutter_calibration() or calibrate_stutter()",
         call. = FALSE)
  }
  check_string(file, "file", "the path of a file")
  out <- as.data.frame(unclass(calibration), stringsAsFactors = FALSE)[names(calibration)]
  cov <- attr(calibration, "covariance")
  if (!is.null(cov)) out$cov_intercept_slope <- cov
  for (col in names(out)[vapply(out, is.numeric, TRUE)]) {
    out[[col]] <- format_exact(out[[col]])
  }
  src <- attr(calibration, "source")
  src <- gsub("[\r\n]+", " ", if (is.null(src)) "" else src)
  con <- file(file, "w", encoding = "UTF-8")
  on.exit(close(con))
  writeLines(sprintf("# source: %s", src), con)
  utils::write.csv(out, con, row.names = FALSE, quote = TRUE, na = "")
  invisible(file)
}

# Numbers as text with the digits that read back to the same double.
format_exact <- function(x) {
  vapply(x, function(v) {
    if (is.na(v)) return(NA_character_)
    for (d in 15:17) {
      s <- formatC(v, digits = d, format = "g")
      if (as.numeric(s) == v) return(trimws(s))
    }
    trimws(formatC(v, digits = 17, format = "g"))
  }, character(1))
}

#' Estimate stutter ratios from single-source profiles
#'
#' Estimates a [stutter calibration][read_stutter_calibration()] from the
#' peaks of single-source profiles whose donors' references are known, the
#' data of a laboratory's validation. At every marker and replicate of a
#' profile, each allele of the donor (the parent) gives one observation of
#' each stutter type whose position (one repeat shorter, one longer, two
#' shorter, two bases shorter) is clean: not itself an allele of the donor,
#' and reached by no other allele of the donor through any of `types`; and
#' only where the parent itself receives no stutter of the donor's other
#' allele, so that its height is its own. A clean position without a peak
#' is left out (its ratio is below the threshold over the parent's height,
#' not known) and counted in the notes: where many are, the ratios of that
#' type are biased upward, and profiles of more template tell them.
#'
#' The ratio the model uses is the share of the parent's own signal that a
#' type moves (see [simulate_peaks()]); the parent keeps the rest. The
#' observed height at the position over the parent's height, `q`, is the
#' ratio over the share kept, so each type's ratio is taken as `q` divided
#' by 1 plus the sum of the fitted `q` of the types at that allele. At each
#' marker and type the ratios are regressed on the allele's number, weighted
#' by the parent's height (a ratio's variance under the gamma model falls as
#' the parent's height grows): the intercept, the slope and their standard
#' errors. A marker and type with fewer than `min_observations` observations,
#' or with observations at one allele only, gets no row, and the notes name
#' it: its expectation is then 1, the type's proportion alone.
#'
#' @param profiles The peaks of the profiles: a peaks table (as
#'   [read_peaks()] reads it or [simulate_peaks()] draws it) whose
#'   `replicate` labels are the samples, or a list of peaks tables, one per
#'   donor (each table's replicates are replicates of that donor).
#' @param references The donors' genotypes, as for [read_references()].
#' @param donors The donor of each profile: for a list, `NULL` takes its
#'   names as the donors' names; for one table, a named character vector
#'   (sample label = person), or `NULL` when the labels are the persons'
#'   names, or when `references` hold one person.
#' @param types The stutter types to estimate.
#' @param kit A kit (see [kits()]) whose repeat units the markers have, or
#'   `NULL` for the units the kit table knows by marker name.
#' @param half_back_markers The markers with half-repeat (2 bp) stutter; the
#'   default takes those the kit table marks, none where it marks none.
#' @param min_observations The fewest observations of a marker and type for
#'   a row.
#' @param source The calibration's source, as prints and reports show it;
#'   by default it says how it was estimated and from how many profiles.
#' @return A calibration (class `pg_stutter_calibration`), with the
#'   attributes `observations` (one row per observation: `donor`,
#'   `replicate`, `marker`, `type`, `parent`, `allele` (its number),
#'   `parent_height`, `height`, `ratio`), `covariance` (of each row's
#'   intercept and slope) and `notes`. `plot()` draws the ratios of each
#'   marker against the allele, with the fitted lines and their 95% bands.
#' @examples
#' refs <- data.frame(person = c("A", "B", "C", "D"), marker = "TH01",
#'                    allele1 = c("6", "7", "8", "6"), allele2 = c("9.3", "9", "9.3", "8"))
#' cal <- read_stutter_calibration(data.frame(marker = "TH01", type = "back",
#'   intercept = -0.02, slope = 0.008, se_intercept = NA, se_slope = NA))
#' profiles <- lapply(refs$person, function(p) {
#'   simulate_peaks(refs, p, 1, mean = 3000, cv = 0.1, stutter = 1, replicates = 3,
#'                  stutter_calibration = cal, seed = match(p, refs$person))
#' })
#' names(profiles) <- refs$person
#' fit <- calibrate_stutter(profiles, refs, types = "back")
#' fit
#' plot(fit)
#' @export
calibrate_stutter <- function(profiles, references, donors = NULL, types = stutter_types,
                              kit = NULL, half_back_markers = NULL, min_observations = 5,
                              source = NULL) {
  if (!is.character(types) || !length(types) || anyNA(types) || !all(types %in% stutter_types)) {
    stop(sprintf("types must be stutter types (%s), got %s",
                 paste(stutter_types, collapse = ", "), shown_value(types)), call. = FALSE)
  }
  types <- stutter_types[stutter_types %in% types]
  if (!is.null(kit)) kit <- match_kit(kit)
  half_back <- half_back_markers_of(half_back_markers, kit)
  check_count(min_observations, "min_observations", 3)
  check_string(source, "source", "NULL or one character string", null_ok = TRUE)
  refs <- check_references(reference_rows(references))
  refs <- plain_frame(refs)
  samples <- donor_profiles(profiles, donors, refs)
  obs <- do.call(rbind, lapply(samples, function(s) {
    sample_observations(s$peaks, refs[refs$person == s$donor, , drop = FALSE], s$donor, types,
                        kit, half_back)
  }))
  if (is.null(obs) || !nrow(obs)) {
    stop("no donor allele of the profiles has a clean stutter position with a peak: there is nothing to estimate",
         call. = FALSE)
  }
  missing <- obs[is.na(obs$height), , drop = FALSE]
  obs <- obs[!is.na(obs$height), , drop = FALSE]
  obs$ratio <- obs$height / obs$parent_height
  lab <- fit_ratio_lines(obs, types, min_observations)
  # The share kept by the parent: 1 / (1 + the sum of its types' lab ratios).
  kept_share <- 1 + Reduce(`+`, lapply(types, function(t) {
    calibrated_expectation_rows(lab$rows, obs$marker, obs$allele, t)
  }))
  obs$ratio <- obs$ratio / kept_share
  fit <- fit_ratio_lines(obs, types, min_observations)
  notes <- c(fit$notes, missing_notes(missing))
  if (is.null(source)) {
    source <- sprintf("calibrate_stutter(): %d single-source profile%s of %d donor%s%s",
                      length(samples), if (length(samples) == 1) "" else "s",
                      length(unique(vapply(samples, `[[`, "", "donor"))),
                      if (length(unique(vapply(samples, `[[`, "", "donor"))) == 1) "" else "s",
                      if (is.null(kit)) "" else sprintf(", kit %s", kit))
  }
  rownames(obs) <- NULL
  new_stutter_calibration(fit$rows, source, fit$covariance, obs, notes)
}

# Expectations by the rows of a calibration, where it has rows for `type`:
# 0 (no such type) elsewhere, marker by marker of the observations.
calibrated_expectation_rows <- function(rows, markers, alleles, type) {
  out <- numeric(length(markers))
  for (mk in unique(markers)) {
    at <- markers == mk
    hit <- rows$marker == mk & rows$type == type
    if (any(hit)) out[at] <- pmax(rows$intercept[hit] + rows$slope[hit] * alleles[at], 0)
  }
  out
}

# The profiles as a list of (donor, peaks) pairs.
donor_profiles <- function(profiles, donors, refs) {
  persons <- unique(refs$person)
  if (is.data.frame(profiles) || (is.character(profiles) && length(profiles) == 1)) {
    peaks <- plain_frame(read_peaks(profiles))
    labels <- unique(peaks$replicate)
    if (is.null(donors)) {
      donors <- if (length(persons) == 1) stats::setNames(rep(persons, length(labels)), labels)
                else stats::setNames(labels, labels)
    }
    if (!is.character(donors) || is.null(names(donors)) || anyNA(donors)) {
      stop_argument("donors", "a named character vector (sample label = person) or NULL",
                    donors)
    }
    unlabelled <- setdiff(labels, names(donors))
    if (length(unlabelled)) {
      stop(sprintf("donors: no donor for the sample%s %s", if (length(unlabelled) > 1) "s" else "",
                   paste(unlabelled, collapse = ", ")), call. = FALSE)
    }
    out <- lapply(labels, function(l) {
      list(donor = unname(donors[[l]]), peaks = peaks[peaks$replicate == l, , drop = FALSE])
    })
  } else if (is.list(profiles) && length(profiles)) {
    if (is.null(donors)) donors <- names(profiles)
    if (!is.character(donors) || length(donors) != length(profiles) || anyNA(donors) ||
        any(!nzchar(donors))) {
      stop(paste("donors: a list of profiles needs its donors, as the list's names or as",
                 "donors (one person per profile)"), call. = FALSE)
    }
    out <- lapply(seq_along(profiles), function(i) {
      p <- plain_frame(read_peaks(profiles[[i]]))
      p$replicate <- paste(i, p$replicate, sep = "/")
      list(donor = donors[[i]], peaks = p)
    })
  } else {
    stop_argument("profiles", "a peaks table, its file or a list of peaks tables", profiles)
  }
  unknown <- setdiff(vapply(out, `[[`, "", "donor"), persons)
  if (length(unknown)) {
    stop(sprintf("donors without a reference: %s (references: %s)",
                 paste(unknown, collapse = ", "), paste(persons, collapse = ", ")), call. = FALSE)
  }
  out
}

# The observations of one donor's profile: per replicate, marker, parent and
# type whose position is clean, the parent's height and the position's
# (NA where it has no peak).
sample_observations <- function(peaks, genotype, donor, types, kit, half_back) {
  rows <- list()
  for (mk in intersect(unique(peaks$marker), genotype$marker)) {
    g <- genotype[genotype$marker == mk, , drop = FALSE]
    if (is.na(g$allele1[1])) next
    carried <- unique(c(g$allele1[1], g$allele2[1]))
    at <- stutter_types_at(types, mk, half_back)
    unit <- marker_repeat_unit(mk, kit)
    targets <- vapply(at, function(t) stutter_target(carried, t, unit),
                      character(length(carried)))
    targets <- matrix(targets, nrow = length(carried), dimnames = list(carried, at))
    for (r in unique(peaks$replicate[peaks$marker == mk])) {
      p <- peaks[peaks$marker == mk & peaks$replicate == r, , drop = FALSE]
      for (i in seq_along(carried)) {
        parent_height <- p$height[match(carried[i], p$allele)]
        x <- suppressWarnings(as.numeric(carried[i]))
        # A parent that receives the other allele's stutter is not its own.
        if (is.na(parent_height) || is.na(x) || carried[i] %in% targets[-i, ]) next
        for (t in at) {
          tg <- targets[i, t]
          others <- targets
          others[i, t] <- NA
          if (is.na(tg) || tg %in% carried || tg %in% others) next
          rows[[length(rows) + 1]] <- data.frame(
            donor = donor, replicate = r, marker = mk, type = t, parent = carried[i],
            allele = x, parent_height = parent_height, height = p$height[match(tg, p$allele)],
            stringsAsFactors = FALSE)
        }
      }
    }
  }
  do.call(rbind, rows)
}

# Weighted least-squares lines of ratio on allele, per marker and type:
# the rows, the covariance of each row's estimates and notes on the pairs
# without a row.
fit_ratio_lines <- function(obs, types, min_observations) {
  rows <- list()
  covariance <- numeric()
  few <- character()
  for (mk in unique(obs$marker)) {
    for (t in types) {
      d <- obs[obs$marker == mk & obs$type == t, , drop = FALSE]
      if (!nrow(d)) next
      if (nrow(d) < min_observations || length(unique(d$allele)) < 2) {
        few <- c(few, sprintf("%s %s (%d observation%s at %d allele%s)", mk, t, nrow(d),
                              if (nrow(d) == 1) "" else "s", length(unique(d$allele)),
                              if (length(unique(d$allele)) == 1) "" else "s"))
        next
      }
      m <- stats::lm(ratio ~ allele, data = d, weights = parent_height)
      v <- stats::vcov(m)
      rows[[length(rows) + 1]] <- data.frame(
        marker = mk, type = t, intercept = unname(stats::coef(m)[1]),
        slope = unname(stats::coef(m)[2]), se_intercept = sqrt(v[1, 1]),
        se_slope = sqrt(v[2, 2]), stringsAsFactors = FALSE)
      covariance <- c(covariance, v[1, 2])
    }
  }
  out <- do.call(rbind, rows)
  if (is.null(out)) {
    out <- data.frame(marker = character(), type = character(), intercept = numeric(),
                      slope = numeric(), se_intercept = numeric(), se_slope = numeric(),
                      stringsAsFactors = FALSE)
  }
  notes <- if (length(few)) {
    sprintf(paste("no row (fewer than %d observations, or all at one allele; the expectation",
                  "is 1 there): %s"), min_observations, paste(few, collapse = ", "))
  }
  list(rows = out, covariance = covariance, notes = notes)
}

# A note on the clean positions without a peak, per marker and type.
missing_notes <- function(missing) {
  if (!nrow(missing)) return(character())
  counts <- table(paste(missing$marker, missing$type))
  sprintf(paste("clean stutter positions without a peak, left out (the ratios there may",
                "be biased upward): %s"),
          paste(sprintf("%s %d", names(counts), as.integer(counts)), collapse = ", "))
}

#' Print and plot a stutter calibration
#'
#' `print()` shows a calibration's source and its rows (the expected ratio
#' of each marker and type as a line in the allele number, with standard
#' errors) and the notes of its estimation. `plot()` draws, per marker, the
#' expected ratio of each type against the allele with its 95% band (from
#' the standard errors and their covariance where known, else as if the two
#' were independent) and, for a calibration from [calibrate_stutter()], the
#' observed ratios; a calibration read from a file is drawn over the
#' alleles of the marker's ladders in the kit table.
#'
#' @param x A calibration ([read_stutter_calibration()],
#'   [calibrate_stutter()]).
#' @param markers The markers to draw (default: all).
#' @param ... Not used.
#' @return `x`, invisibly.
#' @examples
#' cal <- read_stutter_calibration(
#'   system.file("extdata", "globalfiler-stutter.csv", package = "peakgamma"))
#' print(cal)
#' plot(cal, markers = c("SE33", "TH01"))
#' @name print.pg_stutter_calibration
#' @export
print.pg_stutter_calibration <- function(x, ...) {
  cat(sprintf("Stutter calibration: %d marker%s, types %s\nSource: %s\n",
              length(unique(x$marker)), if (length(unique(x$marker)) == 1) "" else "s",
              if (nrow(x)) paste(unique(x$type), collapse = ", ") else "none",
              if (is.null(attr(x, "source"))) "not given" else attr(x, "source")))
  cat("Expected ratio = intercept + slope x allele (0 where negative); 1 for a marker and type without a row\n")
  if (nrow(x)) {
    shown <- data.frame(marker = x$marker, type = x$type,
                        intercept = sprintf("%.4f", x$intercept),
                        se = ifelse(is.na(x$se_intercept), "", sprintf("%.4f", x$se_intercept)),
                        slope = sprintf("%.5f", x$slope),
                        se = ifelse(is.na(x$se_slope), "", sprintf("%.5f", x$se_slope)),
                        check.names = FALSE, stringsAsFactors = FALSE)
    print(shown, row.names = FALSE, right = TRUE)
  }
  for (n in attr(x, "notes")) cat(strwrap(sprintf("Note: %s", n), exdent = 2), sep = "\n")
  invisible(x)
}

# The alleles of a marker's ladders in the kit table, from first to last
# (5 to 35 for a marker the table lacks): the range a calibration without
# observations is drawn over.
ladder_range <- function(marker) {
  tab <- kit_table()
  at <- name_key(tab$marker) == name_key(marker)
  ends <- suppressWarnings(as.numeric(c(tab$first_allele[at], tab$last_allele[at])))
  if (!any(is.finite(ends))) return(c(5, 35))
  range(ends, na.rm = TRUE)
}

#' @rdname print.pg_stutter_calibration
#' @export
plot.pg_stutter_calibration <- function(x, markers = NULL, ...) {
  obs <- attr(x, "observations")
  if (is.null(obs)) {
    obs <- data.frame(marker = character(), type = character(), allele = numeric(),
                      ratio = numeric(), stringsAsFactors = FALSE)
  }
  all_markers <- unique(c(x$marker, obs$marker))
  if (is.null(markers)) markers <- all_markers
  check_names(markers, "markers")
  unknown <- setdiff(markers, all_markers)
  if (length(unknown)) {
    stop(sprintf("markers: %s not in the calibration", paste(unknown, collapse = ", ")),
         call. = FALSE)
  }
  cols <- stats::setNames(c("#1b6ca8", "#d95f02", "#7570b3", "#1b9e77"), stutter_types)
  n <- length(markers)
  nc <- ceiling(sqrt(n))
  old <- graphics::par(mfrow = c(ceiling(n / nc), nc), mar = c(3.2, 3.4, 1.8, 0.6),
                       mgp = c(2, 0.6, 0), cex = 0.8)
  on.exit(graphics::par(old))
  cov <- attr(x, "covariance")
  for (mk in markers) {
    d <- obs[obs$marker == mk, , drop = FALSE]
    r <- which(x$marker == mk)
    xr <- range(c(d$allele, if (!nrow(d)) ladder_range(mk)))
    yr <- range(c(0, d$ratio, outer(x$slope[r], xr) + x$intercept[r]), na.rm = TRUE)
    graphics::plot(NA, xlim = xr, ylim = yr, xlab = "allele", ylab = "stutter ratio", main = mk)
    for (i in r) {
      at <- seq(xr[1], xr[2], length.out = 50)
      fit <- x$intercept[i] + x$slope[i] * at
      c12 <- if (length(cov) == nrow(x) && !is.na(cov[i])) cov[i] else 0
      se <- sqrt(x$se_intercept[i]^2 + at^2 * x$se_slope[i]^2 + 2 * at * c12)
      col <- cols[[x$type[i]]]
      if (all(is.finite(se))) {
        graphics::polygon(c(at, rev(at)), c(fit - 1.96 * se, rev(fit + 1.96 * se)),
                          col = grDevices::adjustcolor(col, 0.25), border = NA)
      }
      graphics::lines(at, fit, col = col, lwd = 2)
    }
    for (t in unique(d$type)) {
      graphics::points(d$allele[d$type == t], d$ratio[d$type == t], pch = 19, cex = 0.6,
                       col = grDevices::adjustcolor(cols[[t]], 0.7))
    }
    shown <- intersect(stutter_types, c(x$type[r], d$type))
    graphics::legend("topleft", legend = shown, col = cols[shown], lwd = 2, bty = "n",
                     cex = 0.8)
  }
  invisible(x)
}
