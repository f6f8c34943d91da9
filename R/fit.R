# Fitting a hypothesis by maximum likelihood.

# The markers of likelihood 0 at a point: those no genotype combination
# explains (in the interior of the parameter range, which combinations have
# a positive term does not depend on the parameter values).
impossible_markers <- function(model, point, engine, threads) {
  per <- profile_loglik(point_args(model, point), engine = engine, threads = threads,
                        per_marker = TRUE)
  names(model$markers)[per == -Inf]
}

# Why a hypothesis cannot explain the data, for the fit's warning.
impossible_message <- function(name, markers, hyp) {
  why <- if (hyp$drop_in_prob == 0) {
    paste0(" (the drop-in probability is 0, so every peak must be an allele or a ",
           "stutter product of a contributor)")
  } else ""
  if (length(markers)) {
    sprintf(paste0("%s is impossible: no genotype combination of its %d contributor%s ",
                   "explains the peaks at %s%s; the log-likelihood is -Inf"),
            name, hyp$contributors, if (hyp$contributors == 1) "" else "s",
            paste(markers, collapse = ", "), why)
  } else {
    sprintf(paste0("%s: the log-likelihood is -Inf at every start, though no single ",
                   "marker has likelihood 0 at all of them%s"), name, why)
  }
}

# The fit needs data that inform the parameters: some marker, and some peak at
# or above the threshold.
check_fit_data <- function(model) {
  if (model$args$nM == 0) {
    stop("the case has no markers: there is nothing to fit", call. = FALSE)
  }
  if (sum(model$args$nPeak) == 0) {
    stop(sprintf(paste0("no peak reaches the detection threshold (%s) at any marker: ",
                        "the data do not inform the parameters, there is nothing to fit"),
                 threshold_text(model$hypothesis$threshold)), call. = FALSE)
  }
}

# The negative log-likelihood stands in for the objective of the optimiser;
# a point of likelihood 0 (or one that breaks the proportion constraints)
# gets this finite value instead, far above any a case can have, so that the
# line search backs off. It never leaves the fit: an end point at it is
# reported as log-likelihood -Inf.
impossible_value <- 1e12

# Starts that end more than this far apart in log-likelihood are reported:
# the best of them may not be the highest maximum.
start_spread_limit <- 0.5

# The floor of the tolerance at which two unknowns' proportions count as
# tied (see tied_groups()).
small_proportion <- 0.005

# Proportions below this are flagged as near 0, not supported by the data:
# in the fit's notes, in the number of contributors table and in the case
# report. A contributor with 2 % of the DNA is expected at about 2 % of the
# peak-height mean per allele copy (some 20 RFU where the mean is 1000 RFU),
# mostly under the detection thresholds of casework, so that the peaks hardly
# tell such a contributor from none.
near_zero_proportion <- 0.02

