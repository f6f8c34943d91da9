# Evaluating the model of a case under a hypothesis at one parameter point.

as_model <- function(x, hyp) {
  if (inherits(x, "pg_model")) return(x)
  if (inherits(x, "pg_case")) {
    if (is.null(hyp)) stop("a hypothesis is needed to evaluate a case", call. = FALSE)
    return(build_model(x, hyp))
  }
  stop("expected a case from read_case() or a model from build_model()", call. = FALSE)
}

# Checks a parameter point on the natural scale and returns it as a list.
natural_point <- function(model, mixture, mean, cv, slope, stutter) {
  hyp <- model$hypothesis
  n_c <- hyp$contributors
  n_cond <- length(hyp$conditioned)
  fail <- function(...) stop(sprintf(...), call. = FALSE)
  if (!is.numeric(mixture) || length(mixture) != n_c || anyNA(mixture) || any(mixture < 0)) {
    fail("mixture must be %d non-negative proportions, one per contributor (%s)",
         n_c, paste(model$contributors, collapse = ", "))
  }
  if (abs(sum(mixture) - 1) > 1e-8) fail("the mixture proportions must sum to 1, not %g", sum(mixture))
  unknown <- mixture[seq_len(n_c - n_cond) + n_cond]
  if (is.unsorted(rev(unknown))) {
    fail("the proportions of the unknown contributors must be in decreasing order")
  }
  one <- function(x, name, ok, what) {
    if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || !ok(x)) fail("%s must be %s", name, what)
  }
  one(mean, "mean", function(v) v > 0, "a positive number")
  one(cv, "cv", function(v) v > 0, "a positive number")
  one(slope, "slope", function(v) v > 0, "a positive number")
  one(stutter, "stutter", function(v) v >= 0 && v < 1, "a number in [0, 1)")
  if (!hyp$degradation && slope != 1) fail("the hypothesis does not model degradation: slope must be 1")
  if (!hyp$stutter && stutter != 0) fail("the hypothesis does not model stutter: stutter must be 0")
  list(mixture = stats::setNames(as.numeric(mixture), model$contributors), mean = mean,
       cv = cv, slope = slope, stutter = stutter)
}

# The packed arguments at a natural-scale point (direct encoding).
args_at <- function(model, point) {
  args <- model$args
  args$param <- as.double(c(utils::head(point$mixture, -1), point$mean, point$cv,
                            point$slope, point$stutter))
  args$nParam <- as.integer(args$nC + 3L)
  args$transformed <- 0L
  args
}

#' Log-likelihood of a case at one parameter point
#'
#' Evaluates the natural log-likelihood of the peaks of a case under a
#' hypothesis, at parameter values on their natural scale.
#'
#' @param x A case from [read_case()] (then `hyp` is needed) or a model from
#'   [build_model()].
#' @param hyp A [hypothesis()], when `x` is a case.
#' @param mixture Mixture proportions, one per contributor in the order of the
#'   hypothesis (conditioned references first, then the unknowns, whose
#'   proportions must be in decreasing order); they sum to 1.
#' @param mean Expected peak height per unit of proportion-weighted allele
#'   dose (RFU): a heterozygous single contributor's peaks average `mean`.
#' @param cv Coefficient of variation of a peak at unit dose.
#' @param slope Degradation slope: expected heights are proportional to
#'   `slope ^ size` (size in base pairs); 1 means no degradation.
#' @param stutter Stutter proportion: the share of an allele's signal that
#'   appears one repeat shorter.
#' @param per_marker If `TRUE`, the vector of the markers' log-likelihoods.
#' @param engine Likelihood engine: `"auto"` uses the fastest exact engine
#'   available, `"enumerate"` forces the enumeration of all genotype
#'   combinations.
#' @param threads Number of threads the engine may use; `NULL` takes
#'   [likelihood_threads()] (the option `peakgamma.threads`, by default one per
#'   core). The result does not depend on it.
#' @return The log-likelihood, or a named vector of per-marker values.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' hp <- hypothesis(3, conditioned = c("victim", "suspect"))
#' loglik(case, hp, mixture = c(0.2, 0.5, 0.3), mean = 1500, cv = 0.2,
#'        slope = 0.998, stutter = 0.05)
#' @export
loglik <- function(x, hyp = NULL, mixture, mean, cv, slope = 1, stutter = 0,
                   per_marker = FALSE, engine = "auto", threads = NULL) {
  model <- as_model(x, hyp)
  point <- natural_point(model, mixture, mean, cv, slope, stutter)
  args <- check_loglik_args(args_at(model, point))
  ll <- profile_loglik(args, engine = engine, threads = threads, per_marker = per_marker)
  if (per_marker) names(ll) <- names(model$markers)
  ll
}
