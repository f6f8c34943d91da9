#' The native entry point loglikgammaC
#'
#' \code{loglikgammaC} is the package's compiled likelihood routine. It is
#' called through \code{\link{.C}} with 29 arguments, integer and double
#' vectors laid out as below, and adds the natural log-likelihood of the
#' profile at one parameter point to its first argument. Markers, replicates
#' and the per-allele and per-genotype tables of all markers lie end to end in
#' flat vectors; per-marker offset vectors (0-based element offsets) say where
#' each marker's slice begins.
#'
#' The package's own functions (\code{\link{loglik}}, \code{\link{fit_hypothesis}}
#' and the rest) pack these arguments from a case and a hypothesis and check
#' their lengths before calling; \code{\link{build_model}} shows the packed
#' list. Calling \code{loglikgammaC} directly is for those who lay out the
#' arrays themselves.
#'
#' @section Arguments, in calling order:
#' Counts: nC contributors, nM markers, nR replicates; marker m (0-based) has
#' \code{nA[m]} alleles and \code{nG[m]} genotypes. "double" and "integer" are
#' the storage modes the arguments must have: the routine is registered with
#' these types, so \code{.C} stops with an error naming the argument ("wrong
#' type for argument") when one is given in another mode.
#'
#' \tabular{rlll}{
#'   \strong{#} \tab \strong{argument} \tab \strong{type, length} \tab \strong{content} \cr
#'   1 \tab \code{loglik} \tab double, 1 \tab the call adds the log-likelihood to it \cr
#'   2 \tab \code{param} \tab double, nC + 3 \tab nC - 1 proportions of contributors 1 to nC - 1 (the last one takes the rest), then the peak-height mean, the coefficient of variation, the degradation slope and the stutter proportion; with \code{transformed = 1} the proportions are stick-breaking logits and mean, CV and slope are logs. On return, entries nC to nC + 3 (1-based) hold the gamma scale, the shape per unit dose (1 / CV^2), the slope and the stutter proportion, unless the point was rejected \cr
#'   3 \tab \code{nParam} \tab integer, 1 \tab with \code{transformed = 1}, the value nC + 3 puts the stutter proportion on the logit scale too (any other value leaves it as given) \cr
#'   4 \tab \code{nC} \tab integer, 1 \tab number of contributors, at least 1 \cr
#'   5 \tab \code{nCond} \tab integer, 1 \tab number of leading contributors exempt from the ordering constraint (the conditioned references); the proportions of the others must not increase \cr
#'   6 \tab \code{nM} \tab integer, 1 \tab number of markers \cr
#'   7 \tab \code{nR} \tab integer, 1 \tab number of replicates \cr
#'   8 \tab \code{nPeak} \tab integer, nM * nR \tab peaks of marker m in replicate r, at index m * nR + r \cr
#'   9 \tab \code{peakHeight} \tab double, one per peak \tab peak heights (RFU) \cr
#'   10 \tab \code{peakAllele} \tab integer, one per peak \tab 0-based index of the peak's allele in its marker's allele list \cr
#'   11 \tab \code{peakStart} \tab integer, nM * nR \tab offset of the first peak of marker m in replicate r, at index m * nR + r \cr
#'   12 \tab \code{stutterIdx} \tab integer, one per allele \tab 1-based index of the allele that receives the allele's stutter, 0 for none \cr
#'   13 \tab \code{nA} \tab integer, nM \tab alleles per marker \cr
#'   14 \tab \code{alleleStart} \tab integer, nM \tab offset of marker m in the per-allele vectors \code{stutterIdx}, \code{alleleFreq}, \code{alleleCount}, \code{alleleSize} \cr
#'   15 \tab \code{genoAllele} \tab integer, 2 * nG per marker \tab each marker's nG x 2 matrix of 0-based allele indices, stored column by column \cr
#'   16 \tab \code{nG} \tab integer, nM \tab genotypes per marker \cr
#'   17 \tab \code{genoProbStart} \tab integer, nM \tab offset of marker m in \code{genoProb} \cr
#'   18 \tab \code{genoStart} \tab integer, nM \tab offset of marker m in \code{genoAllele} \cr
#'   19 \tab \code{genoProb} \tab double, nG per marker \tab population probability of each genotype (used without coancestry) \cr
#'   20 \tab \code{alleleFreq} \tab double, one per allele \tab allele frequencies \cr
#'   21 \tab \code{dropInProb} \tab double, 1 \tab probability of a drop-in per marker and replicate \cr
#'   22 \tab \code{knownGeno} \tab integer, nM * nC \tab the nM x nC matrix, column by column, of each contributor's fixed genotype (a 0-based row of the marker's genotype table), negative for unknown \cr
#'   23 \tab \code{threshold} \tab double, 1 \tab detection threshold (RFU) \cr
#'   24 \tab \code{fst} \tab double, 1 \tab coancestry coefficient (theta); 0 for none \cr
#'   25 \tab \code{alleleCount} \tab integer, one per allele \tab coancestry starting counts: copies of each allele already seen (the package counts the alleles of every typed reference) \cr
#'   26 \tab \code{nAlleleCount} \tab integer, nM \tab coancestry starting count of all alleles of the marker \cr
#'   27 \tab \code{dropInRate} \tab double, 1 \tab rate of the exponential model of drop-in heights above the threshold; 0 switches the height term off \cr
#'   28 \tab \code{alleleSize} \tab double, one per allele \tab fragment size, the covariate of the degradation model (expected height proportional to slope ^ size) \cr
#'   29 \tab \code{transformed} \tab integer, 1 \tab 1 when \code{param} is on the unconstrained scale \cr
#' }
#'
#' @section Outcomes:
#' A point that breaks the sum or ordering constraint of the proportions sets
#' \code{loglik} to \code{-Inf} and leaves \code{param} unchanged. With no
#' markers \code{loglik} keeps its value (\code{param} is still decoded).
#' Evaluation stops at the first marker of likelihood 0 (\code{loglik} is
#' then \code{-Inf}). Counts and indices that do not fit together raise an R
#' error naming the marker; R itself is never brought down. NaN and infinite
#' values reach the library only when \code{.C} is called with
#' \code{NAOK = TRUE} (as the package does); otherwise R stops with "NA/NaN/Inf
#' in foreign function call". \code{\link{bad_input}} lists what every kind of
#' bad input gives.
#'
#' @name loglikgammaC
#' @seealso \code{\link{bad_input}}, \code{\link{build_model}},
#'   \code{\link{genotype_table}}, \code{\link{hw_genotype_prob}}
#' @examples
#' # One contributor, one marker with three alleles, two peaks.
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
#' res$param   # gamma scale, shape per unit dose, slope, stutter
NULL
