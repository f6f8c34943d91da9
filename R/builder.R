# From a case and a hypothesis to the 29 arguments of loglikgammaC.

# Name of the merged allele that stands for every allele not listed.
rest_allele <- "rest"

# Repeat unit of a marker outside any kit: 5 bases for Penta markers, else 4;
# a marker that some shipped kit types has that kit's unit (D22S1045: 3).
repeat_unit <- function(marker) {
  tab <- kit_table()
  unit <- tab$repeat_unit[match(name_key(marker), name_key(tab$marker))]
  if (!is.na(unit)) return(unit)
  if (grepl("^penta", tolower(marker))) 5 else 4
}

# Length in bases from an STR allele name and the repeat unit: "12" is 12
# full repeats, "9.3" nine repeats and three bases. NA for names that are
# not of this form.
allele_bases <- function(allele, unit) {
  m <- regmatches(allele, regexec("^([0-9]+)(\\.([0-9]))?$", allele))
  vapply(m, function(p) {
    if (!length(p)) return(NA_real_)
    unit * as.numeric(p[2]) + (if (nzchar(p[4])) as.numeric(p[4]) else 0)
  }, numeric(1))
}

#' Default fragment sizes of alleles
#'
#' The size in base pairs assumed for alleles whose size the data do not
#' give. With a `kit` (see [kits()]), the kit's size of its
#' ladder's first allele at the marker plus the bases by which the allele is
#' longer (repeat units of the marker's length, and the bases of a partial
#' repeat: "9.3" is nine repeats and three bases); a marker the kit does not
#' type is an error that names it. Without a kit, the same from the sizes of
#' the Identifiler kit at its markers, and 100 bp for repeat number 0 at
#' other markers (4 bases per repeat, 5 for Penta markers). Allele names
#' that are not repeat numbers get the middle of the kit's ladder range
#' (without a kit: the offset plus 40 bp).
#'
#' @param marker Marker name (one).
#' @param allele Allele names.
#' @param kit A kit name, or `NULL`.
#' @return Sizes in base pairs.
#' @examples
#' default_allele_size("TH01", c("6", "9.3"))
#' default_allele_size("D22S1045", c("15", "16"), kit = "GlobalFiler")
#' @export
default_allele_size <- function(marker, allele, kit = NULL) {
  check_string(marker, "marker", "one marker name")
  allele <- as.character(allele)
  if (!is.null(kit)) {
    kit <- match_kit(kit)
    km <- kit_markers(kit)
    row <- km[match(name_key(marker), name_key(km$marker)), ]
    if (is.na(row$marker) || row$type != "STR") {
      stop(sprintf("marker %s is not an STR marker of the kit %s (its markers: %s)", marker,
                   kit, paste(km$marker[km$type == "STR"], collapse = ", ")), call. = FALSE)
    }
    size <- kit_allele_size(kit, marker, allele)
    return(ifelse(is.na(size), (row$size_first + row$size_last) / 2, size))
  }
  if (name_key(marker) %in% name_key(kit_str_markers("Identifiler"))) {
    size <- kit_allele_size("Identifiler", marker, allele)
    return(ifelse(is.na(size), kit_allele_size("Identifiler", marker, "0") + 40, size))
  }
  bases <- allele_bases(allele, repeat_unit(marker))
  100 + ifelse(is.na(bases), 40, bases)
}

# The allele one repeat shorter: "12" -> "11", "9.3" -> "8.3"; NA otherwise.
stutter_parent <- function(allele) {
  m <- regmatches(allele, regexec("^([0-9]+)(\\.[0-9]+)?$", allele))
  vapply(m, function(p) {
    if (!length(p) || as.integer(p[2]) < 1) return(NA_character_)
    paste0(as.integer(p[2]) - 1L, p[3])
  }, character(1))
}

# The stutter types, in the order of the native per-allele arrays and of the
# stutter proportions among the parameters (see model_parameters).
stutter_types <- c("back", "forward", "double_back", "half_back")

