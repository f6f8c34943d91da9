#' A hypothesis about the contributors of a profile
#'
#' Describes one explanation of a mixed profile: how many persons contributed,
#' which typed references are among them, and the settings of the peak-height
#' model. The conditioned references come first in the contributor order, so
#' the proportions of the unknown contributors alone are kept in decreasing
#' order (they are exchangeable).
#'
#' @param contributors Number of contributors, a whole number from 1 to 10.
#' @param conditioned Names of the references assumed to be contributors
#'   (persons of the case's reference table), at most `contributors`.
#' @param threshold Detection (analytical) threshold in RFU: peaks below it
#'   are treated as absent. One number for every marker, or numbers named by
#'   dye or by marker, as laboratories set them: `c(blue = 80, green = 90,
#'   yellow = 100, red = 120)` or `c("6-FAM" = 80, VIC = 90, ...)` for a case
#'   read with a `kit` (see [read_case()], [kit_markers()] for the dyes), and
#'   `c(D8S1179 = 60, TH01 = 80, ...)` for any case. A marker's own value
#'   comes before its dye's; every marker of the case needs one. Values
#'   named for markers the case does not keep (a lab's table for every
#'   marker of its kit, used on a case of fewer markers) are ignored; a name
#'   that is neither a marker of a shipped kit or the case nor a dye is an
#'   error.
#' @param drop_in_prob Probability of a drop-in peak per marker and replicate.
#' @param drop_in_rate Rate of the exponential model of drop-in heights above
#'   the threshold; 0 scores drop-ins by probability and frequency alone.
#' @param fst Coancestry coefficient (theta).
#' @param model_degradation Whether to model degradation (expected heights
#'   proportional to `slope ^ size`, the parameter `slope` of [loglik()]).
#' @param model_stutter Whether to model back stutter (the share `stutter` of
#'   every allele's signal at the allele one repeat shorter): `TRUE` is
#'   `stutter = "back"`, `FALSE` is `stutter = character(0)`. When `stutter`
#'   is given, it wins.
#' @param ... Not used: an argument not listed here is an error, so that a
#'   misspelt switch is not taken for another (`stutter` would otherwise
#'   match `stutter_alleles`).
#' @param stutter_alleles With stutter modelled, whether to list also the
#'   target of every modelled stutter type (the allele one repeat shorter for
#'   back stutter) of every observed or reference allele, so that a stutter
#'   product that stays below the threshold counts as a drop-out. A target
#'   that the frequency table lacks (and that no peak or reference of the
#'   case names) is listed too: the half back targets x.2 of the whole
#'   alleles at D1S1656, forward targets above the table's largest allele,
#'   back and double back targets below its smallest. Such a position is
#'   one only stutter reaches, with frequency 0: no person carries its
#'   allele, every genotype probability (and every other allele's frequency)
#'   stays what it is without it; the stutter it receives drops out there, and its sources
#'   keep 1 minus their ratios, as at any listed target. (An allele the
#'   peaks or references name gets the minimum frequency of [read_case()]
#'   instead, also a peak below the threshold that the peaks table holds.)
#'   This gives unbiased stutter estimates at the price of longer allele
#'   lists (slower evaluation); without it only stutter positions that are
#'   listed anyway take part.
#'   With a coancestry coefficient the two hypotheses of a likelihood ratio
#'   must list the same alleles: give them the same stutter types and
#'   `stutter_alleles`.
#' @param stutter The stutter types modelled, a character vector of
#'   `"back"` (one repeat shorter, the parameter `stutter`), `"forward"` (one
#'   repeat longer, `stutter_forward`), `"double_back"` (two repeats
#'   shorter, `stutter_double_back`) and `"half_back"` (2 bp shorter,
#'   `stutter_half_back`, only at the markers the kit table marks, see
#'   [kit_markers()]: SE33 and D1S1656); `character(0)` models none. `NULL`
#'   (the default) takes `model_stutter`. Each type has its own proportion,
#'   estimated by [fit_hypothesis()] or held with its `fixed`. A position
#'   gains every type's share from each carried allele whose target it is,
#'   and a carried allele keeps 1 minus the sum of its types' shares; stutter
#'   products do not stutter again. Every type stays on the allele-wise sum
#'   (see [loglik()]'s `engine`), whose state then carries the doses of the
#'   last two or three alleles placed: with back and forward stutter about
#'   (10/6)^u times the states of back stutter alone at u unknowns.
#' @param stutter_calibration A stutter calibration (class
#'   `pg_stutter_calibration`: columns `marker`, `type`, `intercept`, `slope`,
#'   `se_intercept`, `se_slope` and the attribute `source`), or `NULL`. The
#'   calibration's expectation of type t at allele x is `intercept + slope *
#'   x` (0 where negative; 1 for a marker and type without a row). The
#'   model's ratio there is the type's proportion times that expectation
#'   divided by its largest value at the case's alleles (kept in the model as
#'   `stutter_scale`): the proportion is the type's ratio where the
#'   calibration expects the most, and a proportion equal to
#'   `stutter_scale` is the calibration itself (the fit's print gives the
#'   factor proportion / `stutter_scale`). Without a calibration the
#'   proportion is the ratio.
#' @param replicate_parameters The parameters each replicate has its own
#'   value of: some of `"mean"` (a replicate amplified from another amount
#'   of template, or in another run), `"cv"` and `"stutter"` (with
#'   `model_stutter`). By default (`character()`) the replicates share every
#'   parameter. Replicate 1's value keeps the parameter's name (`mean`);
#'   replicates 2, 3, ... (in the case's order) are `mean_2`, `mean_3`, ...
#'   in a fit's estimate, [coef()][coef.pg_fit] and [summary()][summary.pg_fit],
#'   and [loglik()] takes one value per replicate (`mean = c(1200, 600)`).
#'   With several stutter types, `"stutter"` gives each replicate its own
#'   back stutter proportion; the other types' proportions (and a
#'   calibration's ratios) are shared by every replicate. A marker modelled
#'   with such values, or with a replicate that did not type it, under
#'   stutter types beyond back stutter (or a calibration) is evaluated by
#'   enumeration, not by the allele-wise sum.
#' @param relative A related unknown from [related_to()], or `NULL`: the first
#'   unknown contributor (`U1`) is then a relative of that typed reference,
#'   who must not be among `conditioned`. Its proportion is not ordered with
#'   those of the other unknowns (it is not exchangeable with them).
#' @param name Optional label used in printed output, such as `"Hp"`.
#' @param config A lab configuration from [read_lab_config()], or `NULL`:
#'   its `threshold`, `drop_in_prob`, `drop_in_rate`, `fst`,
#'   `model_degradation`, `model_stutter` and `stutter_alleles` fill those
#'   of these arguments that the call leaves out; an argument given
#'   explicitly wins (`hypothesis(3, fst = 0.03, config = config)` has fst
#'   0.03 whatever the configuration says).
#' @return An object of class `pg_hypothesis`; with a `config`, it keeps it
#'   as `config`.
#' @examples
#' hypothesis(3, conditioned = c("victim", "suspect"), name = "Hp")
#' hypothesis(3, conditioned = "victim", relative = related_to("suspect", "full sibling"),
#'            name = "Hd")
#' @export
hypothesis <- function(contributors, conditioned = character(), threshold = 50,
                       drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0,
                       model_degradation = TRUE, model_stutter = TRUE, ...,
                       stutter_alleles = FALSE, stutter = NULL, stutter_calibration = NULL,
                       replicate_parameters = character(), relative = NULL, name = NULL,
                       config = NULL) {
  if (...length()) stop_unknown_arguments(list(...))
  if (!is.null(config)) {
    list2env(lab_config_fill(config, c(
      threshold = missing(threshold), drop_in_prob = missing(drop_in_prob),
      drop_in_rate = missing(drop_in_rate), fst = missing(fst),
      model_degradation = missing(model_degradation), model_stutter = missing(model_stutter),
      stutter_alleles = missing(stutter_alleles))), environment())
  }
  check_count(contributors, "contributors", 1, max_contributors)
  if (is.null(conditioned)) conditioned <- character()
  if (!is.character(conditioned) || anyNA(conditioned)) {
    stop_argument("conditioned", "a character vector of reference names", conditioned)
  }
  if (anyDuplicated(conditioned)) stop("a reference is conditioned on twice", call. = FALSE)
  if (length(conditioned) > contributors) {
    stop(sprintf("%d references conditioned on, but only %d contributors",
                 length(conditioned), contributors), call. = FALSE)
  }
  check_threshold(threshold)
  check_number(drop_in_prob, "drop_in_prob", "a number in [0, 1)", function(v) v >= 0 && v < 1)
  check_number(drop_in_rate, "drop_in_rate", "a number >= 0", function(v) v >= 0)
  check_number(fst, "fst", "a number in [0, 1)", function(v) v >= 0 && v < 1)
  check_switch(model_degradation, "model_degradation")
  check_switch(model_stutter, "model_stutter")
  check_switch(stutter_alleles, "stutter_alleles")
  stutter <- check_stutter_types(stutter, model_stutter)
  check_stutter_calibration(stutter_calibration)
  replicate_parameters <- check_replicate_parameters(replicate_parameters, "back" %in% stutter)
  check_relative(relative, conditioned, contributors)
  check_string(name, "name", "one character string or NULL", null_ok = TRUE)
  hyp <- list(contributors = as.integer(contributors), conditioned = conditioned,
              threshold = threshold, drop_in_prob = drop_in_prob,
              drop_in_rate = drop_in_rate, fst = fst,
              model_degradation = model_degradation, model_stutter = length(stutter) > 0,
              stutter_alleles = stutter_alleles, stutter = stutter,
              stutter_calibration = stutter_calibration,
              replicate_parameters = replicate_parameters, relative = relative, name = name)
  if (!is.null(config)) hyp$config <- config
  structure(hyp, class = "pg_hypothesis")
}

