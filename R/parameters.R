# The model's parameters: one table, and the points, free scale and bounds built from it.

# The range of the search, from the data and the physics of the peaks (see
# the Bounds section of ?fit_hypothesis). The mean is the expected height of
# one allele copy of the whole sample before degradation; the highest peak
# carries half a copy of the sample or more in any mixture the data can
# inform, and at the smallest fragments (about 100 bp) the steepest slope
# keeps 0.98^100 = 0.13 of the mean: 20 times the highest peak covers both.
# Below, a mean a tenth of the threshold or of the lowest peak already means
# that every allele drops out.
mean_bound_factor <- c(below = 10, above = 20)
# A CV of 2 is a gamma of shape 1/4, already flatter than an exponential; a
# CV of 0.02 means replicate peaks agree to 2%, beyond what amplification
# gives. Below it the likelihood becomes so steep that it is a cliff rather
# than a model of peak heights.
cv_bounds <- c(0.02, 2)
# Degradation means loss, so heights do not grow with fragment size: a slope
# of 0.98 per base pair loses a factor of 10^4 over 450 bp; the small margin
# above 1 keeps an undegraded sample's estimate, which scatters about 1, off
# the bound (1.001^450 is about 1.6).
slope_bounds <- c(0.98, 1.001)

# One row per parameter of the peak-height model, in the order the native
# code reads them (the mixture proportions, then the others; see
# point_args()). Everything that lists the parameters iterates over these
# rows: the checks of a point, the fit's free scale, bounds, starts, fixed
# parameters and standard errors, coef(), summary(), the prints and the
# report. A parameter added to the model (another stutter type, say) is a
# row here, with its place in the native layout.
#   name         as in loglik(), a fit's estimate and coef()
#   switch       the argument of hypothesis() that models it; NA: always
#   feature      what that switch models, for messages
#   stutter_type the stutter type of a stutter proportion (see stutter_types);
#                modelled where the hypothesis' `stutter` lists it
#   off          its value where the switch is off
#   free         its name on the fit's free scale ("stick": the mixture's
#                stick-breaking logits, see stick_decode())
#   to_free, from_free  the transform to the free scale and its inverse
#   bounds       its range in the fit, from the span of the observed heights
#                (see height_span())
#   parscale     the optimiser's scale of its free parameter
#   central      whether its gradient takes central differences
#   start        its value in the data-driven starts; NA: from the heights
#   draw_low, draw_high  the range of a random start (for a parameter whose
#                start comes from the heights, a factor of that start)
#   placeholder  a valid value where a point needs one (checks of part of
#                a point, the placeholder point of a model)
#   valid, valid_text  the check of a value and what it must be
#   unit, meaning  for prints and reports
#   per_replicate  whether each replicate may have its own value (see
#                hypothesis(replicate_parameters = )): the point then holds
#                one value per replicate, replicate 1's first, shown as
#                name, name_2, name_3, ...
model_parameters <- local({
  positive <- function(v) v > 0
  proportion <- function(v) v >= 0 && v < 1
  tab <- data.frame(
    name = c("mixture", "mean", "cv", "slope", "stutter", "stutter_forward",
             "stutter_double_back", "stutter_half_back"),
    switch = c(NA, NA, NA, "model_degradation", "model_stutter", "stutter", "stutter", "stutter"),
    feature = c(NA, NA, NA, "degradation", "stutter", "forward stutter", "double back stutter",
                "half back stutter"),
    stutter_type = c(NA, NA, NA, NA, "back", "forward", "double_back", "half_back"),
    off = c(NA, NA, NA, 1, 0, 0, 0, 0),
    free = c("stick", "log_mean", "log_cv", "log_slope", "logit_stutter", "logit_stutter_forward",
             "logit_stutter_double_back", "logit_stutter_half_back"),
    parscale = c(1, 1, 1, 0.01, 1, 1, 1, 1),
    central = c(FALSE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, FALSE),
    start = c(NA, NA, 0.3, 1, 0.05, 0.01, 0.005, 0.005),
    draw_low = c(NA, 0.7, 0.15, 0.995, 0.02, 0.005, 0.002, 0.002),
    draw_high = c(NA, 1.3, 0.5, 1, 0.1, 0.03, 0.02, 0.02),
    placeholder = c(NA, 1000, 0.3, 1, 0, 0, 0, 0),
    valid_text = c(NA, "a positive number", "a positive number", "a positive number",
                   rep("a number in [0, 1)", 4)),
    unit = c("", "RFU", "", "per bp", "", "", "", ""),
    meaning = c("share of the DNA from the contributor",
                "expected height of one allele copy of the whole sample, before degradation",
                "coefficient of variation of a peak's height at one allele copy",
                "degradation: expected heights change by this factor per base pair of fragment size",
                "share of an allele's signal seen one repeat shorter (back stutter)",
                "share of an allele's signal seen one repeat longer (forward stutter)",
                "share of an allele's signal seen two repeats shorter (double back stutter)",
                "share of an allele's signal seen 2 bp shorter (half back stutter)"),
    per_replicate = c(FALSE, TRUE, TRUE, FALSE, TRUE, FALSE, FALSE, FALSE),
    stringsAsFactors = FALSE)
  rownames(tab) <- tab$name
  named <- function(...) stats::setNames(list(...), tab$name)
  stutter_bounds <- function(span) c(1e-6, 0.9)
  tab$to_free <- named(NULL, log, log, log, stats::qlogis, stats::qlogis, stats::qlogis,
                       stats::qlogis)
  tab$from_free <- named(NULL, exp, exp, exp, stats::plogis, stats::plogis, stats::plogis,
                         stats::plogis)
  tab$bounds <- named(NULL,
                     function(span) c(span[["lower"]] / mean_bound_factor[["below"]],
                                      span[["upper"]] * mean_bound_factor[["above"]]),
                     function(span) cv_bounds, function(span) slope_bounds,
                     stutter_bounds, stutter_bounds, stutter_bounds, stutter_bounds)
  tab$valid <- named(NULL, positive, positive, positive, proportion, proportion, proportion,
                     proportion)
  tab
})