# The allele a stutter product of `type` sits at, for alleles of a marker
# with repeat length `repeat_length`: back x - 1, forward x + 1, double_back
# x - 2 repeats (the partial repeat kept: "9.3" -> "8.3", "10.3", "7.3"),
# half_back the allele 2 bp shorter ("10" -> "9.2" at 4 bp repeats,
# "9.3" -> "9.1"). NA for names that are not repeat numbers and below 0.
stutter_target <- function(allele, type, repeat_length) {
  type <- match.arg(type, stutter_types)
  if (type == "back") return(stutter_parent(allele))
  m <- regmatches(allele, regexec("^([0-9]+)(\\.([0-9]+))?$", allele))
  vapply(m, function(p) {
    if (!length(p)) return(NA_character_)
    whole <- as.integer(p[2])
    if (type != "half_back") {
      to <- whole + if (type == "forward") 1L else -2L
      return(if (to < 0) NA_character_ else paste0(to, p[3]))
    }
    bases <- repeat_length * whole + (if (nzchar(p[4])) as.integer(p[4]) else 0L) - 2L
    if (bases < 0) return(NA_character_)
    part <- bases %% repeat_length
    paste0(bases %/% repeat_length, if (part > 0) paste0(".", part) else "")
  }, character(1))
}

# The expected ratio of stutter `type` at `alleles` of `marker` from a
# calibration (see the calibration's class pg_stutter_calibration):
# intercept + slope x allele number ("9.3" as 9.3), 0 where that is negative;
# 1 where the calibration has no row for the marker and type, for names that
# are not numbers, and without a calibration.
stutter_expectation <- function(calibration, marker, alleles, type) {
  out <- rep(1, length(alleles))
  if (is.null(calibration)) return(out)
  row <- calibration[name_key(calibration$marker) == name_key(marker) & calibration$type == type, ,
                     drop = FALSE]
  if (!nrow(row)) return(out)
  x <- suppressWarnings(as.numeric(alleles))
  e <- pmax(row$intercept[1] + row$slope[1] * x, 0)
  ifelse(is.na(x), 1, e)
}

# STR alleles in increasing length; names that are not numbers go last.
sort_alleles <- function(alleles) {
  num <- suppressWarnings(as.numeric(alleles))
  alleles[order(is.na(num), num, alleles)]
}

# Row (0-based) of the unordered pair (i, j) of 0-based indices in
# genotype_table(n).
genotype_row <- function(i, j, n) {
  a <- pmin(i, j)
  b <- pmax(i, j)
  as.integer(a * n - a * (a - 1) / 2 + (b - a))
}

# Sizes of a marker's listed alleles: the mean measured size of an allele
# where the peaks carry one; else the default size shifted by the median
# difference between measured and default sizes at this marker.
marker_sizes <- function(mk, alleles, peaks, kit = NULL) {
  default <- default_allele_size(mk, alleles, kit)
  measured <- vapply(alleles, function(a) {
    s <- peaks$size[peaks$allele == a & !is.na(peaks$size)]
    if (length(s)) mean(s) else NA_real_
  }, numeric(1))
  shift <- if (any(!is.na(measured))) stats::median(measured - default, na.rm = TRUE) else 0
  unname(ifelse(is.na(measured), default + shift, measured))
}

