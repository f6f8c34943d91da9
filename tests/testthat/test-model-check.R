# The model check: probability integral transforms of the peaks under the fit.
check_markers <- names(read_frequencies(freq_file))[1:10]

# Two contributors, A typed, B unknown; `other` draws the heights from a
# scale mixture of log-normals instead (most heights tight around their
# expectation, a fifth of them far off), which no gamma CV describes.
check_fit <- function(seed, other = FALSE) {
  refs <- draw_references(c("A", "B"), check_markers, seed)
  peaks <- simulate_peaks(refs, c("A", "B"), c(0.65, 0.35), mean = 1500,
                          cv = if (other) 0.01 else 0.25, replicates = 3, seed = seed)
  if (other) {
    wide <- peakgamma:::with_seed(seed, stats::runif(nrow(peaks)) < 0.2)
    noise <- peakgamma:::with_seed(seed + 1, stats::rnorm(nrow(peaks)))
    peaks$height <- round(peaks$height * exp(ifelse(wide, 1.2, 0.05) * noise))
    peaks <- peaks[peaks$height >= 50, ]
  }
  case <- read_case(peaks, refs[refs$person == "A", ], freq_file, markers = check_markers)
  fit_hypothesis(case, hypothesis(2, "A", model_stutter = FALSE, model_degradation = FALSE),
                 starts = 1, hessian = FALSE, progress = FALSE)
}

test_that("profiles from the model pass the check and others fail it, with a clear margin", {
  for (seed in 1:3) {
    good <- model_check(check_fit(seed))
    bad <- model_check(check_fit(seed, other = TRUE))
    p_good <- good$test$p_value[good$test$marker == "all"]
    p_bad <- bad$test$p_value[bad$test$marker == "all"]
    expect_gt(p_good, 0.2)
    expect_lt(p_bad, 1e-4)
    expect_false(good$rejected)
    expect_true(bad$rejected)
    expect_true(all(good$pit$pit > 0 & good$pit$pit < 1))
  }
  fit <- check_fit(1, other = TRUE)
  expect_true(any(grepl("model check: the peak heights are not described by the fitted model",
                        capture.output(print(summary(fit, check = TRUE))))))
  expect_null(summary(fit)$check)
})

test_that("with a typed single source the transforms are the gamma distribution function", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  fit <- fit_hypothesis(case, hypothesis(1, "victim", model_stutter = FALSE,
                                         model_degradation = FALSE),
                        starts = 1, hessian = FALSE, progress = FALSE)
  chk <- model_check(fit)
  e <- fit$estimate
  theta <- e$mean * e$cv^2
  # victim is 6/9.3 at TH01 (one copy each) and 8/8 at TPOX (two copies).
  want <- stats::pgamma(c(500, 420, 900), shape = c(1, 1, 2) / e$cv^2, scale = theta)
  expect_equal(chk$pit$pit, want)
  expect_identical(chk$pit$kind, rep("peak", 3))
  expect_identical(chk$test$marker, c("TH01", "TPOX", "all"))
  sim <- chk$simulated
  expect_identical(sim$observed, c(500, 420, 900))
})

test_that("the envelope is the Kolmogorov-Smirnov band", {
  crit <- peakgamma:::ks_critical(c(10, 400), 0.95)
  expect_equal(crit * (sqrt(c(10, 400)) + 0.12 + 0.11 / sqrt(c(10, 400))), rep(1.3581, 2),
               tolerance = 1e-4)
})

test_that("what cannot be checked is said", {
  three <- rbind(small_peaks, data.frame(replicate = 1, marker = "TH01", allele = "7",
                                         height = 450))
  case <- read_case(three, small_refs, small_freqs)
  fit <- suppressWarnings(fit_hypothesis(case, hypothesis(1, drop_in_prob = 0, model_stutter = FALSE),
                                         starts = 1,
                                         progress = FALSE))
  expect_error(model_check(fit), "there is nothing to check: .*impossible")
  expect_error(model_check(list()), "fit must come from fit_hypothesis")
  ok <- fit_hypothesis(read_case(small_peaks, small_refs, small_freqs),
                       hypothesis(1, "victim"), starts = 1, hessian = FALSE, progress = FALSE)
  expect_error(model_check(ok, level = 1), "level must be a number between 0 and 1, got 1")
  expect_error(model_check(ok, progress = NA), "progress must be TRUE or FALSE, got NA")
  expect_error(summary(ok, check = "yes"), "check must be TRUE, FALSE or a result of model_check")
})