# The stutter types of hypothesis(): `stutter` when given (checked, in the
# order of stutter_types), else "back" or none by `model_stutter`.
check_stutter_types <- function(stutter, model_stutter) {
  if (is.null(stutter)) return(if (model_stutter) "back" else character())
  if (!is.character(stutter) || anyNA(stutter) || anyDuplicated(stutter) ||
      !all(stutter %in% stutter_types)) {
    stop_argument("stutter", sprintf("a character vector of distinct stutter types among %s",
                                     paste(sprintf("\"%s\"", stutter_types), collapse = ", ")),
                  stutter)
  }
  stutter_types[stutter_types %in% stutter]
}

# A stutter calibration as hypothesis() takes it, or NULL.
check_stutter_calibration <- function(calibration) {
  if (is.null(calibration)) return(invisible(NULL))
  need <- c("marker", "type", "intercept", "slope", "se_intercept", "se_slope")
  if (!inherits(calibration, "pg_stutter_calibration") || !is.data.frame(calibration) ||
      !all(need %in% names(calibration))) {
    stop(sprintf("stutter_calibration must be a stutter calibration (class pg_stutter_calibration, columns %s) or NULL",
                 paste(need, collapse = ", ")), call. = FALSE)
  }
  bad <- setdiff(calibration$type, stutter_types)
  if (length(bad)) {
    stop(sprintf("stutter_calibration: unknown stutter type%s %s (types: %s)",
                 if (length(bad) > 1) "s" else "", paste(bad, collapse = ", "),
                 paste(stutter_types, collapse = ", ")), call. = FALSE)
  }
  if (!is.numeric(calibration$intercept) || !is.numeric(calibration$slope) ||
      any(!is.finite(calibration$intercept)) || any(!is.finite(calibration$slope))) {
    stop("stutter_calibration: intercept and slope must be finite numbers", call. = FALSE)
  }
  invisible(calibration)
}

