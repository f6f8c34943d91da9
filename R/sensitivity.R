# How the likelihood ratio moves with the settings of the analysis.

#' Sensitivity of the likelihood ratio to the settings
#'
#' Computes the log10 likelihood ratio of `hp` against `hd` by
#' [likelihood_ratio()] over every combination of the given coancestry
#' coefficients, drop-in probabilities and numbers of contributors (the
#' same number in both hypotheses, each keeping its conditioned references;
#' for example the chosen number of [number_of_contributors()] and its
#' neighbours). A setting that is not given keeps the value of `hp`
#' (`hd` then takes it too), except the number of contributors of two
#' hypotheses that differ in it: each then keeps its own (`contributors` is
#' `NA` in the table).
#'
#' The settings of one drop-in probability and number of contributors form a
#' chain along fst: each fit runs from its default starts and, besides them,
#' from the estimate of the setting before it in the chain (the next lower
#' fst), and keeps the higher maximum. The chains run in parallel on the
#' future plan when one with several workers is set (see
#' [future::plan()]; the threads of the likelihood are then shared among
#' the workers), and one after another on all threads otherwise; the table
#' is the same either way. The extra start costs time on the sequential
#' route: on the README example (15 markers, Hd the victim and two unknowns,
#' the default grid of [case_report()], nine settings in three chains, a
#' machine of 15 cores shared with other work) the grid took 13.9 s one
#' setting after another on all threads and 6.1 s on a multisession plan of
#' four workers (`bench/bench-sensitivity.R`). Each setting costs about what
#' [likelihood_ratio()] with `starts` starts costs there, and one more fit
#' from the neighbour's estimate, which is usually short.
#'
#' An infinite LR (one hypothesis impossible) is the model's answer and is
#' kept, with the reason in `remarks`; where the LR cannot be computed (both
#' hypotheses impossible, or a number of contributors below one hypothesis'
#' conditioned references) `log10_lr` is `NA` and `remarks` says why.
#'
#' @param case A case from [read_case()].
#' @param hp,hd The two [hypothesis()] objects.
#' @param fst Coancestry coefficients.
#' @param drop_in_prob Drop-in probabilities.
#' @param contributors Numbers of contributors.
#' @param starts,seed,fixed,engine,threads As for [likelihood_ratio()].
#' @param progress Whether to show progress (through progressr, one step per
#'   setting with its log10 LR; on by default in an interactive session).
#' @return An object of class `pg_sensitivity`: a data frame of `fst`,
#'   `drop_in_prob`, `contributors`, `log10_lr`, `loglik_hp`, `loglik_hd`
#'   and `remarks` (warnings of the fits, or why there is no LR).
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' hp <- hypothesis(2, "suspect", model_stutter = FALSE)
#' hd <- hypothesis(2, model_stutter = FALSE)
#' s <- sensitivity(case, hp, hd, fst = c(0, 0.01, 0.03), drop_in_prob = c(0.01, 0.05))
#' s
#' plot(s)
#' @export
sensitivity <- function(case, hp, hd, fst = NULL, drop_in_prob = NULL, contributors = NULL,
                        starts = 1, seed = 1, fixed = NULL, progress = interactive(),
                        engine = "auto", threads = NULL) {
  if (!inherits(hp, "pg_hypothesis") || !inherits(hd, "pg_hypothesis")) {
    stop("hp and hd must come from hypothesis()", call. = FALSE)
  }
  settings <- function(x, name, default, ok, what) {
    if (is.null(x)) return(default)
    if (!is.numeric(x) || !length(x) || anyNA(x) || !all(ok(x)) || anyDuplicated(x)) {
      stop(sprintf("%s must be distinct numbers %s, got %s", name, what,
                   paste(format(x), collapse = ", ")), call. = FALSE)
    }
    sort(x)
  }
  fst <- settings(fst, "fst", hp$fst, function(v) v >= 0 & v < 1, "in [0, 1)")
  drop_in_prob <- settings(drop_in_prob, "drop_in_prob", hp$drop_in_prob,
                           function(v) v >= 0 & v < 1, "in [0, 1)")
  own <- if (hp$contributors == hd$contributors) hp$contributors else NA_integer_
  contributors <- settings(contributors, "contributors", own,
                           function(v) v >= 1 & v <= max_contributors & v == round(v),
                           sprintf("(whole, from 1 to %d)", max_contributors))
  check_fit_controls(starts, seed, FALSE, 0, progress)
  grid <- expand.grid(fst = fst, drop_in_prob = drop_in_prob, contributors = contributors,
                      KEEP.OUT.ATTRS = FALSE)
  controls <- list(starts = starts, seed = seed, hessian = FALSE, progress = FALSE,
                   engine = engine, threads = threads, fixed = fixed)
  rows <- if (progress) {
    progressr::with_progress(sensitivity_rows(case, hp, hd, grid, controls))
  } else {
    sensitivity_rows(case, hp, hd, grid, controls)
  }
  out <- cbind(grid, do.call(rbind, rows))
  structure(out, class = c("pg_sensitivity", "data.frame"))
}

