# The argument builder against a tiny case worked out by hand, and the
# shipped example case.

test_that("the builder's arguments match a hand-worked case field by field", {
  peaks <- data.frame(replicate = c("a", "a", "b", "b"), marker = "TH01",
                      allele = c("6", "8.3", "6", "9.3"), height = c(500, 60, 450, 40),
                      size = c(150, 180, 151, 184))
  refs <- data.frame(person = c("victim", "other"), marker = "TH01",
                     allele1 = c("6", "7"), allele2 = c("9.3", "10"))
  freqs <- data.frame(marker = "TH01", allele = c("6", "7", "8.3", "9.3"),
                      frequency = c(0.2, 0.3, 0.05, 0.4))
  expect_warning(case <- read_case(peaks, refs, freqs),
                 "given frequency 0.001: TH01 10")
  model <- build_model(case, hypothesis(2, "victim", threshold = 50, drop_in_prob = 0.05,
                                        drop_in_rate = 0.01, fst = 0.01))
  a <- model$args

  # Alleles: observed at or above the threshold (9.3 at 40 RFU is not), the
  # references' alleles, then the merged allele with the frequency left over.
  expect_identical(model$markers$TH01$alleles, c("6", "7", "8.3", "9.3", "10", "rest"))
  freq <- c(0.2, 0.3, 0.05, 0.4, 0.001, 0.049)
  # Measured sizes (mean over replicates); the others from the default shifted
  # by the median measured-minus-default difference (-20.5 and -2: -11.25).
  size <- c(150.5, 175 - 11.25, 180, 186 - 11.25, 187 - 11.25)
  size <- c(size, mean(size))
  g1 <- c(0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5)
  g2 <- c(0, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 2, 3, 4, 5, 3, 4, 5, 4, 5, 5)
  hw <- ifelse(g1 == g2, freq[g1 + 1]^2, 2 * freq[g1 + 1] * freq[g2 + 1])
  expected <- list(
    nParam = 8L, nC = 2L,  # one proportion, mean, cv, slope and four stutter types nCond = 1L, nM = 1L, nR = 2L,
    nPeak = c(2L, 1L), peakHeight = c(500, 60, 450), peakAllele = c(0L, 2L, 0L),
    peakStart = c(0L, 2L),
    stutterIdx = c(0L, 1L, 0L, 3L, 0L, 0L),  # 7 -> 6, 9.3 -> 8.3
    nA = 6L, alleleStart = 0L, genoAllele = as.integer(c(g1, g2)), nG = 21L,
    genoProbStart = 0L, genoStart = 0L, genoProb = hw, alleleFreq = freq,
    dropInProb = 0.05, knownGeno = c(3L, -1L),  # victim 6/9.3 is row 3
    threshold = 50, fst = 0.01, alleleCount = c(1L, 1L, 0L, 1L, 1L, 0L),
    nAlleleCount = 4L, dropInRate = 0.01, alleleSize = size, transformed = 0L)
  for (field in names(expected)) {
    expect_equal(a[[field]], expected[[field]], tolerance = 1e-12, label = field)
  }
  expect_identical(names(a), peakgamma:::loglik_arg_names)
  # Every integer field is an integer vector and every real one a double.
  expect_true(all(vapply(names(expected), function(f) {
    identical(typeof(a[[f]]), typeof(expected[[f]]))
  }, logical(1))))
})

test_that("the shipped example case reads cleanly and builds for Hp and Hd alike", {
  expect_silent(case <- read_case(example_file("example-peaks.csv"),
                                  example_file("example-references.csv"),
                                  example_file("identifiler-frequencies.csv"), unseen = "merge"))
  expect_length(case$markers, 15)
  expect_identical(case$replicates, c("1", "2"))
  expect_identical(case$persons, c("victim", "suspect"))
  hp <- build_model(case, hypothesis(3, c("victim", "suspect")))
  hd <- build_model(case, hypothesis(3, "victim"))
  # Both hypotheses share the allele lists, so their likelihoods compare.
  expect_identical(hp$markers, hd$markers)
  expect_identical(hd$args$knownGeno[16:45], rep(-1L, 30))
  expect_true(all(vapply(hp$markers, function(m) utils::tail(m$alleles, 1) == "rest",
                         logical(1))))
})

test_that("a conditioned reference must be in the case", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  expect_error(build_model(case, hypothesis(2, "neighbour")),
               "conditioned reference not in the case: neighbour")
})