# The names of all parameters, and of those other than the mixture; the
# proportions of the stutter types other than back stutter.
all_parameter_names <- model_parameters$name
all_scalar_parameters <- setdiff(all_parameter_names, "mixture")
other_stutter_parameters <- model_parameters$name[!is.na(model_parameters$stutter_type) &
                                                    model_parameters$stutter_type != "back"]
# The parameters without those: what a study's design and simulation take
# (R/study.R, R/simulate.R), which model back stutter alone.
parameter_names <- setdiff(all_parameter_names, other_stutter_parameters)
scalar_parameters <- setdiff(parameter_names, "mixture")

# Whether a hypothesis models parameter `name` (its switch is on, or it has
# none).
is_modelled <- function(hyp, name) {
  type <- model_parameters[name, "stutter_type"]
  if (!is.na(type)) return(type %in% hypothesis_stutter(hyp))
  switch <- model_parameters[name, "switch"]
  is.na(switch) || isTRUE(hyp[[switch]])
}

# How many values parameter `name` has at a point of `hyp`: one per
# replicate where the hypothesis gives each replicate its own (the model
# sets `hyp$replicate_count`, see build_model()), else one.
parameter_length <- function(hyp, name) {
  n <- hyp$replicate_count
  if (!is.null(n) && name %in% hyp$replicate_parameters) n else 1L
}

# The names of a parameter's values: "mean", then "mean_2", "mean_3", ... for
# replicates 2, 3, ...
replicate_names <- function(name, n) {
  c(name, if (n > 1) paste0(name, "_", seq_len(n)[-1]))
}

