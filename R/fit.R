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
# log slope and logit stutter when the hypothesis models them.
free_layout <- function(hyp) {
  n_c <- hyp$contributors
  c(if (n_c > 1) paste0("stick", seq_len(n_c - 1)), "log_mean", "log_cv",
    if (hyp$degradation) "log_slope", if (hyp$stutter) "logit_stutter")
}

# Plausible range of each free parameter: mean 1 to 1e6 RFU, CV 0.01 to 5,
# slope 0.9 to 1.1 per base pair.
free_box <- function(layout) {
  lower <- c(log_mean = 0, log_cv = log(0.01), log_slope = log(0.9))
  upper <- c(log_mean = log(1e6), log_cv = log(5), log_slope = log(1.1))
  list(lower = ifelse(layout %in% names(lower), lower[layout], -30),
       upper = ifelse(layout %in% names(upper), upper[layout], 30))
}

# The likelihood is symmetric in the unknown contributors, so a point whose
# unknowns are out of order stands for its sorted twin: the objective stays
# smooth and, with pack_mixture(), never meets the native ordering check.
free_to_point <- function(free, hyp, names) {
  n_c <- hyp$contributors
  n_cond <- length(hyp$conditioned)
  w <- if (n_c > 1) stick_decode(free[seq_len(n_c - 1)]) else 1
  u <- n_cond + seq_len(n_c - n_cond)
  w[u] <- sort(w[u], decreasing = TRUE)
  rest <- free[seq(n_c, length(free))]
  list(mixture = stats::setNames(w, names), mean = exp(rest[1]), cv = exp(rest[2]),
       slope = if (hyp$degradation) exp(rest[3]) else 1,
       stutter = if (hyp$stutter) stats::plogis(rest[length(rest)]) else 0)
}

point_to_free <- function(point, hyp) {
  n_c <- hyp$contributors
  # A start on the edge of the range (no stutter, say) moves just inside it.
  c(if (n_c > 1) stick_encode(point$mixture), log(max(point$mean, 1)),
    log(max(point$cv, 0.01)), if (hyp$degradation) log(point$slope),
    if (hyp$stutter) stats::qlogis(min(max(point$stutter, 1e-4), 0.9)))
}

# A rough peak-height mean from the data: at every marker and replicate the
# summed heights are about twice the mean.
start_mean <- function(model) {
  a <- model$args
  tot <- vapply(seq_len(a$nM * a$nR), function(i) {
    sum(a$peakHeight[a$peakStart[i] + seq_len(a$nPeak[i])])
  }, numeric(1))
  tot <- tot[tot > 0]
  if (length(tot)) stats::median(tot) / 2 else 1000
}

random_start <- function(model) {
  hyp <- model$hypothesis
  w <- stats::rgamma(hyp$contributors, 1)
  list(mixture = w / sum(w), mean = start_mean(model) * stats::runif(1, 0.7, 1.3),
       cv = stats::runif(1, 0.15, 0.5),
       slope = if (hyp$degradation) stats::runif(1, 0.995, 1) else 1,
       stutter = if (hyp$stutter) stats::runif(1, 0.02, 0.1) else 0)
}

