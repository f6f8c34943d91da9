# Fitting a hypothesis by maximum likelihood.

# Stick-breaking between proportions and unconstrained logits.
stick_decode <- function(x) {
  w <- numeric(length(x) + 1)
  left <- 1
  for (k in seq_along(x)) {
    w[k] <- left * stats::plogis(x[k])
    left <- left - w[k]
  }
  w[length(w)] <- max(left, 0)
  w
}

stick_encode <- function(w) {
  x <- numeric(length(w) - 1)
  left <- 1
  for (k in seq_along(x)) {
    ratio <- if (left > 0) w[k] / left else 0.5
    x[k] <- stats::qlogis(min(max(ratio, 1e-12), 1 - 1e-12))
    left <- left - w[k]
  }
  x
}

# The free parameters of a fit: nC - 1 stick logits, log mean, log CV, then
# log slope and logit stutter when the hypothesis models them; a parameter the
# fit holds fixed (`hyp$fixed`, see fixed_point()) is not among them.
free_layout <- function(hyp) {
  n_c <- hyp$contributors
  held <- names(hyp$fixed)
  free <- function(p) !p %in% held
  c(if (n_c > 1 && free("mixture")) paste0("stick", seq_len(n_c - 1)),
    if (free("mean")) "log_mean", if (free("cv")) "log_cv",
    if (hyp$model_degradation && free("slope")) "log_slope",
    if (hyp$model_stutter && free("stutter")) "logit_stutter")
}

# Where the observed heights lie: the threshold and the smallest and largest
# peak at or above it. The range of the mean is set by them, so that a case
# measured in other units (heights, threshold and drop-in rate rescaled
# together) gives the same fit, rescaled.
height_span <- function(model) {
  a <- model$args
  h <- a$peakHeight[a$peakHeight >= peak_thresholds(a)]
  c(lower = min(a$threshold, h), upper = max(a$threshold, h))
}

# The detection threshold of each peak of packed arguments: the call's one
# threshold, or its marker's.
peak_thresholds <- function(a) {
  if (length(a$threshold) == 1) return(rep(a$threshold, length(a$peakHeight)))
  per_marker <- rowSums(matrix(a$nPeak, ncol = max(a$nR, 1L), byrow = TRUE))
  rep(a$threshold, per_marker)
}

# The range of each parameter on the natural scale (see ?fit_hypothesis):
# mean from 1/1000 of the smaller of threshold and lowest peak to 1000 times
# the larger of threshold and highest peak; CV 0.01 to 5; slope 0.9 to 1.1
# per base pair; stutter 1e-6 to 0.9. Proportions are not bounded.
natural_bounds <- function(model) {
  span <- height_span(model)
  list(mean = c(span[["lower"]] / 1000, span[["upper"]] * 1000), cv = c(0.01, 5),
       slope = c(0.9, 1.1), stutter = c(1e-6, 0.9))
}

# The same range on the free scale; the stick logits get a wide range that
# only keeps them finite.
free_box <- function(layout, model) {
  b <- natural_bounds(model)
  lower <- c(log_mean = log(b$mean[1]), log_cv = log(b$cv[1]), log_slope = log(b$slope[1]),
             logit_stutter = stats::qlogis(b$stutter[1]))
  upper <- c(log_mean = log(b$mean[2]), log_cv = log(b$cv[2]), log_slope = log(b$slope[2]),
             logit_stutter = stats::qlogis(b$stutter[2]))
  list(lower = unname(ifelse(layout %in% names(lower), lower[layout], -30)),
       upper = unname(ifelse(layout %in% names(upper), upper[layout], 30)))
}

# The likelihood is symmetric in the unknown contributors, so a point whose
# unknowns are out of order stands for its sorted twin: the objective stays
# smooth and, with pack_mixture(), never meets the native ordering check.
# Parameters held fixed take their values from `hyp$fixed`.
free_to_point <- function(free, hyp, names) {
  n_c <- hyp$contributors
  n_cond <- n_leading(hyp)
  layout <- free_layout(hyp)
  held <- hyp$fixed
  value <- function(key, decode, otherwise) {
    at <- match(key, layout)
    if (is.na(at)) otherwise else decode(free[[at]])
  }
  w <- if (!is.null(held$mixture)) held$mixture else if (n_c > 1) {
    stick_decode(free[startsWith(layout, "stick")])
  } else 1
  u <- n_cond + seq_len(n_c - n_cond)
  w[u] <- sort(w[u], decreasing = TRUE)
  list(mixture = stats::setNames(w, names), mean = value("log_mean", exp, held$mean),
       cv = value("log_cv", exp, held$cv),
       slope = value("log_slope", exp, if (hyp$model_degradation) held$slope else 1),
       stutter = value("logit_stutter", stats::plogis, if (hyp$model_stutter) held$stutter else 0))
}

# A start on the edge of the range (no stutter, say) moves just inside it.
point_to_free <- function(point, hyp, box) {
  layout <- free_layout(hyp)
  sticks <- startsWith(layout, "stick")
  natural <- c(log_mean = log(point$mean), log_cv = log(point$cv), log_slope = log(point$slope),
               logit_stutter = stats::qlogis(point$stutter))
  free <- unname(c(if (any(sticks)) stick_encode(point$mixture), natural[layout[!sticks]]))
  inside <- 1e-3 * (box$upper - box$lower)
  pmin(pmax(free, box$lower + inside), box$upper - inside)
}

