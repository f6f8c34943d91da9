# The Hessian of a fit, the Newton steps that polish its maximum, and standard errors.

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

# Covariance of the natural-scale parameters (see flat_point()) from the
# Hessian of the negative log-likelihood on the free scale, by the delta
# method. NULL where the Hessian is not positive definite (the log-likelihood
# not concave there): no covariance is made up.
natural_cov <- function(free, hess, hyp, names) {
  decode <- free_decoder(hyp, names)
  flat <- function(f) flat_point(decode(f))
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
