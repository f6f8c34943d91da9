# A related unknown contributor: a relative of a typed reference of the case.

# Identity-by-descent probabilities (kappa0, kappa1, kappa2) of the
# relationships without inbreeding: the chance that a pair shares no, one or
# two alleles identical by descent at a locus.
relationship_kappa <- list(
  "parent-child" = c(0, 1, 0),
  "full sibling" = c(1 / 4, 1 / 2, 1 / 4),
  "half sibling" = c(1 / 2, 1 / 2, 0),
  "grandparent-grandchild" = c(1 / 2, 1 / 2, 0),
  "uncle-nephew" = c(1 / 2, 1 / 2, 0),
  "first cousin" = c(3 / 4, 1 / 4, 0)
)

# Other names of the same relationships.
relationship_alias <- c(
  parent = "parent-child", child = "parent-child", sibling = "full sibling",
  "full sib" = "full sibling", brother = "full sibling", sister = "full sibling",
  "half sib" = "half sibling", grandparent = "grandparent-grandchild",
  grandchild = "grandparent-grandchild", uncle = "uncle-nephew", aunt = "uncle-nephew",
  nephew = "uncle-nephew", niece = "uncle-nephew", "aunt-niece" = "uncle-nephew",
  cousin = "first cousin"
)

#' A relative of a reference as an unknown contributor
#'
#' Describes the related unknown of a defence hypothesis ("the brother of the
#' suspect left the stain"): one unknown contributor of [hypothesis()]
#' (`relative = related_to(...)`) is a relative of a typed reference of the
#' case, who is not a contributor under that hypothesis.
#'
#' The relative's genotype probability, given the reference's genotype
#' G, is the mixture over the alleles the two share identical by descent
#' (IBD): `kappa0 P0(g) + kappa1 P1(g) + kappa2 [g = G]`, where P0 is the
#' probability of an unrelated person and P1 that of a person who carries
#' one of G's alleles (each with probability 1/2) and one allele drawn from
#' the population. With `fst > 0` every allele that is not IBD is a draw
#' from the Balding-Nichols sampling that the other unknowns draw from,
#' which starts from the alleles of every typed reference (G among them):
#' an allele seen `x` times among `n` has probability `(x fst + (1 - fst)
#' f) / (1 + (n - 1) fst)`. These are the kinship formulas of Balding and
#' Nichols (1994) and of Evett and Weir (1998, chapter 7); for a single
#' source with an ab heterozygous reference they give the likelihood ratio
#' of the full sibling, `4 / (1 + p_a + p_b + 2 p_a p_b)` without
#' coancestry. The relative's prior uses the allele frequencies (not the
#' genotype table's probabilities). At a marker where the reference is not
#' typed the relative is an ordinary unknown.
#'
#' Only relationships without inbreeding are described by (kappa0, kappa1,
#' kappa2): parent-child (0, 1, 0), full siblings (1/4, 1/2, 1/4), half
#' siblings, grandparent-grandchild and uncle-nephew (1/2, 1/2, 0), first
#' cousins (3/4, 1/4, 0); other values are given as `kappa`.
#'
#' References: Balding DJ, Nichols RA (1994) DNA profile match probability
#' calculation: how to allow for population stratification, relatedness,
#' database selection and single bands. Forensic Science International 64,
#' 125-140. Evett IW, Weir BS (1998) Interpreting DNA Evidence. Sinauer.
#' Fung WK, Hu YQ (2008) Statistical DNA Forensics: Theory, Methods and
#' Computation. Wiley.
#'
#' @param of The name of the reference (a person of the case's reference
#'   table) the unknown is related to.
#' @param relationship One of `"parent-child"`, `"full sibling"`, `"half
#'   sibling"`, `"grandparent-grandchild"`, `"uncle-nephew"`, `"first
#'   cousin"` (also `"parent"`, `"child"`, `"sibling"`, `"brother"`,
#'   `"sister"`, `"grandparent"`, `"grandchild"`, `"uncle"`, `"aunt"`,
#'   `"nephew"`, `"niece"`, `"cousin"`; case, spaces, hyphens and
#'   underscores do not matter), or `NULL` with `kappa`.
#' @param kappa The IBD probabilities `c(kappa0, kappa1, kappa2)`,
#'   non-negative and summing to 1, instead of a `relationship`.
#' @return An object of class `pg_relative`: `of`, `relationship` (its name,
#'   or "kappa (k0, k1, k2) relative")
#'   and `kappa`.
#' @examples
#' related_to("suspect", "full sibling")
#' related_to("suspect", kappa = c(0.5, 0.5, 0))
#' hypothesis(3, conditioned = "victim", relative = related_to("suspect", "brother"),
#'            name = "Hd")
#' @export
related_to <- function(of, relationship = NULL, kappa = NULL) {
  check_string(of, "of", "one reference name")
  if (is.null(relationship) == is.null(kappa)) {
    stop("give either a relationship or kappa, not both or neither", call. = FALSE)
  }
  if (!is.null(relationship)) {
    check_string(relationship, "relationship", "one relationship name")
    label <- relationship_name(relationship)
    kappa <- relationship_kappa[[label]]
  } else {
    check_kappa(kappa)
    kappa <- as.numeric(kappa)
    label <- sprintf("kappa (%s) relative", paste(signif(kappa, 4), collapse = ", "))
  }
  structure(list(of = of, relationship = label, kappa = kappa), class = "pg_relative")
}

