# An investigative search: a profile without a suspect, and a database of
# references each scored as one of the unknown contributors of the defence
# hypothesis.
#
# With the parameters fixed at the Hd estimates, "candidate c is unknown k"
# (Hp_k) differs from Hd only in that k's genotype is c's, at k's fitted
# proportion, with the other unknowns as before. Per marker
#   P(E | Hp_k) = sum over the others' genotypes of
#                 P(others | typed alleles and c's) L(E | c, others),
# the Hd likelihood with k conditioned on c. Without coancestry its ratio to
# P(E | Hd) is P(G_k = c | E, Hd) / P(G_k = c): the Hd deconvolution's
# marginal over its prior. It is computed here by evaluating Hp_k for every
# genotype of the marker (one native call per marker and unknown), which is
# exact also where a posterior marginal is far below the double range. With
# coancestry the candidate, a typed person, has his alleles counted under
# Hd too, so Hd is evaluated per genotype as well.

#' Investigative search of a database
#'
#' For a profile with no suspect: scores every reference of a database as one
#' of the unknown contributors of a fitted hypothesis (the defence hypothesis
#' Hd, e.g. the victim and two unknowns) and ranks them by the likelihood
#' ratio of "the candidate is one of the unknown contributors" against Hd.
#'
#' The parameters are those of the Hd fit and are not refitted per candidate.
#' For unknown contributor `k` of Hd (`U1` has the largest proportion), the
#' candidate's LR as `k` is
#' \deqn{LR_k = P(E | c \textrm{ as } k) / P(E | Hd) = \prod_m P(G_{k,m} = c_m | E, Hd) /
#'   P(G_{k,m} = c_m)}{LR_k = P(E | c as k) / P(E | Hd) = prod over markers of
#'   P(G_k = c | E, Hd) / P(G_k = c)}
#' where `c as k` is Hd with `k`'s genotype the candidate's (the other
#' unknowns keep their proportions and their genotypes are drawn given the
#' typed alleles and the candidate's, with the hypothesis' `fst`), and the
#' right-hand side is the posterior genotype probability of `k` under Hd
#' ([deconvolve()]) over its prior. The search evaluates the left-hand side:
#' the likelihood of Hd with the candidate conditioned as `k`, for every
#' genotype of every marker (one native call per marker and unknown), which
#' keeps its precision where the posterior of a genotype is far below the
#' double range. Then, with every unknown equally likely to be the candidate
#' a priori, the LR of "the candidate is one of the `u` unknowns" is the
#' mean \eqn{(1/u) \sum_k LR_k}, the column `log10_lr` by which the table is
#' ranked; `log10_lr_U1`, ... give each \eqn{LR_k} and `best` the unknown of
#' the largest.
#'
#' With `fst > 0` the candidate's alleles enter the coancestry counts under
#' both hypotheses, as those of every typed reference do (and as in
#' [database_search()]): the denominator is then the Hd likelihood with his
#' alleles counted, evaluated per genotype too, and the identity with the
#' deconvolution's marginals holds without coancestry only. A marker the candidate lacks has the
#' factor 1 in every \eqn{LR_k} (exactly: his genotype there, unknown, is
#' summed over with its prior, which gives the Hd likelihood) and is named in
#' `left_out`. An allele that the model does not list is the merged allele
#' `"rest"` when the model has one (see [read_case()], `unseen`); without
#' one its marker is left out likewise, with the allele named. Markers the
#' case does not have are not part of the search.
#'
#' The case's typed references are those of the hypothesis (in an
#' investigative case the victim's, say): with `fst > 0` every typed
#' reference's alleles are counted, so a person who is both a reference of
#' the case and in the database would have his counted twice. The table of
#' values is computed once per profile; each reference then costs one lookup
#' per marker and unknown.
#'
#' @param fit A fit from [fit_hypothesis()] of the hypothesis that explains
#'   the profile without the candidate (Hd), with at least one unknown
#'   contributor and no related unknown.
#' @param database The references to search: a file or data frame as for
#'   [read_references()].
#' @param top Number of references to return, those of the largest LR.
#' @param threads Threads of the evaluations (see [likelihood_threads()]);
#'   `NULL` takes those of the fit.
#' @return An object of class `pg_search`, a data frame ranked by `log10_lr`
#'   (the largest first, ties in the order of the database): `rank`,
#'   `person`, `log10_lr` (as any one of the unknowns), `best` (the unknown
#'   of the largest LR), one column `log10_lr_U1`, `log10_lr_U2`, ... per
#'   unknown, `markers` (how many markers enter the LR) and `left_out` (the
#'   markers left out, `""` for none). Attributes: `searched` (the number of
#'   references), `proportions` (the unknowns' fitted proportions) and
#'   `hypothesis` (the name of the fit's hypothesis).
#' @examples
#' ex <- function(f) system.file("extdata", f, package = "peakgamma")
#' refs <- read_references(ex("globalfiler-export-references.txt"))
#' markers <- c("D3S1358", "vWA", "D16S539", "TH01", "FGA", "D8S1179")
#' case <- read_case(ex("globalfiler-export-peaks.txt"), refs[refs$person == "victim", ],
#'                   "norway", kit = "GlobalFiler", markers = markers, unseen = "merge")
#' hd <- fit_hypothesis(case, hypothesis(3, "victim", name = "Hd"), starts = 1,
#'                      hessian = FALSE, progress = FALSE)
#' investigative_search(hd, ex("globalfiler-database.csv"), top = 5)
#' @export
investigative_search <- function(fit, database, top = 10, threads = NULL) {
  check_search_fit(fit)
  check_count(top, "top", 1)
  db <- database_references(database, names(fit$model$markers))
  refs <- db$refs
  persons <- db$persons
  tab <- candidate_table(fit, threads)
  labels <- tab$unknowns
  found <- locate_genotypes(refs, persons, lapply(tab$markers, `[[`, "alleles"))
  # log10 LR_k per person: the sum over his markers of the table's values.
  per_unknown <- vapply(labels, function(lab) {
    total <- numeric(length(persons))
    for (m in seq_along(tab$markers)) {
      g <- found$rows[, m]
      ok <- !is.na(g)
      total[ok] <- total[ok] + tab$markers[[m]]$log10_lr[[lab]][g[ok]]
    }
    total
  }, numeric(length(persons)))
  per_unknown <- matrix(per_unknown, nrow = length(persons), dimnames = list(NULL, labels))
  any_unknown <- apply(per_unknown, 1, mean_on_log10)
  best <- utils::head(order(-any_unknown, seq_along(any_unknown)), top)
  out <- data.frame(rank = seq_along(best), person = persons[best],
                    log10_lr = any_unknown[best],
                    best = labels[max.col(per_unknown[best, , drop = FALSE], "first")],
                    stringsAsFactors = FALSE)
  for (lab in labels) out[[paste0("log10_lr_", lab)]] <- per_unknown[best, lab]
  out$markers <- as.integer(rowSums(!is.na(found$rows)))[best]
  out$left_out <- found$left_out[best]
  structure(out, class = c("pg_search", "data.frame"), searched = length(persons),
            proportions = tab$proportions, hypothesis = tab$hypothesis)
}

