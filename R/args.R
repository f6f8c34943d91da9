# Packing per-marker data into the flat arrays of the native entry point, and
# checking their layout.

# The argument names of loglikgammaC, in calling order.
loglik_arg_names <- c(
  "loglik", "param", "nParam", "nC", "nCond", "nM", "nR", "nPeak",
  "peakHeight", "peakAllele", "peakStart", "stutterIdx", "nA", "alleleStart",
  "genoAllele", "nG", "genoProbStart", "genoStart", "genoProb", "alleleFreq",
  "dropInProb", "knownGeno", "threshold", "fst", "alleleCount",
  "nAlleleCount", "dropInRate", "alleleSize", "transformed"
)

#' Genotype table of all unordered allele pairs
#'
#' Lists every unordered pair of the alleles `0, ..., n_alleles - 1` once, as
#' the two 0-based allele indices of each genotype, in the order
#' (0,0), (0,1), ..., (0,n-1), (1,1), (1,2), ...
#'
#' @param n_alleles Number of alleles of the marker.
#' @return An integer matrix with one row per genotype and two columns.
#' @examples
#' genotype_table(3)
#' @export
genotype_table <- function(n_alleles) {
  check_count(n_alleles, "n_alleles", 0)
  if (n_alleles == 0) return(matrix(integer(0), ncol = 2))
  idx <- which(upper.tri(diag(n_alleles), diag = TRUE), arr.ind = TRUE)
  idx <- idx[order(idx[, "row"], idx[, "col"]), , drop = FALSE]
  unname(matrix(as.integer(idx - 1L), ncol = 2))
}

#' Hardy-Weinberg genotype probabilities
#'
#' @param freq Allele frequencies of one marker.
#' @param geno Genotype table as returned by [genotype_table()].
#' @return The probability of each genotype: `f_i^2` for a homozygote and
#'   `2 f_i f_j` for a heterozygote.
#' @examples
#' hw_genotype_prob(c(0.2, 0.3, 0.5), genotype_table(3))
#' @export
hw_genotype_prob <- function(freq, geno) {
  f1 <- freq[geno[, 1] + 1L]
  f2 <- freq[geno[, 2] + 1L]
  ifelse(geno[, 1] == geno[, 2], f1 * f2, 2 * f1 * f2)
}