#' Fit a hypothesis by maximum likelihood
#'
#' Maximises the likelihood of a case under a hypothesis over the mixture
#' proportions, the peak-height mean and coefficient of variation, and the
#' degradation slope and stutter proportion when the hypothesis models them.
#' The search runs on the unconstrained scale (stick-breaking logits for the
#' proportions, logs of mean, CV and slope, logit of the stutter proportion)
#' with box-constrained quasi-Newton steps (L-BFGS-B) from several starts;
#' the best end point is the estimate.
#'
#' @section Replicates with their own parameters:
#' With `hypothesis(replicate_parameters = )` each replicate has its own
#' mean (and, as asked, CV and stutter proportion): the estimate holds one
#' value per replicate (`fit$estimate$mean`), and [coef()][coef.pg_fit],
#' [summary()][summary.pg_fit] and the report show replicate 1's as `mean`
#' and the others as `mean_2`, `mean_3`, ..., each with its standard error
#' and within the same bounds. Each is a free parameter of its own (one
#' more degree of freedom per replicate and parameter); starts give every
#' replicate the same value. `fixed` takes one value per replicate for such
#' a parameter, or one for all. Replicates that did not type a marker (see
#' `absent_rows` and `replicate_kits` of [read_case()]) add nothing there.
#'
#' @section Gradient:
#' The gradient comes from finite differences on the unconstrained scale:
#' forward differences with a step of 1e-7, and central ones with a step of
#' 1e-5 for the log slope (a slope within 1e-5 of 1 counts as no
#' degradation, so a smaller step next to 1 would not see the slope). The
#' point and its neighbours are evaluated in one call, in which every
#' marker of every point is a task for the threads (see
#' [likelihood_threads()]): a gradient then takes about the time of one
#' evaluation when the case has fewer markers than there are threads. The
#' points of the Hessian for the standard errors are evaluated the same way.
#' The `evaluations` of a start count the points at which the optimiser
#' asked for the log-likelihood and its gradient.
#' A search that converges is started again from its end, up to ten times,
#' until a restart gains no more than 1e-9 in log-likelihood: on a flat ridge
#' (a proportion going to 0) the quasi-Newton memory of the curvature is stale
#' and the first search stops short.
#' Newton steps with the finite-difference Hessian then polish the best end
#' point while they gain more than 1e-8 (at most
#' four): along a flat direction (small proportions that trade signal among
#' themselves) a quasi-Newton search ends where the gradient is small but
#' the log-likelihood still rises by up to 1e-3. Parameters at a bound stay
#' there, and directions whose curvature cannot be told from 0 are not
#' stepped along. `loglik` is the polished maximum, `newton_steps` the steps
#' taken; `starts` keeps each search's own end.
#'
#' @section Starts:
#' The starts come from the data: proportions from the shares of the sorted
#' peak heights at each marker, the mean from the summed heights, CV 0.3, no
#' degradation and 5% stutter. Each start puts the conditioned references in
#' different ranks of these proportions (major, minor, ...), so that three
#' starts give each of two references each role once; starts beyond the
#' distinct assignments are seeded random draws. No start has tied
#' proportions of unknown contributors (a start that has them, such as a
#' user's or the Hp estimate, is spread by 10% of their value): the
#' likelihood is symmetric in them, so a search from a tie never leaves it.
#' When the best search ends at tied unknowns all the same, searches from
#' untied neighbours (the tie spread by 10%, then 40%) are run, and a higher
#' maximum they reach is taken (with a note); the tie is noted otherwise.
#' With `maxit = 0` the starts are taken as given. When the starts end at maxima
#' more than 0.5 apart in log-likelihood, the fit warns with the spread (the
#' best is reported; more starts may find a higher one).
#'
#' @section Bounds:
#' The parameters are kept in a range set by the data and by what the
#' parameters mean, so that no search walks to points where the model is no
#' longer a description of peaks (and where evaluating it is slow), and so
#' that the fit does not depend on the unit of the heights:
#' \itemize{
#'   \item the mean (the expected height of one allele copy of the whole
#'     sample) between 1/10 of the smaller of the threshold and the lowest
#'     peak (below it every allele drops out) and 20 times the larger of the
#'     threshold and the highest peak (the highest peak carries half a copy
#'     of the sample or more, and the steepest slope keeps 0.13 of the mean
#'     at fragments of 100 bp);
#'   \item the CV between 0.02 (replicate peaks agreeing to 2%, beyond what
#'     amplification gives) and 2 (a gamma of shape 1/4);
#'   \item the slope between 0.98 and 1.001 per base pair: degradation means
#'     loss (0.98 loses a factor of 10^4 over 450 bp), and the small margin
#'     above 1 keeps an undegraded sample's estimate off the bound;
#'   \item the stutter proportion between 1e-6 and 0.9.
#' }
#' Every start, from the data, random, the user's or the Hp estimate of
#' [likelihood_ratio()], is moved just inside this range. An estimate that
#' ends at one of these bounds is reported with a warning and gets no
#' standard error.
#'
#' @section Standard errors and notes:
#' Standard errors come from the Hessian of the log-likelihood at the estimate,
#' by finite differences on each parameter's own scale (logs, logits) with
#' steps of about half a standard error, mapped to the natural scale by the
#' delta method. Where they cannot be given (an estimate at a bound, a Hessian
#' that is not negative definite, or has an eigenvalue below 1e-9 of its
#' largest once each parameter's own curvature is scaled to 1, which finite
#' differences cannot tell from 0; an impossible point
#' next to the estimate), they are `NA` and `se_note` says why. The fit also notes unknown
#' contributors whose proportions are tied at the maximum (they are
#' exchangeable there) and proportions below 0.02 (the data do not support
#' that contributor; consider one fewer). A proportion of forward, double
#' back or half back stutter along which the log-likelihood is flat (within
#' 1e-6 of the maximum at its lower bound and half-way to its upper bound:
#' its products fall only on positions without a peak, far below the
#' threshold) keeps the value its search started from; the note says that
#' this value is no estimate, and to hold it with `fixed` or leave the type
#' out of [hypothesis()]'s `stutter`.
#'
#' @section Impossible hypotheses:
#' When no genotype combination can explain some marker (for instance a
#' drop-in probability of 0 with too few contributors), the likelihood is 0
#' at every parameter point. The fit then has log-likelihood `-Inf`, no
#' estimate (all `NA`), and a warning that names those markers.
#'
#' The fit works with R's model functions: [logLik()][logLik.pg_fit] (hence
#' [AIC()] and [BIC()]), [coef()][coef.pg_fit], [vcov()][vcov.pg_fit],
#' [nobs()][nobs.pg_fit], [summary()][summary.pg_fit] and
#' [plot()][plot.pg_fit].
#'
#' @param x A case from [read_case()] or a model from [build_model()].
#' @param hyp The [hypothesis()], when `x` is a case.
#' @param starts Number of starting points (see Starts).
#' @param seed Seed of the random starting points; the global random number
#'   state is left as it was.
#' @param start Optional first starting point: a list with some of `mixture`
#'   (one proportion per contributor), `mean`, `cv`, `slope`, `stutter` on the
#'   natural scale; the fields it lacks are taken from the first data-driven
#'   start; values outside the bounds (see Bounds) move just inside them. The
#'   other starts follow it.
#' @param fixed Parameters held at given values rather than estimated, for
#'   instance a lab's validated stutter proportion or degradation slope: a
#'   named list with some of `mixture` (one proportion per contributor),
#'   `mean`, `cv`, `slope`, `stutter` (the last two only where the hypothesis
#'   models them). They are shown as fixed, have no standard error and are
#'   not counted in `df` of [logLik()][logLik.pg_fit]. To tie a parameter
#'   across hypotheses, give both fits the same value
#'   (`fixed` of [likelihood_ratio()] does).
#' @param hessian Whether to compute standard errors.
#' @param maxit Most quasi-Newton iterations per start; 0 takes the start
#'   itself as the estimate (no Newton steps either).
#' @param progress Whether to report progress (messages): after each start once
#'   the fit has run for more than two seconds, and every ten seconds within a
#'   long start.
#' @inheritParams loglik
#' @return An object of class `pg_fit`: `estimate` (a list of `mixture`,
#'   `mean`, `cv`, `slope`, `stutter`; all `NA` when the hypothesis is
#'   impossible), `se` (the same, standard errors; `NULL` without `hessian`),
#'   `se_note` (why there are no standard errors, or `NULL`), `loglik`,
#'   `converged` (whether the best start's optimiser converged),
#'   `convergence` (optimiser code and message of the best start),
#'   `starts` (a table of every start's result: `loglik`, `convergence`,
#'   `evaluations`, `converged` and `status`, which says how it ended or why
#'   it failed), `at_bound` (the parameters whose estimate is at a bound),
#'   `start_spread` (the largest difference between the starts' maxima),
#'   `newton_steps` (the polishing steps taken, see Gradient),
#'   `impossible` (the markers no genotype combination explains, or `NULL`),
#'   `notes` and `warnings` (what the print shows below the table), `free`
#'   (the estimate on the unconstrained scale), `hessian` (of the negative
#'   log-likelihood there), `cov` (the covariance of the natural-scale
#'   parameters, `NULL` when not available; see [vcov.pg_fit()]), `bounds`
#'   (the range of each parameter), `seconds`, `seed` (of the starting
#'   points), `model`.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")), starts = 1)
#' fit
#' @export
fit_hypothesis <- function(x, hyp = NULL, starts = 3, seed = 1, start = NULL,
                           hessian = TRUE, maxit = 200, progress = TRUE,
                           engine = "auto", threads = NULL, fixed = NULL) {
  model <- as_model(x, hyp)
  check_fit_controls(starts, seed, hessian, maxit, progress)
  model$hypothesis$fixed <- fixed_point(fixed, model)
  hyp <- model$hypothesis
  starts <- as.integer(starts)
  check_fit_data(model)
  check_fit_feasible(model, engine)
  # One plain evaluation first, so that a bad engine or thread setting stops
  # here, before any start.
  profile_loglik(model$args, engine = engine, threads = threads)
  t0 <- proc.time()[["elapsed"]]
  elapsed <- function() proc.time()[["elapsed"]] - t0
  name <- if (is.null(hyp$name)) "the hypothesis" else hyp$name
  layout <- free_layout(hyp)
  box <- free_box(layout, model)
  state <- new.env()
  state$evaluations <- 0
  state$best <- -Inf
  state$reported <- 0
  state$label <- ""
  # Only the model's own verdict of an impossible point (-Inf) becomes the
  # stand-in value; errors, interrupts and time limits leave the fit.
  objective_value <- function(ll, point) {
    # Each proportion within its bounds, the stutter types together may
    # still take all of an allele's signal: outside the model.
    if (!(stutter_share(point) < 1)) return(impossible_value)
    if (is.nan(ll) || ll == Inf) {
      stop(sprintf("%s: the log-likelihood is %s at %s", name, format(ll),
                   format_point(point)), call. = FALSE)
    }
    state$evaluations <- state$evaluations + 1
    if (ll > state$best) state$best <- ll
    if (progress && elapsed() - state$reported > 10) {
      state$reported <- elapsed()
      message(sprintf("  %s: %s, %d evaluations, best log-likelihood %.3f (%.0f s)",
                      name, state$label, state$evaluations, state$best, elapsed()))
    }
    if (ll == -Inf) impossible_value else -ll
  }
  # The objective at the free points that are the columns of `frees`, all
  # evaluated in one batch (see profile_loglik_points()).
  decode <- free_decoder(hyp, model$contributors)
  objective <- function(frees) {
    points <- lapply(seq_len(ncol(frees)), function(k) decode(frees[, k]))
    args <- point_args(model, points[[1]])
    # Points that differ in a replicate's own parameters are evaluated one
    # by one: a batch shares everything but `param`.
    ll <- if (is.null(args$repParam)) {
      params <- vapply(points, function(p) point_args(model, p)$param, args$param)
      profile_loglik_points(args, params, engine = engine, threads = threads)
    } else {
      vapply(points, function(p) {
        profile_loglik(point_args(model, p), engine = engine, threads = threads)
      }, numeric(1))
    }
    vapply(seq_along(points), function(k) objective_value(ll[k], points[[k]]), numeric(1))
  }
  parscale <- free_property(layout, "parscale")
  central <- free_property(layout, "central")

  starting <- data_starts(model, starts, seed)
  if (!is.null(start)) {
    starting <- c(list(complete_start(start, starting[[1]], model)), starting)[seq_len(starts)]
  }
  starting <- lapply(starting, utils::modifyList, as.list(hyp$fixed))
  # A search from tied unknowns keeps them tied (see untie_proportions()); a
  # start asked for as it is (maxit = 0) is evaluated as given.
  if (maxit > 0 && is.null(hyp$fixed$mixture)) {
    starting <- lapply(starting, function(s) {
      s$mixture <- untie_proportions(s$mixture, n_leading(hyp))
      s
    })
  }
  announce_fit_cost(model, starting[[1]], engine, threads, starts, maxit, hessian)
  results <- lapply(seq_len(starts), function(i) {
    par <- point_to_free(starting[[i]], hyp, box)
    state$label <- sprintf("start %d of %d", i, starts)
    state$best <- -Inf
    res <- run_start(par, objective, box, parscale, central, maxit)
    if (progress && elapsed() > 2) {
      message(sprintf("  %s: start %d of %d, log-likelihood %.3f (%.0f s)", name, i,
                      starts, res$loglik, elapsed()))
    }
    res
  })
  values <- vapply(results, `[[`, numeric(1), "loglik")
  table <- data.frame(
    start = seq_len(starts), loglik = values,
    convergence = vapply(results, `[[`, integer(1), "convergence"),
    evaluations = vapply(results, `[[`, integer(1), "evaluations"),
    converged = vapply(results, `[[`, logical(1), "converged"),
    status = vapply(results, `[[`, character(1), "status"), stringsAsFactors = FALSE)
  fit <- list(loglik = max(values), starts = table, model = model, engine = engine,
              threads = threads, bounds = natural_bounds(model), hessian = NULL, cov = NULL,
              se = NULL, se_note = NULL, at_bound = character(), notes = character(),
              warnings = character(), impossible = NULL, start_spread = NA_real_,
              newton_steps = 0L)
  if (!any(is.finite(values))) {
    fit <- impossible_fit(fit, starting, name, engine, threads)
  } else {
    best <- results[[which.max(values)]]
    hess <- NULL
    untie_note <- NULL
    # maxit = 0 asks for the start itself.
    if (maxit > 0 && is.null(hyp$fixed$mixture)) {
      state$label <- "untied neighbours"
      untied <- leave_ties(best, hyp, model$contributors,
                           function(par) run_start(par, objective, box, parscale, central, maxit),
                           box)
      best <- untied$best
      untie_note <- untied$note
    }
    if (maxit > 0) {
      state$label <- "Newton steps"
      polished <- polish_maximum(best$par, -best$loglik, objective, box, parscale)
      best$par <- polished$par
      fit$loglik <- -polished$value
      fit$newton_steps <- polished$steps
      hess <- polished$hessian
    }
    fit$estimate <- free_to_point(best$par, hyp, model$contributors)
    fit$free <- stats::setNames(best$par, layout)
    fit$converged <- best$converged
    fit$convergence <- list(code = best$convergence, message = best$message,
                            evaluations = best$evaluations)
    fit$at_bound <- at_bound(best$par, layout, box)
    fit$start_spread <- diff(range(values[is.finite(values)]))
    if (hessian) {
      state$label <- "standard errors"
      fit <- add_standard_errors(fit, objective, hyp, hess)
      if (progress && elapsed() > 2) {
        message(sprintf("  %s: standard errors done (%.0f s)", name, elapsed()))
      }
    }
    fit$notes <- c(untie_note, proportion_notes(fit$estimate$mixture, n_leading(hyp),
                                                    retried = maxit > 0),
                   if (maxit > 0) flat_stutter_notes(best$par, fit$loglik, layout, box, objective))
    fit$warnings <- fit_warnings(fit, name)
  }
  fit$seconds <- elapsed()
  fit$seed <- seed
  fit <- structure(fit, class = "pg_fit")
  for (w in fit$warnings) {
    cls <- if (is.null(fit$impossible)) "peakgamma_fit_warning" else "peakgamma_impossible"
    warning(warningCondition(w, class = cls))
  }
  fit
}