# The free parameter (as in free_layout()) and replicate of each entry of a
# layout: "log_mean_2" is log_mean of replicate 2.
free_base <- function(layout) sub("_[0-9]+$", "", layout)
free_replicate <- function(layout) {
  r <- suppressWarnings(as.integer(sub("^.*_([0-9]+)$", "\\1", layout)))
  ifelse(grepl("_[0-9]+$", layout) & !is.na(r), r, 1L)
}

# The parameters a hypothesis models, and those it holds at their off value.
modelled_parameters <- function(hyp) {
  all_parameter_names[vapply(all_parameter_names, is_modelled, logical(1), hyp = hyp)]
}
unmodelled_parameters <- function(hyp) setdiff(all_parameter_names, modelled_parameters(hyp))

# The entries of a point that every hypothesis of `...` models, in table order.
modelled_part <- function(point, ...) {
  keep <- Reduce(intersect, lapply(list(...), modelled_parameters))
  point[all_parameter_names[all_parameter_names %in% keep]]
}

# A point's value of each parameter but the mixture: the given one where
# `hyp` models it, else its off value.
scalar_values <- function(hyp, value) {
  stats::setNames(lapply(all_scalar_parameters, function(p) {
    v <- if (is_modelled(hyp, p)) value(p) else model_parameters[p, "off"]
    n <- parameter_length(hyp, p)
    if (length(v) == 1 && n > 1) rep(v, n) else v
  }), all_scalar_parameters)
}

# The point of replicate r (its position among the case's replicates): each
# parameter of every replicate's own at replicate r's value.
replicate_point <- function(point, r) {
  for (p in all_scalar_parameters) {
    v <- point[[p]]
    if (length(v) > 1) point[[p]] <- v[[r]]
  }
  point
}

# The parameters of a point on the natural scale as one named vector:
# mixture.<contributor>, then the others by name.
flat_point <- function(point) {
  rest <- lapply(all_scalar_parameters, function(p) {
    v <- point[[p]]
    if (!is.null(v)) stats::setNames(unname(v), replicate_names(p, length(v)))
  })
  c(stats::setNames(point$mixture, paste0("mixture.", names(point$mixture))), unlist(rest))
}

# Checks a parameter point on the natural scale (a list with every
# parameter) and returns it as a list in table order, the proportions named
# by contributor.
natural_point <- function(model, point) {
  hyp <- model$hypothesis
  n_c <- hyp$contributors
  n_cond <- n_leading(hyp)
  fail <- function(...) stop(sprintf(...), call. = FALSE)
  mixture <- point$mixture
  if (!is.numeric(mixture) || length(mixture) != n_c || anyNA(mixture) || any(mixture < 0)) {
    fail("mixture must be %d non-negative proportions, one per contributor (%s)",
         n_c, paste(model$contributors, collapse = ", "))
  }
  if (abs(sum(mixture) - 1) > 1e-8) fail("the mixture proportions must sum to 1, not %g", sum(mixture))
  unknown <- mixture[seq_len(n_c - n_cond) + n_cond]
  if (is.unsorted(rev(unknown))) {
    fail("the proportions of the unknown contributors must be in decreasing order")
  }
  for (p in all_scalar_parameters) {
    n <- parameter_length(hyp, p)
    if (length(point[[p]]) == 1 && n > 1) point[[p]] <- rep(point[[p]], n)
    if (n == 1 && length(point[[p]]) > 1) {
      check_number(point[[p]], p, model_parameters[p, "valid_text"])
    }
    if (n > 1 && length(point[[p]]) != n) {
      fail("%s must be %d numbers, one per replicate (the hypothesis gives each replicate its own %s), not %d",
           p, n, p, length(point[[p]]))
    }
  }
  check_scalar_parameters(point)
  for (p in unmodelled_parameters(hyp)) {
    if (any(point[[p]] != model_parameters[p, "off"])) {
      fail("the hypothesis does not model %s: %s must be %s", model_parameters[p, "feature"], p,
           format(model_parameters[p, "off"]))
    }
  }
  stutter_sum <- stutter_share(point)
  if (!(stutter_sum < 1)) {
    fail("the stutter proportions must sum to less than 1, not %g", stutter_sum)
  }
  n_r <- max(lengths(point[c("cv", "mean")]))
  for (r in seq_len(n_r)) {
    at <- function(v) v[min(r, length(v))]
    check_parameter_range(model, cv = at(point$cv), mean = at(point$mean), slope = point$slope)
  }
  c(list(mixture = stats::setNames(as.numeric(mixture), model$contributors)),
    stats::setNames(lapply(all_scalar_parameters, function(p) point[[p]]), all_scalar_parameters))
}

