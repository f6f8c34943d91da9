# The people of the GlobalFiler example, shared by the scripts that make its
# case and its reference database, so that both draw the same genotypes:
#   source(file.path("data-raw", "globalfiler-people.R"))
# Needs peakgamma loaded. Defines `kit`, `str` (the kit's autosomal STR
# markers), `freqs` (the shipped Norwegian frequencies), `draw()` and
# `example_people()`.
kit <- "GlobalFiler"
km <- kit_markers(kit)
str <- km$marker[km$type == "STR"]
freqs <- read_frequencies("norway")
stopifnot(all(str %in% names(freqs)))

# One person's genotypes at every marker of `str`, drawn from the frequencies.
draw <- function(person) {
  do.call(rbind, lapply(str, function(mk) {
    f <- freqs[[mk]]
    a <- sample(names(f), 2, replace = TRUE, prob = f)
    a <- a[order(as.numeric(a))]
    data.frame(person = person, marker = mk, allele1 = a[1], allele2 = a[2])
  }))
}

# The example's victim, suspect and unknown, from the example's seed; the
# random number stream goes on from there (the example's peaks are drawn next).
example_people <- function() {
  set.seed(20261224)
  rbind(draw("victim"), draw("suspect"), draw("unknown"))
}