# The largest gradient entry, on the optimiser's scale (free parameter /
# parscale), at which a search that stops in its line search counts as
# converged: about ten times the noise of the forward differences on a
# log-likelihood of some hundreds; the log-likelihood left to gain there is
# about g^2 / (2 curvature), below 1e-5 for curvatures of 10 and more.
stationary_gradient <- 1e-2

# L-BFGS-B ends "abnormally in the line search" when no step along its
# direction improves, which at the maximum is what finite differences give:
# such an end at a stationary point (the gradient on the optimiser's scale,
# projected on the box, below stationary_gradient) is convergence.
settle <- function(res, gradient, box, parscale) {
  if (res$convergence != 52 || res$value >= impossible_value) return(res)
  g <- gradient(res$par) * parscale
  g[res$par <= box$lower & g > 0] <- 0
  g[res$par >= box$upper & g < 0] <- 0
  if (all(is.finite(g)) && max(abs(g)) <= stationary_gradient) {
    res$convergence <- 0L
    res$message <- "the line search ended at a stationary point"
  }
  res
}

# One start: nothing to optimise when the start itself is impossible.
# `objective` gives the values at the free points that are the columns of a
# matrix; the optimiser's gradient comes from the same batches (see
# batched_objective()).
run_start <- function(par, objective, box, parscale, central, maxit) {
  f0 <- objective(matrix(par))
  if (f0 >= impossible_value) {
    return(list(par = par, loglik = -Inf, convergence = NA_integer_, message = "",
                evaluations = 1L, converged = FALSE,
                status = "failed: the likelihood is 0 at the start"))
  }
  fg <- batched_objective(objective, box, parscale, central)
  # L-BFGS-B takes a step even at maxit = 0: no iteration means the start.
  search <- function(from) {
    stats::optim(from, fg$fn, fg$gr, method = "L-BFGS-B", lower = box$lower,
                 upper = box$upper,
                 control = list(maxit = maxit, factr = 1e-9 / .Machine$double.eps,
                                parscale = parscale))
  }
  res <- if (maxit == 0) {
    list(par = par, value = f0, convergence = 1L, counts = c("function" = 1L))
  } else settle(search(par), fg$gr, box, parscale)
  # On a flat ridge (a proportion going to 0, say) the search stops while it
  # still gains: its memory of the curvature is stale there. A fresh search
  # from its end goes on until a restart gains no more than 1e-9.
  restarts <- 0L
  while (maxit > 0 && res$convergence == 0 && res$value < impossible_value && restarts < 10L) {
    again <- settle(search(res$par), fg$gr, box, parscale)
    again$counts <- res$counts + again$counts
    gain <- res$value - again$value
    # Only a converged gain is taken.
    if (again$convergence != 0 || !(gain > 0)) {
      res$counts <- again$counts
      break
    }
    res <- again
    restarts <- restarts + 1L
    if (gain <= 1e-9) break
  }
  message <- if (is.null(res$message)) "" else res$message
  loglik <- if (res$value >= impossible_value) -Inf else -res$value
  status <- if (loglik == -Inf) {
    "failed: ended at a point of likelihood 0"
  } else if (res$convergence == 0) {
    "converged"
  } else if (res$convergence == 1) {
    "not converged: iteration limit reached"
  } else {
    paste0("not converged: ", if (nzchar(message)) message else paste("code", res$convergence))
  }
  list(par = res$par, loglik = loglik, convergence = as.integer(res$convergence),
       message = message, evaluations = as.integer(res$counts[["function"]]),
       converged = res$convergence == 0 && is.finite(loglik), status = status)
}