#' Fit a hypothesis by maximum likelihood
#'
#' Maximises the likelihood of a case under a hypothesis over the mixture
#' proportions, the peak-height mean and coefficient of variation, and the
#' degradation slope and stutter proportion when the hypothesis models them.
#' The search runs on the unconstrained scale (stick-breaking logits for the
#' proportions, logs of mean, CV and slope, logit of the stutter proportion)
#' with quasi-Newton steps from several seeded starts; the best end point is
#' the estimate. Standard errors come from the Hessian of the log-likelihood
#' at the estimate (mapped to the natural scale by the delta method) and are
#' `NA` where the Hessian is not negative definite.
#'
#' @param x A case from [read_case()] or a model from [build_model()].
#' @param hyp The [hypothesis()], when `x` is a case.
#' @param starts Number of starting points.
#' @param seed Seed of the random starting points; the global random number
#'   state is left as it was.
#' @param start Optional first starting point: a list with `mixture`,
#'   `mean`, `cv`, `slope`, `stutter` on the natural scale.
#' @param hessian Whether to compute standard errors.
#' @param maxit Most quasi-Newton iterations per start.
#' @param progress Whether to report progress (messages): after each start once
#'   the fit has run for more than two seconds, and every ten seconds within a
#'   long start.
#' @inheritParams loglik
#' @return An object of class `pg_fit`: `estimate` (a list of `mixture`,
#'   `mean`, `cv`, `slope`, `stutter`), `se` (the same, standard errors),
#'   `loglik`, `convergence` (optimiser code and message of the best start),
#'   `starts` (a table of every start's result), `seconds`, `model`.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' fit <- fit_hypothesis(case, hypothesis(3, c("victim", "suspect")), starts = 1)
#' fit
#' @export
fit_hypothesis <- function(x, hyp = NULL, starts = 3, seed = 1, start = NULL,
                           hessian = TRUE, maxit = 200, progress = TRUE,
                           engine = "auto", threads = NULL) {
  model <- as_model(x, hyp)
  hyp <- model$hypothesis
  if (!is.numeric(starts) || length(starts) != 1 || starts < 1) {
    stop("starts must be a positive number", call. = FALSE)
  }
  # One plain evaluation first, so that a bad engine or thread setting stops
  # here instead of being taken for an impossible point by the objective.
  profile_loglik(model$args, engine = engine, threads = threads, checked = TRUE)
  t0 <- proc.time()[["elapsed"]]
  elapsed <- function() proc.time()[["elapsed"]] - t0
  name <- if (is.null(hyp$name)) "hypothesis" else hyp$name
  layout <- free_layout(hyp)
  box <- free_box(layout)
  # Points far outside any plausible range, and points where the special
  # functions give up, count as impossible so that the line search backs off.
  state <- new.env()
  state$evaluations <- 0
  state$best <- -Inf
  state$reported <- 0
  state$label <- ""
  objective <- function(free) {
    if (any(free < box$lower | free > box$upper)) return(1e300)
    point <- free_to_point(free, hyp, model$contributors)
    ll <- tryCatch(profile_loglik(point_args(model, point), engine = engine,
                                  threads = threads, checked = TRUE),
                   error = function(e) -Inf)
    state$evaluations <- state$evaluations + 1
    if (is.finite(ll) && ll > state$best) state$best <- ll
    if (progress && elapsed() - state$reported > 10) {
      state$reported <- elapsed()
      message(sprintf("  %s: %s, %d evaluations, best log-likelihood %.3f (%.0f s)",
                      name, state$label, state$evaluations, state$best, elapsed()))
    }
    if (is.finite(ll)) -ll else 1e300
  }
  parscale <- ifelse(layout == "log_slope", 0.01, 1)

  starting <- with_seed(seed, lapply(seq_len(starts), function(i) random_start(model)))
  if (!is.null(start)) {
    start <- utils::modifyList(list(slope = 1, stutter = 0.05), start)
    if (!hyp$stutter) start$stutter <- 0
    if (!hyp$degradation) start$slope <- 1
    starting[[1]] <- start
  }
  results <- vector("list", starts)
  for (i in seq_len(starts)) {
    s <- starting[[i]]
    s$mixture <- as.numeric(s$mixture) / sum(s$mixture)
    par <- point_to_free(s, hyp)
    state$label <- sprintf("start %d of %d", i, starts)
    state$best <- -Inf
    res <- stats::optim(par, objective, method = "BFGS",
                        control = list(maxit = maxit, reltol = 1e-9, parscale = parscale))
    results[[i]] <- res
    if (progress && elapsed() > 2) {
      message(sprintf("  %s: start %d of %d, log-likelihood %.3f (%.0f s)", name, i,
                      starts, -res$value, elapsed()))
    }
  }
  # An end point of no finite log-likelihood is reported as -Inf, never as the
  # objective's stand-in value.
  values <- vapply(results, function(r) if (r$value < 1e300) -r$value else -Inf, numeric(1))
  if (!any(is.finite(values))) {
    stop(sprintf(paste0("%s: no start reached a point of positive likelihood (every ",
                        "evaluation gave -Inf or failed); the data may be impossible ",
                        "under this hypothesis"), name), call. = FALSE)
  }
  best <- results[[which.max(values)]]
  estimate <- free_to_point(best$par, hyp, model$contributors)
  se <- NULL
  hess <- NULL
  if (hessian) {
    state$label <- "standard errors"
    hess <- stats::optimHess(best$par, objective, control = list(parscale = parscale))
    se <- natural_se(best$par, hess, hyp, model$contributors)
    if (progress && elapsed() > 2) {
      message(sprintf("  %s: standard errors done (%.0f s)", name, elapsed()))
    }
  }
  table <- data.frame(
    start = seq_len(starts), loglik = values,
    convergence = vapply(results, `[[`, integer(1), "convergence"),
    evaluations = vapply(results, function(r) r$counts[["function"]], integer(1)))
  structure(list(estimate = estimate, se = se, loglik = max(values),
                 convergence = list(code = best$convergence,
                                    message = if (is.null(best$message)) "" else best$message,
                                    evaluations = best$counts[["function"]]),
                 starts = table, free = stats::setNames(best$par, layout), hessian = hess,
                 seconds = elapsed(), model = model, engine = engine, threads = threads),
            class = "pg_fit")
}

