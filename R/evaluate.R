# Evaluating the model of a case under a hypothesis at one parameter point.

as_model <- function(x, hyp) {
  if (inherits(x, "pg_model")) return(x)
  if (inherits(x, "pg_case")) {
    if (is.null(hyp)) stop("a hypothesis is needed to evaluate a case", call. = FALSE)
    return(build_model(x, hyp))
  }
  stop("expected a case from read_case() or a model from build_model()", call. = FALSE)
}

# The range in which the model's quantities are ordinary doubles: the shape
# per unit dose 1/cv^2, its degradation factor slope^size at every fragment
# size, and the gamma scale mean * cv^2 between 1e-300 and 1e300. Beyond it
# shapes round to 0 or Inf and the likelihood to NaN. A point outside stops
# with an error of class "peakgamma_parameter_range" that names the
# parameter and its range at the other values.
check_parameter_range <- function(model, cv, mean, slope) {
  big <- log(1e300)
  out_of_range <- function(name, lo, hi, why) {
    msg <- sprintf("%s must be between %.3g and %.3g %s", name, lo, hi, why)
    stop(structure(class = c("peakgamma_parameter_range", "error", "condition"),
                   list(message = msg, call = NULL)))
  }
  log_shape <- -2 * log(cv)
  if (abs(log_shape) > big) {
    out_of_range("cv", exp(-big / 2), exp(big / 2),
                 "(its gamma shape 1/cv^2 must lie between 1e-300 and 1e300)")
  }
  if (abs(log(mean) + 2 * log(cv)) > big) {
    out_of_range("mean", exp(-big - 2 * log(cv)), exp(big - 2 * log(cv)),
                 sprintf("at cv %g (the gamma scale mean * cv^2 must lie between 1e-300 and 1e300)", cv))
  }
  size <- model$args$alleleSize
  size <- size[is.finite(size) & size > 0]
  if (model$hypothesis$model_degradation && length(size) && slope != 1) {
    top <- max(size)
    lo <- exp((-big - log_shape) / top)
    hi <- exp((big - log_shape) / top)
    if (slope < lo || slope > hi) {
      out_of_range("slope", lo, hi, sprintf(paste0(
        "at cv %g: the shape slope^size / cv^2 at fragment sizes up to %.0f bp must ",
        "lie between 1e-300 and 1e300"), cv, top))
    }
  }
  invisible(TRUE)
}

# The packed arguments at a natural-scale point, in the direct encoding: the
# first nC - 1 proportions (see pack_mixture()), then the other parameters
# in the order of model_parameters. The model's arguments were checked when
# it was built; only `param`, `nParam` and `transformed` change here, to
# values that fit that layout. `args`: other packed arguments of the model
# (see pack_model()).
point_args <- function(model, point, args = model$args) {
  args$param <- c(pack_mixture(point$mixture, args$nCond),
                  as.double(unlist(lapply(point[all_scalar_parameters], function(v) v[1]),
                                   use.names = FALSE)))
  args$nParam <- as.integer(args$nC - 1L + length(all_scalar_parameters))
  args$transformed <- 0L
  replicate_args(point, args)
}

# With parameters of their own per replicate, the packed `repParam`: the
# mean, cv and stutter of replicates 2 .. nR (each replicate's own value, or
# the shared one), three per replicate.
replicate_args <- function(point, args) {
  own <- c("mean", "cv", "stutter")
  if (args$nR < 2 || all(lengths(point[own]) == 1)) {
    args$repParam <- NULL
    return(args)
  }
  at <- function(v, r) v[[min(r, length(v))]]
  args$repParam <- as.double(unlist(lapply(seq_len(args$nR)[-1], function(r) {
    vapply(point[own], at, numeric(1), r = r)
  })))
  args
}

# The first nC - 1 mixture proportions, as the native code is to read them.
# It rebuilds the last proportion as 1 - s, s the sum of the others, and
# rejects the point when s > 1 or when an unknown contributor's proportion
# exceeds the one before it. Where that check accepts the proportions they
# pass unchanged. At ties such as (0.4, 0.3, 0.3) the rounding of 1 - s can
# put the last proportion one ulp above its neighbour, and proportions that
# sum to slightly more than 1 (within the tolerance of natural_point()) can
# give s > 1. Such points pass on the grid of multiples of 2^-52 instead,
# where every partial sum is exact (see mixture_units()).
pack_mixture <- function(mixture, n_cond) {
  head <- as.double(mixture[-length(mixture)])
  if (native_accepts(head, n_cond)) return(head)
  packed <- utils::head(mixture_units(as.double(mixture), n_cond), -1) * 2^-52
  if (!native_accepts(packed, n_cond)) {
    stop("the mixture proportions could not be passed to the native code in order",
         call. = FALSE)
  }
  packed
}

