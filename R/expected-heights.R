# Expected peak heights at a marker's alleles for one genotype combination:
# `dose` is nA x nC (copies of each allele per contributor), `point` one
# replicate's parameter point (see replicate_point()), `data` the marker's
# entry of a model's `marker_data` (sizes, the back stutter target of each
# allele, and with other stutter types or a calibration `stutter_targets`
# and the scaled `stutter_expect`). Each expected height is the mean of the
# gamma the engines give the position (its shape times the gamma scale, see
# positionShapes() in the peak kernel): a carried allele keeps 1 minus the
# sum of its types' ratios, each type's target gains its ratio (the type's
# proportion times the calibration's expectation at the source) of the
# source's own height, and stutter products do not stutter again. Returns
# the allelic part, the stutter part, the stutter part of each type
# (`by_type`, nA x 4, columns `stutter_types`) and their total.
expected_heights <- function(dose, point, data) {
  # A vector of values per replicate here would mix replicates up.
  stopifnot(all(lengths(point[c("mean", "cv", "stutter")]) == 1))
  n_a <- nrow(dose)
  slope <- point$slope
  u <- as.vector(dose %*% unname(point$mixture))
  h0 <- point$mean * u * (if (uses_degradation(slope)) slope^data$size else 1)
  targets <- stutter_position_table(data, n_a)
  ratio <- stutter_ratio_table(data, point, n_a)
  active <- targets > 0 & ratio > 0
  carried <- rowSums(dose) > 0
  allelic <- h0
  by_type <- matrix(0, n_a, length(stutter_types), dimnames = list(NULL, stutter_types))
  for (a in which(carried & rowSums(active) > 0)) {
    allelic[a] <- (1 - sum(ratio[a, active[a, ]])) * h0[a]
    for (t in which(active[a, ])) {
      by_type[targets[a, t], t] <- by_type[targets[a, t], t] + ratio[a, t] * h0[a]
    }
  }
  from_stutter <- rowSums(by_type)
  list(allelic = allelic, stutter = from_stutter, by_type = by_type,
       total = allelic + from_stutter)
}

# The 1-based target of every stutter type at each allele of a marker's
# data (nA x 4, 0 for none): back stutter's, then the other types'.
stutter_position_table <- function(data, n_a) {
  back <- if (is.null(data$stutter)) integer(n_a) else data$stutter
  other <- if (is.null(data$stutter_targets)) matrix(0L, n_a, 3) else data$stutter_targets
  cbind(back, other, deparse.level = 0)
}

# The ratio of every stutter type at each allele (nA x 4): the type's
# proportion at `point` times the model's scaled expectation there (1
# without a calibration). A type the point leaves out has proportion 0.
stutter_ratio_table <- function(data, point, n_a) {
  prop <- vapply(stutter_types, function(t) {
    v <- point[[stutter_type_parameter[[t]]]]
    if (is.null(v)) 0 else v
  }, numeric(1))
  expect <- if (is.null(data$stutter_expect)) matrix(1, n_a, 4) else data$stutter_expect
  sweep(expect, 2, prop, `*`)
}

# The stutter types whose share reaches each position, as "back" or
# "back + forward" ("" for none), from the `by_type` of expected_heights().
stutter_type_labels <- function(by_type) {
  apply(by_type > 0, 1, function(on) paste(sub("_", " ", stutter_types[on]), collapse = " + "))
}
