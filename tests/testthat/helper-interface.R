# Helpers for the tests of the R interface.

# A fresh directory under the session's temporary directory.
new_tempdir <- function() {
  dir <- tempfile("peakgamma-")
  dir.create(dir)
  dir
}

example_file <- function(f) system.file("extdata", f, package = "peakgamma")
freq_file <- example_file("identifiler-frequencies.csv")

# Six markers of the shipped kit, for simulated cases.
markers6 <- c("D8S1179", "D21S11", "TH01", "vWA", "TPOX", "FGA")

# Random reference genotypes drawn from the shipped frequency table.
draw_references <- function(persons, markers, seed) {
  freqs <- read_frequencies(example_file("identifiler-frequencies.csv"))
  set.seed(seed)
  do.call(rbind, lapply(persons, function(p) {
    do.call(rbind, lapply(markers, function(mk) {
      f <- freqs[[mk]]
      a <- sample(names(f), 2, replace = TRUE, prob = f)
      a <- a[order(as.numeric(a))]
      data.frame(person = p, marker = mk, allele1 = a[1], allele2 = a[2])
    }))
  }))
}

# `expr` evaluated after set.seed(seed) (the tests' own draws).
with_seed_local <- function(seed, expr) {
  set.seed(seed)
  expr
}

# A small case of two markers and two references. The frequencies add up to
# 0.96 at each marker, within the range read_case() accepts: the merged
# allele carries 0.04.
small_freqs <- data.frame(marker = rep(c("TH01", "TPOX"), each = 3),
                          allele = c("6", "7", "9.3", "8", "11", "12"),
                          frequency = c(0.32, 0.22, 0.42, 0.55, 0.3, 0.11))
small_peaks <- data.frame(replicate = 1, marker = c("TH01", "TH01", "TPOX"),
                          allele = c("6", "9.3", "8"), height = c(500, 420, 900))
small_refs <- data.frame(person = rep(c("victim", "suspect"), each = 2),
                         marker = c("TH01", "TPOX", "TH01", "TPOX"),
                         allele1 = c("6", "8", "7", "8"), allele2 = c("9.3", "8", "9.3", "11"))
