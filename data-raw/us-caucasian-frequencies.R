# Writes inst/extdata/us-caucasian-frequencies.csv, the shipped database
# "us-caucasian":
#
#   Rscript data-raw/us-caucasian-frequencies.R
#
# Run from the package's top directory (needs the network and a package repository:
# see data-raw/cran-data.R).
#
# The data are the genotypes of the 361 Caucasian samples of the U.S.
# population data set of NIST at 29 autosomal STR markers, published in
#   Hill, C.R., Duewer, D.L., Kline, M.C., Coble, M.D., Butler, J.M. (2013).
#   U.S. population data for 29 autosomal STR loci. Forensic Science
#   International: Genetics 7(3), e82-e83.
# as distributed in the data set NistSTRs of the CRAN package HardyWeinberg
# (a package of tests for Hardy-Weinberg equilibrium, GPL (>= 2)); only the
# data are taken. The frequency of an allele is its count among the 722
# alleles of the 361 people, so each marker sums to 1. Marker names are
# spelled as the kit table inst/extdata/kits.csv spells them.
out_file <- file.path("inst", "extdata", "us-caucasian-frequencies.csv")
renames <- c(Penta_C = "Penta C", Penta_D = "Penta D", Penta_E = "Penta E")

source(file.path("data-raw", "cran-data.R"))
geno <- cran_data_set("HardyWeinberg", "NistSTRs")
version <- attr(geno, "version")
stopifnot(!anyNA(geno))

# Two columns per marker, "<marker>-1" and "<marker>-2".
markers <- unique(sub("-[12]$", "", names(geno)))
people <- nrow(geno)
long <- do.call(rbind, lapply(markers, function(mk) {
  alleles <- c(geno[[paste0(mk, "-1")]], geno[[paste0(mk, "-2")]])
  counts <- table(factor(alleles, sort(unique(alleles))))
  name <- if (mk %in% names(renames)) renames[[mk]] else mk
  data.frame(marker = name, allele = format(as.numeric(names(counts)), trim = TRUE,
                                            drop0trailing = TRUE),
             frequency = signif(as.vector(counts) / (2 * people), 10))
}))
header <- c(
  sprintf("# Allele frequencies of %d autosomal STR markers in %d U.S. Caucasians:",
          length(markers), people),
  "# allele counts over the genotypes of the NIST U.S. population data set of",
  "# Hill, Duewer, Kline, Coble, Butler (2013), U.S. population data for 29",
  "# autosomal STR loci, Forensic Science International: Genetics 7(3), e82-e83,",
  "# as distributed in the data set NistSTRs of the CRAN package",
  sprintf("# HardyWeinberg %s (GPL (>= 2)). Each marker sums to 1.", version),
  "# Made by data-raw/us-caucasian-frequencies.R.")
con <- file(out_file, "w")
writeLines(header, con)
utils::write.csv(long, con, row.names = FALSE, quote = FALSE)
close(con)
cat(sprintf("wrote %d alleles at %d markers to %s\n", nrow(long), length(markers), out_file))