# The fields of a parameter point given by the user (a start, the fixed
# parameters): a named list, each name once, with some of the point's fields.
point_fields <- c("mixture", "mean", "cv", "slope", "stutter")
check_point_fields <- function(x, name) {
  if (!is.list(x) || (length(x) && is.null(names(x))) || any(!nzchar(names(x))) ||
      anyDuplicated(names(x))) {
    stop(sprintf("%s must be a named list with some of: %s", name,
                 paste(point_fields, collapse = ", ")), call. = FALSE)
  }
  unknown <- setdiff(names(x), point_fields)
  if (length(unknown)) {
    stop(sprintf("%s has unknown field%s: %s (expected some of: %s)", name,
                 if (length(unknown) > 1) "s" else "", paste(unknown, collapse = ", "),
                 paste(point_fields, collapse = ", ")), call. = FALSE)
  }
  invisible(x)
}

# The parameters a fit holds fixed, checked against the model: a named list
# with some of mixture, mean, cv, slope, stutter (slope and stutter only
# where the hypothesis models them). Values are checked as a parameter point
# of loglik() is; the fit leaves them out of its free parameters and of df.
fixed_point <- function(fixed, model) {
  if (is.null(fixed) || (is.list(fixed) && !length(fixed))) return(NULL)
  check_point_fields(fixed, "fixed")
  hyp <- model$hypothesis
  for (p in c("slope", "stutter")) {
    modelled <- if (p == "slope") hyp$model_degradation else hyp$model_stutter
    if (p %in% names(fixed) && !modelled) {
      stop(sprintf("fixed: the hypothesis does not model %s, so %s cannot be fixed",
                   if (p == "slope") "degradation" else "stutter", p), call. = FALSE)
    }
  }
  n_c <- hyp$contributors
  filler <- list(mixture = rep(1 / n_c, n_c), mean = 1, cv = 1,
                 slope = 1, stutter = 0)
  s <- utils::modifyList(filler, fixed)
  point <- tryCatch(natural_point(model, s$mixture, s$mean, s$cv, s$slope, s$stutter),
                    error = function(e) stop("fixed: ", conditionMessage(e), call. = FALSE))
  hyp$fixed <- fixed
  if (!length(free_layout(hyp))) {
    stop("fixed: every parameter is fixed, there is nothing to fit; loglik() evaluates the point",
         call. = FALSE)
  }
  point[names(fixed)]
}

# The heights of each marker and replicate with at least `least` peaks.
peak_sets <- function(model, least = 1) {
  a <- model$args
  sets <- lapply(seq_len(a$nM * a$nR), function(i) {
    a$peakHeight[a$peakStart[i] + seq_len(a$nPeak[i])]
  })
  Filter(function(h) length(h) >= least, sets)
}

# A rough peak-height mean from the data: at every marker and replicate the
# summed heights are about twice the mean.
start_mean <- function(model) {
  tot <- vapply(peak_sets(model), sum, numeric(1))
  if (length(tot)) stats::median(tot) / 2 else height_span(model)[["upper"]]
}

# Proportions suggested by the peak heights, in decreasing order: at every
# marker and replicate with two peaks per contributor (or, failing that, one),
# the heights in decreasing order are cut into nC runs and each run's share
# of the total is one contributor's; the shares are averaged over the
# markers. Each proportion is kept at 2% or more, so that no start lies on
# the edge of the range, and a tenth of a strictly decreasing ramp is mixed
# in, so that no two are equal: the likelihood is symmetric in exchangeable
# unknowns, so a start with tied unknowns has a gradient that keeps them tied
# and the optimiser would never leave the tie, maximum or not.
height_proportions <- function(n_c, model) {
  if (n_c == 1) return(1)
  sets <- peak_sets(model, 2 * n_c)
  if (!length(sets)) sets <- peak_sets(model, n_c)
  w <- if (!length(sets)) rev(seq_len(n_c)) else {
    rowMeans(vapply(sets, function(h) {
      h <- sort(h, decreasing = TRUE)
      run <- cut(seq_along(h), n_c, labels = FALSE)
      vapply(seq_len(n_c), function(k) sum(h[run == k]), numeric(1)) / sum(h)
    }, numeric(n_c)))
  }
  w <- pmax(w / sum(w), 0.02)
  w <- sort(w / sum(w), decreasing = TRUE)
  ramp <- rev(seq_len(n_c)) / sum(seq_len(n_c))
  0.9 * w + 0.1 * ramp
}

# Every way of giving the conditioned contributors distinct ranks among the
# nC proportions (rank 1 the largest), as rows of a matrix.
rank_assignments <- function(n_c, n_cond) {
  if (n_cond == 0) return(matrix(integer(), 1, 0))
  grow <- function(prefix) {
    if (length(prefix) == n_cond) return(list(prefix))
    unlist(lapply(setdiff(seq_len(n_c), prefix), function(r) grow(c(prefix, r))),
           recursive = FALSE)
  }
  do.call(rbind, grow(integer()))
}

