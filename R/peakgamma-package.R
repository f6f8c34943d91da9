#' peakgamma: gamma model likelihood for mixed DNA profiles
#'
#' The package evaluates the log-likelihood of the peak heights of a mixed DNA
#' profile under a gamma model: every allele position receives signal in
#' proportion to the contributors' allele doses weighted by their mixture
#' proportions, optionally scaled for degradation and partly moved to a stutter
#' position; observed peaks contribute gamma densities, expected alleles below
#' the detection threshold the probability of dropping out, and unexplained
#' peaks a drop-in model. Unknown genotypes are summed over with their
#' population probabilities, optionally corrected for coancestry, and
#' replicate analyses of the sample are combined.
#'
#' @section From case files to a likelihood ratio:
#' \code{\link{read_case}} reads the peaks, the reference profiles and the
#' allele frequencies; \code{\link{hypothesis}} states who contributed under
#' each hypothesis; \code{\link{fit_hypothesis}} fits the model by maximum
#' likelihood and \code{\link{likelihood_ratio}} fits both hypotheses and
#' reports the likelihood ratio with its per-marker breakdown;
#' \code{\link{deconvolve}} lists the most probable genotypes of the unknown
#' contributors, and \code{\link{plot_profile}} draws the observed peaks
#' against the heights the fit expects. \code{\link{loglik}} evaluates one
#' parameter point, \code{\link{build_model}} shows the packed arguments of a
#' hypothesis, \code{\link{simulate_peaks}} draws profiles from the model and
#' \code{\link{likelihood_threads}} sets the number of threads. The vignette
#' \code{vignette("case-to-lr", package = "peakgamma")} walks through an
#' example case.
#'
#' @section Studies and batches:
#' \code{\link{validation_study}} runs a validation study of the profiles of
#' a \code{\link{study_design}}, with its \code{\link[=summary.pg_study]{summary}}
#' and plots (\code{\link{plot_tippett}}); \code{\link{run_cases}} runs a
#' batch of cases. Both run on the future framework's back ends and resume
#' from a results directory; the vignette
#' \code{vignette("validation-study", package = "peakgamma")} shows how, also
#' on a cluster.
#'
#' @section The native library:
#' The R functions reach the compiled code through \code{\link{.Call}}. The
#' documented native entry point \code{\link{loglikgammaC}}, called through
#' \code{\link{.C}} with 29 arguments, evaluates one parameter point for
#' those who pack the arrays themselves; \code{\link{bad_input}} lists what
#' bad input gives.
#'
#' @keywords internal
#' @useDynLib peakgamma, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
