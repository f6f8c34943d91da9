# Reference profiles: one genotype per person and marker, also where a kit
# respells the marker names after reading.

test_that("two spellings of one marker are one marker once a kit has respelled them", {
  refs <- rbind(small_refs,
                data.frame(person = "suspect", marker = "th01", allele1 = "6", allele2 = "6"))
  expect_error(suppressMessages(read_case(small_peaks, refs, small_freqs, kit = "Identifiler")),
               "references table, row 5: person suspect has a second genotype at marker TH01 (first in row 3)",
               fixed = TRUE)
  lower <- transform(small_refs, marker = tolower(marker))
  case <- suppressMessages(read_case(small_peaks, lower, small_freqs, kit = "Identifiler"))
  expect_identical(case$references, read_case(small_peaks, small_refs, small_freqs)$references)
})