# The largest share of an allele's signal its stutter types take: each
# replicate's back stutter with the other types' shared proportions. The
# model needs it below 1 (a carried allele keeps 1 minus it).
stutter_share <- function(point) {
  others <- unlist(point[other_stutter_parameters])
  max(vapply(if (length(point$stutter)) point$stutter else 0,
             function(back) sum(c(back, others)), numeric(1)))
}

# Checks each parameter of a point but the mixture by its row. A point
# without the proportions of the stutter types beyond back stutter (as
# callers that model back stutter alone give it) has them at 0.
check_scalar_parameters <- function(point) {
  for (p in all_scalar_parameters) {
    if (is.null(point[[p]]) && p %in% other_stutter_parameters) next
    v <- point[[p]]
    if (length(v) <= 1) v <- list(v)
    names <- replicate_names(p, length(v))
    for (r in seq_along(v)) {
      check_number(v[[r]], names[[r]], model_parameters[p, "valid_text"], model_parameters$valid[[p]])
    }
  }
  invisible(point)
}

# A point of equal proportions that every hypothesis with `n_c`
# contributors accepts: the placeholder of each parameter, and with `hyp`
# the start of each parameter it models (where the fit's points lie).
typical_point <- function(n_c, hyp = NULL) {
  c(list(mixture = rep(1 / n_c, n_c)), stats::setNames(lapply(all_scalar_parameters, function(p) {
    start <- model_parameters[p, "start"]
    v <- if (!is.null(hyp) && !is.na(model_parameters[p, "switch"]) && is_modelled(hyp, p)) start
         else model_parameters[p, "placeholder"]
    if (is.null(hyp)) v else rep(v, parameter_length(hyp, p))
  }), all_scalar_parameters))
}

# The fields of a parameter point given by the user (a start, the fixed
# parameters): a named list, each name once, with some of the point's fields.
check_point_fields <- function(x, name) {
  if (!is.list(x) || (length(x) && is.null(names(x))) || any(!nzchar(names(x))) ||
      anyDuplicated(names(x))) {
    stop(sprintf("%s must be a named list with some of: %s", name,
                 paste(all_parameter_names, collapse = ", ")), call. = FALSE)
  }
  unknown <- setdiff(names(x), all_parameter_names)
  if (length(unknown)) {
    stop(sprintf("%s has unknown field%s: %s (expected some of: %s)", name,
                 if (length(unknown) > 1) "s" else "", paste(unknown, collapse = ", "),
                 paste(all_parameter_names, collapse = ", ")), call. = FALSE)
  }
  invisible(x)
}

# The parameters a fit holds fixed, checked against the model: a named list
# with some of the parameters (those with a switch only where the hypothesis
# models them). Values are checked as a parameter point of loglik() is; the
# fit leaves them out of its free parameters and of df.
fixed_point <- function(fixed, model) {
  if (is.null(fixed) || (is.list(fixed) && !length(fixed))) return(NULL)
  check_point_fields(fixed, "fixed")
  hyp <- model$hypothesis
  for (p in intersect(unmodelled_parameters(hyp), names(fixed))) {
    stop(sprintf("fixed: the hypothesis does not model %s, so %s cannot be fixed",
                 model_parameters[p, "feature"], p), call. = FALSE)
  }
  s <- utils::modifyList(typical_point(hyp$contributors, hyp), fixed)
  point <- tryCatch(natural_point(model, s),
                    error = function(e) stop("fixed: ", conditionMessage(e), call. = FALSE))
  hyp$fixed <- fixed
  if (!length(free_layout(hyp))) {
    stop("fixed: every parameter is fixed, there is nothing to fit; loglik() evaluates the point",
         call. = FALSE)
  }
  point[names(fixed)]
}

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

