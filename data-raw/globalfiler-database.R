# Makes the small reference database of the GlobalFiler example
# (inst/extdata/globalfiler-database.csv), for the investigative search:
#
#   Rscript data-raw/globalfiler-database.R
#
# Run from the package's top directory with peakgamma installed, after
# data-raw/example-globalfiler.R. 100 people whose genotypes at the 21
# autosomal markers of the kit are drawn from the shipped Norwegian
# frequencies ("norway"), and the two contributors of the example other than
# the victim: the suspect and the unknown third person, whose genotypes are
# those data-raw/example-globalfiler.R draws (the same seed and the same
# draws, repeated here). All 102 get anonymous names (DB0001, ...) in a
# random order; the comment lines of the file say which two are the
# contributors.
suppressPackageStartupMessages(library(peakgamma))

kit <- "GlobalFiler"
km <- kit_markers(kit)
str <- km$marker[km$type == "STR"]
freqs <- read_frequencies("norway")
draw <- function(person) {
  do.call(rbind, lapply(str, function(mk) {
    f <- freqs[[mk]]
    a <- sample(names(f), 2, replace = TRUE, prob = f)
    a <- a[order(as.numeric(a))]
    data.frame(person = person, marker = mk, allele1 = a[1], allele2 = a[2])
  }))
}
# The example's three people, as data-raw/example-globalfiler.R draws them.
set.seed(20261224)
example <- rbind(draw("victim"), draw("suspect"), draw("unknown"))

set.seed(20261226)
n <- 100
people <- do.call(rbind, lapply(sprintf("random%d", seq_len(n)), draw))
people <- rbind(people, example[example$person %in% c("suspect", "unknown"), ])
who <- unique(people$person)
ids <- sprintf("DB%04d", sample.int(length(who)))
people$person <- ids[match(people$person, who)]
people <- people[order(people$person, match(people$marker, str)), ]
contributors <- ids[match(c("suspect", "unknown"), who)]

out <- file.path("inst", "extdata", "globalfiler-database.csv")
writeLines(c(
  "# A small reference database for the GlobalFiler example: 102 people at the 21",
  "# autosomal STR markers of the kit. 100 drawn from the Norwegian frequencies",
  sprintf("# (norway); %s is the example's suspect and %s its unknown third", contributors[1],
          contributors[2]),
  "# contributor. Made by data-raw/globalfiler-database.R.",
  "person,marker,allele1,allele2",
  paste(people$person, people$marker, people$allele1, people$allele2, sep = ",")), out)
cat(sprintf("wrote %d people (%d rows); suspect %s, unknown %s\n", length(who), nrow(people),
            contributors[1], contributors[2]))