# The first `k` rank assignments that differ most from each other: the
# conditioned contributors in the leading ranks first, then greedily the
# assignment farthest (in summed rank differences) from those taken, so that
# three starts put each of two references once in each role.
spread_assignments <- function(n_c, n_cond, k) {
  all <- rank_assignments(n_c, n_cond)
  taken <- 1L
  while (length(taken) < min(k, nrow(all))) {
    gap <- vapply(seq_len(nrow(all)), function(i) {
      min(vapply(taken, function(j) sum(abs(all[i, ] - all[j, ])), numeric(1)))
    }, numeric(1))
    gap[taken] <- -1
    taken <- c(taken, which.max(gap))
  }
  all[taken, , drop = FALSE]
}

# The data-driven starting points of a fit: the proportions of
# height_proportions() with the conditioned contributors in different ranks
# (the unknowns take the remaining ones in decreasing order), the mean of
# start_mean(), CV 0.3, no degradation and 5% stutter. Beyond the distinct
# rank assignments, seeded random draws around them.
data_starts <- function(model, starts, seed) {
  hyp <- model$hypothesis
  n_c <- hyp$contributors
  n_cond <- n_leading(hyp)
  base <- height_proportions(n_c, model)
  mean0 <- start_mean(model)
  point <- function(mixture, mean, cv, slope, stutter) {
    list(mixture = mixture, mean = mean, cv = cv,
         slope = if (hyp$model_degradation) slope else 1,
         stutter = if (hyp$model_stutter) stutter else 0)
  }
  roles <- spread_assignments(n_c, n_cond, starts)
  out <- lapply(seq_len(nrow(roles)), function(i) {
    ranks <- roles[i, ]
    mixture <- c(base[ranks], base[setdiff(seq_len(n_c), ranks)])
    point(mixture, mean0, 0.3, 1, 0.05)
  })
  extra <- starts - length(out)
  if (extra > 0) {
    out <- c(out, with_seed(seed, lapply(seq_len(extra), function(i) {
      w <- stats::rgamma(n_c, 1)
      w <- w / sum(w)
      u <- n_cond + seq_len(n_c - n_cond)
      w[u] <- sort(w[u], decreasing = TRUE)
      point(w, mean0 * stats::runif(1, 0.7, 1.3), stats::runif(1, 0.15, 0.5),
            stats::runif(1, 0.995, 1), stats::runif(1, 0.02, 0.1))
    })))
  }
  out
}

# A start given by the user: the fields it has are checked and the others
# taken from `default`.
complete_start <- function(start, default, model) {
  check_point_fields(start, "start")
  n_c <- model$hypothesis$contributors
  want <- c(mixture = n_c, mean = 1, cv = 1, slope = 1, stutter = 1)
  len <- vapply(start, length, integer(1))
  wrong <- names(start)[len != want[names(start)]]
  if (length(wrong)) {
    stop(sprintf("start: %s", paste(sprintf(
      "%s has %d entr%s but needs %d%s", wrong, len[wrong], ifelse(len[wrong] == 1, "y", "ies"),
      want[wrong], ifelse(wrong == "mixture", sprintf(" (one per contributor: %s)",
                                                      paste(model$contributors, collapse = ", ")),
                          "")), collapse = "; ")), call. = FALSE)
  }
  s <- utils::modifyList(default, start)
  n_cond <- n_leading(model$hypothesis)
  if (is.numeric(s$mixture) && !anyNA(s$mixture) && sum(s$mixture) > 0) {
    s$mixture <- as.numeric(s$mixture) / sum(s$mixture)
    u <- n_cond + seq_len(n_c - n_cond)
    s$mixture[u] <- sort(s$mixture[u], decreasing = TRUE)
  }
  tryCatch(natural_point(model, s$mixture, s$mean, s$cv, s$slope, s$stutter),
           error = function(e) stop("start: ", conditionMessage(e), call. = FALSE))
}

# The markers of likelihood 0 at a point: those no genotype combination
# explains (in the interior of the parameter range, which combinations have
# a positive term does not depend on the parameter values).
impossible_markers <- function(model, point, engine, threads) {
  per <- profile_loglik(point_args(model, point), engine = engine, threads = threads,
                        per_marker = TRUE, checked = TRUE)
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

# Eigenvalues of the Hessian below this share of the largest count as 0,
# on the scale where every parameter's own curvature is 1 (see
# unit_curvature()).
flat_curvature <- 1e-9

# Newton steps polish a maximum until one gains, or promises, no more than
# this in log-likelihood.
polish_gain <- 1e-8

# The step of the central differences that give the gradient for Newton
# steps, on the optimiser's scale: truncation error about step^2 times the
# third derivative, rounding about 1e-12 / step.
polish_step <- 1e-4

# Proportions below this are reported as not supported by the data.
small_proportion <- 0.005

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
#' distinct assignments are seeded random draws. When the starts end at maxima
#' more than 0.5 apart in log-likelihood, the fit warns with the spread (the
#' best is reported; more starts may find a higher one).
#'
#' @section Bounds:
#' The parameters are kept in a range set by the data, so that the fit does
#' not depend on the unit of the heights: the mean between 1/1000 of the
#' smaller of the threshold and the lowest peak and 1000 times the larger of
#' the threshold and the highest peak; the CV between 0.01 and 5; the slope
#' between 0.9 and 1.1 per base pair; the stutter proportion between 1e-6 and
#' 0.9. An estimate that ends at one of these bounds is reported with a
#' warning and gets no standard error.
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
#' exchangeable there) and proportions below 0.005 (the data do not support
#' that contributor; consider one fewer).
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
#'   (the range of each parameter), `seconds`, `model`.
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
  profile_loglik(model$args, engine = engine, threads = threads, checked = TRUE)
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
  objective <- function(frees) {
    points <- lapply(seq_len(ncol(frees)), function(k) {
      free_to_point(frees[, k], hyp, model$contributors)
    })
    args <- point_args(model, points[[1]])
    params <- vapply(points, function(p) point_args(model, p)$param, args$param)
    ll <- profile_loglik_points(args, params, engine = engine, threads = threads,
                                checked = TRUE)
    vapply(seq_along(points), function(k) objective_value(ll[k], points[[k]]), numeric(1))
  }
  parscale <- ifelse(layout == "log_slope", 0.01, 1)
  central <- layout == "log_slope"

  starting <- data_starts(model, starts, seed)
  if (!is.null(start)) {
    starting <- c(list(complete_start(start, starting[[1]], model)), starting)[seq_len(starts)]
  }
  starting <- lapply(starting, utils::modifyList, as.list(hyp$fixed))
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
    # maxit = 0 asks for the start itself.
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
    fit$notes <- proportion_notes(fit$estimate$mixture, n_leading(hyp))
    fit$warnings <- fit_warnings(fit, name)
  }
  fit$seconds <- elapsed()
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

