# Drawing profiles from the gamma model.

# The most replicates simulate_peaks() draws: far more than any casework
# analysis, and a bound on the size of the table it returns.
max_replicates <- 1000L

#' Simulate peak heights from the gamma model
#'
#' Draws the peaks of a mixed profile from the model that [loglik()]
#' evaluates: at every allele the expected height is `mean` times the
#' proportion-weighted allele dose times `slope ^ size` (the allele's own
#' signal); back stutter moves the share `stutter` of it to the allele one
#' repeat shorter; heights are gamma distributed with that mean and
#' coefficient of variation `cv` at unit dose (shape = expected height /
#' (mean * cv^2)).
#'
#' Every stutter type can be drawn: `back` (one repeat shorter), `forward`
#' (one repeat longer), `double_back` (two repeats shorter) and `half_back`
#' (two bases shorter, at `half_back_markers` only). Each carried allele a
#' moves the share `ratio_t(a)` of its own signal to the position of type t
#' and keeps `1 - sum_t ratio_t(a)`; a position receives from every allele
#' whose target it is; stutter products do not stutter again. The ratio is
#' the type's proportion (`stutter`) times its expectation at the allele
#' under `stutter_calibration` (1 without one, or at a marker and type the
#' calibration has no row for). With only `back` (a single number), the
#' profiles are those of earlier versions, draw for draw, and so they are
#' with one value per replicate that repeats a single one. Peaks below the threshold
#' are not reported; a marker of a replicate where none reaches it (a
#' complete drop-out, as low template gives) has no rows. With probability `drop_in_prob`, a marker of a replicate
#' gets one drop-in peak: an allele drawn from the frequencies, of height
#' threshold plus an exponential excess of rate `drop_in_rate`.
#'
#' @param references Genotypes of the contributors: a data frame or CSV path
#'   as for [read_references()]. A contributor not typed at a marker that is
#'   simulated (a row without alleles) is an error naming both: no profile
#'   can be drawn from a genotype that is not known.
#' @param contributors Names of the contributing persons, in the order of
#'   `mixture`.
#' @param mixture Mixture proportions (summing to 1).
#' @param mean,cv,slope Peak-height model, as for [loglik()]. `mean` and
#'   `cv` may give one value per replicate (replicate 1's first), as
#'   `hypothesis(replicate_parameters = )` models them: a replicate
#'   re-amplified at half the template has half the mean.
#' @param stutter The back-stutter proportion (a number, as for [loglik()];
#'   or one per replicate, unnamed), or the proportion of each stutter type
#'   drawn, named by type, such as `c(back = 0.06, forward = 0.01)` (types
#'   not named are not drawn), or a list named by type whose entries are one
#'   proportion or one per replicate, such as
#'   `list(back = c(0.06, 0.08), forward = c(0.01, 0.02))`. With a
#'   calibration, proportions near 1 give the calibration's ratios.
#' @param stutter_calibration `NULL`, or a calibration
#'   ([read_stutter_calibration()], [calibrate_stutter()], or its file)
#'   whose expectations make each type's ratio allele-specific.
#' @param half_back_markers Markers with half-repeat stutter; the default
#'   takes those the kit table marks (none where it marks none).
#' @param replicates Number of replicate analyses, from 1 to 1000.
#' @param threshold Detection threshold.
#' @param drop_in_prob,drop_in_rate Drop-in model.
#' @param frequencies Allele frequencies as for [read_frequencies()]; needed
#'   for drop-in.
#' @param markers Markers to simulate (default: all of the references).
#' @param seed Seed; the global random number state is left as it was.
#' @param kit A kit (see [kits()]) whose sizes the alleles get, or
#'   `NULL` for [default_allele_size()] without a kit.
#' @return A peaks data frame (`replicate`, `marker`, `allele`, `height`,
#'   `size`) for [read_case()]; sizes are [default_allele_size()].
#' @examples
#' refs <- data.frame(person = c("A", "B"), marker = "TH01",
#'                    allele1 = c("6", "7"), allele2 = c("9.3", "9.3"))
#' simulate_peaks(refs, c("A", "B"), mixture = c(0.7, 0.3), mean = 1000,
#'                cv = 0.2, stutter = 0.05, replicates = 2, seed = 1)
#' @export
simulate_peaks <- function(references, contributors, mixture, mean, cv, slope = 1,
                           stutter = 0, replicates = 1, threshold = 50,
                           drop_in_prob = 0, drop_in_rate = 0.01, frequencies = NULL,
                           markers = NULL, seed = NULL, kit = NULL,
                           stutter_calibration = NULL, half_back_markers = NULL) {
  refs <- check_references(reference_rows(references))
  untyped <- attr(refs, "untyped")
  refs <- plain_frame(refs)
  check_names(contributors, "contributors")
  missing <- setdiff(contributors, refs$person)
  if (length(missing)) stop(sprintf("no reference for %s", paste(missing, collapse = ", ")), call. = FALSE)
  if (!is.numeric(mixture) || length(mixture) != length(contributors) || anyNA(mixture) ||
      any(mixture < 0) || abs(sum(mixture) - 1) > 1e-8) {
    stop("mixture must give one proportion per contributor, summing to 1", call. = FALSE)
  }
  check_count(replicates, "replicates", 1, max_replicates)
  calibration <- as_stutter_calibration(stutter_calibration)
  # Each replicate's mean, cv and stutter proportions: one value for all, or
  # one per replicate (as hypothesis(replicate_parameters = ) models them).
  own <- replicate_values(list(mean = mean, cv = cv), replicates)
  stutter_own <- replicate_stutter(stutter, replicates)
  # A calibrated proportion scales the calibration's ratios and is checked
  # with them, allele by allele. A value of one replicate's own that is out
  # of range is named by its replicate.
  own_values <- replicates > 1 && (length(mean) > 1 || length(cv) > 1)
  name_replicate <- function(r, own) {
    function(e) {
      if (own) e$message <- sprintf("replicate %d: %s", r, conditionMessage(e))
      stop(e)
    }
  }
  points <- lapply(seq_len(replicates), function(r) {
    proportions <- tryCatch(stutter_proportions(stutter_own$values[[r]],
                                                calibrated = !is.null(calibration)),
                            error = name_replicate(r, stutter_own$own))
    point <- c(list(mixture = mixture, mean = own$mean[[r]], cv = own$cv[[r]], slope = slope),
               stats::setNames(as.list(if (is.null(calibration)) proportions else 0 * proportions),
                               stutter_type_parameter[names(proportions)]))
    point <- tryCatch(check_scalar_parameters(point),
                      error = name_replicate(r, own_values || stutter_own$own))
    point$proportions <- proportions
    point
  })
  if (!is.null(kit)) kit <- match_kit(kit)
  half_back <- half_back_markers_of(half_back_markers, kit)
  positive <- function(v) v > 0
  check_number(threshold, "threshold", "a positive number", positive)
  check_number(drop_in_prob, "drop_in_prob", "a number in [0, 1]", function(v) v >= 0 && v <= 1)
  check_number(drop_in_rate, "drop_in_rate", "a number >= 0", function(v) v >= 0)
  check_names(markers, "markers", null_ok = TRUE)
  if (!is.null(seed)) check_number(seed, "seed", "a number or NULL")
  if (drop_in_prob > 0 && is.null(frequencies)) stop("drop-in needs the allele frequencies", call. = FALSE)
  freqs <- if (is.null(frequencies)) NULL else read_frequencies(frequencies)
  if (is.null(markers)) markers <- unique(refs$marker)
  untyped <- untyped[untyped$person %in% contributors & untyped$marker %in% markers, ]
  if (nrow(untyped)) {
    stop(sprintf(paste("contributors not typed at a marker to simulate (a reference row without",
                       "alleles): %s; a profile cannot be simulated from an untyped contributor:",
                       "leave the marker out with `markers`"),
                 paste(sprintf("%s at %s", untyped$person, untyped$marker), collapse = ", ")),
         call. = FALSE)
  }
  rate <- if (drop_in_rate > 0) drop_in_rate else 0.01
  # The peaks of replicate r, drawn at its point.
  draw_replicate <- function(r, point, proportions) {
    theta <- point$mean * point$cv^2
    do.call(rbind, lapply(markers, function(mk) {
      g <- refs[refs$marker == mk, , drop = FALSE]
      g <- g[match(contributors, g$person), , drop = FALSE]
      if (anyNA(g$person)) stop(sprintf("a contributor has no genotype at %s", mk), call. = FALSE)
      carried <- unique(c(g$allele1, g$allele2))
      # Back-stutter positions are listed whether drawn or not, as always;
      # the other types' only where drawn.
      drawn <- stutter_types_at(names(proportions)[proportions > 0], mk, half_back)
      unit <- marker_repeat_unit(mk, kit)
      targets <- unlist(lapply(union("back", drawn), function(t) {
        stutter_target(carried, t, unit)
      }))
      alleles <- sort_alleles(unique(c(carried, stats::na.omit(targets))))
      dose <- vapply(seq_along(contributors), function(c) {
        tabulate(match(c(g$allele1[c], g$allele2[c]), alleles), length(alleles))
      }, numeric(length(alleles)))
      dose <- matrix(dose, nrow = length(alleles))
      sizes <- default_allele_size(mk, alleles, kit)
      e <- simulated_expectation(dose, point, sizes, mk, alleles, proportions[drawn],
                                 calibration, unit)
      height <- ifelse(e > 0, stats::rgamma(length(e), shape = pmax(e / theta, 1e-300),
                                            scale = theta), 0)
      if (drop_in_prob > 0 && stats::runif(1) < drop_in_prob && !is.null(freqs[[mk]])) {
        f <- freqs[[mk]]
        a <- names(f)[sample.int(length(f), 1, prob = f)]
        extra <- threshold + stats::rexp(1, rate)
        if (a %in% alleles) {
          height[alleles == a] <- height[alleles == a] + extra
        } else {
          alleles <- c(alleles, a)
          height <- c(height, extra)
          sizes <- c(sizes, default_allele_size(mk, a, kit))
        }
      }
      height <- round(height)
      keep <- height >= threshold
      # A marker where nothing reaches the threshold has no rows: a complete
      # drop-out, not a row of its own.
      data.frame(replicate = rep(as.character(r), sum(keep)), marker = rep(mk, sum(keep)),
                 allele = alleles[keep], height = height[keep], size = round(sizes[keep], 2),
                 stringsAsFactors = FALSE)
    }))
  }
  with_seed(seed, {
    out <- lapply(seq_len(replicates), function(r) {
      point <- points[[r]]
      proportions <- point$proportions
      tryCatch(draw_replicate(r, point, proportions), error = name_replicate(r, stutter_own$own))
    })
    res <- do.call(rbind, out)
    rownames(res) <- NULL
    res
  })
}

