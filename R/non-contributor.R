# Other people in the place of the person of interest: random people of the
# population (the non-contributor test) and the references of a database.
# At the fitted parameters a marker's likelihood depends on the person only
# through his genotype at that marker, so one evaluation per genotype and
# marker gives a table of marker log10 LRs, and a person's LR is a sum of
# lookups in it.

# Ties within this distance (log10 units) count as "at least the observed LR":
# the person of interest's own genotype must count however the sums round.
lr_tie <- 1e-9

# The person of interest of a fitted pair: the reference conditioned on in Hp
# and not in Hd.
person_of_interest <- function(lr) {
  poi <- setdiff(lr$hp$model$hypothesis$conditioned, lr$hd$model$hypothesis$conditioned)
  if (length(poi) != 1) {
    stop(sprintf(paste0("the person of interest must be exactly one reference that Hp ",
                        "conditions on and Hd does not; found %d%s"), length(poi),
                 if (length(poi)) paste0(": ", paste(poi, collapse = ", ")) else ""),
         call. = FALSE)
  }
  poi
}

# Checks the fitted pair that the substitutions start from.
check_fitted_lr <- function(lr) {
  if (!inherits(lr, "pg_lr")) stop("lr must come from likelihood_ratio()", call. = FALSE)
  if (!is.null(lr$hp$impossible) || !is.null(lr$hd$impossible)) {
    stop(sprintf("other people can be put in place of the person of interest only at fitted parameters of both hypotheses: %s",
                 lr$reason), call. = FALSE)
  }
  invisible(lr)
}

# The coancestry counts of a marker with the person of interest (alleles
# `own`, 1-based) replaced by each genotype of `geno` in turn: one row per
# genotype. The builder counts the alleles of every typed reference.
substituted_counts <- function(count, own, geno) {
  n_a <- length(count)
  k <- nrow(geno)
  base <- count - tabulate(own, n_a)
  counts <- matrix(base, k, n_a, byrow = TRUE)
  for (col in 1:2) {
    at <- cbind(seq_len(k), geno[, col] + 1L)
    counts[at] <- counts[at] + 1L
  }
  counts
}

# Marker m's log-likelihood at a fit's estimate with the person of interest
# replaced by every genotype of the marker, in the order of
# genotype_table(): one native call, whose copies of the marker share the
# threads. `col` is the person's contributor column, NULL when the
# hypothesis does not condition on him (only his alleles in the coancestry
# counts change). `kin`: whether the hypothesis' related unknown is his
# relative, whose genotype prior then takes each genotype as his.
substituted_logliks <- function(fit, m, col, own, threads, kin = FALSE) {
  model <- fit$model
  one <- model$marker_data[[m]]
  counts <- substituted_counts(one$count, own, one$geno)
  copies <- lapply(seq_len(nrow(one$geno)), function(g) {
    copy <- one
    if (!is.null(col)) copy$known[col] <- g - 1L
    copy$count <- counts[g, ]
    if (kin) copy$relative <- g - 1L
    copy
  })
  args <- pack_model(copies, model$hypothesis, model$args$nR,
                     rep(model$thresholds[[m]], length(copies)))
  point <- natural_point(model, fit$estimate)
  profile_loglik(point_args(model, point, args), engine = fit$engine, threads = threads,
                 per_marker = TRUE)
}