# A fit where every start has likelihood 0: no estimate, and which markers
# make it so.
impossible_fit <- function(fit, starting, name, engine, threads) {
  model <- fit$model
  hyp <- model$hypothesis
  per_start <- lapply(starting, function(s) impossible_markers(model, s, engine, threads))
  markers <- Reduce(intersect, per_start)
  na_point <- list(mixture = stats::setNames(rep(NA_real_, hyp$contributors),
                                             model$contributors),
                   mean = NA_real_, cv = NA_real_, slope = NA_real_, stutter = NA_real_)
  fit$estimate <- na_point
  fit$free <- stats::setNames(rep(NA_real_, length(free_layout(hyp))), free_layout(hyp))
  fit$converged <- FALSE
  fit$convergence <- list(code = NA_integer_, message = "", evaluations = 0L)
  fit$impossible <- markers
  fit$warnings <- impossible_message(name, markers, hyp)
  fit
}

# The free parameters (other than the proportions, see proportion_notes())
# whose estimate ends at its bound, by their natural names.
at_bound <- function(free, layout, box) {
  natural <- c(log_mean = "mean", log_cv = "cv", log_slope = "slope",
               logit_stutter = "stutter")
  near <- 1e-4 * (box$upper - box$lower)
  hit <- (free - box$lower < near | box$upper - free < near) & layout %in% names(natural)
  unname(natural[layout[hit]])
}

