# Population frequency databases shipped with the package, read by name.

# One row per database: its name, population, file in inst/extdata, the
# kits whose autosomal STR markers it covers ("all" for every kit of
# kits.csv) and the publication it comes from (the file cites it too).
frequency_database_table <- function() {
  data.frame(
    name = c("norway", "us-caucasian", "us-esx17"),
    population = c("Norwegian", "U.S. Caucasian (NIST, 361 people)",
                   "U.S. population samples (1443)"),
    file = c("norway-frequencies.csv", "us-caucasian-frequencies.csv",
             "us-esx17-frequencies.csv"),
    kits = c("all", "all", "NGM SElect, PowerPlex ESX 17, PowerPlex ESI 17"),
    source = c(
      paste("Dupuy et al. (2013), Frequency data for 35 autosomal STR markers in a",
            "Norwegian, an East African, an East Asian and Middle Asian population and",
            "simulation of adequate database size, Forensic Science International:",
            "Genetics Supplement Series 4(1); all 35 markers, as distributed in",
            "the CRAN package Familias"),
      paste("Hill, Duewer, Kline, Coble, Butler (2013), U.S. population data for 29",
            "autosomal STR loci, Forensic Science International: Genetics 7(3),",
            "e82-e83; allele counts of the 361 Caucasian genotypes, as distributed",
            "in the CRAN package HardyWeinberg"),
      paste("Hill et al. (2011), Concordance and population studies along with stutter",
            "and peak height ratio analysis for the PowerPlex ESX 17 and ESI 17 Systems,",
            "Forensic Science International: Genetics 5(4), 269-275; the 16 autosomal",
            "STR markers as published (rounded), as distributed in the CRAN package",
            "strvalidator")),
    stringsAsFactors = FALSE)
}

#' Shipped allele frequency databases
#'
#' Lists the population frequency databases that come with the package. Each
#' is read by its name wherever frequencies are asked for:
#' `read_frequencies("norway")`, `read_case(..., frequencies = "us-caucasian")`.
#' The table gives each database's population, its markers, the kits whose
#' autosomal STR markers it covers and the publication it comes from; each
#' file cites its publication and the CRAN package it was taken from in its
#' header.
#'
#' Three databases ship:
#' \itemize{
#'   \item `"norway"`: the Norwegian data of Dupuy et al. (2013) at all 35
#'   autosomal STR markers of the publication
#'   (`inst/extdata/norway-frequencies.csv`).
#'   \item `"us-caucasian"`: the 361 Caucasians of the NIST U.S. population
#'   data of Hill et al. (2013) at 29 autosomal STR markers, the allele counts
#'   of the published genotypes over 722 alleles
#'   (`inst/extdata/us-caucasian-frequencies.csv`).
#'   \item `"us-esx17"`: 1443 U.S. population samples of Hill et al. (2011) at
#'   the 16 autosomal STR markers of PowerPlex ESX 17 and ESI 17 (the same
#'   markers as NGM SElect), the frequencies as published
#'   (`inst/extdata/us-esx17-frequencies.csv`).
#' }
#' `"norway"` and `"us-caucasian"` cover every autosomal STR marker of each
#' kit in [kits()] (Identifiler, Identifiler Plus, NGM SElect, GlobalFiler,
#' PowerPlex Fusion 6C, PowerPlex ESX 17 and ESI 17, Investigator 24plex);
#' `"us-esx17"` those of NGM SElect, ESX 17 and ESI 17. With a marker that a
#' table lacks, [read_case()] leaves it out with a note; a laboratory's own
#' table (long or wide layout, see [read_frequencies()]) can be used instead.
#' The same data as `"norway"` at the 15 Identifiler markers alone are
#' `inst/extdata/identifiler-frequencies.csv`, which the first example case
#' uses.
#'
#' Sums: the frequencies of `"norway"` and `"us-caucasian"` add up to 1 at
#' each marker; the published, rounded frequencies of `"us-esx17"` to between
#' 0.9993 and 1.0027. [read_frequencies()] returns them as given;
#' [read_case()] scales a marker whose sum is above 1 to 1 and keeps one below
#' 1, the missing share going to the model's merged allele `"rest"` (see
#' [build_model()]).
#'
#' @return A data frame with columns `name`, `population`, `markers` (the
#'   number of markers), `kits` (the kits whose autosomal STR markers it
#'   covers, `"all"` for every kit of [kits()]), `source` and `file` (the
#'   path of the shipped file).
#' @examples
#' frequency_databases()
#' str(read_frequencies("norway")$TH01)
#' str(read_frequencies("us-caucasian")$TH01)
#' @export
frequency_databases <- function() {
  tab <- frequency_database_table()
  tab$file <- vapply(tab$file, function(f) {
    system.file("extdata", f, package = "peakgamma", mustWork = TRUE)
  }, "", USE.NAMES = FALSE)
  tab$markers <- vapply(tab$file, function(f) length(read_frequencies(f)), 1L,
                        USE.NAMES = FALSE)
  tab[c("name", "population", "markers", "kits", "source", "file")]
}

# The path of a shipped database when `x` is its name (and no file of that
# name exists); else `x` unchanged.
database_path <- function(x) {
  if (!is.character(x) || length(x) != 1 || is.na(x) || file.exists(x)) return(x)
  tab <- frequency_database_table()
  hit <- match(name_key(x), name_key(tab$name))
  if (is.na(hit)) return(x)
  system.file("extdata", tab$file[hit], package = "peakgamma", mustWork = TRUE)
}
