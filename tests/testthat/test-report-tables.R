# The numbers and tables of the case report: the LR written out, the grids,
# the frequencies at the case's alleles, proportions near 0, the number of
# contributors against the LR's and the sensitivity range per number.

test_that("an LR is written as a reader reads it, beyond the doubles too", {
  cases <- list(
    list(log10 = 26.5539, md = "3.6 \u00d7 10^26^", plain = "3.6 x 10^26"),
    list(log10 = 22.155, md = "1.4 \u00d7 10^22^", plain = "1.4 x 10^22"),
    list(log10 = log10(9.96e5), md = "1.0 \u00d7 10^6^", plain = "1.0 x 10^6"),
    list(log10 = 2.5, md = "320", plain = "320"),
    list(log10 = -0.5, md = "0.32", plain = "0.32"),
    list(log10 = -6.5, md = "3.2 \u00d7 10^\u22127^", plain = "3.2 x 10^-7"),
    list(log10 = 1234.56, md = "3.6 \u00d7 10^1234^", plain = "3.6 x 10^1234"),
    list(log10 = Inf, md = "infinite", plain = "infinite"),
    list(log10 = -Inf, md = "0", plain = "0"),
    list(log10 = NA, md = "none", plain = "none"))
  for (k in cases) {
    expect_identical(peakgamma:::lr_scientific(k$log10), k$md, info = k$md)
    expect_identical(peakgamma:::lr_scientific(k$log10, markdown = FALSE), k$plain, info = k$plain)
  }
})

test_that("the report's tables show the references and peaks as grids and mark minimum frequencies", {
  # TH01 10 is not in the frequency table: it gets the minimum frequency.
  # Given first, it is listed in the grid after the shorter alleles.
  peaks <- rbind(data.frame(replicate = 1, marker = "TH01", allele = "10", height = 300),
                 small_peaks)
  expect_warning(case <- read_case(peaks, small_refs, small_freqs), "given frequency 0.001: TH01 10")
  grid <- peakgamma:::reference_grid(case)
  expect_identical(names(grid), c("marker", "victim", "suspect"))
  expect_identical(grid$victim, c("6/9.3", "8/8"))
  expect_identical(grid$suspect, c("7/9.3", "8/11"))
  expect_identical(peakgamma:::peak_grid(case)[["1"]], c("6: 500, 9.3: 420, 10: 300", "8: 900"))
  tab <- peakgamma:::case_frequency_table(case)
  expect_identical(tab$`given the minimum frequency`, c("10", "none"))
  th01 <- formatC(case$frequencies$TH01, digits = 3, format = "fg")
  expect_identical(tab$`frequencies at the case's alleles`[1], sprintf(
    "6: %s, 7: %s, 9.3: %s, 10: %s*", th01[["6"]], th01[["7"]], th01[["9.3"]], th01[["10"]]))
})

test_that("proportions near 0, the number of contributors and the sensitivity range are said", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  hp <- hypothesis(2, "suspect", model_stutter = FALSE, name = "Hp")
  hd <- hypothesis(2, model_stutter = FALSE, name = "Hd")
  lr <- likelihood_ratio(case, hp, hd, starts = 1, hessian = FALSE, progress = FALSE)
  # A fit whose unknown holds 1.3 % of the DNA is flagged; 2 % is the cut-off.
  fit <- lr$hd
  fit$estimate$mixture <- c(U1 = 0.987, U2 = 0.013)
  expect_identical(peakgamma:::near_zero_contributors(fit), "U2 (1.3 %)")
  fit$estimate$mixture <- c(U1 = 0.98, U2 = 0.02)
  expect_identical(peakgamma:::near_zero_contributors(fit), character())
  expect_match(peakgamma:::proportion_notes(c(U1 = 0.987, U2 = 0.013), 0),
               "the proportion of U2 is near 0 \\(0.013\\)")
  # The LR's number against the one BIC chooses.
  noc <- list(chosen = 3L, chosen_aic = 3L)
  expect_match(peakgamma:::contributors_remark(lr, noc),
               "The LR assumes 2 contributors, but BIC chooses 3 contributors.", fixed = TRUE)
  noc$chosen <- 2L
  expect_match(peakgamma:::contributors_remark(lr, noc), "the number BIC chooses", fixed = TRUE)
  expect_null(peakgamma:::contributors_remark(lr, NULL))
  # The range per number of contributors, the LR's own marked.
  s <- data.frame(fst = 0, drop_in_prob = 0.05, contributors = c(2, 2, 3, 3),
                  log10_lr = c(1, 2, -6.5, NA))
  r <- peakgamma:::sensitivity_ranges(s, lr)
  expect_identical(r$contributors, c(2, 3))
  expect_identical(r$own, c(TRUE, FALSE))
  expect_identical(r$lowest, c(1, -6.5))
  expect_identical(r$highest, c(2, -6.5))
  expect_identical(r$`with an LR`, c(2L, 1L))
  s$contributors <- NA
  expect_identical(peakgamma:::sensitivity_ranges(s, lr)$contributors, 2L)
})

test_that("the table of markers puts positions only stutter reaches in parentheses", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  # Back stutter of TH01 6 and 9.3 and of TPOX 8 and 11 falls on alleles the
  # frequency table lacks: listed, they are positions of frequency 0.
  listed <- build_model(case, hypothesis(2, "suspect", stutter_alleles = TRUE))
  tab <- peakgamma:::marker_size_table(listed)
  expect_identical(tab$alleles, c("(5) 6 7 (8.3) 9.3 rest", "(7) 8 (10) 11 12 rest"))
  expect_identical(tab$`sizes (bp)`[1], "169 173 177 184 188 179.3")
  expect_true(attr(tab, "stutter_only"))
  plain <- peakgamma:::marker_size_table(build_model(case, hypothesis(2, "suspect")))
  expect_identical(plain$alleles, c("6 7 9.3 rest", "8 11 12 rest"))
  expect_false(attr(plain, "stutter_only"))
})