# The stutter types a hypothesis models (hypotheses made before the types
# carry only model_stutter).
hypothesis_stutter <- function(hyp) {
  if (!is.null(hyp$stutter)) return(hyp$stutter)
  if (isTRUE(hyp$model_stutter)) "back" else character()
}

# "off", "back, forward (targets listed); calibration: <source>".
stutter_text <- function(hyp) {
  types <- hypothesis_stutter(hyp)
  if (!length(types)) return("off")
  cal <- hyp$stutter_calibration
  paste0(paste(types, collapse = ", "), if (isTRUE(hyp$stutter_alleles)) " (targets listed)",
         if (!is.null(cal)) sprintf("; calibration: %s",
                                    if (is.null(attr(cal, "source"))) "no source given"
                                    else attr(cal, "source")))
}

# The parameters a hypothesis gives each replicate its own value of: rows
# of model_parameters that allow it, each once, in table order; stutter only
# where it is modelled.
check_replicate_parameters <- function(x, model_stutter) {
  if (is.null(x)) return(character())
  allowed <- model_parameters$name[model_parameters$per_replicate]
  if (!is.character(x) || anyNA(x) || anyDuplicated(x) || !all(x %in% allowed)) {
    stop_argument("replicate_parameters", sprintf("some of %s, each once",
                                                  paste(sprintf("\"%s\"", allowed), collapse = ", ")), x)
  }
  if ("stutter" %in% x && !model_stutter) {
    stop("replicate_parameters: \"stutter\" needs model_stutter = TRUE or \"back\" among the stutter types",
         call. = FALSE)
  }
  allowed[allowed %in% x]
}