# The table of a fitted pair: per marker the alleles the model lists, the
# genotypes (allele names), their Hardy-Weinberg probabilities from the
# model's frequencies, the marker's log10 LR with each genotype in place of
# the person of interest, and the row of the person's own genotype. Hd's
# likelihood does not involve the person unless it has a coancestry
# coefficient, through which his alleles enter the counts, or a related
# unknown who is his relative; then Hd gets a table of its own.
lr_genotype_table <- function(lr, threads = NULL) {
  check_fitted_lr(lr)
  poi <- person_of_interest(lr)
  hp <- lr$hp
  hd <- lr$hd
  col <- match(poi, hp$model$contributors)
  kin <- identical(hd$model$hypothesis$relative$of, poi)
  by_hd <- hd$model$hypothesis$fst > 0 || kin
  threads <- if (is.null(threads)) hp$threads else threads
  markers <- names(hp$model$markers)
  if (by_hd && !identical(lapply(hp$model$markers, `[[`, "alleles"),
                          lapply(hd$model$markers, `[[`, "alleles"))) {
    stop(sprintf("with %s in Hd, both hypotheses must list the same alleles at every marker",
                 if (kin) "a relative of the person of interest" else "a coancestry coefficient"),
         call. = FALSE)
  }
  loglik_hd <- stats::setNames(lr$per_marker$loglik_hd, lr$per_marker$marker)
  tables <- lapply(seq_along(markers), function(m) {
    mk <- markers[m]
    info <- hp$model$markers[[mk]]
    n_a <- length(info$alleles)
    geno <- genotype_table(n_a)
    data <- hp$model$marker_data[[m]]
    own_row <- data$known[[col]] + 1L
    own <- geno[own_row, ] + 1L
    ll_hp <- substituted_logliks(hp, m, col, own, threads)
    ll_hd <- if (by_hd) substituted_logliks(hd, m, NULL, own, threads, kin)
             else loglik_hd[[mk]]
    freq <- data$freq
    list(alleles = info$alleles, genotypes = info$genotypes, freq = freq,
         prob = hw_genotype_prob(freq, geno), log10_lr = (ll_hp - ll_hd) / log(10),
         own = own_row)
  })
  names(tables) <- markers
  list(person = poi, markers = tables,
       observed = sum(vapply(tables, function(t) t$log10_lr[t$own], numeric(1))))
}

#' Non-contributor test
#'
#' Puts random people of the population in the place of the person of
#' interest of a fitted pair of hypotheses and gives the LR each would get at
#' the fitted parameters, the shares of them whose LR is at least 1 and at
#' least the observed one, and (with [plot()]) a Tippett plot.
#'
#' The person of interest is the reference that Hp conditions on and Hd does
#' not (an error when there is not exactly one). At fixed parameters a
#' marker's likelihood depends on him only through his genotype there, so
#' Hp is evaluated once per marker and genotype of the alleles the model
#' lists (see [build_model()]); Hd does not involve him, except through the
#' coancestry counts when it has `fst > 0` and through its related unknown
#' when that is his relative (see [related_to()]: a person in his place has
#' the relative's genotype prior taken from his genotype), and then it is
#' evaluated per genotype too. A random person's log10 LR is the sum over markers of the
#' table's values at his genotypes, which are drawn independently per marker
#' with Hardy-Weinberg probabilities from the model's allele frequencies
#' (scaled to sum 1): people of the population at large, unrelated to the
#' contributors. With `fst > 0` the draws assume no coancestry with the
#' case; each person's LR is evaluated with the hypotheses' `fst`, his alleles
#' taking the place of the person of interest's in the counts. With a case
#' read with `unseen = "merge"` the alleles the model does not list are one
#' allele, `"rest"`, in the draws as in the model.
#'
#' The parameters are those fitted with the person of interest; they are
#' not refitted per person. With every allele of the frequency table listed
#' (`unseen = "each"`, the default of [read_case()]) each person's value
#' equals the log10 LR that [loglik()] gives at the same parameters for
#' models built with his genotype in the person of interest's place. With
#' `unseen = "merge"` it is the LR in the fitted models, whose allele lists
#' keep the alleles of the person of interest and merge the others; models
#' rebuilt for the person would list his alleles instead.
#'
#' With `relatives`, as many relatives of the person of interest are put in
#' his place too: their genotypes are drawn per marker given his, with
#' probability `kappa0 P(g) + kappa1 P1(g) + kappa2 [g = G]` (see
#' [related_to()]; P1 the probability of a person who carries one of his
#' alleles, each with probability 1/2, and one allele drawn from the
#' frequencies), without coancestry, as the random people are. The
#' relatives' LRs use the same table of marker LRs.
#'
#' @param lr A fitted pair from [likelihood_ratio()].
#' @param n Number of random people.
#' @param seed Seed of the draws (`NULL`: the session's random state).
#' @param threads Threads of the evaluations (see [likelihood_threads()]);
#'   `NULL` takes those of the fit.
#' @param relatives `NULL`, or the relationship of relatives of the person of
#'   interest to put in his place too: a `relationship` name of
#'   [related_to()] (`"full sibling"`, ...) or the IBD probabilities
#'   `c(kappa0, kappa1, kappa2)`.
#' @param n_relatives Number of relatives drawn.
#' @return An object of class `pg_noncontrib`: `log10_lr` (the random people's
#'   values), `observed` (the person of interest's log10 LR), `person`, `n`,
#'   `exceed` (how many have a log10 LR at least the observed one, ties within
#'   1e-9 included), `share` (`exceed / n`) and `upper_95` (the exact
#'   one-sided 95% upper confidence bound of that share, Clopper-Pearson;
#'   about `3 / n` when none exceed), and the same for an LR of at least 1:
#'   `exceed_1`, `share_1`, `upper_95_1`. With `relatives`, also
#'   `relatives`: a list of the same numbers for the relatives (`log10_lr`,
#'   `n`, `exceed`, `share`, `upper_95`, `exceed_1`, ...) and their
#'   `relationship` and `kappa`. `print()` gives the two shares with their
#'   bounds, `summary()` these numbers with quantiles (a row per group),
#'   `plot()` the Tippett plot.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
#'                        hypothesis(2, model_stutter = FALSE), starts = 1, hessian = FALSE)
#' nc <- non_contributor_test(lr, n = 1e4, relatives = "full sibling")
#' nc
#' plot(nc)
#' @export
non_contributor_test <- function(lr, n = 1e5, seed = 1, threads = NULL, relatives = NULL,
                                 n_relatives = n) {
  check_fitted_lr(lr)
  check_count(n, "n", 1, 1e9)
  if (!is.null(seed)) check_number(seed, "seed", "a whole number or NULL", function(v) v == round(v))
  kin <- if (!is.null(relatives)) {
    check_count(n_relatives, "n_relatives", 1, 1e9)
    if (is.numeric(relatives)) related_to("person of interest", kappa = relatives)
    else related_to("person of interest", relatives)
  }
  tab <- lr_genotype_table(lr, threads)
  draw_sums <- function(k, prob_of) {
    total <- numeric(k)
    for (t in tab$markers) {
      prob <- prob_of(t)
      total <- total + t$log10_lr[sample.int(length(prob), k, replace = TRUE, prob = prob)]
    }
    total
  }
  drawn <- with_seed(seed, list(
    people = draw_sums(n, function(t) t$prob),
    relatives = if (!is.null(kin)) draw_sums(n_relatives, function(t) relative_genotype_prob(t, kin$kappa))
  ))
  out <- c(list(log10_lr = drawn$people, observed = tab$observed, person = tab$person),
           exceedance(drawn$people, tab$observed), list(seed = seed))
  if (!is.null(kin)) {
    out$relatives <- c(list(log10_lr = drawn$relatives, relationship = kin$relationship,
                            kappa = kin$kappa), exceedance(drawn$relatives, tab$observed))
  }
  structure(out, class = "pg_noncontrib")
}

