# Helpers for the tests of the R interface.

# A fresh directory under the session's temporary directory.
new_tempdir <- function() {
  dir <- tempfile("peakgamma-")
  dir.create(dir)
  dir
}

example_file <- function(f) system.file("extdata", f, package = "peakgamma")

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