# Values of `values` (a named list) for each of `n` replicates: one number
# stands for every replicate, else one per replicate.
replicate_values <- function(values, n) {
  stats::setNames(lapply(names(values), function(p) {
    v <- values[[p]]
    if (!is.numeric(v) || !(length(v) %in% c(1, n))) {
      stop(sprintf("%s must be one number or one per replicate (%d), got %s", p, n,
                   shown_value(v)), call. = FALSE)
    }
    rep_len(v, n)
  }), names(values))
}

# Each of `n` replicates' stutter proportions, as stutter_proportions()
# takes them, and whether the replicates have their own (`own`): `stutter`
# is one value for every replicate (a number or a vector named by type), an
# unnamed vector of back stutter with one value per replicate, or a list
# named by type whose entries are one value or one per replicate.
replicate_stutter <- function(stutter, n) {
  if (is.list(stutter) && !is.data.frame(stutter)) {
    types <- names(stutter)
    if (!length(stutter) || is.null(types) || anyNA(types) || !all(types %in% stutter_types) ||
        anyDuplicated(types)) {
      stop(sprintf(paste("a list of stutter proportions must be named by stutter type (%s),",
                         "such as list(back = c(0.06, 0.08), forward = 0.01), got %s"),
                   paste(stutter_types, collapse = ", "), shown_value(stutter)), call. = FALSE)
    }
    values <- replicate_values(stats::setNames(stutter, sprintf("stutter[\"%s\"]", types)), n)
    own <- n > 1 && any(lengths(stutter) > 1)
    return(list(values = lapply(seq_len(n), function(r) {
      stats::setNames(vapply(values, `[[`, numeric(1), r), types)
    }), own = own))
  }
  if (is.numeric(stutter) && is.null(names(stutter)) && length(stutter) > 1) {
    return(list(values = as.list(replicate_values(list(stutter = stutter), n)$stutter),
                own = n > 1))
  }
  list(values = rep(list(stutter), n), own = FALSE)
}