# How many of `values` reach the observed log10 LR and how many an LR of 1
# (log10 LR 0), the shares and their exact one-sided 95% upper bounds.
exceedance <- function(values, observed) {
  n <- length(values)
  exceed <- sum(values >= observed - lr_tie)
  exceed_1 <- sum(values >= 0)
  list(n = n, exceed = exceed, share = exceed / n, upper_95 = share_upper_95(exceed, n),
       exceed_1 = exceed_1, share_1 = exceed_1 / n, upper_95_1 = share_upper_95(exceed_1, n))
}

# The exact (Clopper-Pearson) one-sided 95% upper confidence bound of a
# share of k in n: the p at which k or fewer happen with probability 5%.
share_upper_95 <- function(k, n) if (k < n) stats::qbeta(0.95, k + 1, n - k) else 1

# The genotype probabilities of a relative of the person of interest at one
# marker of the table (see lr_genotype_table()), given his genotype, without
# coancestry: kappa0 Hardy-Weinberg, kappa1 one of his alleles (1/2 each)
# and one drawn, kappa2 his genotype.
relative_genotype_prob <- function(t, kappa) {
  n_a <- length(t$alleles)
  geno <- genotype_table(n_a)
  f <- t$freq / sum(t$freq)
  own <- geno[t$own, ]
  one <- numeric(nrow(geno))
  for (i in unique(own)) {
    share <- if (own[1] != own[2]) 1 / 2 else 1
    carries <- geno[, 1] == i | geno[, 2] == i
    other <- ifelse(geno[, 1] == i, geno[, 2], geno[, 1])
    one[carries] <- one[carries] + share * f[other[carries] + 1L]
  }
  hw <- t$prob / sum(t$prob)
  kappa[1] * hw + kappa[2] * one + kappa[3] * (seq_len(nrow(geno)) == t$own)
}

# A count with thousands separated: 1,000,000.
big_count <- function(x) formatC(x, format = "d", big.mark = ",")

