# Drawing profiles from the model: what low template gives.

test_that("a marker where no peak reaches the threshold has no rows, and a study goes on", {
  refs <- data.frame(person = "A", marker = c("TH01", "TPOX"), allele1 = c("6", "8"),
                     allele2 = c("6", "11"))
  # A tiny CV puts every height at its expectation: the homozygote at TH01
  # gives 2 * mean, each allele of the heterozygote at TPOX gives mean.
  cases <- list(
    list(mean = 20, threshold = 50, replicates = 1, markers = character()),
    list(mean = 60, threshold = 100, replicates = 2, markers = c("TH01", "TH01")),
    list(mean = 60, threshold = 50, replicates = 1, markers = c("TH01", "TPOX", "TPOX")))
  for (cs in cases) {
    peaks <- simulate_peaks(refs, "A", mixture = 1, mean = cs$mean, cv = 0.001,
                            replicates = cs$replicates,
                            threshold = cs$threshold, seed = 1)
    label <- sprintf("mean %g, threshold %g", cs$mean, cs$threshold)
    expect_identical(names(peaks), c("replicate", "marker", "allele", "height", "size"),
                     label = label)
    expect_identical(peaks$marker, cs$markers, label = label)
    expect_true(all(peaks$height >= cs$threshold), label = label)
  }
  # Before, a complete drop-out stopped the whole study ("differing number of
  # rows: 1, 0"); at this template some profile has a marker without peaks.
  design <- study_design(1, profiles = 3, mean = 40, cv = 0.5)
  study <- validation_study(design, freq_file, markers = c("TH01", "TPOX"), starts = 1)
  expect_identical(nrow(study), 6L)
  expect_true(any(study$peaks < 2))
  expect_true(all(study$status %in% c("ok", "not converged", "failed")))
  expect_identical(is.na(study$reason), study$status == "ok")
})

test_that("a contributor not typed at a marker to simulate is an error naming both", {
  refs <- data.frame(person = rep(c("A", "B"), each = 2), marker = c("TH01", "TPOX"),
                     allele1 = c("6", "8", "7", ""), allele2 = c("9.3", "11", "9.3", ""))
  msg <- paste("contributors not typed at a marker to simulate (a reference row without",
               "alleles): B at TPOX; a profile cannot be simulated from an untyped contributor")
  expect_error(simulate_peaks(refs, c("A", "B"), c(0.6, 0.4), mean = 800, cv = 0.2, seed = 1),
               msg, fixed = TRUE)
  expect_error(simulate_peaks(refs, c("B", "A"), c(0.6, 0.4), mean = 800, cv = 0.2,
                              markers = c("TH01", "TPOX"), seed = 1), msg, fixed = TRUE)
  # Not simulated there, or not a contributor: no error.
  peaks <- simulate_peaks(refs, c("A", "B"), c(0.6, 0.4), mean = 800, cv = 0.001,
                          markers = "TH01", seed = 1)
  expect_identical(sort(unique(peaks$allele)), c("6", "7", "9.3"))
  expect_identical(unique(simulate_peaks(refs, "A", 1, mean = 800, cv = 0.2, seed = 1)$marker),
                   c("TH01", "TPOX"))
})

test_that("replicates may be drawn at their own mean, cv and stutter, and one value each is the old draw", {
  refs <- data.frame(person = c("A", "B"), marker = c("TH01", "TH01", "TPOX", "TPOX"),
                     allele1 = c("6", "7", "8", "8"), allele2 = c("9.3", "9.3", "11", "12"))
  draw <- function(...) {
    simulate_peaks(refs, c("A", "B"), mixture = c(0.7, 0.3), replicates = 3, seed = 5, ...)
  }
  shared <- draw(mean = 1000, cv = 0.2, stutter = 0.05)
  # Draws of the earlier versions at this seed, pinned.
  expect_identical(shared$height, c(904, 152, 68, 709, 776, 72, 536, 260, 619, 196, 102, 1071, 65,
                                    874, 132, 558, 299, 64, 507, 372, 100, 839, 640, 524, 366))
  expect_identical(draw(mean = rep(1000, 3), cv = rep(0.2, 3), stutter = rep(0.05, 3)), shared)
  # A tiny CV puts every height at its expectation: replicate 2 at a third
  # of the template has a third of replicate 1's heights.
  own <- draw(mean = c(3000, 1000, 3000), cv = c(0.001, 0.001, 0.2), stutter = c(0, 0, 0.05))
  h <- function(r) own$height[own$replicate == r & own$marker == "TPOX"]
  expect_equal(h(2) / h(1), rep(1 / 3, 3), tolerance = 0.01)
  expect_error(draw(mean = c(1000, 500), cv = 0.2), "mean must be one number or one per replicate \\(3\\)")
  expect_error(draw(mean = 1000, cv = c(0.2, -1, 0.2)), "^replicate 2: cv must be a positive number, got -1$")
  expect_error(draw(mean = c(1000, 500, -3), cv = 0.2), "^replicate 3: mean must be a positive number, got -3$")
  expect_error(draw(mean = -3, cv = 0.2), "^mean must be a positive number, got -3$")
})