# Notes on the proportions at the maximum: unknowns tied (exchangeable), and
# contributors whose proportion is near 0.
proportion_notes <- function(mixture, n_cond) {
  notes <- character()
  u <- setdiff(seq_along(mixture), seq_len(n_cond))
  if (length(u) > 1) {
    w <- mixture[u]
    tied <- abs(diff(w)) < 1e-3 * pmax(w[-1], small_proportion)
    groups <- split(names(w), cumsum(c(TRUE, !tied)))
    for (g in Filter(function(g) length(g) > 1, groups)) {
      who <- paste(paste(utils::head(g, -1), collapse = ", "), "and", utils::tail(g, 1))
      notes <- c(notes, sprintf(paste0("%s have tied proportions (%.4g) at the maximum: ",
                                       "they are exchangeable there, not a failed fit"),
                                who, mixture[[g[1]]]))
    }
  }
  small <- names(mixture)[mixture < small_proportion]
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

# A parameter point in a line, for messages.
format_point <- function(point) {
  paste(sprintf("%s = %s", names(flat_point(point)), signif(flat_point(point), 6)),
        collapse = ", ")
}

# The Hessian of f at x by central differences, each parameter with a step of
# about half its standard error (found from a first second difference), so
# that no parameter's scale distorts another's. `f` gives the values at the
# points that are the columns of a matrix: the points of each of the two
# rounds are evaluated in one batch. With `gradient_step` (one step per
# parameter), the gradient by central differences of that step comes in the
# first round and is returned as the attribute "gradient".
free_hessian <- function(f, x, gradient_step = NULL) {
  g <- f
  # A neighbour of likelihood 0 leaves its entries NA.
  f <- function(y) {
    v <- g(y)
    v[v >= impossible_value] <- NA_real_
    v
  }
  n <- length(x)
  # The points x + si * h[i] + sj * h[j] for the rows (i, j, si, sj) of
  # `steps` (j = 0: none), as columns.
  shifted <- function(steps, h) {
    matrix(vapply(seq_len(nrow(steps)), function(k) {
      y <- x
      i <- steps[k, 1]
      j <- steps[k, 2]
      y[i] <- y[i] + steps[k, 3] * h[i]
      if (j > 0) y[j] <- y[j] + steps[k, 4] * h[j]
      y
    }, numeric(n)), nrow = n)
  }
  axes <- cbind(rep(seq_len(n), each = 2), 0, c(1, -1), 0)
  h <- rep(1e-3, n)
  with_gradient <- !is.null(gradient_step)
  v <- f(cbind(x, shifted(axes, h), if (with_gradient) shifted(axes, gradient_step),
               deparse.level = 0))
  if (with_gradient) {
    at <- 2 * n + 1 + seq_len(2 * n)
    gradient <- (v[at[c(TRUE, FALSE)]] - v[at[c(FALSE, TRUE)]]) / (2 * gradient_step)
  }
  f0 <- v[1]
  for (i in seq_len(n)) {
    d <- (v[2 * i] - 2 * f0 + v[2 * i + 1]) / h[i]^2
    if (is.finite(d) && d > 0) h[i] <- min(max(0.5 / sqrt(d), 1e-6), 0.1)
  }
  pairs <- which(lower.tri(diag(n)), arr.ind = TRUE)
  corners <- cbind(rep(pairs[, 1], each = 4), rep(pairs[, 2], each = 4),
                   c(1, 1, -1, -1), c(1, -1, 1, -1))
  v <- f(shifted(rbind(axes, corners), h))
  H <- matrix(0, n, n)
  for (i in seq_len(n)) {
    H[i, i] <- (v[2 * i - 1] - 2 * f0 + v[2 * i]) / h[i]^2
  }
  for (k in seq_len(nrow(pairs))) {
    i <- pairs[k, 1]
    j <- pairs[k, 2]
    w <- v[2 * n + 4 * (k - 1) + 1:4]
    H[i, j] <- H[j, i] <- (w[1] - w[2] - w[3] + w[4]) / (4 * h[i] * h[j])
  }
  if (with_gradient) attr(H, "gradient") <- gradient
  H
}

# Newton steps with the Hessian of free_hessian() from the end of the best
# search, while they gain. Along a flat direction (small proportions that
# trade signal among themselves, say) the search stops where its
# finite-difference gradient is small but the log-likelihood still rises:
# the gain left, about g^2 / (2 curvature), reaches 1e-3 at a curvature of
# 0.03. Parameters at a bound of `box` that the gradient pushes outwards are
# held there; directions of curvature that finite differences cannot tell
# from 0 (flat_curvature) are not stepped along. Returns the point, its
# objective value, the number of steps taken and the Hessian at the point
# (NULL when none could be taken there).
#
# The gradient takes its own central differences, of polish_step on the
# optimiser's scale: those of the Hessian, about half a standard error wide,
# are too coarse for it where the log-likelihood is far from quadratic, and
# next to a curvature of 1e7 (the log slope) an error in the gradient
# there sends the step astray along every flat direction.
polish_maximum <- function(par, value, objective, box, parscale, rounds = 4L) {
  steps <- 0L
  for (r in seq_len(rounds)) {
    hess <- free_hessian(objective, par, gradient_step = polish_step * parscale)
    g <- attr(hess, "gradient")
    attr(hess, "gradient") <- NULL
    if (!all(is.finite(hess)) || !all(is.finite(g))) break
    move <- !((par <= box$lower & g > 0) | (par >= box$upper & g < 0)) & diag(hess) > 0
    if (!any(move)) break
    scaled <- unit_curvature(hess[move, move, drop = FALSE])
    unit <- scaled$unit
    e <- scaled$eigen
    keep <- e$values > flat_curvature * max(abs(e$values))
    if (!any(keep)) break
    v <- e$vectors[, keep, drop = FALSE]
    along <- crossprod(v, unit * g[move])
    # The gain a Newton step promises on the quadratic model.
    if (0.5 * sum(along^2 / e$values[keep]) <= polish_gain) break
    step <- numeric(length(par))
    step[move] <- -unit * (v %*% (along / e$values[keep]))
    tries <- vapply(0.5^(0:3), function(a) pmin(pmax(par + a * step, box$lower), box$upper),
                    par)
    values <- objective(tries)
    best <- which.min(values)
    if (!(values[best] < value)) break
    gain <- value - values[best]
    par <- tries[, best]
    value <- values[best]
    steps <- steps + 1L
    hess <- NULL
    if (gain <= polish_gain) break
  }
  list(par = par, value = value, steps = steps, hessian = hess)
}

# The Hessian `hess` (every diagonal entry positive) on the scale where
# each parameter's own curvature is 1: `unit` (1 / sqrt of the diagonal) and
# the eigen decomposition of diag(unit) %*% hess %*% diag(unit). Whether a
# direction is flat then does not depend on the parameters' units: on the
# free scale the log slope's curvature can be 1e9 times a small
# proportion's.
unit_curvature <- function(hess) {
  unit <- 1 / sqrt(diag(hess))
  list(unit = unit, eigen = eigen(unit * hess * rep(unit, each = length(unit)),
                                  symmetric = TRUE))
}

# Standard errors, or the reason there are none.
add_standard_errors <- function(fit, objective, hyp, hess = NULL) {
  names <- fit$model$contributors
  fit$se <- natural_se(NULL, hyp, names)
  if (length(fit$at_bound)) {
    fit$se_note <- sprintf("no standard errors: the estimate of %s is at its bound",
                           paste(fit$at_bound, collapse = " and "))
    return(fit)
  }
  free <- unname(fit$free)
  if (is.null(hess)) hess <- free_hessian(objective, free)
  dimnames(hess) <- list(names(fit$free), names(fit$free))
  fit$hessian <- hess
  if (!all(is.finite(hess))) {
    fit$se_note <- "no standard errors: a point next to the estimate has likelihood 0"
    return(fit)
  }
  # Finite differences cannot tell an eigenvalue this far below the largest
  # from 0, nor its sign: along such a flat direction (a proportion that
  # goes to 0, say) the maximum is not clean either.
  ev <- if (all(diag(hess) > 0)) unit_curvature(hess)$eigen$values else {
    eigen(hess, symmetric = TRUE, only.values = TRUE)$values
  }
  if (min(ev) <= flat_curvature * max(abs(ev))) {
    fit$se_note <- sprintf(paste0("no standard errors: the Hessian of the log-likelihood ",
                                  "is not negative definite at the estimate (%s), the ",
                                  "maximum is not clean"),
                           if (min(ev) > 0) {
                             sprintf(paste0("smallest eigenvalue %.2g of the largest, with ",
                                            "each parameter's own curvature scaled to 1"),
                                     min(ev) / max(ev))
                           } else sprintf("eigenvalue %.3g", -min(ev)))
    return(fit)
  }
  fit$cov <- natural_cov(free, hess, hyp, names)
  fit$se <- natural_se(fit$cov, hyp, names)
  fit
}

# The parameters of a point on the natural scale as one named vector:
# mixture.<contributor>, mean, cv, slope, stutter.
flat_point <- function(point) {
  c(stats::setNames(point$mixture, paste0("mixture.", names(point$mixture))),
    mean = point$mean, cv = point$cv, slope = point$slope, stutter = point$stutter)
}

# Covariance of the natural-scale parameters (see flat_point()) from the
# Hessian of the negative log-likelihood on the free scale, by the delta
# method. NULL where the Hessian is not positive definite (the log-likelihood
# not concave there): no covariance is made up.
natural_cov <- function(free, hess, hyp, names) {
  flat <- function(f) flat_point(free_to_point(f, hyp, names))
  ev <- tryCatch(eigen(hess, symmetric = TRUE, only.values = TRUE)$values,
                 error = function(e) NA)
  if (!(all(is.finite(ev)) && all(ev > 0))) return(NULL)
  base <- flat(free)
  cov <- solve(hess)
  h <- 1e-6
  jac <- vapply(seq_along(free), function(j) {
    up <- free
    dn <- free
    up[j] <- up[j] + h
    dn[j] <- dn[j] - h
    (flat(up) - flat(dn)) / (2 * h)
  }, numeric(length(base)))
  jac <- matrix(jac, nrow = length(base))
  out <- jac %*% cov %*% t(jac)
  dimnames(out) <- list(names(base), names(base))
  out
}

# Standard errors on the natural scale from that covariance: NA where it is
# missing and for the parameters the hypothesis does not model.
natural_se <- function(cov, hyp, names) {
  n_c <- hyp$contributors
  # A variance below 0 can only come from rounding: no made-up 0 for it.
  v <- if (is.null(cov)) rep(NA_real_, n_c + 4) else diag(cov)
  se <- ifelse(!is.na(v) & v >= 0, sqrt(pmax(v, 0)), NA_real_)
  held <- names(hyp$fixed)
  fixed <- c(rep("mixture" %in% held, n_c), c("mean", "cv") %in% held,
             !hyp$model_degradation || "slope" %in% held, !hyp$model_stutter || "stutter" %in% held)
  se[fixed] <- NA_real_
  se <- unname(se)
  list(mixture = stats::setNames(se[seq_len(n_c)], names), mean = se[n_c + 1],
       cv = se[n_c + 2], slope = se[n_c + 3], stutter = se[n_c + 4])
}

#' @export
print.pg_fit <- function(x, ...) {
  hyp <- x$model$hypothesis
  code <- x$convergence$code
  cat(sprintf("peakgamma fit%s: log-likelihood %.4f (%d start%s, %.1f s, %s)\n",
              if (is.null(hyp$name)) "" else paste0(" of ", hyp$name), x$loglik,
              nrow(x$starts), if (nrow(x$starts) == 1) "" else "s", x$seconds,
              if (is.na(code)) "no estimate" else if (isTRUE(x$converged)) "converged"
              else sprintf("not converged, optimiser code %d", code)))
  if (!is.null(hyp$relative)) cat(sprintf("contributors: %s\n", contributor_text(hyp)))
  if (!is.null(x$impossible)) {
    cat(fit_lines(x$warnings, "warning"), sep = "")
    return(invisible(x))
  }
  tab <- parameter_table(x)
  tab$estimate <- formatC(tab$estimate, digits = 4, format = "fg", flag = "#")
  tab$se <- ifelse(tab$fixed, "fixed", ifelse(is.na(tab$se), "",
                                                formatC(tab$se, digits = 2, format = "fg", flag = "#")))
  tab$fixed <- NULL
  print(tab, row.names = FALSE, right = TRUE)
  cat(fit_lines(x$warnings, "warning"), fit_lines(c(x$notes, x$se_note)), sep = "")
  invisible(x)
}

# The warnings and notes of a fit, one per line.
fit_lines <- function(lines, kind = "note") {
  if (length(lines)) paste0(kind, ": ", lines, "\n") else character()
}

#' Fitted parameters as a table
#'
#' @param fit A fit from [fit_hypothesis()].
#' @return A data frame with columns `parameter`, `estimate`, `se` and
#'   `fixed` (whether the fit held the parameter at a given value, see
#'   `fixed` of [fit_hypothesis()]; such a parameter has no standard error).
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = "TH01")
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")),
#'                       starts = 1, hessian = FALSE)
#' parameter_table(fit)
#' @export
parameter_table <- function(fit) {
  e <- fit$estimate
  s <- if (is.null(fit$se)) lapply(e, function(v) v * NA) else fit$se
  data.frame(parameter = c(paste0("mixture: ", names(e$mixture)), "mean", "cv", "slope",
                           "stutter"),
             estimate = c(unname(e$mixture), e$mean, e$cv, e$slope, e$stutter),
             se = c(unname(s$mixture), s$mean, s$cv, s$slope, s$stutter),
             fixed = names(flat_point(e)) %in% held_names(fit))
}