# The free parameters of a fit: nC - 1 stick logits, then the free name of
# every other parameter the hypothesis models (log mean, log CV, log slope,
# logit stutter); a parameter the fit holds fixed (`hyp$fixed`, see
# fixed_point()) is not among them.
free_layout <- function(hyp) {
  held <- names(hyp$fixed)
  unlist(lapply(setdiff(modelled_parameters(hyp), held), function(p) {
    if (p != "mixture") return(replicate_names(model_parameters[p, "free"], parameter_length(hyp, p)))
    if (hyp$contributors > 1) paste0("stick", seq_len(hyp$contributors - 1))
  }))
}

# The natural name of each free parameter but the stick logits.
free_natural <- stats::setNames(all_scalar_parameters, model_parameters[all_scalar_parameters, "free"])

# A column of the table for each free parameter of `layout` (the stick
# logits take the mixture's row).
free_property <- function(layout, column) {
  p <- unname(free_natural[free_base(layout)])
  model_parameters[ifelse(is.na(p), "mixture", p), column]
}

# Where the observed heights lie: the threshold and the smallest and largest
# peak at or above it. The range of the mean is set by them, so that a case
# measured in other units (heights, threshold and drop-in rate rescaled
# together) gives the same fit, rescaled.
height_span <- function(model) {
  h <- unlist(lapply(seq_along(model$marker_data), function(m) {
    heights <- as.double(unlist(lapply(model$marker_data[[m]]$peaks, `[[`, "height")))
    heights[heights >= model$thresholds[[m]]]
  }))
  lower <- min(model$args$threshold, h)
  upper <- max(model$args$threshold, h)
  c(lower = lower, upper = upper)
}

# The range of each parameter on the natural scale (see ?fit_hypothesis and
# the rows' `bounds`). Proportions are not bounded.
natural_bounds <- function(model) {
  span <- height_span(model)
  stats::setNames(lapply(all_scalar_parameters, function(p) model_parameters$bounds[[p]](span)),
                  all_scalar_parameters)
}

# The same range on the free scale; the stick logits get a wide range that
# only keeps them finite.
free_box <- function(layout, model) {
  b <- natural_bounds(model)
  side <- function(k, stick) {
    vapply(layout, function(f) {
      p <- free_natural[free_base(f)]
      if (is.na(p)) stick else model_parameters$to_free[[p]](b[[p]][k])
    }, numeric(1), USE.NAMES = FALSE)
  }
  list(lower = side(1, -30), upper = side(2, 30))
}

# The likelihood is symmetric in the unknown contributors, so a point whose
# unknowns are out of order stands for its sorted twin: the objective stays
# smooth and, with pack_mixture(), never meets the native ordering check.
# Parameters held fixed take their values from `hyp$fixed`.
free_to_point <- function(free, hyp, names) free_decoder(hyp, names)(free)

