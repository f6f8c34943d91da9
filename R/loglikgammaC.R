#' The native entry point `loglikgammaC`
#'
#' `loglikgammaC` is the package's compiled likelihood routine. It is called
#' through [.C()] with 29 arguments, integer and double vectors laid out as
#' below, and adds the natural log-likelihood of the profile at one parameter
#' point to its first argument. Markers, replicates and the per-allele and
#' per-genotype tables of all markers lie end to end in flat vectors; per-marker
#' offset vectors (0-based element offsets) say where each marker's slice
#' begins.
#'
#' @section Arguments, in calling order:
#' \describe{
#'   \item{loglik}{double(1): the call adds the log-likelihood to it.}
#'   \item{param}{double(nC + 3): nC - 1 proportion parameters, then the
#'     peak-height mean, the coefficient of variation, the degradation slope
#'     and the stutter proportion. On return, entries nC - 1 to nC + 2 hold the
#'     gamma scale, the shape factor, the degradation slope and the stutter
#'     proportion (unless the point was rejected).}
#'   \item{nParam}{integer(1): with `transformed = 1`, the value nC + 3 marks
#'     the stutter proportion as a logit-scale parameter.}
#'   \item{nC, nCond, nM, nR}{integer(1) each: contributors, leading
#'     contributors exempt from the ordering constraint, markers, replicates.}
#'   \item{nPeak, peakStart}{integer(nM * nR): peak count and offset of the
#'     first peak of marker m in replicate r, at index m * nR + r.}
#'   \item{peakHeight, peakAllele}{double and integer, one entry per peak:
#'     height and 0-based allele index.}
#'   \item{stutterIdx}{integer, one per allele: 1-based index of the allele
#'     receiving its stutter, 0 for none.}
#'   \item{nA, alleleStart}{integer(nM): alleles per marker and offset in the
#'     per-allele vectors `stutterIdx`, `alleleFreq`, `alleleCount`,
#'     `alleleSize`.}
#'   \item{genoAllele, nG, genoProbStart, genoStart, genoProb}{genotype tables:
#'     nG x 2 matrices of 0-based allele indices stored column by column, their
#'     counts and offsets, and the genotype probabilities.}
#'   \item{alleleFreq}{double, one per allele: population frequencies.}
#'   \item{dropInProb, threshold, fst, dropInRate}{double(1) each: drop-in
#'     probability, detection threshold, coancestry coefficient and rate of the
#'     exponential drop-in height model (0 switches the height term off).}
#'   \item{knownGeno}{integer(nM * nC): the nM x nC matrix, column by column,
#'     of each contributor's fixed genotype row, negative for unknown.}
#'   \item{alleleCount, nAlleleCount}{integer: coancestry starting counts per
#'     allele and per marker.}
#'   \item{alleleSize}{double, one per allele: fragment size, the covariate of
#'     the degradation model.}
#'   \item{transformed}{integer(1): 1 when `param` is on the unconstrained
#'     scale (stick-breaking logits, logs of mean, CV and slope).}
#' }
#'
#' @section Outcomes:
#' A point that breaks the sum or ordering constraint of the proportions sets
#' `loglik` to `-Inf` and leaves `param` unchanged. With no markers `loglik`
#' keeps its value. Evaluation stops at the first marker of likelihood 0
#' (`loglik` is then `-Inf`). Inconsistent counts or indices raise an R error
#' naming the marker; R itself is never brought down.
#'
#' @name loglikgammaC
#' @examples
#' freq <- c(0.2, 0.3, 0.5)
#' geno <- genotype_table(3)
#' args <- list(
#'   loglik = 0, param = c(500, 0.3, 1, 0), nParam = 4L, nC = 1L, nCond = 0L,
#'   nM = 1L, nR = 1L, nPeak = 2L, peakHeight = c(480, 530),
#'   peakAllele = c(0L, 2L), peakStart = 0L, stutterIdx = integer(3),
#'   nA = 3L, alleleStart = 0L, genoAllele = as.integer(geno),
#'   nG = nrow(geno), genoProbStart = 0L, genoStart = 0L,
#'   genoProb = hw_genotype_prob(freq, geno), alleleFreq = freq,
#'   dropInProb = 0.05, knownGeno = -1L, threshold = 50, fst = 0,
#'   alleleCount = integer(3), nAlleleCount = 0L, dropInRate = 0,
#'   alleleSize = numeric(3), transformed = 0L)
#' res <- do.call(.C, c("loglikgammaC", args, PACKAGE = "peakgamma"))
#' res$loglik
NULL