# Names of the parameters a fit estimates, on the natural scale: every
# contributor's proportion, mean, cv, and slope and stutter where modelled;
# not those the fit held fixed.
fitted_names <- function(fit) {
  hyp <- fit$model$hypothesis
  held <- names(hyp$fixed)
  keep <- function(p) !p %in% held
  c(if (keep("mixture")) paste0("mixture.", fit$model$contributors),
    if (keep("mean")) "mean", if (keep("cv")) "cv",
    if (hyp$model_degradation && keep("slope")) "slope",
    if (hyp$model_stutter && keep("stutter")) "stutter")
}

# The entries of flat_point() that the fit held fixed at the user's values.
held_names <- function(fit) {
  held <- names(fit$model$hypothesis$fixed)
  all <- names(flat_point(fit$estimate))
  all[sub("\\..*$", "", all) %in% held]
}

#' Log-likelihood, parameters and covariance of a fit
#'
#' R's model functions applied to a fit from [fit_hypothesis()].
#'
#' `logLik()` gives the maximised log-likelihood with attributes `df`, the
#' number of free parameters the fit estimated (nC - 1 mixture proportions,
#' since they sum to 1; mean; cv; slope and stutter when the hypothesis
#' models them), and `nobs`, the number of observed peaks at or above the
#' detection threshold over all markers and replicates. `nobs` depends only
#' on the case and the threshold, so [AIC()] and [BIC()] compare hypotheses
#' with different numbers of contributors on the same case.
#'
#' `coef()` gives the estimate on the natural scale as a named vector:
#' `mixture.<contributor>` for every contributor (conditioned references by
#' name, unknowns `U1`, `U2`, ...; all of them, the last being 1 minus the
#' others), then `mean`, `cv`, and `slope` and `stutter` when the hypothesis
#' models them (otherwise they are fixed at 1 and 0 and not estimated);
#' parameters held by `fixed` of [fit_hypothesis()] are left out.
#'
#' `vcov()` gives the covariance matrix of these entries, from the Hessian of
#' the log-likelihood at the estimate by the delta method (singular: the
#' proportions sum to 1). When the fit was made with `hessian = FALSE`, or
#' there are no standard errors (see `se_note` of [fit_hypothesis()]: an
#' estimate at a bound, a Hessian that is not negative definite, an
#' impossible hypothesis), there is no covariance to report: the matrix is
#' all `NA`, with a warning that says why.
#'
#' @param object A fit from [fit_hypothesis()].
#' @param ... Not used.
#' @return `logLik()`: an object of class `"logLik"`. `coef()`: a named
#'   numeric vector. `vcov()`: a square matrix named as `coef()`. `nobs()`:
#'   the number of peaks.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' hd1 <- fit_hypothesis(case, hypothesis(2, "victim"), starts = 1, progress = FALSE)
#' hd2 <- fit_hypothesis(case, hypothesis(3, "victim"), starts = 1, progress = FALSE)
#' logLik(hd1)
#' coef(hd1)
#' sqrt(diag(vcov(hd1)))
#' AIC(hd1, hd2)
#' @name pg_fit_methods
NULL