# The canonical name of a relationship, or an error listing them.
relationship_name <- function(x) {
  key <- gsub("[ _-]+", " ", tolower(trimws(x)))
  canon <- names(relationship_kappa)
  hit <- canon[gsub("[ _-]+", " ", canon) == key]
  if (length(hit)) return(hit)
  alias_key <- gsub("[ _-]+", " ", names(relationship_alias))
  if (key %in% alias_key) return(unname(relationship_alias[match(key, alias_key)]))
  stop(sprintf("relationship must be one of %s (or kappa = c(kappa0, kappa1, kappa2)), got '%s'",
               paste(sprintf("\"%s\"", canon), collapse = ", "), x), call. = FALSE)
}

check_kappa <- function(kappa) {
  if (!is.numeric(kappa) || length(kappa) != 3 || any(!is.finite(kappa)) || any(kappa < 0) ||
      abs(sum(kappa) - 1) > 1e-9) {
    stop_argument("kappa", "three probabilities c(kappa0, kappa1, kappa2), each >= 0, summing to 1",
                  kappa)
  }
  invisible(kappa)
}

# Checks the `relative` of a hypothesis against its other settings.
check_relative <- function(relative, conditioned, contributors) {
  if (is.null(relative)) return(invisible(NULL))
  if (!inherits(relative, "pg_relative")) {
    stop("relative must come from related_to(), one related unknown per hypothesis",
         call. = FALSE)
  }
  if (relative$of %in% conditioned) {
    stop(sprintf(paste0("the relative's reference '%s' is conditioned on as a contributor; ",
                        "a related unknown is the relative of a person who is not one"),
                 relative$of), call. = FALSE)
  }
  if (contributors <= length(conditioned)) {
    stop("a related unknown needs an unknown contributor: every contributor is conditioned on",
         call. = FALSE)
  }
  invisible(relative)
}

# The number of leading contributors exempt from the ordering of the unknowns'
# proportions: the conditioned references and the related unknown, which is
# not exchangeable with the other unknowns.
n_leading <- function(hyp) length(hyp$conditioned) + !is.null(hyp$relative)

# "U1 (full sibling of suspect)", or NULL without a relative.
relative_text <- function(hyp) {
  r <- hyp$relative
  if (is.null(r)) return(NULL)
  sprintf("%s %s of %s", unknown_labels(1), r$relationship, r$of)
}

#' @export
print.pg_relative <- function(x, ...) {
  cat(sprintf("related unknown: %s of %s (kappa %s)\n", x$relationship, x$of,
              paste(signif(x$kappa, 4), collapse = ", ")))
  invisible(x)
}
