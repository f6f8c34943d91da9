# Writes the example case's peaks and references as a genotyping program
# exports them (inst/extdata/example-export-*.txt), from the long files made
# by data-raw/example-case.R:
#
#   Rscript data-raw/example-export.R
#
# Run from the package's top directory with peakgamma installed. The export
# is tab-separated, one row per sample and marker, with numbered columns
# `Allele k`, `Size k`, `Height k` and empty cells where a row has fewer
# peaks. As in a laboratory's own files it also carries Amelogenin rows and,
# in the second replicate, one off-ladder peak (OL), which read_case() leaves
# out with a note. Homozygous references leave `Allele 2` empty.
suppressPackageStartupMessages(library(peakgamma))

out_dir <- file.path("inst", "extdata")
peaks <- read_peaks(file.path(out_dir, "example-peaks.csv"))
refs <- read_references(file.path(out_dir, "example-references.csv"))
markers <- unique(peaks$marker)
samples <- c("1" = "case7_mix_rep1", "2" = "case7_mix_rep2")
slots <- 6

wide_row <- function(sample, marker, allele, size, height) {
  cells <- character(3 * slots)
  n <- length(allele)
  idx <- seq_len(n)
  cells[3 * idx - 2] <- allele
  cells[3 * idx - 1] <- size
  cells[3 * idx] <- height
  c(sample, marker, cells)
}
rows <- list()
for (r in names(samples)) {
  rows[[length(rows) + 1]] <- wide_row(samples[[r]], "AMEL", c("X", "Y"),
                                       c("104.6", "110.4"), c("2210", "1315"))
  for (mk in markers) {
    p <- peaks[peaks$replicate == r & peaks$marker == mk, ]
    allele <- p$allele
    size <- format(p$size)
    height <- format(p$height)
    if (r == "2" && mk == "vWA") {  # an off-ladder artefact between two alleles
      allele <- c(allele, "OL")
      size <- c(size, "160.2")
      height <- c(height, "61")
    }
    rows[[length(rows) + 1]] <- wide_row(samples[[r]], mk, allele, trimws(size),
                                         trimws(height))
  }
}
header <- c("Sample Name", "Marker",
            as.vector(t(outer(seq_len(slots), c("Allele", "Size", "Height"),
                              function(k, w) paste(w, k)))))
writeLines(c(
  "# The example case (data-raw/example-case.R) as a genotyping program exports it:",
  "# tab-separated, one row per sample and marker. Made by data-raw/example-export.R.",
  paste(header, collapse = "\t"),
  vapply(rows, paste, "", collapse = "\t")),
  file.path(out_dir, "example-export-peaks.txt"))

ref_rows <- lapply(seq_len(nrow(refs)), function(i) {
  a2 <- if (refs$allele1[i] == refs$allele2[i]) "" else refs$allele2[i]
  c(refs$person[i], refs$marker[i], refs$allele1[i], a2)
})
amel <- list(c("victim", "AMEL", "X", ""), c("suspect", "AMEL", "X", "Y"))
writeLines(c(
  "# Reference profiles of the example case as a genotyping program exports them.",
  "# Made by data-raw/example-export.R.",
  paste(c("Sample Name", "Marker", "Allele 1", "Allele 2"), collapse = "\t"),
  vapply(c(amel, ref_rows), paste, "", collapse = "\t")),
  file.path(out_dir, "example-export-references.txt"))
cat(sprintf("wrote %d sample rows and %d reference rows\n", length(rows), length(ref_rows) + 2))