#' @export
print.pg_noncontrib <- function(x, ...) {
  cat(sprintf("Non-contributor test: %s random people in place of %s (observed log10 LR %.3f)\n",
              big_count(x$n), x$person, x$observed))
  cat(noncontrib_shares(x), sep = "\n")
  r <- x$relatives
  if (!is.null(r)) {
    cat(sprintf("%s relatives (%s) of %s in his place:\n", big_count(r$n), r$relationship,
                x$person))
    cat(noncontrib_shares(r), sep = "\n")
  }
  cat("  (95% upper bounds: exact one-sided Clopper-Pearson; quantiles in summary())\n")
  invisible(x)
}

# The two lines of a group of drawn people: how many have an LR of at least
# 1 and at least the observed, with the share and its bound.
noncontrib_shares <- function(g) {
  line <- function(what, k, share, upper) {
    sprintf("  %-20s %s of %s (%s; 95%% upper bound %.3g)", what, big_count(k), big_count(g$n),
            if (k == 0) sprintf("p < 1/%s", big_count(g$n)) else sprintf("share %.3g", share),
            upper)
  }
  c(line("LR >= 1:", g$exceed_1, g$share_1, g$upper_95_1),
    line("LR >= the observed:", g$exceed, g$share, g$upper_95))
}

#' @export
summary.pg_noncontrib <- function(object, ...) {
  row <- function(g, who) {
    q <- stats::quantile(g$log10_lr, c(0.01, 0.5, 0.99, 1), names = FALSE)
    data.frame(person = object$person, drawn = who, n = g$n, observed = object$observed,
               exceed_1 = g$exceed_1, share_1 = g$share_1, upper_95_1 = g$upper_95_1,
               exceed = g$exceed, share = g$share, upper_95 = g$upper_95,
               q01 = q[1], median = q[2], q99 = q[3], max = q[4])
  }
  out <- row(object, "random people")
  if (!is.null(object$relatives)) {
    out <- rbind(out, row(object$relatives, paste0(object$relatives$relationship, "s")))
  }
  out
}

#' @export
plot.pg_noncontrib <- function(x, ...) {
  groups <- list(x$log10_lr, x$relatives$log10_lr)
  groups <- groups[!vapply(groups, is.null, logical(1))]
  every <- unlist(groups)
  finite <- every[is.finite(every)]
  range_x <- tippett_range(finite, x$observed)
  at <- sort(unique(c(seq(range_x[1], range_x[2], length.out = 1000), 0, x$observed)))
  # The share of all people (those of LR 0 included) at or above each value.
  tail_share <- function(v) {
    finite <- sort(v[is.finite(v)])
    (length(v) - (length(v) - length(finite)) - findInterval(at, finite, left.open = TRUE)) /
      length(v)
  }
  relatives <- !is.null(x$relatives)
  old <- graphics::par(mar = c(6.2, 4.2, 4.6, 1), mgp = c(2.4, 0.7, 0))
  on.exit(graphics::par(old))
  graphics::plot(at, tail_share(x$log10_lr), type = "s", lwd = 2, xlim = range_x, xaxs = "i",
                 ylim = c(0, 1), xlab = "log10 LR (x)",
                 ylab = "share with log10 LR at least x", main = "", ...)
  graphics::title(main = sprintf("Tippett plot: %s random people in place of %s",
                                 big_count(x$n), x$person), line = 2.6, cex.main = 1.05)
  shares <- sprintf("LR >= 1: %s of %s (95%% upper bound %.2g); LR >= the observed: %s (bound %.2g)",
                    big_count(x$exceed_1), big_count(x$n), x$upper_95_1, big_count(x$exceed),
                    x$upper_95)
  graphics::mtext(wrap_to_width(shares, cex = 0.85), side = 3, line = 0.4, cex = 0.85 * graphics::par("cex"))
  if (relatives) graphics::lines(at, tail_share(x$relatives$log10_lr), type = "s", lwd = 2, col = "#0072B2")
  graphics::abline(v = 0, col = "grey40", lty = 3)
  graphics::abline(v = x$observed, col = "#D55E00", lty = 2, lwd = 2)
  left <- mean(finite < range_x[1])
  if (left > 0) {
    graphics::mtext(sprintf("%s%% of the values lie left of the axis (down to log10 LR %.0f)",
                            format(signif(100 * left, 3)), min(finite)),
                    side = 1, line = 4.9, adj = 0, cex = 0.8 * graphics::par("cex"))
  }
  # The legend under the axis, where no curve or line runs.
  usr <- graphics::par("usr")
  below <- usr[3] - 3.3 * graphics::par("csi") * (usr[4] - usr[3]) / graphics::par("pin")[2]
  graphics::legend(mean(usr[1:2]), below, xjust = 0.5, yjust = 1, xpd = NA, horiz = TRUE,
                   bty = "n",
                   lty = c(1, if (relatives) 1, 3, 2), lwd = c(2, if (relatives) 2, 1, 2),
                   col = c("black", if (relatives) "#0072B2", "grey40", "#D55E00"),
                   cex = 0.85,
                   legend = c("random people",
                              if (relatives) sprintf("%ss", x$relatives$relationship),
                              "LR = 1", sprintf("observed %.2f", x$observed)))
  invisible(x)
}