# A search that ends with tied unknowns may sit at a saddle of the symmetric
# likelihood rather than at its maximum, and a search from a tie never leaves
# it. Searches from untied neighbours (the tied groups spread by 10%, then
# 40%; see untie_proportions()) are run until one ends higher; `search` runs
# one from a free point. Returns the best end and a note when a neighbour
# gained.
leave_ties <- function(best, hyp, names, search, box) {
  n_cond <- n_leading(hyp)
  point <- free_to_point(best$par, hyp, names)
  if (!length(tied_groups(point$mixture, n_cond))) return(list(best = best, note = NULL))
  for (spread in c(0.1, 0.4)) {
    near <- point
    near$mixture <- untie_proportions(point$mixture, n_cond, spread)
    res <- search(point_to_free(near, hyp, box))
    if (is.finite(res$loglik) && res$loglik > best$loglik + 1e-6) {
      note <- sprintf(paste0("the best start ended with tied unknowns at log-likelihood %.3f; ",
                             "a search from an untied neighbour reached %.3f"),
                      best$loglik, res$loglik)
      return(list(best = res, note = note))
    }
  }
  list(best = best, note = NULL)
}

# A fit where every start has likelihood 0: no estimate, and which markers
# make it so.
impossible_fit <- function(fit, starting, name, engine, threads) {
  model <- fit$model
  hyp <- model$hypothesis
  per_start <- lapply(starting, function(s) impossible_markers(model, s, engine, threads))
  markers <- Reduce(intersect, per_start)
  fit$estimate <- c(list(mixture = stats::setNames(rep(NA_real_, hyp$contributors),
                                                  model$contributors)),
                    stats::setNames(lapply(all_scalar_parameters, function(p) {
                      rep(NA_real_, parameter_length(hyp, p))
                    }), all_scalar_parameters))
  fit$free <- stats::setNames(rep(NA_real_, length(free_layout(hyp))), free_layout(hyp))
  fit$converged <- FALSE
  fit$convergence <- list(code = NA_integer_, message = "", evaluations = 0L)
  fit$impossible <- markers
  fit$warnings <- impossible_message(name, markers, hyp)
  fit
}

