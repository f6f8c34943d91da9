# Argument errors of the exported functions: each names the argument and
# shows the value it got.

test_that("scalar arguments out of range are errors naming the argument", {
  refs <- data.frame(person = c("A", "B"), marker = "TH01", allele1 = c("6", "7"),
                     allele2 = c("9.3", "9.3"))
  sim <- function(...) {
    args <- utils::modifyList(list(references = refs, contributors = c("A", "B"),
                                   mixture = c(0.7, 0.3), mean = 1000, cv = 0.2, seed = 1),
                              list(...))
    do.call(simulate_peaks, args)
  }
  case <- read_case(small_peaks, small_refs, small_freqs)
  at <- function(...) {
    args <- utils::modifyList(list(x = case, hyp = hypothesis(2), mixture = c(0.6, 0.4),
                                   mean = 500, cv = 0.3), list(...))
    do.call(loglik, args)
  }
  # Before these checks: hypothesis(3e9) had NA contributors and could not be
  # printed, replicates = 0 gave NULL, a negative cv was used as its absolute
  # value and a negative mean failed inside data.frame().
  cases <- list(
    list(quote(hypothesis(3e9)),
         "contributors must be a whole number, at least 1 and at most 10, got 3e\\+09"),
    list(quote(hypothesis(2.5)), "contributors must be a whole number.*got 2.5"),
    list(quote(hypothesis(11)), "at most 10, got 11"),
    list(quote(hypothesis(2, NA)), "conditioned must be a character vector of reference names, got NA"),
    list(quote(hypothesis(2, threshold = c(50, 60))),
         "threshold must be a positive number, or positive numbers named by dye or marker, got numeric of length 2"),
    list(quote(hypothesis(2, fst = NaN)), "fst must be a number in \\[0, 1\\), got NaN"),
    list(quote(hypothesis(2, stutter_alleles = "yes")),
         "stutter_alleles must be TRUE or FALSE, got 'yes'"),
    list(quote(hypothesis(2, name = c("Hp", "Hd"))),
         "name must be one character string or NULL, got character of length 2"),
    list(quote(sim(replicates = 0)),
         "replicates must be a whole number, at least 1 and at most 1000, got 0"),
    list(quote(sim(cv = -0.2)), "cv must be a positive number, got -0.2"),
    list(quote(sim(mean = -1000)), "mean must be a positive number, got -1000"),
    list(quote(sim(stutter = 1)), "stutter must be a number in \\[0, 1\\), got 1"),
    list(quote(sim(slope = 0)), "slope must be a positive number, got 0"),
    list(quote(sim(threshold = NA)), "threshold must be a positive number, got NA"),
    list(quote(sim(drop_in_prob = 2)), "drop_in_prob must be a number in \\[0, 1\\], got 2"),
    list(quote(sim(mixture = c(0.7, NA))), "mixture must give one proportion per contributor"),
    list(quote(sim(contributors = c("A", "A"), mixture = c(0.5, 0.5))),
         "contributors: 'A' given more than once"),
    list(quote(sim(seed = "one")), "seed must be a number or NULL, got 'one'"),
    list(quote(read_case(small_peaks, small_refs, small_freqs, min_freq = 0)),
         "min_freq must be a number between 0 and 1, got 0"),
    list(quote(at(per_marker = NA)), "per_marker must be TRUE or FALSE, got NA"),
    list(quote(at(mean = -500)), "mean must be a positive number, got -500"),
    list(quote(genotype_table(2.5)), "n_alleles must be a whole number, at least 0, got 2.5"),
    list(quote(default_allele_size(c("TH01", "TPOX"), "6")),
         "marker must be one marker name, got character of length 2")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], label = deparse(cs[[1]]))
})

test_that("the result functions check their own arguments", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  fit <- fit_hypothesis(case, hypothesis(1, model_stutter = FALSE, model_degradation = FALSE),
                        starts = 1, hessian = FALSE, progress = FALSE)
  expect_error(deconvolve(fit, top = 0), "top must be a whole number, at least 1, got 0")
  all <- deconvolve(fit, top = Inf)$markers$TH01$combinations
  expect_equal(sum(all$posterior), 1, tolerance = 1e-12)
  expect_error(plot_profile(fit, file = tempfile(fileext = ".png"), width = -5),
               "width must be a whole number, at least 1, got -5")
})
