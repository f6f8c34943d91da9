# Allele names: one spelling for each allele, whichever table it comes from.

# The one spelling of STR allele names used everywhere in the package: "08"
# is "8", "9.30" is "9.3", "11.0" is "11", and a decimal comma ("9,3") is a
# point. Names that are not repeat numbers ("X", "rest") are only trimmed.
# Missing values stay missing.
normalise_allele <- function(x) {
  x <- as.character(x)
  # A database repeats a few names many times: each distinct name once.
  u <- unique(x)
  if (length(u) < length(x)) return(normalise_distinct(u)[match(x, u)])
  normalise_distinct(x)
}

normalise_distinct <- function(x) {
  x <- trimws(x)
  m <- regmatches(x, regexec("^0*([0-9]+)(?:[.,]([0-9]*))?$", x, perl = TRUE))
  num <- lengths(m) > 0 & !is.na(x)
  whole <- vapply(m[num], `[`, "", 2)
  part <- sub("0+$", "", vapply(m[num], function(p) if (is.na(p[3])) "" else p[3], ""))
  x[num] <- ifelse(nzchar(part), paste0(whole, ".", part), whole)
  x
}

# Off-ladder calls of genotyping software: a peak that no allele of the
# ladder matches, so it names no allele the frequencies or the model know.
is_off_ladder <- function(x) {
  x <- as.character(x)
  x %in% c("OL", "ol", "Ol", "oL") | (!is.na(x) & grepl("^[[:space:]]+[Oo][Ll]|[Oo][Ll][[:space:]]+$", x))
}

# Amelogenin, the sex marker kits carry beside the STR markers; it has no
# allele frequencies and is never part of the likelihood.
is_amelogenin <- function(marker) tolower(trimws(marker)) %in% c("amel", "amelogenin", "am")