# A stutter type beyond back stutter whose products fall only where they
# change nothing (positions without a peak, far below the threshold at
# every proportion in range) leaves the log-likelihood flat along its
# proportion, and the search leaves that proportion where it started. Such
# a value is not an estimate: said so, with what to do. Flat: at the
# proportion's lower bound and half-way to its upper bound (on the search's
# scale) the log-likelihood is within `flat_stutter_gain` of the maximum.
flat_stutter_gain <- 1e-6

flat_stutter_notes <- function(par, loglik, layout, box, objective) {
  natural <- unname(free_natural[free_base(layout)])
  extra <- paste0("stutter_", setdiff(stutter_types, "back"))
  probe <- which(!is.na(natural) & natural %in% extra)
  if (!length(probe)) return(character())
  points <- do.call(cbind, lapply(probe, function(i) {
    low <- par
    low[i] <- box$lower[i]
    high <- par
    high[i] <- (par[i] + box$upper[i]) / 2
    cbind(low, high, deparse.level = 0)
  }))
  change <- abs(-objective(points) - loglik)
  flat <- probe[vapply(seq_along(probe), function(k) {
    all(change[2 * k - c(1, 0)] < flat_stutter_gain)
  }, logical(1))]
  vapply(flat, function(i) {
    p <- natural[i]
    type <- sub("^stutter_", "", p)
    from <- model_parameters$from_free[[p]]
    sprintf(paste0("the data do not inform %s (%s stutter): the log-likelihood changes by less ",
                   "than %g between %.3g and %.3g, so its value %.3g is where the search left ",
                   "it, not an estimate; hold it with fixed = or leave \"%s\" out of ",
                   "hypothesis(stutter = )"),
            layout_natural_name(layout[i], p), sub("_", " ", type), flat_stutter_gain,
            from(box$lower[i]), from((par[i] + box$upper[i]) / 2), from(par[i]), type)
  }, character(1))
}

