# The two allele models: every allele of the frequency table its own gamma
# variable (unseen = "each") or the alleles nobody shows merged into one.

test_that("a complete drop-out has the closed form of each model", {
  # One contributor, no peak at TPOX: with shape k per copy and scale theta,
  # "each" gives sum p_a^2 F(2k) + (1 - sum p_a^2) F(k)^2 (a heterozygote's
  # two alleles drop out independently), "merge" one allele of frequency 1
  # and so F(2k) whatever the genotype.
  fq <- small_freqs  # TPOX: 0.55, 0.3, 0.11 and 0.04 not in the table
  mean <- 100
  cv <- 0.5
  k <- 1 / cv^2
  f <- function(shape) pgamma(50, shape = shape, scale = mean * cv^2)
  s2 <- sum(c(0.55, 0.3, 0.11, 0.04)^2)
  want <- c(each = log(s2 * f(2 * k) + (1 - s2) * f(k)^2), merge = log(f(2 * k)))
  for (u in names(want)) {
    case <- read_case(small_peaks[1:2, ], NULL, fq, markers = c("TH01", "TPOX"), unseen = u)
    model <- build_model(case, hypothesis(1, threshold = 50, drop_in_prob = 0))
    got <- loglik(model, mixture = 1, mean = mean, cv = cv, per_marker = TRUE)
    expect_equal(got[["TPOX"]], want[[u]], tolerance = 1e-12, info = u)
  }
  expect_gt(want[["each"]] - want[["merge"]], 2)
})

test_that("both allele models agree with the independent evaluation", {
  settings <- list(threshold = 50, drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01,
                   stutter_alleles = TRUE)
  small_hyp <- hypothesis(3, conditioned = "victim", threshold = 50, drop_in_prob = 0.05,
                          drop_in_rate = 0.01)
  example_hyp <- do.call(hypothesis, c(list(3, conditioned = c("victim", "suspect")), settings))
  markers <- c("TH01", "TPOX", "D8S1179")
  for (u in c("each", "merge")) {
    example <- read_case(example_file("example-peaks.csv"), example_file("example-references.csv"),
                         freq_file, markers = markers, unseen = u)
    small <- read_case(small_peaks, small_refs, small_freqs, unseen = u)
    cases <- list(
      list(build_model(example, example_hyp), c(0.3, 0.55, 0.15), 1500, 0.22, 0.997, 0.06),
      list(build_model(small, small_hyp), c(0.5, 0.3, 0.2), 600, 0.3, 1, 0))
    for (cs in cases) {
      got <- loglik(cs[[1]], mixture = cs[[2]], mean = cs[[3]], cv = cs[[4]], slope = cs[[5]],
                    stutter = cs[[6]])
      expect_equal(got, do.call(ref_loglik_model, cs), tolerance = 1e-10, info = u)
    }
  }
})

test_that("\"each\" lists every allele of the table, and unseen alleles stutter", {
  case <- read_case(small_peaks, small_refs, small_freqs, unseen = "each")
  m <- build_model(case, hypothesis(2, threshold = 50, model_stutter = TRUE))$markers
  expect_identical(m$TPOX$alleles, c("8", "11", "12", "rest"))
  # TPOX 12 is in nobody's profile, yet its stutter product lands on 11.
  a <- build_model(case, hypothesis(2, threshold = 50, model_stutter = TRUE))$args
  tpox <- a$alleleStart[2] + seq_len(a$nA[2])
  expect_identical(a$stutterIdx[tpox][3], 2L)
  merged <- build_model(read_case(small_peaks, small_refs, small_freqs, unseen = "merge"),
                        hypothesis(2, threshold = 50))$markers
  expect_identical(merged$TPOX$alleles, c("8", "11", "rest"))
  expect_error(read_case(small_peaks, small_refs, small_freqs, unseen = "all"),
               "unseen must be one of \"each\", \"merge\", got 'all'")
})