#' Build the model of a case under a hypothesis
#'
#' Prepares everything the likelihood library needs for one hypothesis:
#' for each marker the allele list, the genotype table with its probabilities
#' and the observed peaks, packed into the 29 arguments of the native entry
#' point.
#'
#' Per marker the allele list holds the alleles with a peak at or above the
#' threshold (the marker's own, see [hypothesis()]) in any replicate and the
#' alleles of every typed reference (the
#' conditioned ones and the others, so that competing hypotheses share one
#' list), in increasing repeat number, followed by the merged allele `"rest"`,
#' which carries the remaining frequency so that unknown contributors can hold
#' alleles that were not seen; it is left out when no frequency remains. For
#' a case read with `unseen = "each"` (the default of [read_case()]) the list
#' holds every allele of the frequency table, and `"rest"` only the share of
#' the alleles the table does not list.
#' Genotypes are all unordered pairs with Hardy-Weinberg probabilities.
#' Back stutter goes to the allele one repeat shorter ("12" to "11", "9.3" to
#' "8.3") when it is in the list, the other types to their targets (see
#' [hypothesis()]). With `stutter_alleles = TRUE` the list holds also every
#' target of every modelled stutter type of the observed and reference
#' alleles; one that the frequency table lacks has frequency 0 (a position
#' only stutter reaches: its genotypes have probability 0) and leaves the
#' merged allele's size alone. Sizes are the measured ones when the peaks
#' have a `size` column (the mean over replicates), else
#' [default_allele_size()]; the merged allele takes the mean size of the
#' others. Peaks below the threshold are left out (the model treats them as
#' absent). The coancestry starting counts are the alleles of every typed
#' reference. With a related unknown (see [related_to()]) the packed list
#' has three more elements, which only the package's own engines read:
#' `relContrib` (the relative's contributor, counted from 0), `relKappa` and
#' `relGeno` (per marker the reference's genotype row, -1 where it is not
#' typed). A hypothesis with stutter types beyond back stutter (see
#' `stutter` of [hypothesis()]) or a stutter calibration adds
#' `stutterTargets` (per allele the 1-based targets of forward, double back
#' and half back stutter, 0 for none) and `stutterExpect` (per allele the
#' calibration's expectation of each of the four types); half back stutter
#' only at the markers the kit table marks. Before it returns, the builder
#' checks every length, offset and index of the packed arguments.
#'
#' @param case A `pg_case` from [read_case()].
#' @param hyp A `pg_hypothesis` from [hypothesis()].
#' @return An object of class `pg_model`: `args` (the 29 arguments, with a
#'   placeholder parameter point; `threshold` holds one value per marker when
#'   the markers' thresholds differ), `markers` (per marker: `alleles`,
#'   `sizes`, `genotypes` as allele-name pairs), `marker_data` (per marker
#'   what `args` packs: frequencies, genotype table and probabilities,
#'   stutter targets, sizes, the peaks of each replicate, coancestry counts,
#'   the conditioned references' genotype rows and the relative's reference's
#'   row), `contributors`, `case`, `hypothesis` and `thresholds` (the
#'   detection threshold of each marker).
#' @examples
#' peaks <- data.frame(replicate = 1, marker = "TH01", allele = c("6", "9.3"),
#'                     height = c(812, 640))
#' freqs <- data.frame(marker = "TH01", allele = c("6", "7", "9.3", "10"),
#'                     frequency = c(0.23, 0.19, 0.30, 0.27))
#' model <- build_model(read_case(peaks, NULL, freqs), hypothesis(1))
#' model$markers$TH01$alleles
#' str(model$args[c("nA", "stutterIdx", "alleleFreq", "alleleSize")])
#' @export
build_model <- function(case, hyp) {
  if (!inherits(case, "pg_case")) stop("case must come from read_case()", call. = FALSE)
  if (!inherits(hyp, "pg_hypothesis")) stop("hyp must come from hypothesis()", call. = FALSE)
  missing <- setdiff(hyp$conditioned, case$persons)
  if (length(missing)) {
    stop(sprintf("conditioned reference%s not in the case: %s",
                 if (length(missing) > 1) "s" else "", paste(missing, collapse = ", ")),
         call. = FALSE)
  }
  relative <- hyp$relative
  if (!is.null(relative) && !relative$of %in% case$persons) {
    stop(sprintf("the relative's reference '%s' is not a typed reference of the case (references: %s)",
                 relative$of, if (length(case$persons)) paste(case$persons, collapse = ", ") else "none"),
         call. = FALSE)
  }
  n_c <- hyp$contributors
  n_cond <- length(hyp$conditioned)
  check_relative(relative, hyp$conditioned, n_c)
  refs <- case$references
  reps <- case$replicates
  info <- list()
  # Replicates of other kits: each replicate's own threshold per marker.
  both <- case_thresholds(hyp$threshold, case)
  thresholds <- both$marker
  by_replicate <- both$replicate
  markers <- lapply(case$markers, function(mk) {
    pk <- case$peaks[case$peaks$marker == mk, , drop = FALSE]
    own <- if (is.null(by_replicate)) NULL else by_replicate[mk, ]
    pk <- pk[pk$height >= if (is.null(own)) thresholds[[mk]] else own[pk$replicate], , drop = FALSE]
    rf <- refs[refs$marker == mk, , drop = FALSE]
    freq_table <- case$frequencies[[mk]]
    alleles <- unique(c(pk$allele, rf$allele1, rf$allele2))
    targets <- listed_stutter_targets(hyp, mk, alleles)
    alleles <- unique(c(alleles, targets))
    # The exact model gives every allele of the table a position of its own.
    if (!identical(case$unseen, "merge")) alleles <- unique(c(alleles, names(freq_table)))
    alleles <- sort_alleles(alleles)
    freq <- unname(freq_table[alleles])
    freq[alleles %in% setdiff(targets, names(freq_table))] <- stutter_only_frequency
    rest <- 1 - sum(freq)
    sizes <- marker_sizes(mk, alleles, pk, case$kit)
    if (rest > 1e-9) {
      # The merged allele stands for alleles a person can carry: positions
      # only stutter reaches do not move its size.
      carried <- freq > 0
      alleles <- c(alleles, rest_allele)
      freq <- c(freq, rest)
      sizes <- c(sizes, if (any(carried)) mean(sizes[carried]) else default_allele_size(mk, "10", case$kit))
    }
    n_a <- length(alleles)
    geno <- genotype_table(n_a)
    target <- match(stutter_parent(alleles), alleles)
    typed <- stutter_type_data(hyp, mk, alleles)
    peaks <- lapply(reps, function(r) {
      p <- pk[pk$replicate == r, , drop = FALSE]
      data.frame(allele = match(p$allele, alleles) - 1L, height = p$height)
    })
    count <- tabulate(match(c(rf$allele1, rf$allele2), alleles), n_a)
    # A conditioned reference not typed at this marker is an unknown here.
    known <- vapply(hyp$conditioned, function(p) {
      g <- rf[rf$person == p, ]
      if (!nrow(g)) return(-1L)
      genotype_row(match(g$allele1, alleles) - 1L, match(g$allele2, alleles) - 1L, n_a)
    }, integer(1))
    # The genotype row of the relative's reference; -1 where it is not typed.
    rel_row <- -1L
    if (!is.null(relative)) {
      g <- rf[rf$person == relative$of, ]
      if (nrow(g)) {
        rel_row <- genotype_row(match(g$allele1, alleles) - 1L, match(g$allele2, alleles) - 1L, n_a)
      }
    }
    # The replicates that typed the marker (a replicate not typed there
    # contributes nothing to it).
    untyped <- case$untyped
    rep_typed <- if (is.null(untyped)) rep(TRUE, length(reps)) else {
      !reps %in% untyped$replicate[untyped$marker == mk]
    }
    info[[mk]] <<- list(alleles = alleles, sizes = sizes,
                        genotypes = matrix(alleles[geno + 1L], ncol = 2))
    list(freq = freq, geno = geno, genoProb = hw_genotype_prob(freq, geno),
         stutter = ifelse(is.na(target), 0L, target), size = sizes, peaks = peaks,
         count = count, total = 2L * nrow(rf), known = known, relative = rel_row,
         stutter_targets = typed$targets, stutter_expect = typed$expect,
         typed = rep_typed, rep_threshold = unname(own))
  })
  names(markers) <- case$markers
  # Each replicate's own parameters need the number of replicates.
  if (length(hyp$replicate_parameters)) hyp$replicate_count <- length(reps)
  check_stutter_positions(markers, hypothesis_stutter(hyp))
  scaled <- scale_stutter_expectations(markers, hypothesis_stutter(hyp))
  args <- pack_model(scaled$markers, hyp, length(reps), thresholds)
  check_loglik_args(args)
  structure(list(args = args, markers = info, marker_data = scaled$markers,
                 contributors = contributor_names(hyp), case = case, hypothesis = hyp,
                 thresholds = thresholds, replicate_thresholds = by_replicate,
                 stutter_scale = scaled$scale),
            class = "pg_model")
}

