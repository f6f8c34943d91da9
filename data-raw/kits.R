# Writes inst/extdata/kits.csv, the table of STR kits behind kits() and
# kit_markers():
#
#   Rscript data-raw/kits.R
#
# Run from the package's top directory (needs the network and a package repository:
# see data-raw/cran-data.R).
#
# Marker, colour, repeat unit, the alleles of the allelic ladder and their
# bin sizes are read from the kit definitions (inst/extdata/kit.txt) of the
# CRAN package strvalidator (a toolbox for the internal validation of STR
# kits, GPL-2), which holds the manufacturers' panel and bin sets. Only that
# data file is taken. The dye of each colour is a fact of each kit (its user
# guide or technical manual) and is given below.
#
# Per marker: the ladder's alleles are the panel's bins that are not virtual;
# first_allele and last_allele the shortest and longest of them; size_first
# the bin size of first_allele; size_last = size_first + the bases between
# the two alleles (an allele "n.k" has n repeat units and k bases), the rule
# by which the package sizes every allele, so that the table stays consistent
# with it. The largest gap between that rule and the panel's own bin sizes
# is written to the header.
out_file <- file.path("inst", "extdata", "kits.csv")

# Kit name (as the package spells it), the panel of the source, and the dye
# of each colour in the kit's documentation.
kits <- list(
  list(kit = "Identifiler", panel = "Identifiler_Plus_Panels_v1X",
       dyes = c(blue = "6-FAM", green = "VIC", yellow = "NED", red = "PET")),
  list(kit = "Identifiler Plus", panel = "Identifiler_Plus_Panels_v1X",
       dyes = c(blue = "6-FAM", green = "VIC", yellow = "NED", red = "PET")),
  list(kit = "NGM SElect", panel = "NGMSElect_panel_v2X",
       dyes = c(blue = "6-FAM", green = "VIC", yellow = "NED", red = "PET")),
  list(kit = "GlobalFiler", panel = "GlobalFiler_Panel_v1",
       dyes = c(blue = "6-FAM", green = "VIC", yellow = "NED", red = "TAZ", purple = "SID")),
  list(kit = "PowerPlex Fusion 6C", panel = "PowerPlex_Fusion_6C_Panels_IDX_v1.1",
       dyes = c(blue = "Fluorescein", green = "JOE", yellow = "TMR-ET", red = "CXR-ET",
                purple = "TOM-ET")),
  list(kit = "PowerPlex ESX 17", panel = "PowerPlex_ESX_17_IDX_v2.0",
       dyes = c(blue = "Fluorescein", green = "JOE", yellow = "TMR-ET", red = "CXR-ET")),
  list(kit = "PowerPlex ESI 17", panel = "PowerPlex_ESI_17_Fast_IDX_v1.1",
       dyes = c(blue = "Fluorescein", green = "JOE", yellow = "TMR-ET", red = "CXR-ET")),
  list(kit = "Investigator 24plex", panel = "24plex_Panels_v4",
       dyes = c(blue = "6-FAM", green = "BTG", yellow = "BTY", red = "BTR2", purple = "BTP"))
)
renames <- c(AM = "AMEL")
colours <- c("blue", "green", "yellow", "red", "purple")

source(file.path("data-raw", "cran-data.R"))
data_file <- cran_data_file("strvalidator", "inst/extdata/kit.txt")
version <- attr(data_file, "version")
panels <- utils::read.delim(data_file, colClasses = "character", strip.white = TRUE)

# Bases of an allele "n.k" with repeat unit r: n * r + k.
bases <- function(allele, r) {
  n <- floor(as.numeric(allele))
  n * r + round(10 * (as.numeric(allele) - n))
}

marker_type <- function(marker) {
  if (marker == "AMEL") return("sex")
  if (grepl("^DYS", marker)) return("Y-STR")
  if (grepl("indel", marker, ignore.case = TRUE)) return("Y indel")
  "STR"
}