# free_to_point() for one hypothesis as a function of the free point alone:
# what depends on the hypothesis only (the layout, which parameters are
# modelled, held or off, their transforms) is worked out once, so that a fit
# decoding thousands of points spends its time in the likelihood.
free_decoder <- function(hyp, names) {
  n_c <- hyp$contributors
  layout <- free_layout(hyp)
  held <- hyp$fixed
  sticks <- startsWith(layout, "stick")
  unknown <- n_leading(hyp) + seq_len(n_c - n_leading(hyp))
  # Per parameter but the mixture: its value where it is not free, else
  # where its free values are and the inverse transform.
  parts <- lapply(all_scalar_parameters, function(p) {
    n <- parameter_length(hyp, p)
    whole <- function(v) if (length(v) == 1 && n > 1) rep(v, n) else v
    if (!is_modelled(hyp, p)) return(list(value = whole(model_parameters[p, "off"])))
    at <- match(replicate_names(model_parameters[p, "free"], n), layout)
    if (anyNA(at)) return(list(value = whole(held[[p]])))
    list(at = at, from_free = model_parameters$from_free[[p]])
  })
  names(parts) <- all_scalar_parameters
  function(free) {
    w <- if (!is.null(held$mixture)) held$mixture else if (n_c > 1) stick_decode(free[sticks]) else 1
    # (Sorting costs more than the rest of the decoding; a fit's points are
    # mostly in order already.)
    if (!isFALSE(is.unsorted(-w[unknown]))) w[unknown] <- sort.int(w[unknown], decreasing = TRUE)
    names(w) <- names
    c(list(mixture = w), lapply(parts, function(part) {
      if (is.null(part$at)) part$value else part$from_free(free[part$at])
    }))
  }
}

# A start on the edge of the range (no stutter, say) moves just inside it.
point_to_free <- function(point, hyp, box) {
  layout <- free_layout(hyp)
  sticks <- startsWith(layout, "stick")
  natural <- vapply(layout[!sticks], function(f) {
    p <- free_natural[[free_base(f)]]
    model_parameters$to_free[[p]](point[[p]][[free_replicate(f)]])
  }, numeric(1), USE.NAMES = FALSE)
  free <- c(if (any(sticks)) stick_encode(point$mixture), natural)
  inside <- 1e-3 * (box$upper - box$lower)
  pmin(pmax(free, box$lower + inside), box$upper - inside)
}

# The free parameters (other than the proportions, see proportion_notes())
# whose estimate ends at its bound, by their natural names.
at_bound <- function(free, layout, box) {
  near <- 1e-4 * (box$upper - box$lower)
  hit <- (free - box$lower < near | box$upper - free < near) & free_base(layout) %in% names(free_natural)
  layout_natural_name(layout[hit], unname(free_natural[free_base(layout[hit])]))
}

# The natural names of free parameters `f` (natural names `p`), each with its
# replicate's number where it has one per replicate: "mean" for the first
# replicate, "mean_2" for the second.
layout_natural_name <- function(f, p) {
  r <- free_replicate(f)
  ifelse(r > 1, paste0(p, "_", r), p)
}

# Standard errors on the natural scale from the covariance of flat_point()
# (see natural_cov()): NA where it is missing and for the parameters the
# fit does not estimate.
natural_se <- function(cov, hyp, names) {
  n_c <- hyp$contributors
  len <- vapply(all_scalar_parameters, parameter_length, integer(1), hyp = hyp)
  # A variance below 0 can only come from rounding: no made-up 0 for it.
  v <- if (is.null(cov)) rep(NA_real_, n_c + sum(len)) else diag(cov)
  se <- ifelse(!is.na(v) & v >= 0, sqrt(pmax(v, 0)), NA_real_)
  estimated <- setdiff(modelled_parameters(hyp), names(hyp$fixed))
  fixed <- rep(!all_parameter_names %in% estimated, c(n_c, len))
  se[fixed] <- NA_real_
  se <- unname(se)
  at <- split(n_c + seq_len(sum(len)), rep(seq_along(len), len))
  c(list(mixture = stats::setNames(se[seq_len(n_c)], names)),
    stats::setNames(lapply(at, function(i) se[i]), all_scalar_parameters))
}

# A parameter point in a line, for messages.
format_point <- function(point) {
  paste(sprintf("%s = %s", names(flat_point(point)), signif(flat_point(point), 6)),
        collapse = ", ")
}