# The frequency of a position only stutter reaches: a stutter target that
# stutter_alleles lists and that neither the frequency table nor a peak or
# reference of the case names (read_case() gives those the minimum
# frequency, so it never has a peak). No person carries its allele, so
# every genotype probability stays what it is without the position,
# whichever stutter types or hypothesis list it; what the position changes
# is the peak model's: the stutter it receives drops out there, and its
# sources keep 1 minus their ratios, as at any listed target.
stutter_only_frequency <- 0

# The stutter targets a hypothesis lists at marker `mk` for its observed and
# reference alleles `alleles` (with stutter_alleles = TRUE): every target of
# every type it models there, whether or not the frequency table has it.
listed_stutter_targets <- function(hyp, mk, alleles) {
  types <- marker_stutter_types(hyp, mk)
  if (!length(types) || !isTRUE(hyp$stutter_alleles)) return(character())
  near <- unlist(lapply(types, function(t) stutter_target(alleles, t, repeat_unit(mk))))
  setdiff(unique(near[!is.na(near)]), alleles)
}

# A stutter type beyond back stutter that falls on no position of the case
# (half back stutter without SE33 or D1S1656, say) would leave its
# proportion without any say in the likelihood, and its estimate would be
# its start: an error instead.
check_stutter_positions <- function(markers, types) {
  for (t in setdiff(types, "back")) {
    col <- match(t, stutter_types) - 1L
    hit <- vapply(markers, function(md) !is.null(md$stutter_targets) &&
                    any(md$stutter_targets[, col] > 0), logical(1))
    if (!any(hit)) {
      stop(sprintf(paste0("%s stutter is modelled, but no marker of the case has an allele ",
                          "position it falls on%s: its proportion could not be estimated; ",
                          "leave it out of hypothesis(stutter = )"),
                   sub("_", " ", t),
                   if (t == "half_back") " (it is modelled at the markers the kit table marks)" else ""),
           call. = FALSE)
    }
  }
}