#' @rdname pg_fit_methods
#' @exportS3Method stats::logLik pg_fit
logLik.pg_fit <- function(object, ...) {
  structure(object$loglik, df = length(free_layout(object$model$hypothesis)),
            nobs = nobs.pg_fit(object), class = "logLik")
}

#' @rdname pg_fit_methods
#' @exportS3Method stats::nobs pg_fit
nobs.pg_fit <- function(object, ...) {
  sum(object$model$args$nPeak)
}

#' @rdname pg_fit_methods
#' @exportS3Method stats::coef pg_fit
coef.pg_fit <- function(object, ...) {
  flat_point(object$estimate)[fitted_names(object)]
}

#' @rdname pg_fit_methods
#' @exportS3Method stats::vcov pg_fit
vcov.pg_fit <- function(object, ...) {
  keep <- fitted_names(object)
  if (!is.null(object$cov)) return(object$cov[keep, keep, drop = FALSE])
  warning(if (!is.null(object$impossible)) {
    "no covariance: the hypothesis is impossible, there is no estimate"
  } else if (is.null(object$se)) {
    "no covariance: the fit was made with hessian = FALSE"
  } else {
    sub("^no standard errors", "no covariance", object$se_note)
  }, call. = FALSE)
  matrix(NA_real_, length(keep), length(keep), dimnames = list(keep, keep))
}

