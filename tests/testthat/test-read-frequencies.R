# Allele frequencies in a case: sums, the N row, the minimum frequency of
# alleles not in the table.

freqs <- small_freqs
peaks <- small_peaks
refs <- small_refs

test_that("alleles missing from the frequency table at stutter positions get a message", {
  # TH01 5 sits one repeat below the observed 6: back stutter, not a data
  # error. TH01 10 and TPOX 10 (a reference's allele one below TPOX 11) are
  # alleles in their own right and keep the warning.
  p2 <- rbind(peaks, data.frame(replicate = 1, marker = c("TH01", "TH01"),
                                allele = c("5", "10"), height = c(60, 200)))
  r2 <- refs
  r2$allele2[4] <- "10"
  r2$allele1[4] <- "11"
  expect_warning(
    expect_message(case <- read_case(p2, r2, freqs),
                   "peaks at back-stutter positions .* frequency 0.001: TH01 5\n$"),
    "alleles not in the frequency table were given frequency 0.001: TH01 10, TPOX 10$")
  expect_equal(case$frequencies$TH01[c("5", "10")], c("5" = 0.001, "10" = 0.001))
  expect_equal(case$frequencies$TPOX[["10"]], 0.001)
})

test_that("frequency sums outside the range, the N row and the minimum-frequency rule", {
  # Every frequency x0.5 or x0.1 used to change the LR without a word.
  scaled <- function(k) transform(freqs, frequency = frequency * k)
  wide_n <- data.frame(allele = c("6", "7", "8", "9.3", "11", "12", "N"),
                       TH01 = c(0.32, 0.22, NA, 0.42, NA, NA, 404),
                       TPOX = c(NA, NA, 0.55, NA, 0.3, 0.11, 250))
  p2 <- rbind(peaks, data.frame(replicate = 1, marker = "TH01", allele = "10", height = 200))
  cases <- list(
    list(quote(read_case(peaks, refs, scaled(0.5))),
         "frequencies of TH01 \\(sum 0.48\\), TPOX \\(sum 0.48\\) add up to a sum outside 0.95 to 1.05"),
    list(quote(read_case(peaks, refs, scaled(0.1))), "TH01 \\(sum 0.096\\), TPOX \\(sum 0.096\\)"),
    list(quote(read_case(peaks, refs, scaled(1.1))), "TH01 \\(sum 1.056\\), TPOX \\(sum 1.056\\)"),
    list(quote(read_case(peaks, refs, freqs, min_freq = "5/2N")),
         "min_freq = \"5/2N\" needs each marker's sample size, the N row of the frequency table, which TH01, TPOX lack"),
    list(quote(read_case(peaks, refs, wide_n[-7, ], min_freq = "5/2N")), "which TH01, TPOX lack"),
    list(quote(read_case(peaks, refs, freqs, min_freq = "five per 2N")),
         "min_freq must be a number between 0 and 1 or a rule \"k/2N\" such as \"5/2N\", got 'five per 2N'")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = cs[[2]])
  # Within the range, the documented handling: below 1 the rest is the merged
  # allele's.
  expect_silent(read_case(peaks, refs, scaled(0.99)))

  fq <- read_frequencies(wide_n)
  expect_identical(attr(fq, "sample_size"), c(TH01 = 404, TPOX = 250))
  expect_false("N" %in% names(fq$TH01))
  expect_warning(case <- read_case(p2, refs, wide_n, min_freq = "5/2N"),
                 "given the minimum frequency 5/2N: TH01 10 \\(0.00619, N = 404\\)")
  expect_equal(case$frequencies$TH01[["10"]], 5 / 808)
  expect_identical(case$min_freq, list(rule = "5/2N", value = c(TH01 = 5 / 808, TPOX = 5 / 500)))
  expect_identical(case$sample_size, c(TH01 = 404, TPOX = 250))
  note <- case$notes[case$notes$kind == "minimum frequency", ]
  expect_identical(c(note$marker, note$allele, note$reason),
                   c("TH01", "10", "not in the frequency table: minimum frequency 5/2N, N = 404"))
  expect_output(print(case), "alleles given the minimum frequency: TH01 10 \\(0.00619\\)")
  # A fixed number stays the default, recorded the same way.
  expect_warning(fixed <- read_case(p2, refs, freqs), "given frequency 0.001: TH01 10")
  expect_identical(fixed$min_freq, list(rule = "0.001", value = c(TH01 = 0.001, TPOX = 0.001)))
  expect_null(fixed$sample_size)
  model <- build_model(case, hypothesis(2, "victim"))
  expect_equal(loglik(model, mixture = c(0.6, 0.4), mean = 500, cv = 0.3),
               ref_loglik_model(model, c(0.6, 0.4), 500, 0.3), tolerance = 1e-10)
})