# A calibration's expectations divided, per stutter type, by their largest
# value at the case's alleles that have that type's target listed, so that
# each type's proportion is its ratio where the calibration expects the
# most (and stays in [0, 1), as without a calibration: proportions summing
# to less than 1 keep every allele's total ratio below 1). The ratio of
# type t at allele a is then proportion_t x expectation_t(a) / scale_t:
# the calibration's shape across alleles and markers, scaled by the fit;
# a proportion equal to `scale_t` is the calibration itself. `scale` is
# NULL without a calibration.
scale_stutter_expectations <- function(markers, types) {
  has_expect <- vapply(markers, function(md) !is.null(md$stutter_expect), logical(1))
  if (!any(has_expect)) return(list(markers = markers, scale = NULL))
  scale <- stats::setNames(rep(1, length(stutter_types)), stutter_types)
  for (t in intersect(stutter_types, types)) {
    top <- unlist(lapply(markers[has_expect], function(md) {
      to <- if (t == "back") md$stutter else md$stutter_targets[, match(t, stutter_types) - 1L]
      if (is.null(to)) return(numeric())
      md$stutter_expect[to > 0, match(t, stutter_types)]
    }))
    top <- top[is.finite(top)]
    if (length(top) && max(top) > 0) scale[[t]] <- max(top)
  }
  markers[has_expect] <- lapply(markers[has_expect], function(md) {
    md$stutter_expect <- sweep(md$stutter_expect, 2, scale, "/")
    md
  })
  list(markers = markers, scale = scale)
}

