# Starting points of a fit: from the peak heights, and the user's.

# The heights of each marker and replicate with at least `least` peaks.
peak_sets <- function(model, least = 1) {
  sets <- unlist(lapply(model$marker_data, function(m) {
    lapply(m$peaks, function(p) as.double(p$height))
  }), recursive = FALSE)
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

# The groups of unknown contributors (indices into `mixture`, after the
# `n_cond` conditioned ones) whose proportions are tied: neighbours in the
# decreasing order that differ by less than 1e-3 of the smaller (at least
# of small_proportion).
tied_groups <- function(mixture, n_cond) {
  u <- setdiff(seq_along(mixture), seq_len(n_cond))
  if (length(u) < 2) return(list())
  w <- mixture[u]
  tied <- abs(diff(w)) < 1e-3 * pmax(w[-1], small_proportion)
  groups <- split(u, cumsum(c(TRUE, !tied)))
  unname(Filter(function(g) length(g) > 1, groups))
}

# The proportions with every tied group of unknowns spread apart by `spread`
# of their common value (the first of a group up, the last down, the sum
# kept), so that a search from them can leave the tie: the likelihood is
# symmetric in exchangeable unknowns, so at a tie its gradient is tied too.
untie_proportions <- function(mixture, n_cond, spread = 0.1) {
  for (g in tied_groups(mixture, n_cond)) {
    k <- length(g)
    offset <- rev(seq_len(k)) - (k + 1) / 2
    mixture[g] <- mixture[g] * (1 + spread * offset / max(offset))
  }
  mixture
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
# start_mean(), the other parameters at their `start` (CV 0.3, no
# degradation and 5% stutter). Beyond the distinct rank assignments, seeded
# random draws around them, each parameter in its range from `draw_low` to
# `draw_high`.
data_starts <- function(model, starts, seed) {
  hyp <- model$hypothesis
  n_c <- hyp$contributors
  n_cond <- n_leading(hyp)
  base <- height_proportions(n_c, model)
  mean0 <- start_mean(model)
  # The other parameters at their start, or a draw around it, each only
  # where the hypothesis models it: draws are made in table order.
  point <- function(mixture, draw = function(p, start) start) {
    c(list(mixture = mixture), scalar_values(hyp, function(p) {
      start <- model_parameters[p, "start"]
      draw(p, if (is.na(start)) mean0 else start)
    }))
  }
  roles <- spread_assignments(n_c, n_cond, starts)
  out <- lapply(seq_len(nrow(roles)), function(i) {
    ranks <- roles[i, ]
    mixture <- c(base[ranks], base[setdiff(seq_len(n_c), ranks)])
    point(mixture)
  })
  extra <- starts - length(out)
  if (extra > 0) {
    out <- c(out, with_seed(seed, lapply(seq_len(extra), function(i) {
      w <- stats::rgamma(n_c, 1)
      w <- w / sum(w)
      u <- n_cond + seq_len(n_c - n_cond)
      w[u] <- sort(w[u], decreasing = TRUE)
      point(w, function(p, start) {
        u <- stats::runif(1, model_parameters[p, "draw_low"], model_parameters[p, "draw_high"])
        if (is.na(model_parameters[p, "start"])) start * u else u
      })
    })))
  }
  out
}

# A start given by the user: the fields it has are checked and the others
# taken from `default`.
complete_start <- function(start, default, model) {
  check_point_fields(start, "start")
  n_c <- model$hypothesis$contributors
  want <- stats::setNames(vapply(all_parameter_names, function(p) {
    if (p == "mixture") n_c else parameter_length(model$hypothesis, p)
  }, integer(1)), all_parameter_names)
  len <- vapply(start, length, integer(1))
  # One value of a parameter of every replicate stands for all of them.
  wrong <- names(start)[len != want[names(start)] & !(len == 1 & names(start) != "mixture")]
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
  tryCatch(natural_point(model, s),
           error = function(e) stop("start: ", conditionMessage(e), call. = FALSE))
}