# The native check of the proportions, in the same double arithmetic: s is
# formed as two running sums (entries at odd and at even positions, in
# order) added at the end; the point is rejected if s > 1 or if any unknown
# after the first has a larger proportion than its predecessor.
native_accepts <- function(head, n_cond) {
  even <- 0
  odd <- 0
  n <- length(head)
  i <- 1L
  while (i + 1L <= n) {
    even <- even + head[i]
    odd <- odd + head[i + 1L]
    i <- i + 2L
  }
  if (i <= n) even <- even + head[i]
  s <- even + odd
  if (n > 0 && s > 1) return(FALSE)
  w <- c(head, 1 - s)
  later <- seq_along(w) > n_cond + 1L
  !any(w[later] > w[which(later) - 1L])
}

# The proportions, scaled to sum 1, in units of 2^-52 that sum to 2^52
# exactly. Rounding keeps the order of the unknowns (ties stay ties); the
# last proportion takes the few units that rounding leaves over. A rest
# below 0 is taken from the back, where the smallest unknowns are; a rest
# above its unknown neighbour moves to the first unknown, which is compared
# only with its successor. Either way the unknowns stay in decreasing order.
mixture_units <- function(mixture, n_cond) {
  n_c <- length(mixture)
  one <- 2^52
  k <- round(utils::head(mixture / sum(mixture), -1) * one)
  last <- one - sum(k)
  if (last < 0) {
    excess <- -last
    last <- 0
    for (i in rev(seq_along(k))) {
      take <- min(k[i], excess)
      k[i] <- k[i] - take
      excess <- excess - take
    }
  }
  prev <- n_c - 1L
  if (n_c - n_cond >= 2 && last > k[prev]) {
    first <- n_cond + 1L
    gap <- last - k[prev]
    move <- if (first == prev) ceiling(gap / 2) else gap
    k[first] <- k[first] + move
    last <- last - move
  }
  c(k, last)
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
#'   proportions must be in decreasing order, ties allowed; a related
#'   unknown, `U1`, is exempt from that order); they sum to 1
#'   (to within 1e-8). The compiled code takes the last proportion as 1 minus
#'   the others; where its rounding would put a tied last proportion above
#'   its neighbour, or the sum above 1, the proportions are passed on a grid
#'   of 2^-52, scaled to sum 1, so that every such point is evaluated.
#' @param mean Expected peak height per unit of proportion-weighted allele
#'   dose (RFU): a heterozygous single contributor's peaks average `mean`.
#'   Where the hypothesis gives each replicate its own (see
#'   `replicate_parameters` of [hypothesis()]), one value per replicate in
#'   the case's order (one value stands for all); likewise `cv` and
#'   `stutter`.
#' @param cv Coefficient of variation of a peak at unit dose.
#' @param slope Degradation slope: expected heights are proportional to
#'   `slope ^ size` (size in base pairs); 1 means no degradation.
#' @param stutter Stutter proportion: the share of an allele's signal that
#'   appears one repeat shorter.
#' @param stutter_forward,stutter_double_back,stutter_half_back The
#'   proportions of forward (one repeat longer), double back (two repeats
#'   shorter) and half back (2 bp shorter) stutter, for a hypothesis that
#'   models them (its `stutter`, see [hypothesis()]); 0 otherwise. With a
#'   stutter calibration each proportion scales the calibration's
#'   allele-specific expectation.
#' @param per_marker If `TRUE`, the vector of the markers' log-likelihoods.
#' @param engine Likelihood engine: `"auto"` uses the fastest exact engine
#'   available, `"enumerate"` forces the enumeration of all genotype
#'   combinations. A marker whose estimated work exceeds
#'   [max_combinations()] stops the evaluation before it starts.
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
                   per_marker = FALSE, engine = "auto", threads = NULL, stutter_forward = 0,
                   stutter_double_back = 0, stutter_half_back = 0) {
  model <- as_model(x, hyp)
  check_switch(per_marker, "per_marker")
  # A log-likelihood of no data (0) is no answer about the case.
  if (model$args$nM == 0) {
    stop("the case has no markers: there is nothing to evaluate", call. = FALSE)
  }
  point <- natural_point(model, list(mixture = mixture, mean = mean, cv = cv, slope = slope,
                                     stutter = stutter, stutter_forward = stutter_forward,
                                     stutter_double_back = stutter_double_back,
                                     stutter_half_back = stutter_half_back))
  point_loglik(model, point, per_marker, engine, threads)
}

# The log-likelihood of a model at a point checked by natural_point(), as
# loglik() gives it.
point_loglik <- function(model, point, per_marker = FALSE, engine = "auto", threads = NULL) {
  args <- point_args(model, point)
  check_feasible(args, engine, names(model$markers))
  ll <- profile_loglik(args, engine = engine, threads = threads,
                       per_marker = per_marker)
  if (per_marker) names(ll) <- names(model$markers)
  ll
}

# Stops before a fit when a marker would cost more than max_combinations():
# checked at equal proportions and, where the hypothesis models stutter, a
# stutter proportion above 0, as every point of the fit has one.
check_fit_feasible <- function(model, engine) {
  point <- typical_point(model$hypothesis$contributors, model$hypothesis)
  check_feasible(point_args(model, point), engine, names(model$markers))
}
