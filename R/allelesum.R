# Per-marker log-likelihoods through the allele-wise sum (see
# src/allelesum.cpp), with enumeration for the markers it does not cover.

#' Threads used by the likelihood engines
#'
#' Markers of a profile are evaluated in parallel. The number of threads is
#' taken from the option `peakgamma.threads`; unset, `0` or `NA` means one
#' thread per available core. The result does not depend on the number of
#' threads: the markers' log-likelihoods are added in marker order.
#'
#' @param threads A number of threads, or `NULL` for the option's value.
#' @return The number of threads as an integer; `0` stands for all cores.
#' @examples
#' likelihood_threads()
#' old <- options(peakgamma.threads = 2)
#' likelihood_threads()
#' options(old)
#' @export
likelihood_threads <- function(threads = NULL) {
  if (is.null(threads)) threads <- getOption("peakgamma.threads", 0L)
  if (length(threads) != 1 || !(is.numeric(threads) || is.na(threads))) {
    stop("the number of threads must be a single number, got ",
         deparse(threads), call. = FALSE)
  }
  if (is.na(threads)) return(0L)
  if (threads < 0 || threads != round(threads)) {
    stop("the number of threads must be a non-negative whole number, got ",
         threads, call. = FALSE)
  }
  as.integer(min(threads, .Machine$integer.max))
}

# Evaluates every marker of a packed call (see pack_loglik_args()). `engine`:
# "auto" takes the allele-wise sum where it applies and costs less than
# enumeration, "allelesum" wherever it applies. Returns the list of the .Call:
# loglik (per marker), engine (1 = allele-wise sum, 0 = enumeration), reason
# (why a marker was enumerated) and valid (FALSE when the proportions break a
# constraint; every loglik is then -Inf).
allelesum_call <- function(args, engine = c("auto", "allelesum"), threads = NULL) {
  engine <- match.arg(engine)
  .Call("peakgamma_profile_loglik", args,
        if (engine == "auto") 0L else 1L, likelihood_threads(threads),
        PACKAGE = "peakgamma")
}