test_that("every stutter type takes one proportion or one per replicate, with the same checks", {
  refs <- data.frame(person = c("A", "B"), marker = c("TH01", "TH01", "TPOX", "TPOX"),
                     allele1 = c("6", "7", "8", "8"), allele2 = c("9.3", "9.3", "11", "12"))
  draw <- function(stutter, replicates = 2, cv = 0.2) {
    simulate_peaks(refs, c("A", "B"), mixture = c(0.7, 0.3), mean = 30000, cv = cv,
                   stutter = stutter, replicates = replicates, seed = 5)
  }
  shared <- draw(c(back = 0.05, forward = 0.02, double_back = 0.01))
  # One value each, as a list or repeated, is the shared draw.
  expect_identical(draw(list(back = 0.05, forward = 0.02, double_back = 0.01)), shared)
  expect_identical(draw(list(back = c(0.05, 0.05), forward = c(0.02, 0.02), double_back = 0.01)),
                   shared)
  # At a tiny CV the heights are their expectations: TPOX 12 of B (0.3 x
  # 30000 = 9000) gives 13 its forward and 10 its double back share, in each
  # replicate at that replicate's own proportion; 13 receives from 12 alone,
  # 10 also back stutter of A's 11, the same in both replicates.
  own <- draw(list(back = 0.05, forward = c(0.02, 0.04), double_back = c(0, 0.03)), cv = 0.001)
  h <- function(r, a) own$height[own$replicate == r & own$marker == "TPOX" & own$allele == a]
  expect_equal(c(h("1", "13"), h("2", "13")), c(0.02, 0.04) * 9000, tolerance = 0.05)
  expect_equal(h("2", "10") - h("1", "10"), 0.03 * 9000, tolerance = 0.05)
  errors <- list(
    list(list(back = 0.05, forward = c(0.01, 1.2)),
         "^replicate 2: stutter\\[\"forward\"\\] must be a number in \\[0, 1\\), got 1.2$"),
    list(list(back = 0.05, forward = c(0.01, 0.02, 0.03)),
         "^stutter\\[\"forward\"\\] must be one number or one per replicate \\(2\\), got numeric of length 3$"),
    list(list(c(0.05, 0.06)), "^a list of stutter proportions must be named by stutter type"),
    list(list(back = 0.05, sideways = 0.01), "^a list of stutter proportions must be named by stutter type"),
    list(list(back = c(0.05, 0.6), forward = c(0.01, 0.5)),
         "^replicate 2: the stutter ratios of TH01 allele 6 add up to 1.1"),
    # Shared values keep their messages without a replicate.
    list(list(back = 0.05, forward = 1.2), "^stutter\\[\"forward\"\\] must be a number in \\[0, 1\\), got 1.2$"))
  for (e in errors) expect_error(draw(e[[1]]), e[[2]])
})

test_that("a study draws replicates at their own mean and can fit each replicate's own", {
  design <- study_design(1, profiles = 1, replicates = 2, replicate_mean_ratio = 0.3,
                         mean = 2000, drop_in_prob = 0)
  expect_identical(design$replicate_mean_ratio, 0.3)
  expect_error(study_design(1, replicate_mean_ratio = 0), "replicate_mean_ratio 0 must be positive")
  study <- validation_study(design, freq_file, markers = c("TH01", "TPOX"), starts = 1,
                            non_contributors = 0, fit_replicate_parameters = "mean")
  expect_identical(study$status, "ok")
  expect_equal(attr(study, "settings")$fit_replicate_parameters, "mean")
  expect_error(validation_study(design, freq_file, fit_replicate_parameters = "slope"),
               "replicate_parameters must be some of")
})
