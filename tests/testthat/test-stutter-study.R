# The number of contributors when the peaks carry stutter types beyond back
# stutter: a GlobalFiler two-person profile in two replicates drawn with
# every type at the example calibration's allele-specific ratios. Left out,
# the forward and double back stutter peaks are taken for a third person;
# modelled, they are not. (bench/bench-stutter-study.R runs the study at
# size; this is its profile 6 of two persons, at three markers.)
test_that("stutter types left out add a contributor that the full model does not", {
  cal <- read_stutter_calibration(example_file("globalfiler-stutter.csv"))
  freqs <- read_frequencies("norway")
  kit <- "GlobalFiler"
  markers <- intersect(kit_markers(kit)$marker[kit_markers(kit)$type == "STR"], names(freqs))
  freq_table <- data.frame(marker = rep(names(freqs), lengths(freqs)),
                           allele = unlist(lapply(freqs, names), use.names = FALSE),
                           frequency = unlist(freqs, use.names = FALSE))
  set.seed(2006)
  refs <- do.call(rbind, lapply(c("C1", "C2"), function(p) {
    do.call(rbind, lapply(markers, function(mk) {
      a <- sample(names(freqs[[mk]]), 2, replace = TRUE, prob = freqs[[mk]])
      data.frame(person = p, marker = mk, allele1 = a[1], allele2 = a[2])
    }))
  }))
  g <- stats::rgamma(2, 1)
  peaks <- simulate_peaks(refs, c("C1", "C2"), sort(g / sum(g), decreasing = TRUE),
                          mean = 1500, cv = 0.15, slope = 0.997,
                          stutter = c(back = 1, forward = 1, double_back = 1, half_back = 1),
                          replicates = 2, threshold = 50, drop_in_prob = 0.05,
                          frequencies = freq_table, markers = markers, kit = kit,
                          stutter_calibration = cal, half_back_markers = c("SE33", "D1S1656"),
                          seed = 2006)
  case <- suppressMessages(read_case(peaks, refs, freq_table, kit = kit,
                                     markers = c("D3S1358", "D8S1179", "TH01")))
  noc <- function(stutter, calibration = NULL) {
    hyp <- hypothesis(2, threshold = 50, drop_in_prob = 0.05, stutter = stutter,
                      stutter_calibration = calibration)
    suppressMessages(number_of_contributors(case, hyp, contributors = 2:3, starts = 2,
                                            progress = FALSE))
  }
  back <- noc("back")
  full <- noc(c("back", "forward", "double_back"), cal)
  expect_identical(back$chosen, 3L)
  expect_identical(full$chosen, 2L)
  # The full model explains the data better at the true number, and its
  # third contributor adds nothing.
  expect_gt(full$table$loglik[1], back$table$loglik[1])
  expect_lt(full$table$loglik[2] - full$table$loglik[1], 0.5)
})

# The study lists every modelled type's targets (stutter_alleles = TRUE), as
# a lab would. With every allele of the frequency table a position of its
# own (unseen = "each", the default) that adds only the targets the table
# lacks, positions only stutter reaches at frequency 0 (D1S1656's half back
# targets of whole alleles, x.2, among them); with unseen = "merge" also the
# targets the table has. (Before targets outside the table were listed,
# "each" listed no position more.)
test_that("listing the stutter targets adds the targets the table lacks, at frequency 0", {
  freqs <- read_frequencies("norway")
  markers <- c("D1S1656", "D21S11", "TH01")
  freq_table <- data.frame(marker = rep(markers, lengths(freqs[markers])),
                           allele = unlist(lapply(freqs[markers], names), use.names = FALSE),
                           frequency = unlist(freqs[markers], use.names = FALSE))
  refs <- data.frame(person = c("C1", "C2"), marker = rep(markers, each = 2),
                     allele1 = c("12", "15.3", "30", "29", "6", "9.3"),
                     allele2 = c("14", "17.3", "31.2", "32.2", "8", "9.3"))
  peaks <- simulate_peaks(refs, c("C1", "C2"), c(0.7, 0.3), mean = 1500, cv = 0.15,
                          stutter = c(back = 0.08, forward = 0.02, double_back = 0.01,
                                      half_back = 0.02),
                          replicates = 2, kit = "GlobalFiler", seed = 3)
  all_types <- c("back", "forward", "double_back", "half_back")
  models <- function(unseen, listed, types = all_types) {
    case <- suppressMessages(read_case(peaks, refs, freq_table, kit = "GlobalFiler",
                                       unseen = unseen))
    build_model(case, hypothesis(2, stutter = types, stutter_alleles = listed))
  }
  positions <- function(...) lapply(models(...)$markers, `[[`, "alleles")
  listed <- models("each", TRUE)
  each <- lapply(listed$markers, `[[`, "alleles")
  plain <- positions("each", FALSE)
  for (mk in markers) {
    added <- setdiff(each[[mk]], plain[[mk]])
    expect_true(all(plain[[mk]] %in% each[[mk]]), label = mk)
    expect_false(any(added %in% freq_table$allele[freq_table$marker == mk]), label = mk)
    expect_true(all(listed$marker_data[[mk]]$freq[match(added, each[[mk]])] == 0), label = mk)
  }
  three <- all_types[1:3]
  expect_gt(sum(lengths(positions("merge", TRUE, three))),
            sum(lengths(positions("merge", FALSE, three))))
  # D1S1656's half back targets of whole alleles (x.2) are not in the
  # table: positions only when the targets are listed.
  expect_true(all(c("11.2", "13.2") %in% each[["D1S1656"]]))
  expect_false(any(c("11.2", "13.2") %in% plain[["D1S1656"]]))
})