# The fit an investigative search starts from.
check_search_fit <- function(fit) {
  if (!inherits(fit, "pg_fit")) stop("fit must come from fit_hypothesis()", call. = FALSE)
  if (!is.null(fit$impossible)) {
    stop("the search needs fitted parameters: ", fit$warnings, call. = FALSE)
  }
  hyp <- fit$model$hypothesis
  if (!is.null(hyp$relative)) {
    stop(paste0("the search scores candidates as unrelated unknown contributors; the ",
                "hypothesis has a related unknown (", relative_text(hyp), ")"), call. = FALSE)
  }
  if (hyp$contributors == length(hyp$conditioned)) {
    stop("the hypothesis has no unknown contributor for a candidate to be", call. = FALSE)
  }
  invisible(fit)
}

# log10 of the mean of 10^x, exact where 10^x leaves the doubles.
mean_on_log10 <- function(x) {
  top <- max(x)
  if (!is.finite(top)) return(top)
  top + log10(mean(10^(x - top)))
}

# Per marker of a fitted hypothesis and per unknown contributor k: the log10
# LR of "k has genotype g" against the hypothesis, for every genotype g of
# the model's genotype table (see the head of this file).
candidate_table <- function(fit, threads = NULL) {
  model <- fit$model
  hyp <- model$hypothesis
  n_cond <- length(hyp$conditioned)
  w <- fit$estimate$mixture
  labels <- model$contributors[-seq_len(n_cond)]
  threads <- if (is.null(threads)) fit$threads else threads
  markers <- names(model$markers)
  # Hd: the fitted value of each marker, or with coancestry one per genotype
  # of the candidate, whose alleles join the counts.
  loglik_hd <- if (hyp$fst > 0) {
    lapply(seq_along(markers), function(m) candidate_logliks(fit, m, NULL, threads))
  } else {
    as.list(fitted_per_marker(fit))
  }
  per <- lapply(seq_along(labels), function(k) {
    lapply(seq_along(markers), function(m) {
      ll <- candidate_logliks(fit, m, n_cond + k, threads)
      (ll - loglik_hd[[m]]) / log(10)
    })
  })
  tables <- lapply(seq_along(markers), function(m) {
    list(alleles = model$markers[[m]]$alleles,
         log10_lr = stats::setNames(lapply(per, `[[`, m), labels))
  })
  names(tables) <- markers
  list(markers = tables, unknowns = labels, proportions = w[labels],
       hypothesis = if (is.null(hyp$name)) "" else hyp$name)
}

