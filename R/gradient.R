# The gradient of a fit's objective for the optimiser, by finite differences
# whose points are evaluated in one batch with the point itself.

# Forward differences take this step on each parameter of the optimiser's
# scale (free parameter / parscale): about the square root of the relative
# precision of a log-likelihood of hundreds (1e-13 in some 800), times the
# scale of the free parameters. The bias of a forward difference, half the
# step times the curvature, moves the maximum by a loss in log-likelihood
# of about step^2 times the curvature / 8: below 1e-10 for curvatures up to
# 1e4 on the free scale.
forward_step <- 1e-7

# Central differences take this step (on the same scale): the optimiser's
# own default. For the slope: the model takes a slope within 1e-5 of 1 for
# no degradation, so that a forward step of 1e-9 on the log slope next to 1
# sees no slope at all, and the search would never leave it; a central step
# of 1e-5 on the log slope reaches past that band.
central_step <- 1e-3

# The neighbours of the free point `x` whose objective values give the
# gradient there: list(points, gradient), `points` a matrix with one
# neighbour per column and `gradient(f0, values)` the gradient from the
# objective at `x` and at the neighbours. Forward differences (backward at
# the upper bound of `box`), central ones where `central` is TRUE (one-sided
# at the bounds), the steps scaled by `parscale`.
difference_points <- function(x, box, parscale, central) {
  n <- length(x)
  up <- pmin(x + ifelse(central, central_step, forward_step) * parscale, box$upper)
  ahead <- up > x
  up[!ahead] <- x[!ahead] - forward_step * parscale[!ahead]
  down <- pmax(x - central_step * parscale, box$lower)[central]
  shifted <- function(to, which) {
    points <- matrix(rep(x, length(which)), n, length(which))
    points[cbind(which, seq_along(which))] <- to
    points
  }
  which_down <- which(central)
  list(points = cbind(shifted(up, seq_len(n)), shifted(down, which_down)),
       gradient = function(f0, values) {
         g <- (values[seq_len(n)] - f0) / (up - x)
         # The differences taken on both sides of x, rounding included.
         g[which_down] <- (values[seq_len(n)][which_down] - values[-seq_len(n)]) /
           (up[which_down] - down)
         g
       })
}

# fn and gr for optim() from `values_at`, which gives the objective at the
# free points that are the columns of a matrix. L-BFGS-B asks for the
# gradient at every point whose value it asks for, right after the value:
# fn evaluates the point and its neighbours in one batch, gr at the same
# point takes the gradient from that batch.
batched_objective <- function(values_at, box, parscale, central) {
  last <- new.env()
  last$x <- NULL
  at <- function(x) {
    if (identical(x, last$x)) return(invisible())
    d <- difference_points(x, box, parscale, central)
    v <- values_at(cbind(x, d$points, deparse.level = 0))
    last$x <- x
    last$value <- v[1]
    last$gradient <- d$gradient(v[1], v[-1])
  }
  list(fn = function(x) {
    at(x)
    last$value
  }, gr = function(x) {
    at(x)
    last$gradient
  })
}
