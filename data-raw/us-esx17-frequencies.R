# Writes inst/extdata/us-esx17-frequencies.csv, the shipped database
# "us-esx17":
#
#   Rscript data-raw/us-esx17-frequencies.R
#
# Run from the package's top directory (needs the network and a package repository:
# see data-raw/cran-data.R).
#
# The allele frequencies of 1443 U.S. population samples at the 16 autosomal
# STR markers of the PowerPlex ESX 17 and ESI 17 systems, published in
#   Hill, C.R., Duewer, D.L., Kline, M.C., Sprecher, C.J., McLaren, R.S.,
#   Rabbach, D.R., Krenke, B.E., Ensenberger, M.G., Fulmer, P.M.,
#   Storts, D.R., Butler, J.M. (2011). Concordance and population studies
#   along with stutter and peak height ratio analysis for the PowerPlex ESX 17
#   and ESI 17 Systems. Forensic Science International: Genetics 5(4),
#   269-275.
# as distributed in the allele frequency database (inst/extdata/database.txt,
# database "ESX 17 Hill") of the CRAN package strvalidator (a toolbox for the
# internal validation of STR kits, GPL-2); only the data are taken. The
# frequencies are as published, rounded, so a marker's sum is near 1 but not
# exactly 1; Amelogenin is left out. Marker names as kits.csv spells them.
out_file <- file.path("inst", "extdata", "us-esx17-frequencies.csv")
database <- "ESX 17 Hill"

source(file.path("data-raw", "cran-data.R"))
data_file <- cran_data_file("strvalidator", "inst/extdata/database.txt")
version <- attr(data_file, "version")
db <- utils::read.delim(data_file, colClasses = "character", strip.white = TRUE, check.names = FALSE)
db <- db[db$Database == database, ]
stopifnot(nrow(db) > 0, length(unique(db$N)) == 1)
markers <- setdiff(names(db), c("Database", "N", "Allele", "AMEL"))

long <- do.call(rbind, lapply(markers, function(mk) {
  keep <- !is.na(db[[mk]]) & db[[mk]] != ""
  data.frame(marker = mk, allele = db$Allele[keep], frequency = as.numeric(db[[mk]][keep]))
}))
sums <- tapply(long$frequency, factor(long$marker, markers), sum)
header <- c(
  sprintf("# Allele frequencies of %d autosomal STR markers in %s U.S. population samples,",
          length(markers), db$N[1]),
  "# as published in Hill et al. (2011), Concordance and population studies along",
  "# with stutter and peak height ratio analysis for the PowerPlex ESX 17 and ESI 17",
  "# Systems, Forensic Science International: Genetics 5(4), 269-275,",
  sprintf("# as distributed in the database \"%s\" of the CRAN package strvalidator", database),
  sprintf("# %s (GPL-2). The published frequencies are rounded: per marker they add up", version),
  sprintf("# to between %.4f and %.4f. read_case() scales a sum above 1 to 1 (warning", min(sums),
          max(sums)),
  "# only when above 1.02) and keeps a sum below 1, the remainder going to the",
  "# model's merged allele of the alleles not listed.",
  "# Made by data-raw/us-esx17-frequencies.R.")
con <- file(out_file, "w")
writeLines(header, con)
utils::write.csv(long, con, row.names = FALSE, quote = FALSE)
close(con)
cat(sprintf("wrote %d alleles at %d markers to %s\n", nrow(long), length(markers), out_file))
