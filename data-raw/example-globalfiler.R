# Makes the second example case, a mixture typed with the GlobalFiler kit, as
# a genotyping program exports it (inst/extdata/globalfiler-export-*.txt):
#
#   Rscript data-raw/example-globalfiler.R
#
# Run from the package's top directory with peakgamma installed. A
# three-person mixture (suspect 0.6, victim 0.25, unknown 0.15) in two
# replicates, simulated from the gamma model with the kit's approximate sizes
# (mean 1200 RFU, CV 0.25, slope 0.996 per bp, stutter 0.07, threshold 50
# RFU, drop-in 0.05). Genotypes at all 21 autosomal markers of the kit are
# drawn from the shipped Norwegian frequencies ("norway"), which cover them
# all. The export carries the kit's Amelogenin, Yindel and DYS391 rows as
# such files do.
suppressPackageStartupMessages(library(peakgamma))

out_dir <- file.path("inst", "extdata")
source(file.path("data-raw", "globalfiler-people.R"))
refs <- example_people()
peaks <- simulate_peaks(refs, c("suspect", "victim", "unknown"), c(0.6, 0.25, 0.15),
                        mean = 1200, cv = 0.25, slope = 0.996, stutter = 0.07,
                        replicates = 2, threshold = 50, drop_in_prob = 0.05,
                        drop_in_rate = 0.01, frequencies = "norway",
                        markers = str, seed = 20261225, kit = kit)

samples <- c("1" = "GF-2026-0117_A", "2" = "GF-2026-0117_B")
slots <- 8
wide_row <- function(sample, marker, allele = character(), size = character(),
                     height = character()) {
  cells <- character(3 * slots)
  idx <- seq_along(allele)
  cells[3 * idx - 2] <- allele
  cells[3 * idx - 1] <- size
  cells[3 * idx] <- height
  c(sample, marker, cells)
}
rows <- list()
for (r in names(samples)) {
  for (mk in km$marker) {
    if (mk == "AMEL") {
      row <- wide_row(samples[[r]], mk, c("X", "Y"), c("98.7", "104.5"), c("2810", "1490"))
    } else if (mk == "Yindel") {
      row <- wide_row(samples[[r]], mk, "2", "80.1", "1420")
    } else if (mk == "DYS391") {
      row <- wide_row(samples[[r]], mk, "10", "370.4", "980")
    } else {
      p <- peaks[peaks$replicate == r & peaks$marker == mk, ]
      row <- wide_row(samples[[r]], mk, p$allele, trimws(format(p$size, nsmall = 2)),
                      trimws(format(p$height)))
    }
    rows[[length(rows) + 1]] <- row
  }
}
header <- c("Sample Name", "Marker",
            as.vector(t(outer(seq_len(slots), c("Allele", "Size", "Height"),
                              function(k, w) paste(w, k)))))
writeLines(c(
  "# Example mixture typed with GlobalFiler, as a genotyping program exports it:",
  "# tab-separated, one row per sample and marker. Simulated from the gamma model",
  "# by data-raw/example-globalfiler.R (which says how).",
  paste(header, collapse = "\t"),
  vapply(rows, paste, "", collapse = "\t")),
  file.path(out_dir, "globalfiler-export-peaks.txt"))

typed <- refs[refs$person != "unknown", ]
ref_rows <- lapply(seq_len(nrow(typed)), function(i) {
  a2 <- if (typed$allele1[i] == typed$allele2[i]) "" else typed$allele2[i]
  c(typed$person[i], typed$marker[i], typed$allele1[i], a2)
})
amel <- list(c("victim", "AMEL", "X", ""), c("suspect", "AMEL", "X", "Y"))
writeLines(c(
  "# Reference profiles of the GlobalFiler example as a genotyping program exports",
  "# them. Made by data-raw/example-globalfiler.R.",
  paste(c("Sample Name", "Marker", "Allele 1", "Allele 2"), collapse = "\t"),
  vapply(c(amel, ref_rows), paste, "", collapse = "\t")),
  file.path(out_dir, "globalfiler-export-references.txt"))
cat(sprintf("wrote %d sample rows (%d peaks) and %d reference rows\n", length(rows),
            nrow(peaks), length(ref_rows) + 2))
