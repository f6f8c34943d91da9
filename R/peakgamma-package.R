#' peakgamma: gamma model likelihood for mixed DNA profiles
#'
#' The package evaluates the log-likelihood of the peak heights of a mixed DNA
#' profile under a gamma model: every allele position receives signal in
#' proportion to the contributors' allele doses weighted by their mixture
#' proportions, optionally scaled for degradation and partly moved to a stutter
#' position; observed peaks contribute gamma densities, expected alleles below
#' the detection threshold the probability of dropping out, and unexplained
#' peaks a drop-in model. Unknown genotypes are summed over with their
#' population probabilities, optionally corrected for coancestry.
#'
#' The native entry point is `loglikgammaC`, called through [.C()] with 29
#' arguments; see [loglikgammaC] for its contract.
#'
#' @keywords internal
#' @useDynLib peakgamma, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