#' Summary of a fit
#'
#' @param object A fit from [fit_hypothesis()].
#' @param check Whether to check the fit against its peaks ([model_check()]),
#'   or a result of `model_check()` for this fit; the summary then says
#'   whether the check rejects the fitted model.
#' @param x A summary from `summary()` of a fit.
#' @param ... Not used.
#' @return `summary()`: an object of class `summary.pg_fit`, a list of
#'   `hypothesis` (the name, or `NULL`), `contributors`, `loglik`, `df`,
#'   `nobs`, `AIC`, `BIC`, `convergence` and `converged` (as in the fit),
#'   `starts` (how many), `coefficients` (a data frame of `parameter`,
#'   `estimate`, `se` for the entries of [coef()][coef.pg_fit]; `se` is `NA`
#'   where the fit has no standard error), `fixed` (the parameters the
#'   hypothesis does not model, with their values), `held_fixed` (those the
#'   fit held at given values, see `fixed` of [fit_hypothesis()]), `warnings` and `notes`
#'   (as in the fit, the notes with why standard errors are missing) and
#'   `check` (the line of [model_check()], or `NULL` without a check). Its
#'   print method shows them.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")), starts = 1,
#'                       progress = FALSE)
#' summary(fit)
#' @export
summary.pg_fit <- function(object, check = FALSE, ...) {
  if (!isTRUE(check) && !identical(check, FALSE) && !inherits(check, "pg_model_check")) {
    stop_argument("check", "TRUE, FALSE or a result of model_check()", check)
  }
  checked <- if (!is.null(object$impossible) || identical(check, FALSE)) NULL
             else if (isTRUE(check)) model_check(object) else check
  ll <- stats::logLik(object)
  df <- attr(ll, "df")
  n <- attr(ll, "nobs")
  est <- stats::coef(object)
  se <- if (is.null(object$se)) rep(NA_real_, length(est)) else {
    flat_point(object$se)[names(est)]
  }
  all <- flat_point(object$estimate)
  hyp <- object$model$hypothesis
  fixed <- all[c("slope", "stutter")[!c(hyp$model_degradation, hyp$model_stutter)]]
  structure(list(hypothesis = object$model$hypothesis$name,
                 contributors = object$model$contributors,
                 loglik = object$loglik, df = df, nobs = n,
                 AIC = -2 * object$loglik + 2 * df, BIC = -2 * object$loglik + log(n) * df,
                 convergence = object$convergence, converged = object$converged,
                 starts = nrow(object$starts),
                 coefficients = data.frame(parameter = names(est), estimate = unname(est),
                                           se = unname(se), stringsAsFactors = FALSE),
                 fixed = fixed, held_fixed = all[held_names(object)],
                 warnings = object$warnings,
                 notes = c(object$notes, object$se_note),
                 check = if (!is.null(checked)) checked$summary),
            class = "summary.pg_fit")
}

#' @rdname summary.pg_fit
#' @export
print.summary.pg_fit <- function(x, ...) {
  cat(sprintf("peakgamma fit%s: %d contributor%s (%s), %d peaks\n",
              if (is.null(x$hypothesis)) "" else paste0(" of ", x$hypothesis),
              length(x$contributors), if (length(x$contributors) == 1) "" else "s",
              paste(x$contributors, collapse = ", "), x$nobs))
  cat(sprintf("log-likelihood %.4f (df %d), AIC %.2f, BIC %.2f\n", x$loglik, x$df,
              x$AIC, x$BIC))
  code <- x$convergence$code
  if (is.na(code)) {
    cat(sprintf("no estimate: the likelihood is 0 at every one of %d start%s\n", x$starts,
                if (x$starts == 1) "" else "s"))
    cat(fit_lines(x$warnings, "warning"), sep = "")
    return(invisible(x))
  }
  cat(sprintf("optimiser: %s (code %d, %d evaluations; best of %d start%s)\n",
              if (isTRUE(x$converged)) "converged" else if (code == 1) "iteration limit reached"
              else if (nzchar(x$convergence$message)) x$convergence$message else "did not converge",
              code, x$convergence$evaluations, x$starts, if (x$starts == 1) "" else "s"))
  tab <- x$coefficients
  tab$estimate <- formatC(tab$estimate, digits = 4, format = "fg", flag = "#")
  tab$se <- ifelse(is.na(tab$se), "NA", formatC(tab$se, digits = 2, format = "fg", flag = "#"))
  print(tab, row.names = FALSE, right = TRUE)
  if (length(x$fixed)) {
    cat(sprintf("not modelled: %s\n", paste(sprintf("%s = %g", names(x$fixed), x$fixed),
                                            collapse = ", ")))
  }
  if (length(x$held_fixed)) {
    cat(sprintf("fixed (not estimated, not in df): %s\n",
                paste(sprintf("%s = %g", names(x$held_fixed), x$held_fixed), collapse = ", ")))
  }
  cat(fit_lines(x$warnings, "warning"), fit_lines(x$notes), sep = "")
  if (!is.null(x$check)) cat(x$check, "\n", sep = "")
  invisible(x)
}

#' Plot a fit
#'
#' The profile plot of [plot_profile()]: observed peak heights against the
#' heights the fit expects under the most probable genotype combination.
#'
#' @param x A fit from [fit_hypothesis()].
#' @param ... Passed to [plot_profile()] (`deconvolution`, `file`, `width`,
#'   `height`).
#' @return Invisibly, the table of [plot_profile()].
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")), starts = 1,
#'                       hessian = FALSE, progress = FALSE)
#' plot(fit)
#' @export
plot.pg_fit <- function(x, ...) {
  plot_profile(x, ...)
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