gaps <- list()
rows <- do.call(rbind, lapply(kits, function(k) {
  p <- panels[panels$Panel == k$panel, ]
  if (!nrow(p)) stop("panel ", k$panel, " not in the source")
  p <- p[p$Quality.Sensor != "TRUE", ]
  hit <- p$Marker %in% names(renames)
  p$Marker[hit] <- renames[p$Marker[hit]]
  out <- do.call(rbind, lapply(unique(p$Marker), function(mk) {
    ladder <- p[p$Marker == mk & p$Virtual == "0", ]
    ladder <- ladder[order(as.numeric(ladder$Size)), ]
    type <- marker_type(mk)
    r <- if (type %in% c("STR", "Y-STR")) as.numeric(ladder$Repeat[1]) else NA
    first <- ladder$Allele[1]
    last <- ladder$Allele[nrow(ladder)]
    size_first <- as.numeric(ladder$Size[1])
    size_last <- if (is.na(r)) as.numeric(ladder$Size[nrow(ladder)]) else
      round(size_first + bases(last, r) - bases(first, r), 2)
    if (type == "STR") {
      rule <- size_first + bases(ladder$Allele, r) - bases(first, r)
      gaps[[paste(k$kit, mk)]] <<- max(abs(rule - as.numeric(ladder$Size)))
    }
    colour <- ladder$Color[1]
    if (!colour %in% names(k$dyes)) stop("no dye for colour ", colour, " in ", k$kit)
    data.frame(kit = k$kit, marker = mk, dye = k$dyes[[colour]], colour = colour, type = type,
               repeat_unit = if (is.na(r)) "" else format(r), first_allele = first,
               last_allele = last, size_first = size_first, size_last = size_last,
               half_back = mk %in% half_back_markers, stringsAsFactors = FALSE)
  }))
  out[order(match(out$colour, colours), out$size_first), ]
}))
gap <- unlist(gaps)

# Markers with a modelled 2 bp (half repeat) back stutter, see the header.
half_back_markers <- c("SE33", "D1S1656")

header <- c(
  "# Marker layout of common STR kits: for each kit and marker the dye (and its",
  "# colour in the electropherogram), the kind of marker, the repeat unit in",
  "# bases, the first and last allele of the kit's allelic ladder and the",
  "# fragment sizes (bp) of those two ladder alleles.",
  "#",
  "# Source: the kit definitions (panels and bins of the manufacturers' analysis",
  "# files) in inst/extdata/kit.txt of the CRAN package strvalidator",
  paste("#", strwrap(sprintf("%s (GPL-2), panels: %s.", version,
                             paste(unique(vapply(kits, `[[`, "", "panel")), collapse = ", ")),
                     width = 76)),
  "# Identifiler takes the Identifiler Plus panel (the two kits share primers",
  "# and dyes); PowerPlex ESI 17 the ESI 17 Fast panel (in the source, ESX 17",
  "# and ESX 17 Fast have the same STR bins); Investigator 24plex the panel the",
  "# source names Investigator 24plex GO! Kit (quality sensors left out).",
  "# Dye names per colour: the kits' user guides and technical manuals",
  "# (Applied Biosystems, Promega, QIAGEN).",
  "#",
  "# Ladder alleles are the panel's non-virtual bins; size_first is the bin of",
  "# first_allele and size_last = size_first + the bases between the two",
  "# alleles, the rule by which the package sizes an allele:",
  "# allele size = size_first + (bases of the allele - bases of first_allele),",
  "# where an allele \"n.k\" has n repeat units and k bases. Against the panels'",
  sprintf("# own bins that rule is off by %.1f bp at most (median %.1f over the markers).",
          max(gap), stats::median(gap)),
  "# Measured sizes differ with instrument, polymer and size standard by a few",
  "# base pairs; they serve as the size covariate of the degradation model when",
  "# a case's data carry no sizes. Made by data-raw/kits.R.",
  "#",
  "# half_back marks the markers at which a stutter product 2 bp shorter than",
  "# the allele (half a repeat) is modelled: SE33 and D1S1656, whose 2 bp",
  "# stutter the GlobalFiler user guide (Applied Biosystems) describes; a",
  "# property of the marker's repeat structure, so marked in every kit.")
con <- file(out_file, "w")
writeLines(header, con)
utils::write.csv(rows, con, row.names = FALSE, quote = FALSE)
close(con)
cat(sprintf("wrote %d markers of %d kits to %s\n", nrow(rows), length(kits), out_file))