# Packs a profile, given marker by marker, into the 29 arguments of
# loglikgammaC. `markers` is a list; each marker is a list with
#   freq     allele frequencies (length nA)
#   geno     genotype table, nG x 2, 0-based allele indices
#   genoProb genotype probabilities (length nG)
#   stutter  1-based stutter target of each allele, 0 for none (default 0)
#   size     fragment size of each allele (default 0)
#   peaks    list of nR data frames with columns allele (0-based) and height
#   count    coancestry starting allele counts (default 0), total (default 0)
#   stutter_targets, stutter_expect  optional, see stutter_type_args()
# `known` is an nM x nC integer matrix of fixed genotype rows (negative for an
# unknown contributor).
pack_loglik_args <- function(markers, n_contrib, param, n_cond = 0L,
                             n_rep = NULL, known = NULL, n_param = NULL,
                             transformed = 0L, drop_in_prob = 0,
                             threshold = 50, fst = 0, drop_in_rate = 0,
                             loglik = 0) {
  n_m <- length(markers)
  if (is.null(n_rep)) {
    n_rep <- if (n_m > 0) length(markers[[1]]$peaks) else 0L
  }
  if (is.null(known)) known <- matrix(-1L, n_m, n_contrib)
  if (is.null(n_param)) n_param <- n_contrib + 3L

  n_a <- vapply(markers, function(m) length(m$freq), integer(1))
  n_g <- vapply(markers, function(m) nrow(m$geno), integer(1))
  fill <- function(m, field, default) {
    v <- m[[field]]
    if (is.null(v)) rep(default, length(m$freq)) else v
  }
  peaks <- lapply(markers, function(m) {
    lapply(seq_len(n_rep), function(r) {
      if (r <= length(m$peaks)) m$peaks[[r]] else NULL
    })
  })
  n_peak <- unlist(lapply(peaks, function(pm) {
    vapply(pm, function(p) if (is.null(p)) 0L else nrow(p), integer(1))
  }))
  peak_start <- c(0L, cumsum(n_peak))[seq_along(n_peak)]
  all_peaks <- unlist(peaks, recursive = FALSE)
  all_peaks <- all_peaks[!vapply(all_peaks, is.null, logical(1))]

  args <- list(
    loglik = as.double(loglik),
    param = as.double(param),
    nParam = as.integer(n_param),
    nC = as.integer(n_contrib),
    nCond = as.integer(n_cond),
    nM = as.integer(n_m),
    nR = as.integer(n_rep),
    nPeak = as.integer(n_peak),
    peakHeight = as.double(unlist(lapply(all_peaks, `[[`, "height"))),
    peakAllele = as.integer(unlist(lapply(all_peaks, `[[`, "allele"))),
    peakStart = as.integer(peak_start),
    stutterIdx = as.integer(unlist(lapply(markers, fill, "stutter", 0L))),
    nA = as.integer(n_a),
    alleleStart = as.integer(c(0L, cumsum(n_a))[seq_len(n_m)]),
    genoAllele = as.integer(unlist(lapply(markers, function(m) as.vector(m$geno)))),
    nG = as.integer(n_g),
    genoProbStart = as.integer(c(0L, cumsum(n_g))[seq_len(n_m)]),
    genoStart = as.integer(c(0L, cumsum(2L * n_g))[seq_len(n_m)]),
    genoProb = as.double(unlist(lapply(markers, `[[`, "genoProb"))),
    alleleFreq = as.double(unlist(lapply(markers, `[[`, "freq"))),
    dropInProb = as.double(drop_in_prob),
    knownGeno = as.integer(known),
    threshold = as.double(threshold),
    fst = as.double(fst),
    alleleCount = as.integer(unlist(lapply(markers, fill, "count", 0L))),
    nAlleleCount = as.integer(vapply(markers, function(m) {
      if (is.null(m$total)) 0L else as.integer(m$total)
    }, integer(1))),
    dropInRate = as.double(drop_in_rate),
    alleleSize = as.double(unlist(lapply(markers, fill, "size", 0))),
    transformed = as.integer(transformed)
  )
  stopifnot(identical(names(args), loglik_arg_names))
  c(args, stutter_type_args(markers))
}

# The elements of a packed call for the stutter types beyond back stutter,
# from the markers' `stutter_targets` (nA x 3: forward, double back, half
# back, 1-based, 0 for none) and `stutter_expect` (nA x 4, the expectation
# of each type): `stutterTargets` and `stutterExpect`, allele by allele. None
# when no marker has them; a marker without them gets no targets and
# expectations of 1. The .C entry does not read them: the .Call engines do.
stutter_type_args <- function(markers) {
  per_allele <- function(field, n_col, default) {
    if (all(vapply(markers, function(m) is.null(m[[field]]), logical(1)))) return(NULL)
    unlist(lapply(markers, function(m) {
      v <- m[[field]]
      if (is.null(v)) v <- matrix(default, length(m$freq), n_col)
      as.vector(t(v))
    }))
  }
  targets <- per_allele("stutter_targets", 3L, 0L)
  expect <- per_allele("stutter_expect", 4L, 1)
  c(if (!is.null(targets)) list(stutterTargets = as.integer(targets)),
    if (!is.null(expect)) list(stutterExpect = as.double(expect)))
}

# The elements of a packed call that make contributor `contributor` (0-based)
# a relative with IBD probabilities `kappa` of a reference whose genotype row
# per marker is `rows` (-1 where it is not typed). The .C entry does not
# read them: the .Call engines do.
relative_args <- function(contributor, kappa, rows) {
  list(relContrib = as.integer(contributor), relKappa = as.double(kappa),
       relGeno = as.integer(rows))
}

# Whether a packed call has a related unknown.
has_relative <- function(args) !is.null(args$relContrib) && args$relContrib >= 0

# Checks a list of the 29 arguments with the rules of the native argument
# reader: every argument present (by name, in any order) and of its type,
# counts and model constants single values, the per-call vectors long enough
# for the counts, and every marker's slices inside their vectors. Stops with
# the reader's message, which names the argument (and marker) at fault, so
# that no call the reader would refuse reaches the .C entry point. Index
# values inside a slice (a peak's allele, a known genotype row) are checked by
# the engines as they evaluate.
check_loglik_args <- function(args) {
  .Call("peakgamma_check_layout", args, PACKAGE = "peakgamma")
  invisible(args)
}
