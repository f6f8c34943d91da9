# The number-of-contributors table on simulated profiles with a clear signal:
# high template, distinct proportions, six markers; one and two persons all
# unknown, three and four with all but two typed and conditioned on, so that
# no fit has more than three unknowns.
noc_case <- function(n, seed) {
  persons <- paste0("P", seq_len(n))
  refs <- draw_references(persons, markers6, seed)
  mixture <- rev(seq_len(n)) / sum(seq_len(n))
  peaks <- simulate_peaks(refs, persons, mixture, mean = 3000, cv = 0.12, replicates = 2,
                          seed = seed)
  known <- refs[refs$person %in% persons[seq_len(max(0, n - 2))], , drop = FALSE]
  read_case(peaks, if (nrow(known)) known else NULL, freq_file, markers = markers6)
}

test_that("the table picks the true number of contributors for 1 to 4", {
  for (n in 1:4) {
    case <- noc_case(n, 10 + n)
    typed <- if (n > 2) paste0("P", seq_len(n - 2)) else character()
    hyp <- hypothesis(n, conditioned = typed, model_stutter = FALSE, model_degradation = FALSE)
    noc <- number_of_contributors(case, hyp, contributors = seq(max(1, n - 1), n + 1), starts = 1)
    expect_identical(noc$chosen, n, info = paste(n, "contributors"))
    tab <- noc$table
    expect_identical(tab$df, tab$contributors - 1L + 2L)
    expect_equal(tab$BIC, -2 * tab$loglik + log(sum(noc$fits[[1]]$model$args$nPeak)) * tab$df)
    expect_true(n %in% noc$neighbours)
    # Each number starts also from the one before it, in which it is nested:
    # an added unknown never lowers the maximised log-likelihood.
    expect_true(all(diff(tab$loglik) > -0.01), info = paste(n, "contributors"))
  }
})

test_that("an impossible number is listed with its reason and never chosen", {
  three <- rbind(small_peaks, data.frame(replicate = 1, marker = "TH01", allele = "7",
                                         height = 450))
  case <- read_case(three, small_refs, small_freqs)
  hyp <- hypothesis(1, drop_in_prob = 0, model_stutter = FALSE, model_degradation = FALSE)
  noc <- number_of_contributors(case, hyp, contributors = 1:2, starts = 1)
  expect_identical(noc$table$loglik[1], -Inf)
  expect_true(is.na(noc$table$BIC[1]) && is.na(noc$table$AIC[1]))
  expect_match(noc$table$remarks[1], "impossible")
  expect_identical(noc$chosen, 2L)
  out <- capture.output(print(noc))
  expect_true(any(grepl("none", out)))
  only <- number_of_contributors(case, hyp, contributors = 1, starts = 1)
  expect_true(is.na(only$chosen))
  expect_match(only$reason, "no number of contributors explains the data")
  expect_error(plot(only), "nothing to plot")
})

test_that("the range of numbers is checked", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hyp <- hypothesis(2, c("victim", "suspect"))
  for (bad in list(1:3, c(2, 2), 2.5, integer(), NA)) {
    expect_error(number_of_contributors(case, hyp, contributors = bad),
                 "contributors must be distinct whole numbers from 2")
  }
  expect_error(number_of_contributors(case, list()), "hyp must come from hypothesis")
})

test_that("progress is reported through progressr, one step per number, with its log-likelihood", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hyp <- hypothesis(1, model_stutter = FALSE, model_degradation = FALSE)
  # progressr signals only where it is enabled (interactive sessions).
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  said <- character()
  noc <- withCallingHandlers(
    number_of_contributors(case, hyp, contributors = 1:2, starts = 1, progress = FALSE),
    progression = function(p) {
      if (identical(p$type, "update")) said <<- c(said, paste(p$message, collapse = ""))
    })
  expect_identical(said, sprintf("%s: log-likelihood %.3f", c("1 contributor", "2 contributors"),
                                 noc$table$loglik))
})