# The x range of a Tippett plot: from LR 1 and the observed value to where
# the people's values leave the plot, but not further left than a span of
# ten log10 units or a quarter of the observed value below the lower of 0 and
# the observed value, however far down the values go.
tippett_range <- function(values, observed) {
  marks <- c(0, observed)
  lo <- min(marks) - max(10, abs(observed) / 4)
  if (length(values)) lo <- max(lo, min(c(values, marks)))
  hi <- max(c(marks, values))
  pad <- 0.04 * (hi - lo)
  c(lo - pad, hi + pad)
}

#' Database search
#'
#' Ranks the references of a database by the LR each would get in the place
#' of the person of interest of a fitted pair of hypotheses, at the fitted
#' parameters, with the table of marker LRs that [non_contributor_test()]
#' uses: each reference costs a lookup per marker.
#'
#' A reference that lacks a marker of the case has that marker left out of
#' its LR (its log10 LR there counts as 0), and the marker is named in
#' `left_out`. An allele that the model does not list is the merged allele
#' `"rest"` when the model has one (with `unseen = "merge"` every allele
#' without a peak or a reference in the case; with `"each"` only alleles
#' missing from the frequency table); without one its marker is left out
#' likewise, with the allele named. Markers that the case does not have are
#' not part of the search.
#'
#' @param lr A fitted pair from [likelihood_ratio()].
#' @param references The database: a file or data frame as for
#'   [read_references()].
#' @param top Number of references to return, those of the largest LR.
#' @inheritParams non_contributor_test
#' @return A data frame ranked by log10 LR (the largest first, ties in the
#'   order of the database): `rank`, `person`, `log10_lr`, `markers` (how
#'   many markers enter it), `left_out` (the markers left out, `""` for
#'   none), and one column of log10 LR per marker (`NA` where left out). The
#'   attribute `"searched"` holds the number of references searched.
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' case <- read_case(ex("example-peaks.csv"), ex("example-references.csv"),
#'                   ex("identifiler-frequencies.csv"), markers = c("TH01", "TPOX"))
#' lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
#'                        hypothesis(2, model_stutter = FALSE), starts = 1, hessian = FALSE)
#' database_search(lr, ex("example-references.csv"), top = 3)
#' @seealso [investigative_search()] for a profile without a person of
#'   interest: each reference as any one of the unknown contributors.
#' @export
database_search <- function(lr, references, top = 10, threads = NULL) {
  check_fitted_lr(lr)
  check_count(top, "top", 1)
  markers <- names(lr$hp$model$markers)
  db <- database_references(references, markers)
  refs <- db$refs
  persons <- db$persons
  tab <- lr_genotype_table(lr, threads)
  found <- locate_genotypes(refs, persons, lapply(tab$markers, `[[`, "alleles"))
  per <- matrix(NA_real_, length(persons), length(markers), dimnames = list(NULL, markers))
  for (m in seq_along(markers)) per[, m] <- tab$markers[[m]]$log10_lr[found$rows[, m]]
  left_out <- found$left_out
  total <- rowSums(per, na.rm = TRUE)
  best <- utils::head(order(-total, seq_along(total)), top)
  out <- data.frame(rank = seq_along(best), person = persons[best], log10_lr = total[best],
                    markers = as.integer(rowSums(!is.na(per)))[best], left_out = left_out[best],
                    stringsAsFactors = FALSE)
  out <- cbind(out, as.data.frame(per[best, , drop = FALSE], optional = TRUE))
  attr(out, "searched") <- length(persons)
  out
}