# The rows of the grid, in its order. The settings of one drop-in
# probability and number of contributors form a chain along fst, each fit
# started also from the one before it (see lr_of_fits()); the chains run in
# parallel on the future plan when it has more than one worker, each with
# its share of the threads (see worker_threads()), and one after another on
# all threads otherwise. Either way every setting sees the same starts, so
# the table does not depend on the route.
sensitivity_rows <- function(case, hp, hd, grid, controls) {
  # NA contributors (each hypothesis its own) is a chain of its own too.
  key <- paste(grid$drop_in_prob, grid$contributors)
  chains <- split(seq_len(nrow(grid)), factor(key, levels = unique(key)))
  chains <- lapply(unname(chains), function(i) i[order(grid$fst[i])])
  progress <- progressr::progressor(steps = nrow(grid))
  parallel <- future::nbrOfWorkers() > 1 && length(chains) > 1
  done <- if (parallel) {
    controls$threads <- worker_threads(controls$threads, length(chains))
    finished <- FALSE
    on.exit(if (!finished) stop_plan_workers(), add = TRUE)
    out <- with_rng_state(future.apply::future_lapply(
      chains, sensitivity_chain, case = case, hp = hp, hd = hd, grid = grid,
      controls = controls, progress = progress, settings = package_options(),
      future.seed = TRUE, future.packages = "peakgamma"))
    finished <- TRUE
    out
  } else {
    lapply(chains, sensitivity_chain, case = case, hp = hp, hd = hd, grid = grid,
           controls = controls, progress = progress)
  }
  rows <- vector("list", nrow(grid))
  for (k in seq_along(chains)) rows[chains[[k]]] <- done[[k]]
  rows
}

# The rows of one chain of settings (indices into `grid`, by fst), each
# setting's fits started also from the estimates of the one before.
sensitivity_chain <- function(chain, case, hp, hd, grid, controls, progress,
                              settings = list()) {
  if (length(settings)) {
    old <- options(settings)
    on.exit(options(old), add = TRUE)
  }
  near <- NULL
  lapply(chain, function(i) {
    g <- grid[i, ]
    res <- sensitivity_row(case, hp, hd, g, controls, near)
    near <<- res$near
    progress(message = sprintf("fst %g, drop-in %g, %s: log10 LR %s", g$fst,
                               g$drop_in_prob, contributors_label(g$contributors),
                               format(res$row$log10_lr, digits = 4)))
    res$row
  })
}