# A marker's log-likelihood with a candidate of each genotype of the marker
# in turn, in the order of genotype_table(): his alleles join the typed
# references' in the coancestry counts, and with `at` (1-based, an unknown's
# column) he is that contributor: conditioned, right after the typed
# references, at that unknown's fitted proportion, the other unknowns in
# their order.
candidate_logliks <- function(fit, m, at, threads) {
  model <- fit$model
  hyp <- model$hypothesis
  n_cond <- length(hyp$conditioned)
  one <- model$marker_data[[m]]
  counts <- substituted_counts(one$count, integer(), one$geno)
  point <- fit$estimate
  if (!is.null(at)) {
    order_at <- c(seq_len(n_cond), at, setdiff(seq(n_cond + 1L, hyp$contributors), at))
    point$mixture <- unname(point$mixture)[order_at]
    hyp$conditioned <- c(hyp$conditioned, model$contributors[at])
  }
  copies <- lapply(seq_len(nrow(one$geno)), function(g) {
    copy <- one
    if (!is.null(at)) copy$known <- c(one$known[seq_len(n_cond)], g - 1L)
    copy$count <- counts[g, ]
    copy$total <- one$total + 2L
    copy
  })
  args <- point_args(model, point,
                     pack_model(copies, hyp, model$args$nR, rep(model$thresholds[[m]], length(copies))))
  check_feasible(args, fit$engine, rep(names(model$markers)[m], length(copies)))
  profile_loglik(args, engine = fit$engine, threads = threads, per_marker = TRUE)
}

# The references of a database searched at `markers`: rows at other markers
# (a woman's empty Y rows) are set aside before they are checked, and a row
# without alleles is a marker not typed. Returns the checked rows and every
# person of the database, also one typed at none of the markers.
database_references <- function(references, markers) {
  raw <- reference_rows(references)
  refs <- check_references(raw, function(mk) name_key(mk) %in% name_key(markers))
  list(refs = refs, persons = unique(raw$rows$person))
}

# Where each person's genotype falls in the model's genotype tables: a
# matrix (person x marker) of 1-based genotype rows, NA where the marker is
# left out, and the text of what was left out per person. An allele the
# model does not list is its merged allele when it has one.
locate_genotypes <- function(refs, persons, alleles_by_marker) {
  markers <- names(alleles_by_marker)
  rows_of <- matrix(NA_integer_, length(persons), length(markers),
                    dimnames = list(NULL, markers))
  left_out <- character(length(persons))
  note <- function(who, text) {
    left_out[who] <<- ifelse(nzchar(left_out[who]), paste(left_out[who], text, sep = ", "), text)
  }
  key <- name_key(refs$marker)
  for (m in seq_along(markers)) {
    alleles <- alleles_by_marker[[m]]
    rows <- refs[key == name_key(markers[m]), , drop = FALSE]
    who <- match(rows$person, persons)
    place <- function(a) {
      i <- match(a, alleles)
      i[is.na(i)] <- match(rest_allele, alleles)
      i
    }
    i <- place(rows$allele1)
    j <- place(rows$allele2)
    ok <- !is.na(i) & !is.na(j)
    rows_of[cbind(who[ok], m)] <- genotype_row(i[ok] - 1L, j[ok] - 1L, length(alleles)) + 1L
    if (any(!ok)) {
      bad <- ifelse(is.na(i), rows$allele1, rows$allele2)[!ok]
      note(who[!ok], sprintf("%s (allele %s not in the frequency table)", markers[m], bad))
    }
    absent <- setdiff(seq_along(persons), who)
    if (length(absent)) note(absent, markers[m])
  }
  list(rows = rows_of, left_out = left_out)
}

#' @export
print.pg_search <- function(x, ...) {
  w <- attr(x, "proportions")
  # Rows taken out of the table lose its attributes: a plain table then.
  if (is.null(w) || is.null(attr(x, "searched"))) {
    print(as.data.frame(unclass(x), stringsAsFactors = FALSE), row.names = FALSE)
    return(invisible(x))
  }
  cat(sprintf("Investigative search: %s references as unknowns of %s (%s), at its fit\n",
              big_count(attr(x, "searched")),
              if (nzchar(attr(x, "hypothesis"))) attr(x, "hypothesis") else "the hypothesis",
              paste(sprintf("%s %.3f", names(w), w), collapse = ", ")))
  cat("log10_lr: as one of the unknowns, each equally likely; log10_lr_U1, ...: as that one\n")
  shown <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  lr_cols <- grepl("^log10_lr", names(shown))
  shown[lr_cols] <- lapply(shown[lr_cols], function(v) sprintf("%.3f", v))
  print(shown, row.names = FALSE, right = TRUE)
  invisible(x)
}
