# Population frequency databases shipped with the package, read by name.

# One row per database: its name, population, file in inst/extdata and the
# publication it comes from (the file cites it too).
frequency_database_table <- function() {
  data.frame(
    name = "norway",
    population = "Norwegian",
    file = "norway-frequencies.csv",
    source = paste("Dupuy et al. (2013), Frequency data for 35 autosomal STR markers in a",
                   "Norwegian, an East African, an East Asian and Middle Asian population and",
                   "simulation of adequate database size, Forensic Science International:",
                   "Genetics Supplement Series 4(1); all 35 markers, as distributed in",
                   "the CRAN package Familias"),
    stringsAsFactors = FALSE)
}

#' Shipped allele frequency databases
#'
#' Lists the population frequency databases that come with the package. Each
#' is read by its name wherever frequencies are asked for:
#' `read_frequencies("norway")`, `read_case(..., frequencies = "norway")`.
#' The table gives each database's population, its markers and the
#' publication it comes from.
#'
#' One database ships so far, `"norway"`: the Norwegian data of Dupuy et al.
#' (2013) at all 35 autosomal STR markers of the publication
#' (`inst/extdata/norway-frequencies.csv`). It covers every autosomal STR
#' marker of each kit in [kits()] (Identifiler, Identifiler Plus, NGM SElect,
#' GlobalFiler, PowerPlex Fusion 6C, PowerPlex ESX 17 and ESI 17, Investigator
#' 24plex). With a marker that a table lacks, [read_case()] leaves it out
#' with a note; a laboratory's own table (long or wide layout, see
#' [read_frequencies()]) can be used instead. The same data at the 15
#' Identifiler markers alone are `inst/extdata/identifiler-frequencies.csv`,
#' which the first example case uses.
#'
#' @return A data frame with columns `name`, `population`, `markers` (the
#'   number of markers), `source` and `file` (the path of the shipped file).
#' @examples
#' frequency_databases()
#' str(read_frequencies("norway")$TH01)
#' @export
frequency_databases <- function() {
  tab <- frequency_database_table()
  tab$file <- vapply(tab$file, function(f) {
    system.file("extdata", f, package = "peakgamma", mustWork = TRUE)
  }, "", USE.NAMES = FALSE)
  tab$markers <- vapply(tab$file, function(f) length(read_frequencies(f)), 1L,
                        USE.NAMES = FALSE)
  tab[c("name", "population", "markers", "source", "file")]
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
