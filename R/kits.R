# The shipped table of STR kits: markers, dyes, repeat units and ladder
# fragment sizes (inst/extdata/kits.csv, written by data-raw/kits.R, which
# cites its sources).

kit_cache <- new.env(parent = emptyenv())

# The whole table, read once per session.
kit_table <- function() {
  if (is.null(kit_cache$table)) {
    path <- system.file("extdata", "kits.csv", package = "peakgamma", mustWork = TRUE)
    tab <- utils::read.csv(path, comment.char = "#", colClasses = "character",
                           strip.white = TRUE)
    for (f in c("repeat_unit", "size_first", "size_last")) tab[[f]] <- as.numeric(tab[[f]])
    tab$half_back <- as.logical(tab$half_back)
    kit_cache$table <- tab
  }
  kit_cache$table
}

# Whether half back stutter (2 bp shorter) is modelled at a marker: the kit
# table's `half_back` column, by marker name in any kit.
half_back_marker <- function(marker) {
  tab <- kit_table()
  any(tab$half_back[name_key(tab$marker) == name_key(marker)])
}

# Marker and kit names compared without case, spaces, hyphens or
# underscores: "VWA" is "vWA", "PentaE" is "Penta E".
name_key <- function(x) gsub("[^a-z0-9]", "", tolower(x))

#' STR kits and their markers
#'
#' `kits()` lists the STR kits whose marker layout the package ships;
#' `kit_markers()` gives one kit's markers. The table holds, per kit and
#' marker, the dye and its colour, the kind of marker (`"STR"` for the
#' autosomal markers the likelihood uses; `"sex"`, `"Y-STR"` and `"Y indel"`
#' for the others), the repeat unit in bases, the first and last allele of
#' the kit's allelic ladder and the fragment sizes of those two alleles. The
#' markers, colours, repeat units, ladder alleles and the size of the first
#' ladder allele are those of the kits' published panel and bin definitions
#' (the data file `system.file("extdata", "kits.csv", package = "peakgamma")`
#' cites its source and says which panel stands for which kit); the size of
#' the last ladder allele is the first's plus the bases between them, the
#' rule by which every allele is sized, which keeps within 4 bp of the
#' published bins. Sizes measured in a laboratory differ by a few base pairs
#' with instrument, polymer and size standard. [read_case()] uses them as
#' the sizes of the degradation model when the peaks carry none.
#'
#' @param kit A kit name as [kits()] lists it; case, spaces and hyphens do not
#'   matter (`"globalfiler"`, `"NGM-SElect"`).
#' @return `kits()`: a data frame with one row per kit, its number of
#'   autosomal STR markers and its dyes. `kit_markers()`: a data frame with
#'   one row per marker of the kit, in the kit's order by dye and size, with
#'   columns `marker`, `dye`, `colour`, `type`, `repeat_unit`,
#'   `first_allele`, `last_allele`, `size_first`, `size_last` and
#'   `half_back` (whether half back stutter, 2 bp shorter, is modelled at the
#'   marker; see [hypothesis()]).
#' @examples
#' kits()
#' kit_markers("GlobalFiler")
#' @export
kits <- function() {
  tab <- kit_table()
  names <- unique(tab$kit)
  data.frame(kit = names,
             markers = vapply(names, function(k) sum(tab$kit == k & tab$type == "STR"), 1L),
             dyes = vapply(names, function(k) paste(unique(tab$dye[tab$kit == k]), collapse = ", "), ""),
             row.names = NULL, stringsAsFactors = FALSE)
}

#' @rdname kits
#' @export
kit_markers <- function(kit) {
  kit <- match_kit(kit)
  tab <- kit_table()
  out <- tab[tab$kit == kit, setdiff(names(tab), "kit")]
  rownames(out) <- NULL
  out
}

# The kit's name as the table writes it; an unknown name is an error that
# lists the kits.
match_kit <- function(kit) {
  check_string(kit, "kit", "one kit name")
  known <- unique(kit_table()$kit)
  hit <- known[name_key(known) == name_key(kit)]
  if (!length(hit)) {
    stop(sprintf("unknown kit '%s'; the kits are: %s", kit, paste(known, collapse = ", ")),
         call. = FALSE)
  }
  hit[1]
}

# The kit's markers that the likelihood uses (autosomal STRs).
kit_str_markers <- function(kit) {
  km <- kit_markers(kit)
  km$marker[km$type == "STR"]
}

# The kit's markers that the likelihood does not use (Amelogenin, Y markers).
kit_other_markers <- function(kit) {
  km <- kit_markers(kit)
  km$marker[km$type != "STR"]
}

# Each name of `x` in the kit's spelling (NA where the kit lacks it).
kit_spelling <- function(x, kit) {
  km <- kit_markers(kit)
  km$marker[match(name_key(x), name_key(km$marker))]
}

# Fragment sizes of alleles at one marker of a kit: the size of the ladder's
# first allele plus the bases by which an allele is longer. NA for allele
# names that are not repeat numbers.
kit_allele_size <- function(kit, marker, allele) {
  km <- kit_markers(kit)
  row <- km[match(name_key(marker), name_key(km$marker)), ]
  if (is.na(row$marker) || is.na(row$repeat_unit)) return(rep(NA_real_, length(allele)))
  first <- allele_bases(row$first_allele, row$repeat_unit)
  row$size_first + allele_bases(as.character(allele), row$repeat_unit) - first
}

# The dyes of a kit's markers, by marker (and by colour, the same dye).
kit_dyes <- function(kit) {
  km <- kit_markers(kit)
  km[km$type == "STR", c("marker", "dye", "colour")]
}