# Notes on the proportions at the maximum: unknowns tied (exchangeable; with
# `retried`, searches from untied neighbours came back, see leave_ties()),
# and contributors whose proportion is near 0.
proportion_notes <- function(mixture, n_cond, retried = TRUE) {
  notes <- character()
  for (g in tied_groups(mixture, n_cond)) {
    g <- names(mixture)[g]
    who <- paste(paste(utils::head(g, -1), collapse = ", "), "and", utils::tail(g, 1))
    notes <- c(notes, sprintf(paste0("%s have tied proportions (%.4g) at the maximum%s",
                                     "they are exchangeable there, not a failed fit"),
                              who, mixture[[g[1]]],
                              if (retried) {
                                ", and searches from untied neighbours came back to the tie: "
                              } else ": "))
  }
  small <- names(mixture)[mixture < near_zero_proportion]
  for (s in small) {
    notes <- c(notes, sprintf(paste0("the proportion of %s is near 0 (%.2g): the data do ",
                                     "not support this contributor; consider one fewer"),
                              s, mixture[[s]]))
  }
  notes
}

# What the fit warns of: estimates at a bound, starts far apart, no
# convergence.
fit_warnings <- function(fit, name) {
  w <- character()
  b <- fit$bounds
  for (p in fit$at_bound) {
    w <- c(w, sprintf("%s: the estimate of %s (%.4g) is at the bound of its range [%g, %g]",
                      name, p, fit$estimate[[p]], b[[p]][1], b[[p]][2]))
  }
  if (is.finite(fit$start_spread) && fit$start_spread > start_spread_limit) {
    w <- c(w, sprintf(paste0("%s: the starts ended at maxima up to %.3g apart in log-likelihood ",
                             "(%s); the best is reported, more starts may find a higher one"),
                      name, fit$start_spread,
                      paste(sprintf("%.3f", fit$starts$loglik), collapse = ", ")))
  }
  if (!fit$converged) {
    w <- c(w, sprintf("%s: the optimiser did not converge from the best start: %s", name,
                      sub("^not converged: ", "", fit$starts$status[which.max(fit$starts$loglik)])))
  }
  failed <- grepl("^failed", fit$starts$status)
  if (any(failed)) {
    w <- c(w, sprintf("%s: start%s %s failed: %s", name, if (sum(failed) > 1) "s" else "",
                      paste(which(failed), collapse = ", "),
                      paste(unique(sub("^failed: ", "", fit$starts$status[failed])),
                            collapse = "; ")))
  }
  w
}

# The fit's control arguments, shared with likelihood_ratio(), which checks
# them before its first fit.
check_fit_controls <- function(starts, seed, hessian, maxit, progress) {
  check_count(starts, "starts", 1, max_starts)
  check_number(seed, "seed", "a whole number", function(v) v == round(v))
  check_switch(hessian, "hessian")
  check_count(maxit, "maxit", 0)
  check_switch(progress, "progress")
}

# More starts than this are a mistake rather than a search.
max_starts <- 1000