# One positive number, or positive numbers named by dye or marker (resolved
# against the case by marker_thresholds()).
check_threshold <- function(threshold) {
  if (is.null(names(threshold))) {
    return(check_number(threshold, "threshold",
                        "a positive number, or positive numbers named by dye or marker",
                        function(v) v > 0))
  }
  bad <- !is.numeric(threshold) || anyNA(names(threshold)) || any(!nzchar(names(threshold))) ||
    any(!is.finite(threshold)) || any(threshold <= 0)
  if (bad) {
    stop_argument("threshold", "positive numbers, each named by a dye or a marker", threshold)
  }
  twice <- unique(names(threshold)[duplicated(name_key(names(threshold)))])
  if (length(twice)) {
    stop(sprintf("threshold: %s given more than once", paste(sprintf("'%s'", twice), collapse = ", ")),
         call. = FALSE)
  }
  invisible(threshold)
}

# The detection threshold of every marker of a case (named by marker) from a
# hypothesis' `threshold`: a marker's own value, else its dye's in the case's
# kit. A lab names its thresholds for every marker of its kit: names of
# markers the case does not keep (a marker of any shipped kit) are ignored,
# while a name that is neither such a marker nor a dye is an error, as is a
# marker of the case left without a value.
marker_thresholds <- function(threshold, markers, kit = NULL) {
  if (is.null(names(threshold))) return(stats::setNames(rep(threshold, length(markers)), markers))
  given <- name_key(names(threshold))
  dyes <- if (is.null(kit)) NULL else kit_dyes(kit)
  dye_of <- if (is.null(dyes)) rep(NA_character_, length(markers)) else {
    dyes$dye[match(name_key(markers), name_key(dyes$marker))]
  }
  colour_of <- if (is.null(dyes)) dye_of else dyes$colour[match(name_key(markers), name_key(dyes$marker))]
  by_marker <- threshold[match(name_key(markers), given)]
  by_dye <- threshold[match(name_key(dye_of), given)]
  by_colour <- threshold[match(name_key(colour_of), given)]
  out <- ifelse(!is.na(by_marker), by_marker, ifelse(!is.na(by_dye), by_dye, by_colour))
  names(out) <- markers
  used <- given %in% c(name_key(markers), name_key(dye_of), name_key(colour_of),
                      name_key(kit_table()$marker))
  if (!all(used)) {
    stray <- names(threshold)[!used]
    where <- if (is.null(dyes)) {
      "the case has no kit whose dyes it could name (read_case(kit = ))"
    } else {
      sprintf("dyes of %s: %s", kit, paste(unique(sprintf("%s (%s)", dyes$dye, dyes$colour)),
                                          collapse = ", "))
    }
    stop(sprintf("threshold: %s %s neither a marker of the case nor a dye; %s",
                 paste(sprintf("'%s'", stray), collapse = ", "),
                 if (length(stray) > 1) "are" else "is", where), call. = FALSE)
  }
  if (anyNA(out)) {
    stop(sprintf("threshold: no value for marker%s %s (give one per dye or per marker)",
                 if (sum(is.na(out)) > 1) "s" else "", paste(markers[is.na(out)], collapse = ", ")),
         call. = FALSE)
  }
  out
}

# The thresholds of a case: `marker`, one per marker (marker_thresholds()),
# and `replicate`, where its replicates were typed with different kits and
# the thresholds are named by dye, every marker's (rows) in every replicate
# (columns) from that replicate's kit, else NULL. A dye named for any
# replicate's kit is a dye of the case; each replicate is given only the
# markers it typed (at the others it keeps the case kit's value, which
# nothing reads), and `marker` holds the case kit's values.
case_thresholds <- function(threshold, case) {
  kits <- case$replicate_kits
  if (is.null(kits) || is.null(names(threshold))) {
    return(list(marker = marker_thresholds(threshold, case$markers, case$kit), replicate = NULL))
  }
  # The names that are markers or dyes of `markers` in `kit`.
  known_to <- function(kit, markers) {
    dyes <- kit_dyes(kit)
    dyes <- dyes[name_key(dyes$marker) %in% name_key(markers), , drop = FALSE]
    name_key(names(threshold)) %in% name_key(c(dyes$dye, dyes$colour, case$markers,
                                                kit_table()$marker))
  }
  typed_by <- function(r) case$markers[!case$markers %in% case$untyped$marker[case$untyped$replicate == r]]
  known <- lapply(names(kits), function(r) known_to(kits[[r]], typed_by(r)))
  stray <- names(threshold)[!Reduce(`|`, known)]
  if (length(stray)) {
    stop(sprintf("threshold: %s %s neither a marker of the case nor a dye of its markers in the replicates' kits (%s)",
                 paste(sprintf("'%s'", stray), collapse = ", "), if (length(stray) > 1) "are" else "is",
                 paste(unique(kits), collapse = ", ")), call. = FALSE)
  }
  base <- marker_thresholds(threshold[known_to(case$kit, case$markers)], case$markers, case$kit)
  out <- vapply(names(kits), function(r) {
    v <- base
    typed <- case$markers %in% typed_by(r)
    own <- threshold[known_to(kits[[r]], typed_by(r))]
    if (any(typed)) v[typed] <- marker_thresholds(own, case$markers[typed], kits[[r]])
    v
  }, numeric(length(case$markers)))
  out <- matrix(out, nrow = length(case$markers), dimnames = list(case$markers, names(kits)))
  list(marker = base, replicate = if (all(out == base)) NULL else out)
}

