# Makes the example case in inst/extdata from its seed.
#
#   Rscript data-raw/example-case.R               # the case, from the shipped table
#   Rscript data-raw/example-case.R frequencies   # first re-extract the table
#
# Run from the package's top directory with peakgamma installed.
#
# The allele frequencies are the Norwegian population data of
#   Dupuy et al. (2013). Frequency data for 35
#   autosomal STR markers in a Norwegian, an East African, an East Asian and
#   Middle Asian population and simulation of adequate database size.
#   Forensic Science International: Genetics Supplement Series 4(1).
# as distributed in the data set NorwegianFrequencies of the CRAN package
# Familias (a pedigree and kinship package, GPL-3); only the data are taken,
# restricted to the 15 autosomal STR markers of the Identifiler kit.
suppressPackageStartupMessages(library(peakgamma))

out_dir <- file.path("inst", "extdata")
freq_file <- file.path(out_dir, "identifiler-frequencies.csv")
kit <- c("D8S1179", "D21S11", "D7S820", "CSF1PO", "D3S1358", "TH01", "D13S317",
         "D16S539", "D2S1338", "D19S433", "vWA", "TPOX", "D18S51", "D5S818", "FGA")

if ("frequencies" %in% commandArgs(TRUE) || !file.exists(freq_file)) {
  source(file.path("data-raw", "cran-data.R"))
  tab <- cran_data_set("Familias", "NorwegianFrequencies")
  names(tab)[names(tab) == "VWA"] <- "vWA"
  long <- do.call(rbind, lapply(kit, function(mk) {
    data.frame(marker = mk, allele = names(tab[[mk]]), frequency = unname(tab[[mk]]))
  }))
  header <- c(
    "# Allele frequencies of the 15 autosomal STR markers of the Identifiler kit:",
    "# Norwegian population data of Dupuy et al. (2013),",
    "# Frequency data for 35 autosomal STR markers in a Norwegian, an East African,",
    "# an East Asian and Middle Asian population and simulation of adequate database",
    "# size, Forensic Science International: Genetics Supplement Series 4(1),",
    "# as distributed in the data set NorwegianFrequencies of the CRAN package",
    "# Familias 2.6.4 (GPL-3). Made by data-raw/example-case.R.")
  con <- file(freq_file, "w")
  writeLines(header, con)
  utils::write.csv(long, con, row.names = FALSE, quote = FALSE)
  close(con)
}

freqs <- read_frequencies(freq_file)
set.seed(20261222)
draw <- function(person) {
  do.call(rbind, lapply(kit, function(mk) {
    f <- freqs[[mk]]
    a <- sample(names(f), 2, replace = TRUE, prob = f)
    a <- a[order(as.numeric(a))]
    data.frame(person = person, marker = mk, allele1 = a[1], allele2 = a[2])
  }))
}
refs <- rbind(draw("victim"), draw("suspect"), draw("unknown"))

# The suspect is the major contributor, the victim and an unknown person the
# minor ones; moderate degradation and stutter, two replicates.
truth <- list(contributors = c("suspect", "victim", "unknown"),
              mixture = c(0.55, 0.30, 0.15), mean = 1500, cv = 0.22,
              slope = 0.997, stutter = 0.06)
peaks <- simulate_peaks(refs, truth$contributors, truth$mixture, mean = truth$mean,
                        cv = truth$cv, slope = truth$slope, stutter = truth$stutter,
                        replicates = 2, threshold = 50, drop_in_prob = 0.05,
                        drop_in_rate = 0.01, frequencies = freq_file, markers = kit,
                        seed = 20261223)

note <- function(file, lines, df) {
  con <- file(file, "w")
  writeLines(lines, con)
  utils::write.csv(df, con, row.names = FALSE, quote = FALSE)
  close(con)
}
note(file.path(out_dir, "example-peaks.csv"), c(
  "# Example case: a three-person mixture in two replicates, simulated from the",
  "# gamma model by data-raw/example-case.R (suspect 0.55, victim 0.30, unknown",
  "# 0.15; mean 1500 RFU, CV 0.22, degradation slope 0.997 per bp, stutter 0.06,",
  "# threshold 50 RFU, drop-in probability 0.05). Sizes in base pairs."), peaks)
note(file.path(out_dir, "example-references.csv"), c(
  "# Reference profiles of the example case (data-raw/example-case.R).",
  "# The third contributor of the mixture is not typed."),
  refs[refs$person != "unknown", ])
cat(sprintf("wrote %d peaks at %d markers\n", nrow(peaks), length(unique(peaks$marker))))