# Standard errors on the natural scale from the Hessian of the negative
# log-likelihood on the free scale, by the delta method.
natural_se <- function(free, hess, hyp, names) {
  flat <- function(f) {
    p <- free_to_point(f, hyp, names)
    c(p$mixture, mean = p$mean, cv = p$cv, slope = p$slope, stutter = p$stutter)
  }
  ev <- tryCatch(eigen(hess, symmetric = TRUE, only.values = TRUE)$values,
                 error = function(e) NA)
  base <- flat(free)
  se <- rep(NA_real_, length(base))
  if (all(is.finite(ev)) && all(ev > 0)) {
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
    se <- sqrt(pmax(diag(jac %*% cov %*% t(jac)), 0))
  }
  n_c <- hyp$contributors
  fixed <- c(rep(FALSE, n_c), FALSE, FALSE, !hyp$degradation, !hyp$stutter)
  se[fixed] <- NA_real_
  list(mixture = stats::setNames(se[seq_len(n_c)], names), mean = se[n_c + 1],
       cv = se[n_c + 2], slope = se[n_c + 3], stutter = se[n_c + 4])
}

#' @export
print.pg_fit <- function(x, ...) {
  hyp <- x$model$hypothesis
  cat(sprintf("peakgamma fit%s: log-likelihood %.4f (%d start%s, %.1f s, optimiser code %d)\n",
              if (is.null(hyp$name)) "" else paste0(" of ", hyp$name), x$loglik,
              nrow(x$starts), if (nrow(x$starts) == 1) "" else "s", x$seconds,
              x$convergence$code))
  tab <- parameter_table(x)
  tab$estimate <- formatC(tab$estimate, digits = 4, format = "fg", flag = "#")
  tab$se <- ifelse(is.na(tab$se), "", formatC(tab$se, digits = 2, format = "fg", flag = "#"))
  print(tab, row.names = FALSE, right = TRUE)
  invisible(x)
}

#' Fitted parameters as a table
#'
#' @param fit A fit from [fit_hypothesis()].
#' @return A data frame with columns `parameter`, `estimate` and `se`.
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
             se = c(unname(s$mixture), s$mean, s$cv, s$slope, s$stutter))
}