# The threshold of marker `mk` in replicate `r` (a label) of a model: its
# replicate's own where the replicates' kits differ (case_thresholds()).
replicate_threshold <- function(model, mk, r) {
  own <- model$replicate_thresholds
  if (!is.null(own)) own[[mk, r]] else model_threshold(model, mk)
}

# The detection threshold of marker `mk` of a model, the one its likelihood
# uses (models built before thresholds per marker carry only the hypothesis'
# threshold, resolved here as the builder resolves it).
model_threshold <- function(model, mk) {
  if (!is.null(model$thresholds)) return(model$thresholds[[mk]])
  marker_thresholds(model$hypothesis$threshold, model$case$markers, model$case$kit)[[mk]]
}

# Stops naming the arguments hypothesis() does not take, and the switch a
# parameter's name was probably meant for.
stop_unknown_arguments <- function(args) {
  given <- names(args)
  if (is.null(given)) given <- rep("", length(args))
  switched <- model_parameters[!is.na(model_parameters$switch), ]
  switch_for <- c(stats::setNames(switched$switch, switched$name),
                  stats::setNames(switched$switch, switched$feature))
  shown <- ifelse(nzchar(given), sprintf("'%s'", given), "an unnamed argument")
  hint <- switch_for[given]
  shown <- ifelse(is.na(hint), shown, sprintf("%s (the switch is '%s')", shown, hint))
  stop(sprintf("hypothesis() has no argument%s %s", if (length(args) > 1) "s" else "",
               paste(shown, collapse = ", ")), call. = FALSE)
}

# The most contributors a hypothesis may have: the cost of an evaluation grows
# exponentially with the unknown contributors (eight already take minutes per
# evaluation), so a larger number is an input error rather than a model.
max_contributors <- 10L

# Contributor labels: the conditioned references, then U1, U2, ...
contributor_names <- function(hyp) {
  n_unknown <- hyp$contributors - length(hyp$conditioned)
  c(hyp$conditioned, if (n_unknown > 0) unknown_labels(n_unknown))
}

unknown_labels <- function(n) paste0("U", seq_len(n))

# The contributor labels for printing: the related unknown with who it is,
# "victim, U1 (full sibling of suspect), U2".
contributor_text <- function(hyp) {
  labels <- contributor_names(hyp)
  r <- hyp$relative
  if (!is.null(r)) {
    at <- length(hyp$conditioned) + 1L
    labels[at] <- sprintf("%s (%s of %s)", labels[at], r$relationship, r$of)
  }
  paste(labels, collapse = ", ")
}

# Whether a person's name has the form of an unknown contributor's label, which
# no reference may bear: results would show two contributors under one name.
# Also "u1" and "U1 (brother)": printed beside the unknowns, they would read
# as one of them.
is_unknown_label <- function(x) grepl("^U[0-9]+(\\b|_)", x, ignore.case = TRUE, perl = TRUE)

#' @export
print.pg_hypothesis <- function(x, ...) {
  cat(sprintf("hypothesis%s: %d contributor%s (%s)\n",
              if (is.null(x$name)) "" else paste0(" ", x$name), x$contributors,
              if (x$contributors == 1) "" else "s",
              contributor_text(x)))
  cat(sprintf("  threshold %s, drop-in %g (rate %g), fst %g, degradation %s, stutter %s\n",
              threshold_text(x$threshold), x$drop_in_prob, x$drop_in_rate, x$fst,
              if (x$model_degradation) "on" else "off",
              stutter_text(x)))
  if (!is.null(x$config)) cat(sprintf("  lab configuration: %s\n", basename(x$config$file)))
  if (length(x$replicate_parameters)) {
    cat(sprintf("  each replicate its own: %s\n", paste(x$replicate_parameters, collapse = ", ")))
  }
  invisible(x)
}

# "50", or "blue 80, green 90" for thresholds by dye or marker.
threshold_text <- function(threshold) {
  if (is.null(names(threshold))) return(format(threshold))
  paste(sprintf("%s %g", names(threshold), threshold), collapse = ", ")
}
