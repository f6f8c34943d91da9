# The cost of a fit, estimated before its starts run: the evaluations it is
# likely to take times the measured time of one evaluation, said in a
# message when it is long, whether or not the fit reports progress.

#' Limit above which a fit says how long it will take
#'
#' Before its first start, [fit_hypothesis()] (and so [likelihood_ratio()],
#' [run_cases()] and [validation_study()]) times one evaluation of the
#' likelihood at the first starting point and estimates the fit's duration:
#' the evaluations a fit of that many parameters and starts usually takes
#' (each start's quasi-Newton search with its finite-difference gradients,
#' the Newton steps at the end and, with `hessian = TRUE`, the standard
#' errors) times the seconds of that evaluation. When the estimate reaches
#' the limit, the fit says so in a message of class `peakgamma_fit_cost`,
#' whatever its `progress` argument says: the hypothesis, the estimated
#' duration, the evaluations and the seconds of each, and the markers that
#' cost most (by the engine's own estimate of each marker's work, see
#' [max_combinations()]). The estimate is a guide, not a bound: a search may
#' stop sooner or take longer, and where it steps to points at which a
#' marker's terms span more than the double range (a tiny CV, a steep
#' slope) the allele-wise sum runs those steps on the log scale, which costs
#' more than the evaluation that was timed.
#'
#' The limit is the option `peakgamma.message_cost`, in seconds, by default
#' 60; `Inf` never says it, 0 always does. The message is an
#' `immediateCondition`, which the future framework relays from a worker as
#' soon as it is signalled, so that a batch or a study on parallel workers
#' says it too; the package's options are passed on to the workers of a
#' batch or a study.
#'
#' @param limit A limit in seconds, or `NULL` for the option's value.
#' @return The limit as a number.
#' @examples
#' message_cost()
#' old <- options(peakgamma.message_cost = 600)
#' message_cost()
#' options(old)
#' @export
message_cost <- function(limit = NULL) {
  if (is.null(limit)) limit <- getOption("peakgamma.message_cost", 60)
  if (!is.numeric(limit) || length(limit) != 1 || is.na(limit) || limit < 0) {
    stop("the limit peakgamma.message_cost must be a single number of seconds, at least 0, got ",
         deparse(limit), call. = FALSE)
  }
  limit
}

# Quasi-Newton iterations a start takes per free parameter, as counted over
# fits of 5 to 8 parameters (30 to 150 batches of the gradient's points).
searches_per_parameter <- 15

# The evaluations a fit is likely to take: each search batch is the point
# and its finite-difference neighbours (one per parameter, two for those of
# central differences); the Newton steps take two rounds of a Hessian's
# 2n^2 + 4n + 1 points and four tries, the standard errors one more Hessian.
fit_evaluations <- function(layout, starts, maxit, hessian) {
  n <- length(layout)
  batch <- 1 + n + sum(free_property(layout, "central"))
  hessian_points <- 2 * n^2 + 4 * n + 1
  search <- min(maxit, searches_per_parameter * n) * batch
  polish <- if (maxit > 0) 2 * (hessian_points + 4) else 0
  starts * (1 + search) + polish + if (hessian) hessian_points else 0
}

# Times one evaluation at the fit's first starting point (`point`, on the
# natural scale) and says, from message_cost() on, how long the fit is likely
# to take. Returns the estimate: seconds, evaluations and seconds per
# evaluation and the starts.
announce_fit_cost <- function(model, point, engine, threads, starts, maxit, hessian) {
  args <- point_args(model, point)
  t0 <- proc.time()[["elapsed"]]
  profile_loglik(args, engine = engine, threads = threads)
  each <- proc.time()[["elapsed"]] - t0
  evaluations <- fit_evaluations(free_layout(model$hypothesis), starts, maxit, hessian)
  cost <- list(seconds = evaluations * each, evaluations = evaluations, each = each,
               starts = starts)
  if (cost$seconds >= message_cost()) message(fit_cost_condition(cost, model, args, engine))
  invisible(cost)
}

# The message of a long fit: an immediateCondition, so that a future's
# worker relays it at once rather than with the result.
fit_cost_condition <- function(cost, model, args, engine) {
  hyp <- model$hypothesis
  name <- if (is.null(hyp$name)) "the hypothesis" else hyp$name
  plan <- .Call("peakgamma_marker_plan", args, engine_mode(engine), PACKAGE = "peakgamma")
  costliest <- utils::head(order(plan$work, decreasing = TRUE), 3)
  share <- plan$work[costliest] / sum(plan$work)
  markers <- paste(sprintf("%s (%.0f%%)", names(model$markers)[costliest], 100 * share),
                   collapse = ", ")
  text <- sprintf(paste0(
    "%s: this fit is estimated to take %s (about %s evaluations of the likelihood at %s s ",
    "each, %d start%s of %d free parameters); the markers that cost most: %s ",
    "(said of fits estimated at option peakgamma.message_cost, %s s, or more)\n"),
    name, format_duration(cost$seconds), format(round(cost$evaluations), big.mark = ","),
    format(signif(cost$each, 2)), cost$starts, if (cost$starts == 1) "" else "s",
    length(free_layout(hyp)), markers, format(message_cost()))
  # The estimate goes with the message, for callers that size work by it.
  structure(class = c("peakgamma_fit_cost", "immediateCondition", "message", "condition"),
            list(message = text, call = NULL, cost = cost))
}

# A duration in seconds as a person reads it.
format_duration <- function(seconds) {
  if (seconds < 120) return(sprintf("about %.0f seconds", seconds))
  if (seconds < 7200) return(sprintf("about %.0f minutes", seconds / 60))
  if (seconds < 172800) return(sprintf("about %.1f hours", seconds / 3600))
  sprintf("about %.1f days", seconds / 86400)
}
