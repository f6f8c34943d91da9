# The tables and numbers of a case report: the LR written out, the
# references as a grid, the frequencies at the case's alleles, the
# deconvolution list, the proportions near 0, the number of contributors
# against the hypotheses and the sensitivity range per number.

# A likelihood ratio from its log10, as a reader reads it: "3.6 x 10^26"
# (two significant digits; `markdown`: the exponent as a superscript and a
# true multiplication sign), plainly below 10 000 and above 1/1000, and
# beyond the doubles too, since only the log10 is exponentiated in part.
lr_scientific <- function(log10_lr, markdown = TRUE) {
  vapply(log10_lr, function(x) {
    if (is.na(x)) return("none")
    if (is.infinite(x)) return(if (x > 0) "infinite" else "0")
    if (x >= -3 && x < 4) return(formatC(signif(10^x, 2), digits = 2, format = "fg"))
    e <- floor(x)
    m <- round(10^(x - e), 1)
    if (m >= 10) {
      m <- 1
      e <- e + 1
    }
    if (markdown) sprintf("%.1f \u00d7 10^%s^", m, sub("-", "\u2212", format(e)))
    else sprintf("%.1f x 10^%s", m, format(e))
  }, character(1))
}

# The references as a grid: one row per marker, one column per person, the
# genotype "a/b" in each cell ("not typed" where a person has none).
reference_grid <- function(case) {
  refs <- case$references
  if (is.null(refs) || !nrow(refs)) return(NULL)
  persons <- unique(refs$person)
  grid <- data.frame(marker = case$markers, stringsAsFactors = FALSE)
  for (p in persons) {
    r <- refs[refs$person == p, ]
    at <- match(case$markers, r$marker)
    grid[[p]] <- ifelse(is.na(at), "not typed", paste(r$allele1[at], r$allele2[at], sep = "/"))
  }
  grid
}

