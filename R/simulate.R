# Drawing profiles from the gamma model.

# The most replicates simulate_peaks() draws: far more than any casework
# analysis, and a bound on the size of the table it returns.
max_replicates <- 1000L

#' Simulate peak heights from the gamma model
#'
#' Draws the peaks of a mixed profile from the model that [loglik()]
#' evaluates: at every allele the expected height is `mean` times the
#' proportion-weighted allele dose times `slope ^ size`; back stutter moves
#' the share `stutter` of it to the allele one repeat shorter; heights are
#' gamma distributed with that mean and coefficient of variation `cv` at unit
#' dose (shape = expected height / (mean * cv^2)). Peaks below the threshold
#' are not reported; a marker of a replicate where none reaches it (a
#' complete drop-out, as low template gives) has no rows. With probability `drop_in_prob`, a marker of a replicate
#' gets one drop-in peak: an allele drawn from the frequencies, of height
#' threshold plus an exponential excess of rate `drop_in_rate`.
#'
#' @param references Genotypes of the contributors: a data frame or CSV path
#'   as for [read_references()].
#' @param contributors Names of the contributing persons, in the order of
#'   `mixture`.
#' @param mixture Mixture proportions (summing to 1).
#' @param mean,cv,slope,stutter Peak-height model, as for [loglik()].
#' @param replicates Number of replicate analyses, from 1 to 1000.
#' @param threshold Detection threshold.
#' @param drop_in_prob,drop_in_rate Drop-in model.
#' @param frequencies Allele frequencies as for [read_frequencies()]; needed
#'   for drop-in.
#' @param markers Markers to simulate (default: all of the references).
#' @param seed Seed; the global random number state is left as it was.
#' @param kit A kit (see [kits()]) whose sizes the alleles get, or
#'   `NULL` for [default_allele_size()] without a kit.
#' @return A peaks data frame (`replicate`, `marker`, `allele`, `height`,
#'   `size`) for [read_case()]; sizes are [default_allele_size()].
#' @examples
#' refs <- data.frame(person = c("A", "B"), marker = "TH01",
#'                    allele1 = c("6", "7"), allele2 = c("9.3", "9.3"))
#' simulate_peaks(refs, c("A", "B"), mixture = c(0.7, 0.3), mean = 1000,
#'                cv = 0.2, stutter = 0.05, replicates = 2, seed = 1)
#' @export
simulate_peaks <- function(references, contributors, mixture, mean, cv, slope = 1,
                           stutter = 0, replicates = 1, threshold = 50,
                           drop_in_prob = 0, drop_in_rate = 0.01, frequencies = NULL,
                           markers = NULL, seed = NULL, kit = NULL) {
  refs <- read_references(references)
  check_names(contributors, "contributors")
  missing <- setdiff(contributors, refs$person)
  if (length(missing)) stop(sprintf("no reference for %s", paste(missing, collapse = ", ")), call. = FALSE)
  if (!is.numeric(mixture) || length(mixture) != length(contributors) || anyNA(mixture) ||
      any(mixture < 0) || abs(sum(mixture) - 1) > 1e-8) {
    stop("mixture must give one proportion per contributor, summing to 1", call. = FALSE)
  }
  point <- list(mixture = mixture, mean = mean, cv = cv, slope = slope, stutter = stutter)
  check_scalar_parameters(point)
  positive <- function(v) v > 0
  check_count(replicates, "replicates", 1, max_replicates)
  check_number(threshold, "threshold", "a positive number", positive)
  check_number(drop_in_prob, "drop_in_prob", "a number in [0, 1]", function(v) v >= 0 && v <= 1)
  check_number(drop_in_rate, "drop_in_rate", "a number >= 0", function(v) v >= 0)
  check_names(markers, "markers", null_ok = TRUE)
  if (!is.null(seed)) check_number(seed, "seed", "a number or NULL")
  if (drop_in_prob > 0 && is.null(frequencies)) stop("drop-in needs the allele frequencies", call. = FALSE)
  freqs <- if (is.null(frequencies)) NULL else read_frequencies(frequencies)
  if (is.null(markers)) markers <- unique(refs$marker)
  theta <- mean * cv^2
  rate <- if (drop_in_rate > 0) drop_in_rate else 0.01
  with_seed(seed, {
    out <- lapply(seq_len(replicates), function(r) {
      do.call(rbind, lapply(markers, function(mk) {
        g <- refs[refs$marker == mk, , drop = FALSE]
        g <- g[match(contributors, g$person), , drop = FALSE]
        if (anyNA(g$person)) stop(sprintf("a contributor has no genotype at %s", mk), call. = FALSE)
        carried <- unique(c(g$allele1, g$allele2))
        alleles <- sort_alleles(unique(c(carried, stats::na.omit(stutter_parent(carried)))))
        dose <- vapply(seq_along(contributors), function(c) {
          tabulate(match(c(g$allele1[c], g$allele2[c]), alleles), length(alleles))
        }, numeric(length(alleles)))
        dose <- matrix(dose, nrow = length(alleles))
        sizes <- default_allele_size(mk, alleles, kit)
        target <- match(stutter_parent(alleles), alleles)
        e <- expected_heights(dose, point, sizes, ifelse(is.na(target), 0L, target))$total
        height <- ifelse(e > 0, stats::rgamma(length(e), shape = pmax(e / theta, 1e-300),
                                              scale = theta), 0)
        if (drop_in_prob > 0 && stats::runif(1) < drop_in_prob && !is.null(freqs[[mk]])) {
          f <- freqs[[mk]]
          a <- names(f)[sample.int(length(f), 1, prob = f)]
          extra <- threshold + stats::rexp(1, rate)
          if (a %in% alleles) {
            height[alleles == a] <- height[alleles == a] + extra
          } else {
            alleles <- c(alleles, a)
            height <- c(height, extra)
            sizes <- c(sizes, default_allele_size(mk, a, kit))
          }
        }
        height <- round(height)
        keep <- height >= threshold
        # A marker where nothing reaches the threshold has no rows: a complete
        # drop-out, not a row of its own.
        data.frame(replicate = rep(as.character(r), sum(keep)), marker = rep(mk, sum(keep)),
                   allele = alleles[keep], height = height[keep], size = round(sizes[keep], 2),
                   stringsAsFactors = FALSE)
      }))
    })
    res <- do.call(rbind, out)
    rownames(res) <- NULL
    res
  })
}