# The proportions of the stutter types drawn, named by type (all four, 0
# for those not drawn), from a number (back stutter) or a named vector. A
# proportion is a ratio in [0, 1) alone and a factor of the expectations
# (any number from 0) with a calibration.
stutter_proportions <- function(stutter, calibrated = FALSE) {
  out <- stats::setNames(numeric(length(stutter_types)), stutter_types)
  what <- if (calibrated) "a number, at least 0" else "a number in [0, 1)"
  ok <- if (calibrated) function(v) v >= 0 else function(v) v >= 0 && v < 1
  if (is.numeric(stutter) && length(stutter) == 1 && is.null(names(stutter))) {
    # Alone, the back-stutter proportion is checked as the model's parameter.
    if (calibrated) check_number(stutter, "stutter", what, ok)
    out[["back"]] <- stutter
    return(out)
  }
  if (!is.numeric(stutter) || !length(stutter) || is.null(names(stutter)) ||
      anyNA(names(stutter)) || !all(names(stutter) %in% stutter_types) ||
      anyDuplicated(names(stutter))) {
    stop(sprintf(paste("stutter must be the back-stutter proportion or proportions named by",
                       "stutter type (%s), such as c(back = 0.06, forward = 0.01), got %s"),
                 paste(stutter_types, collapse = ", "), shown_value(stutter)), call. = FALSE)
  }
  for (t in names(stutter)) {
    check_number(stutter[[t]], sprintf("stutter[\"%s\"]", t), what, ok)
  }
  out[names(stutter)] <- stutter
  out
}

