# Deconvolution of a fitted simulated case, and its profile plot.

test_that("deconvolution puts a clear major's genotype first at every marker", {
  refs <- draw_references(c("major", "minor"), markers6, seed = 7)
  peaks <- simulate_peaks(refs, c("major", "minor"), mixture = c(0.85, 0.15),
                          mean = 2500, cv = 0.15, replicates = 1, seed = 8)
  case <- read_case(peaks, NULL, freq_file)
  fit <- fit_hypothesis(case, hypothesis(2, model_stutter = FALSE), starts = 1,
                        hessian = FALSE, progress = FALSE)
  dec <- deconvolve(fit, top = 1000)
  major <- refs[refs$person == "major", ]
  truth <- paste(major$allele1, major$allele2, sep = "/")
  expect_identical(dec$best$U1, truth)
  expect_named(dec, c("best", "markers"))
  expect_identical(dec$best$marker, markers6)
  expect_named(dec$markers, markers6)
  for (m in seq_along(markers6)) {
    # The best combination's rows of the genotype table count from 1.
    rows <- dec$markers[[m]]$best_rows
    geno <- fit$model$markers[[m]]$genotypes
    expect_identical(paste(geno[rows, 1], geno[rows, 2], sep = "/"),
                     unlist(dec$best[m, c("U1", "U2")], use.names = FALSE))
    expect_identical(dec$markers[[m]]$marginals$U1$genotype[1], truth[m])
    expect_equal(sum(dec$markers[[m]]$combinations$posterior), 1, tolerance = 1e-12)
    expect_equal(sum(dec$markers[[m]]$marginals$U2$probability), 1, tolerance = 1e-12)
  }
  # The plot's table: observed peaks sit at listed alleles, expected heights
  # are positive where the best combination carries an allele.
  png(tempfile(fileext = ".png"))
  tab <- plot_profile(fit, dec)
  expect_identical(plot(fit, deconvolution = dec), tab)
  dev.off()
  expect_error(plot_profile(fit, dec$markers), "deconvolution must come from deconvolve\\(\\) of this fit")
  expect_true(all(tab$kind[tab$observed >= 50] %in% c("allele", "stutter", "drop-in")))
  expect_true(all(tab$expected[tab$kind == "allele"] > 0))
})

test_that("deconvolution gives no NaN posteriors where the terms underflow", {
  case <- read_case(small_peaks, small_refs, small_freqs)
  fit <- fit_hypothesis(case, hypothesis(2, "victim"), starts = 1, hessian = FALSE,
                        progress = FALSE)
  # At so small a CV the marker's log-likelihood is about -5700: every term
  # is 0 as a double.
  fit$estimate$cv <- 1e-3
  expect_error(deconvolve(fit), paste0("^marker TH01: every genotype combination's term is 0 ",
                                       ".*log-likelihood is -5[0-9]{3}\\.[0-9]{2}\\), so the ",
                                       "posterior probabilities cannot be computed$"))
})