# The frequencies used at the case's alleles (those in a peak or a
# reference), per marker; an allele that was given the minimum frequency
# is marked with an asterisk, and listed.
case_frequency_table <- function(case) {
  floor_notes <- case$notes[case$notes$kind == "minimum frequency", , drop = FALSE]
  rows <- lapply(case$markers, function(m) {
    f <- case$frequencies[[m]]
    seen <- unique(c(case$peaks$allele[case$peaks$marker == m],
                     unlist(case$references[case$references$marker == m, c("allele1", "allele2")])))
    seen <- names(f)[names(f) %in% seen]
    floored <- floor_notes$allele[floor_notes$marker == m]
    data.frame(marker = m,
               `frequencies at the case's alleles` = paste(sprintf(
                 "%s: %s%s", seen, formatC(f[seen], digits = 3, format = "fg"),
                 ifelse(seen %in% floored, "*", "")), collapse = ", "),
               `given the minimum frequency` = if (length(floored)) paste(floored, collapse = ", ")
                                               else "none",
               check.names = FALSE, stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# The model's positions and sizes per marker: every allele it gives a
# position (seen, in the frequency table, a listed stutter target, the
# merged allele) with its size in bp. A position only stutter reaches
# (frequency 0: no person carries it) is put in parentheses; the attribute
# "stutter_only" says whether the table has one.
marker_size_table <- function(model) {
  only <- lapply(model$marker_data, function(d) d$freq == stutter_only_frequency)
  rows <- lapply(names(model$markers), function(mk) {
    m <- model$markers[[mk]]
    data.frame(marker = mk, alleles = paste(ifelse(only[[mk]], sprintf("(%s)", m$alleles), m$alleles),
                                            collapse = " "),
               `sizes (bp)` = paste(round(m$sizes, 1), collapse = " "), check.names = FALSE,
               stringsAsFactors = FALSE)
  })
  structure(do.call(rbind, rows), stutter_only = any(unlist(only)))
}

# The probability above which the deconvolution list of a report gives an
# unknown's genotype at a marker. At most 1 / 0.01 = 100 genotypes can pass
# it, so that asking deconvolve() for that many marginals lists them all.
deconvolution_cutoff <- 0.01
deconvolution_top <- as.integer(1 / deconvolution_cutoff)

# The deconvolution list: per unknown and marker, the genotypes whose
# marginal probability is at least deconvolution_cutoff, most probable
# first, with their probabilities, and the probability they hold together.
deconvolution_list <- function(dec) {
  rows <- list()
  for (m in names(dec$markers)) {
    for (u in names(dec$markers[[m]]$marginals)) {
      g <- dec$markers[[m]]$marginals[[u]]
      keep <- g[g$probability >= deconvolution_cutoff, , drop = FALSE]
      rows[[length(rows) + 1]] <- data.frame(
        unknown = u, marker = m,
        genotypes = if (nrow(keep)) paste(sprintf("%s (%.3f)", keep$genotype, keep$probability),
                                          collapse = ", ") else "none",
        `listed probability` = sum(keep$probability), check.names = FALSE,
        stringsAsFactors = FALSE)
    }
  }
  out <- do.call(rbind, rows)
  if (is.null(out)) return(NULL)
  out[order(match(out$unknown, unique(out$unknown))), , drop = FALSE]
}

# The contributors of a fit whose proportion is near 0 (below
# near_zero_proportion), as text ("U2 (1.3 %)"); empty when there are none.
near_zero_contributors <- function(fit) {
  w <- fit$estimate$mixture
  if (is.null(w)) return(character())
  small <- w[w < near_zero_proportion]
  sprintf("%s (%.2g %%)", names(small), 100 * small)
}

# What the report says of the number of contributors of the LR against the
# one the table chooses: nothing to say (NULL) without a table or a choice.
contributors_remark <- function(lr, noc) {
  if (is.null(noc) || is.na(noc$chosen)) return(NULL)
  n_hp <- lr$hp$model$hypothesis$contributors
  n_hd <- lr$hd$model$hypothesis$contributors
  if (n_hp == noc$chosen && n_hd == noc$chosen) {
    return(sprintf("The LR assumes %d contributors under both hypotheses, the number BIC chooses.",
                   noc$chosen))
  }
  sprintf(paste0(
    "The LR assumes %s, but BIC chooses %d contributors. The LR answers the question for the ",
    "number it assumes; the data fit %d contributors better, so that the LR at %d ",
    "(see Sensitivity, per number of contributors) should be read beside it before it is ",
    "reported, and the choice of number explained."),
    if (n_hp == n_hd) sprintf("%d contributors", n_hp)
    else sprintf("%d contributors under Hp and %d under Hd", n_hp, n_hd),
    noc$chosen, noc$chosen, noc$chosen)
}

# The sensitivity range per number of contributors: one row per number
# ("as given" where the grid kept the hypotheses' own), with the settings'
# count and the smallest and largest log10 LR; `own` marks the LR's.
sensitivity_ranges <- function(s, lr) {
  n_lr <- lr$hd$model$hypothesis$contributors
  n <- ifelse(is.na(s$contributors), n_lr, s$contributors)
  rows <- lapply(sort(unique(n)), function(k) {
    v <- s$log10_lr[n == k & !is.na(s$log10_lr)]
    data.frame(contributors = k, settings = sum(n == k), `with an LR` = length(v),
               lowest = if (length(v)) min(v) else NA_real_,
               highest = if (length(v)) max(v) else NA_real_,
               own = k == n_lr, check.names = FALSE)
  })
  do.call(rbind, rows)
}

# The peaks as a grid: one row per marker, one column per replicate, each
# peak as "allele: height" in increasing allele length ("no peak" where a
# replicate has none at the marker).
peak_grid <- function(case) {
  p <- case$peaks
  grid <- data.frame(marker = case$markers, stringsAsFactors = FALSE)
  for (r in case$replicates) {
    grid[[r]] <- vapply(case$markers, function(m) {
      at <- which(p$replicate == r & p$marker == m)
      at <- at[match(sort_alleles(p$allele[at]), p$allele[at])]
      if (!length(at)) "no peak" else paste(sprintf("%s: %s", p$allele[at], format(p$height[at])),
                                            collapse = ", ")
    }, character(1), USE.NAMES = FALSE)
  }
  grid
}