test_that("with thresholds per dye or marker every marker is checked against its own", {
  # A typed single source on five GlobalFiler markers of three dyes (vWA and
  # TPOX blue, TH01 yellow, SE33 and D5S818 red), with a drop-out at TPOX and
  # a drop-in at SE33.
  peaks_file <- tempfile(fileext = ".csv")
  writeLines(c("replicate,marker,allele,height",
               "1,vWA,16,420", "1,vWA,18,380", "1,TPOX,8,450", "1,TH01,6,90", "1,SE33,20,81",
               "1,TH01,9.3,300", "1,SE33,24,150", "1,SE33,27.2,200", "1,D5S818,11,350",
               "1,D5S818,12,330"), peaks_file)
  refs_file <- tempfile(fileext = ".csv")
  writeLines(c("person,marker,allele1,allele2", "victim,vWA,16,18", "victim,TPOX,8,11",
               "victim,TH01,6,9.3", "victim,SE33,20,27.2", "victim,D5S818,11,12"), refs_file)
  case <- suppressMessages(read_case(peaks_file, refs_file, "norway", kit = "GlobalFiler",
                                     markers = c("vWA", "TPOX", "TH01", "SE33", "D5S818")))
  check <- function(threshold) {
    fit <- fit_hypothesis(case, hypothesis(1, "victim", threshold = threshold,
                                           model_stutter = FALSE, model_degradation = FALSE),
                          starts = 1, hessian = FALSE, progress = FALSE)
    list(fit = fit, check = model_check(fit))
  }
  # Thresholds that agree give the transforms of the one threshold: before,
  # the whole named vector entered pgamma() and the drop-out's transform was
  # the sum of three.
  single <- check(50)$check
  expect_identical(single$pit$kind[single$pit$allele %in% c("11", "24") &
                                     single$pit$marker %in% c("TPOX", "SE33")],
                   c("drop-out", "drop-in"))
  agreeing <- list(c(blue = 50, yellow = 50, red = 50),
                   c(vWA = 50, TPOX = 50, TH01 = 50, SE33 = 50, D5S818 = 50),
                   c(blue = 50, NED = 50, SE33 = 50, red = 50))
  for (thr in agreeing) {
    chk <- check(thr)$check
    expect_equal(chk$pit, single$pit, label = peakgamma:::threshold_text(thr))
    expect_equal(chk$test, single$test, label = peakgamma:::threshold_text(thr))
    expect_identical(chk$simulated, single$simulated, label = peakgamma:::threshold_text(thr))
  }
  # TH01 at 100 and SE33 at 80: the 90 RFU peak at TH01 is below its own
  # threshold (a drop-out, as the likelihood has it), the 81 RFU peak at SE33
  # above its own (a peak), each between the two. Before, each peak was
  # compared with the vector's value at its row: TH01's kept against 50,
  # SE33's dropped against 100.
  res <- check(c(blue = 50, yellow = 100, red = 80))
  e <- res$fit$estimate
  theta <- e$mean * e$cv^2
  pit <- res$check$pit
  row <- function(mk, a) pit[pit$marker == mk & pit$allele == a, ]
  expect_identical(row("TH01", "6")$kind, "drop-out")
  expect_lt(row("TH01", "6")$pit, stats::pgamma(100, shape = 1 / e$cv^2, scale = theta))
  expect_identical(row("SE33", "20")$kind, "peak")
  expect_equal(row("SE33", "20")$pit, stats::pgamma(81, shape = 1 / e$cv^2, scale = theta))
  expect_identical(row("SE33", "24")$kind, "drop-in")
  expect_equal(row("SE33", "24")$pit, stats::pexp(150 - 80, 0.01))
  sim <- res$check$simulated
  own <- c(vWA = 50, TPOX = 50, TH01 = 100, SE33 = 80, D5S818 = 80)[sim$marker]
  expect_true(all(sim$simulated == 0 | sim$simulated >= own))
  expect_identical(sim$observed[sim$marker == "TH01" & sim$allele == "6"], 0)
  # A model saved before it carried one threshold per marker resolves them
  # as the builder does.
  saved <- res$fit
  saved$model$thresholds <- NULL
  expect_identical(model_check(saved), res$check)
})
