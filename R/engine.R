# Glue between R and the native routines: the .C entry point, the allele-wise
# sum with enumeration for the markers it does not cover, and the genotype
# combinations of one marker.

# Calls the native entry point with a named list of its 29 arguments and
# returns what .C returns: the list of (copied) arguments after the call.
call_loglik_c <- function(args) {
  # .C passes its arguments by position: put them in calling order, whatever
  # order the list has.
  do.call(.C, c(list("loglikgammaC"), args[loglik_arg_names],
                list(NAOK = TRUE, PACKAGE = "peakgamma")))
}

# Log-likelihood of a packed profile (see pack_loglik_args()). With
# `per_marker = TRUE`, the vector of the markers' log-likelihoods, whose sum
# is the total. The engine "enumerate" sums over every genotype combination;
# "allelesum" computes the same sum allele by allele wherever a marker
# allows it (and enumerates the others); "auto" does so where that is also
# cheaper. All three go through the .Call entry (the .C entry,
# loglikgammaC, is the native interface for other callers; see
# call_loglik_c()); it checks the layout of `args` itself. `threads`: see
# likelihood_threads().
profile_loglik <- function(args, engine = c("auto", "allelesum", "enumerate"),
                           threads = NULL, per_marker = FALSE) {
  engine <- match.arg(engine)
  res <- profile_loglik_call(args, engine, threads)
  if (per_marker) return(res$loglik)
  if (!res$valid) return(-Inf)
  sum(res$loglik)
}

# The log-likelihood of a packed profile at several parameter points: column
# k of `params` in place of args$param gives element k, as profile_loglik()
# would. All points are evaluated in one native call, in which the (point,
# marker) pairs share the threads; so a finite-difference gradient costs
# about one evaluation's time when there are fewer markers than threads.
profile_loglik_points <- function(args, params, engine = c("auto", "allelesum", "enumerate"),
                                  threads = NULL) {
  engine <- match.arg(engine)
  params <- matrix(as.double(params), nrow = length(args$param))
  res <- .Call("peakgamma_profile_loglik_batch", args, params,
               engine_mode(engine), likelihood_threads(threads),
               PACKAGE = "peakgamma")
  # Added as profile_loglik() adds them, so that each value is the same.
  ll <- vapply(seq_len(ncol(params)), function(k) sum(res$loglik[, k]), numeric(1))
  ll[!res$valid] <- -Inf
  ll
}

#' Threads used by the likelihood engines
#'
#' Markers of a profile are evaluated in parallel, and threads left without a
#' marker of their own help with the running ones: a profile of one marker,
#' or its last marker, uses every thread too. The number of threads is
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
profile_loglik_call <- function(args, engine = c("auto", "allelesum", "enumerate"),
                                threads = NULL) {
  engine <- match.arg(engine)
  .Call("peakgamma_profile_loglik", args, engine_mode(engine), likelihood_threads(threads),
        PACKAGE = "peakgamma")
}

# The native code of an engine: 0 the cheaper per marker, 1 the allele-wise
# sum where it applies, 2 enumeration.
engine_mode <- function(engine) match(engine, c("auto", "allelesum", "enumerate")) - 1L

# Every genotype combination of marker m (1-based) with its term in the marker
# likelihood.
marker_combinations <- function(args, m) {
  .Call("peakgamma_marker_combinations", args, as.integer(m), PACKAGE = "peakgamma")
}

# Whether a degradation slope switches the degradation model on, by the
# native library's own rule (a slope close enough to 1 counts as none).
uses_degradation <- function(slope) {
  .Call("peakgamma_uses_degradation", as.double(slope), PACKAGE = "peakgamma")
}

#' Limit on the work of one marker
#'
#' Before evaluating, [loglik()], [fit_hypothesis()] and [likelihood_ratio()]
#' estimate each marker's work with the engine that would evaluate it:
#' enumeration visits every combination of the unknown contributors'
#' genotypes (n^u for n genotypes and u unknowns), the allele-wise sum's
#' work is counted in the same units. A marker above the limit stops them
#' with an error of class `peakgamma_infeasible` that names the markers,
#' the engine and the number of combinations, and says what would make the
#' evaluation feasible: fewer unknown contributors, `stutter_alleles =
#' FALSE` in [hypothesis()] (fewer alleles), or a higher limit. The limit is
#' the option `peakgamma.max_combinations`, by default `1e9`: up to about
#' a minute of enumeration (10 to 50 ns per combination) per marker and
#' evaluation, where a fit takes hundreds of evaluations.
#'
#' @param limit A limit, or `NULL` for the option's value.
#' @return The limit as a number.
#' @examples
#' max_combinations()
#' old <- options(peakgamma.max_combinations = 1e10)
#' max_combinations()
#' options(old)
#' @export
max_combinations <- function(limit = NULL) {
  if (is.null(limit)) limit <- getOption("peakgamma.max_combinations", 1e9)
  if (!is.numeric(limit) || length(limit) != 1 || is.na(limit) || !(limit > 0)) {
    stop("the limit peakgamma.max_combinations must be a single positive number, got ",
         deparse(limit), call. = FALSE)
  }
  limit
}

# Stops before any evaluation when a marker of the packed call `args` would
# cost more than max_combinations() with `engine`; `markers`: their names.
# The cost model is the native code's own (peakgamma_marker_plan).
check_feasible <- function(args, engine = c("auto", "allelesum", "enumerate"),
                           markers = NULL) {
  engine <- match.arg(engine)
  limit <- max_combinations()
  plan <- .Call("peakgamma_marker_plan", args,
                match(engine, c("auto", "allelesum", "enumerate")) - 1L, PACKAGE = "peakgamma")
  over <- which(plan$work > limit)
  if (!length(over)) return(invisible(plan))
  if (is.null(markers)) markers <- paste("marker", seq_len(args$nM))
  n_unknown <- vapply(over, function(m) {
    sum(args$knownGeno[m + args$nM * (seq_len(args$nC) - 1L)] < 0)
  }, numeric(1))
  what <- ifelse(
    plan$engine[over] == 1,
    sprintf("%s (allele-wise sum over %d unknown contributors, %d alleles: work of about %.2g genotype combinations)",
            markers[over], n_unknown, args$nA[over], plan$work[over]),
    sprintf("%s (enumeration of %.2g genotype combinations: %d unknown contributors, %d genotypes; %s)",
            markers[over], plan$combinations[over], n_unknown, args$nG[over],
            plan$reason[over]))
  msg <- paste0(
    "the evaluation would take too long: ", paste(what, collapse = "; "),
    ngettext(length(over), " is", " are"), " above the limit of ", format(limit),
    " genotype combinations per marker (option peakgamma.max_combinations). ",
    "To make it feasible: fewer unknown contributors, stutter_alleles = FALSE in hypothesis(), ",
    "or a higher limit, e.g. options(peakgamma.max_combinations = ",
    format(10^ceiling(log10(max(plan$work[over]) * 1.01))), ")")
  stop(structure(class = c("peakgamma_infeasible", "error", "condition"),
                 list(message = msg, call = NULL)))
}
