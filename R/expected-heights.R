# Expected peak heights at a marker's alleles for one genotype combination:
# `dose` is nA x nC (copies of each allele per contributor), `point` a
# parameter point (see model_parameters), `target` the 1-based stutter
# target of each allele (0 for none). Returns the allelic part, the stutter
# part and their total after stutter has moved its share.
expected_heights <- function(dose, point, sizes, target) {
  # One replicate's point (replicate_point()): a vector of values per
  # replicate here would mix replicates up.
  stopifnot(all(lengths(point[c("mean", "cv", "stutter")]) == 1))
  mixture <- unname(point$mixture)
  slope <- point$slope
  stutter <- point$stutter
  u <- as.vector(dose %*% mixture)
  h0 <- point$mean * u * (if (uses_degradation(slope)) slope^sizes else 1)
  allelic <- h0
  from_stutter <- numeric(length(h0))
  if (stutter > 0) {
    sources <- which(rowSums(dose) > 0 & target > 0)
    allelic[sources] <- (1 - stutter) * h0[sources]
    for (a in sources) from_stutter[target[a]] <- stutter * h0[a]
  }
  list(allelic = allelic, stutter = from_stutter, total = allelic + from_stutter)
}