# Expected heights at a marker's listed alleles: each carried allele's own
# signal (mean x proportion-weighted dose x slope^size), less the shares its
# stutter types move, plus the shares it receives. `proportions` are those of
# the types drawn at the marker. With back stutter alone and no calibration
# the arithmetic is that of expected_heights(), step for step.
simulated_expectation <- function(dose, point, sizes, marker, alleles, proportions,
                                  calibration, unit) {
  u <- as.vector(dose %*% unname(point$mixture))
  own <- point$mean * u * (if (uses_degradation(point$slope)) point$slope^sizes else 1)
  carried <- rowSums(dose) > 0
  loss <- numeric(length(own))
  gained <- numeric(length(own))
  for (t in names(proportions)) {
    target <- match(stutter_target(alleles, t, unit), alleles)
    ratio <- proportions[[t]] * stutter_expectation(calibration, marker, alleles, t)
    sources <- which(carried & !is.na(target) & !is.na(ratio) & ratio > 0)
    loss[sources] <- loss[sources] + ratio[sources]
    for (a in sources) gained[target[a]] <- gained[target[a]] + ratio[a] * own[a]
  }
  over <- which(carried & loss >= 1)
  if (length(over)) {
    stop(sprintf(paste("the stutter ratios of %s allele %s add up to %s, which leaves the",
                       "allele no signal of its own: they must add up to less than 1"),
                 marker, alleles[over[1]], format(loss[over[1]], digits = 4)), call. = FALSE)
  }
  kept <- own
  shed <- which(carried & loss > 0)
  kept[shed] <- (1 - loss[shed]) * own[shed]
  kept + gained
}