# One setting of the grid: its LR, or why there is none (`row`), and the
# estimates of its fits as starts for the next setting (`near`).
sensitivity_row <- function(case, hp, hd, g, controls, near = NULL) {
  set <- function(h) {
    h$fst <- g$fst
    h$drop_in_prob <- g$drop_in_prob
    if (!is.na(g$contributors)) h$contributors <- as.integer(g$contributors)
    h
  }
  none <- function(why) {
    list(row = data.frame(log10_lr = NA_real_, loglik_hp = NA_real_, loglik_hd = NA_real_,
                          remarks = why, stringsAsFactors = FALSE))
  }
  short <- c(hp = n_leading(hp), hd = n_leading(hd)) > g$contributors
  if (any(short %in% TRUE)) {
    return(none(sprintf("%s conditions on more references than %d contributors",
                        paste(names(short)[short], collapse = " and "), g$contributors)))
  }
  remarks <- character()
  lr <- tryCatch(withCallingHandlers(
    lr_of_fits(case, set(hp), set(hd), controls, near),
    warning = function(w) {
      remarks <<- c(remarks, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), peakgamma_undefined_lr = function(e) e)
  if (inherits(lr, "error")) return(none(conditionMessage(lr)))
  list(row = data.frame(log10_lr = lr$log10_lr, loglik_hp = lr$hp$loglik,
                        loglik_hd = lr$hd$loglik, remarks = paste(unique(remarks), collapse = "; "),
                        stringsAsFactors = FALSE),
       near = list(hp = fit_as_start(lr$hp), hd = fit_as_start(lr$hd)))
}

# The estimate of a fit as a start of a fit of the same form, or NULL where
# the fit has none.
fit_as_start <- function(fit) {
  if (!is.null(fit$impossible)) return(NULL)
  modelled_part(fit$estimate, fit$model$hypothesis)
}

#' @export
print.pg_sensitivity <- function(x, ...) {
  cat("log10 LR over the settings:\n")
  shown <- data.frame(fst = x$fst, drop_in_prob = x$drop_in_prob,
                      contributors = ifelse(is.na(x$contributors), "as given",
                                            x$contributors),
                      log10_lr = ifelse(is.na(x$log10_lr), "none", sprintf("%.3f", x$log10_lr)))
  print(shown, row.names = FALSE, right = TRUE)
  for (i in which(nzchar(x$remarks))) {
    cat(sprintf("  fst %g, drop-in %g, %s: %s\n", x$fst[i], x$drop_in_prob[i],
                contributors_label(x$contributors[i]), x$remarks[i]))
  }
  invisible(x)
}

#' @describeIn sensitivity log10 LR against fst, one line per drop-in
#'   probability and number of contributors, each with its own symbol and
#'   line type and shifted a little along fst so that equal values stay
#'   apart; an infinite LR is drawn at the edge of the plot as a triangle.
#' @param x A result of `sensitivity()`.
#' @param ... Not used.
#' @export
plot.pg_sensitivity <- function(x, ...) {
  y <- x$log10_lr
  fin <- is.finite(y)
  if (!any(!is.na(y))) stop("nothing to plot: no setting has a likelihood ratio", call. = FALSE)
  lim <- if (any(fin)) range(y[fin]) + c(-1, 1) * max(0.5, 0.1 * diff(range(y[fin]))) else c(-1, 1)
  groups <- unique(x[c("drop_in_prob", "contributors")])
  n_g <- nrow(groups)
  cols <- grDevices::hcl.colors(max(n_g, 2), "Dark 3")[seq_len(n_g)]
  # Lines of nearly equal LRs would hide each other: each group has its own
  # symbol and line type, and is shifted a little along fst.
  pch <- rep_len(c(19, 17, 15, 1, 2, 0, 5, 6), n_g)
  lty <- rep_len(1:4, n_g)
  span <- diff(range(x$fst))
  if (span == 0) span <- max(abs(x$fst), 0.01)
  shift <- (seq_len(n_g) - (n_g + 1) / 2) * 0.02 * span
  rows <- ceiling(n_g / 2)
  old <- graphics::par(mar = c(4.2 + 1.2 * rows, 4.2, 3, 1), mgp = c(2.4, 0.7, 0))
  on.exit(graphics::par(old))
  graphics::plot(NA, xlim = range(x$fst) + c(-1, 1) * max(0.04 * span, abs(shift)),
                 ylim = lim, xlab = "fst (theta)", ylab = "log10 LR",
                 main = "Sensitivity of the likelihood ratio")
  for (k in seq_len(n_g)) {
    on <- x$drop_in_prob == groups$drop_in_prob[k] &
      (x$contributors %in% groups$contributors[k])
    yy <- y[on]
    xx <- x$fst[on] + shift[k]
    graphics::lines(xx[is.finite(yy)], yy[is.finite(yy)], type = "b", pch = pch[k], lty = lty[k],
                    lwd = 1.5, col = cols[k])
    inf <- is.infinite(yy)
    if (any(inf)) {
      graphics::points(xx[inf], ifelse(yy[inf] > 0, lim[2], lim[1]),
                       pch = ifelse(yy[inf] > 0, 24, 25), col = cols[k], bg = cols[k])
    }
  }
  usr <- graphics::par("usr")
  below <- usr[3] - 3.4 * graphics::par("csi") * (usr[4] - usr[3]) / graphics::par("pin")[2]
  graphics::legend(mean(usr[1:2]), below, xjust = 0.5, yjust = 1, xpd = NA, bty = "n",
                   ncol = min(n_g, 2), col = cols, lty = lty, pch = pch, lwd = 1.5, cex = 0.85,
                   legend = sprintf("drop-in %g, %s", groups$drop_in_prob,
                                    contributors_label(groups$contributors)))
  invisible(x)
}

# A number of contributors of the grid as text; NA: each hypothesis its own.
contributors_label <- function(n) {
  ifelse(is.na(n), "contributors as in the hypotheses", sprintf("%d contributors", n))
}
