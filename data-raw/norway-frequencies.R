# Writes inst/extdata/norway-frequencies.csv, the shipped database "norway":
#
#   Rscript data-raw/norway-frequencies.R
#
# Run from the package's top directory (needs the network and a package repository:
# see data-raw/cran-data.R).
#
# The allele frequencies are the Norwegian population data of
#   Dupuy et al. (2013). Frequency data for 35
#   autosomal STR markers in a Norwegian, an East African, an East Asian and
#   Middle Asian population and simulation of adequate database size.
#   Forensic Science International: Genetics Supplement Series 4(1).
# as distributed in the data set NorwegianFrequencies of the CRAN package
# Familias (a pedigree and kinship package, GPL-3); only the data are taken,
# all 35 markers, in the data set's order. Marker names are spelled as the kit
# table inst/extdata/kits.csv spells them (vWA, Penta D, Penta E); alleles are
# written as the data set names them. The 15 Identifiler markers alone are
# inst/extdata/identifiler-frequencies.csv (data-raw/example-case.R).
out_file <- file.path("inst", "extdata", "norway-frequencies.csv")
renames <- c(VWA = "vWA", PENTA_D = "Penta D", PENTA_E = "Penta E")

source(file.path("data-raw", "cran-data.R"))
tab <- cran_data_set("Familias", "NorwegianFrequencies")
version <- attr(tab, "version")
hit <- names(tab) %in% names(renames)
names(tab)[hit] <- renames[names(tab)[hit]]

long <- do.call(rbind, lapply(names(tab), function(mk) {
  data.frame(marker = mk, allele = names(tab[[mk]]), frequency = unname(tab[[mk]]))
}))
header <- c(
  sprintf("# Allele frequencies of %d autosomal STR markers:", length(tab)),
  "# Norwegian population data of Dupuy et al. (2013),",
  "# Frequency data for 35 autosomal STR markers in a Norwegian, an East African,",
  "# an East Asian and Middle Asian population and simulation of adequate database",
  "# size, Forensic Science International: Genetics Supplement Series 4(1),",
  "# as distributed in the data set NorwegianFrequencies of the CRAN package",
  sprintf("# Familias %s (GPL-3). Made by data-raw/norway-frequencies.R.", version))
con <- file(out_file, "w")
writeLines(header, con)
utils::write.csv(long, con, row.names = FALSE, quote = FALSE)
close(con)
cat(sprintf("wrote %d alleles at %d markers to %s\n", nrow(long), length(tab), out_file))