# The stutter types a hypothesis models at marker `mk`: half back stutter
# only at the markers the kit table marks (see half_back_marker()).
marker_stutter_types <- function(hyp, mk) {
  types <- hypothesis_stutter(hyp)
  if (!half_back_marker(mk)) types <- setdiff(types, "half_back")
  types
}

# Per marker, what the engines read of the stutter types beyond back
# stutter: `targets`, the 1-based targets of forward, double back and half
# back stutter (an nA x 3 matrix, 0 for none and for a type not modelled),
# and `expect`, the calibration's expectation of every type (nA x 4); NULL
# where the hypothesis models back stutter alone, or has no calibration.
stutter_type_data <- function(hyp, mk, alleles) {
  types <- marker_stutter_types(hyp, mk)
  other <- setdiff(stutter_types, "back")
  targets <- if (length(setdiff(hypothesis_stutter(hyp), "back"))) {
    vapply(other, function(t) {
      if (!t %in% types) return(integer(length(alleles)))
      at <- match(stutter_target(alleles, t, repeat_unit(mk)), alleles)
      ifelse(is.na(at), 0L, at)
    }, integer(length(alleles)))
  }
  cal <- hyp$stutter_calibration
  expect <- if (!is.null(cal)) {
    vapply(stutter_types, function(t) stutter_expectation(cal, mk, alleles, t), numeric(length(alleles)))
  }
  if (!is.null(targets)) targets <- matrix(targets, ncol = 3)
  if (!is.null(expect)) expect <- matrix(expect, ncol = 4)
  list(targets = targets, expect = expect)
}

# The packed arguments of per-marker data (as build_model() keeps them in
# `marker_data`) under a hypothesis, at the placeholder point of
# typical_point(): `n_rep` replicates, `thresholds` one per marker. The
# only place where a model's markers become the flat layout.
pack_model <- function(markers, hyp, n_rep, thresholds) {
  n_c <- hyp$contributors
  known <- matrix(-1L, length(markers), n_c)
  for (m in seq_along(markers)) known[m, seq_along(markers[[m]]$known)] <- markers[[m]]$known
  point <- typical_point(n_c)
  args <- pack_loglik_args(unname(markers), n_contrib = n_c,
                           param = c(utils::head(point$mixture, -1),
                                     unlist(point[all_scalar_parameters], use.names = FALSE)),
                           n_cond = n_leading(hyp), n_rep = n_rep, known = known,
                           n_param = n_c - 1L + length(all_scalar_parameters), transformed = 0L,
                           drop_in_prob = hyp$drop_in_prob,
                           threshold = if (length(unique(thresholds)) > 1) unname(thresholds)
                                       else if (length(thresholds)) thresholds[[1]] else 50,
                           fst = hyp$fst, drop_in_rate = hyp$drop_in_rate)
  if (!is.null(hyp$relative)) {
    args <- c(args, relative_args(length(hyp$conditioned), hyp$relative$kappa,
                                  vapply(markers, `[[`, integer(1), "relative")))
  }
  typed <- lapply(markers, function(m) if (is.null(m$typed)) rep(TRUE, n_rep) else m$typed)
  if (!all(unlist(typed))) args$repTyped <- as.integer(unlist(typed))
  own <- lapply(seq_along(markers), function(m) {
    t <- markers[[m]]$rep_threshold
    if (is.null(t)) rep(thresholds[[m]], n_rep) else t
  })
  if (any(vapply(seq_along(own), function(m) any(own[[m]] != thresholds[[m]]), logical(1)))) {
    args$repThreshold <- as.double(unlist(own))
  }
  args
}

#' @export
print.pg_model <- function(x, ...) {
  cat(sprintf("peakgamma model: %d markers, %d replicates, contributors %s\n",
              x$args$nM, x$args$nR, paste(x$contributors, collapse = ", ")))
  cat(sprintf("  alleles per marker: %s\n", paste(x$args$nA, collapse = " ")))
  invisible(x)
}
