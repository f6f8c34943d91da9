#' What bad input gives
#'
#' Bad input never takes the R session down: a call of the native entry point
#' \link{loglikgammaC} gives back a number or stops with an R error that says what
#' is wrong, naming the marker (\code{marker 2: ...}) where the problem is one
#' marker's. Errors from Armadillo are also printed on the console as
#' \code{error: ...}.
#'
#' \tabular{ll}{
#'   \strong{Bad input} \tab \strong{Outcome} \cr
#'   proportions summing to more than 1, or unknowns' proportions not decreasing \tab \code{loglik} is \code{-Inf}, \code{param} unchanged \cr
#'   a marker of likelihood 0 \tab \code{loglik} is \code{-Inf}; later markers are not evaluated \cr
#'   NaN, Inf, huge or negative values in the model's doubles \tab a number, \code{-Inf}, \code{Inf} or \code{NaN}, as the formulas give \cr
#'   a NaN peak height \tab the peak is neither observed nor a drop-out: it is left out \cr
#'   a NaN threshold \tab no position is observed or dropped out: only the genotype probabilities remain \cr
#'   \code{nC < 1}, \code{nCond < 0}, \code{nR < 0} \tab error "the number of contributors nC must be at least 1" (and likewise) \cr
#'   \code{nM <= 0} \tab no marker is evaluated; \code{loglik} keeps its value \cr
#'   a negative \code{nA} or \code{nG} \tab error "marker m: the number of alleles nA must not be negative" (or genotypes nG) \cr
#'   peak counts adding up to less than 0 \tab error "marker m: the peak counts of the replicates add up to ..." \cr
#'   a negative peak count letting a later replicate run past the peaks \tab error "marker m: Row::subvec(): indices out of bounds ..." \cr
#'   an allele index >= \code{nA} in a peak or genotype \tab error "marker m: Mat::elem(): index out of bounds" \cr
#'   a known genotype >= \code{nG} \tab error "marker m: Mat::row(): index out of bounds" \cr
#'   a stutter target > \code{nA} \tab error "marker m: stutter index ... is beyond the marker's ... alleles" \cr
#'   a negative shape where a peak drops out \tab error "marker m: the gamma distribution function could not be evaluated ..." \cr
#'   a table too large for memory \tab error "marker m: out of memory while evaluating the marker" \cr
#' }
#'
#' Lengths and offsets are the caller's responsibility at the \code{.C} level:
#' \code{.C} passes bare pointers, so an array shorter than its counts require or
#' an offset outside its array cannot be detected there. The package's R
#' code checks them before it calls the library, with errors such as
#' "argument 'fst' is missing", "'nC' must be an integer vector",
#' "'param' needs nC + 3 entries" or "marker m: the slice of 'peakHeight'
#' lies outside the vector".
#'
#' After a call the caller's arrays other than \code{loglik} and \code{param} are as
#' they were, and the same input gives the same output again. The package's
#' README describes how this is checked (a fuzz driver, sanitizer and
#' valgrind runs).
#'
#' @name bad_input
#' @seealso \code{\link{loglikgammaC}}
NULL
