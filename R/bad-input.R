#' What bad input gives
#'
#' Bad input never takes the R session down: whatever the arrays hold, a call
#' of the native entry point \code{\link{loglikgammaC}} gives back a number or
#' stops with an R error that says what is wrong, naming the marker
#' (\code{marker 2: ...}) where the problem is one marker's. The C++ objects
#' of the call are released before the error is raised. Errors that Armadillo
#' raises are also printed on the console as \code{error: ...}.
#'
#' @section What each kind of bad input gives:
#' In the messages, \code{m} is the marker's 1-based number, and the numbers
#' shown are examples of the offending values. NaN and infinite values reach the library only
#' when \code{.C} is called with \code{NAOK = TRUE}, as the package's own
#' functions do; without it R itself stops first with "NA/NaN/Inf in foreign
#' function call (arg k)".
#'
#' \tabular{ll}{
#'   \strong{Bad input} \tab \strong{What the user gets} \cr
#'   proportions that sum to more than 1, or the unknowns' proportions not in decreasing order \tab \code{loglik} is \code{-Inf} and \code{param} is unchanged (not an error) \cr
#'   a marker of likelihood 0 (every combination impossible, e.g. a peak no contributor explains without drop-in) \tab \code{loglik} is \code{-Inf}; later markers are not evaluated \cr
#'   NaN or +-Inf in the mean, CV, slope, stutter proportion, the proportions, frequencies or rates; huge values; a negative mean, CV or threshold \tab \code{NaN}, \code{-Inf}, \code{Inf} or a number, as the formulas give; no error of their own \cr
#'   a NaN peak height \tab every comparison with NaN is false: the peak is neither observed nor a drop-out and is left out (a number) \cr
#'   a NaN threshold \tab no position is observed or dropped out: only the genotype probabilities and the drop-in factors remain (0 without drop-in, \code{log(1 - dropInProb)} per marker and replicate with it) \cr
#'   \code{nC} < 1 \tab "the number of contributors nC must be at least 1, got 0" \cr
#'   \code{nCond} < 0 \tab "the number of conditioned contributors nCond must not be negative, got -1" \cr
#'   \code{nR} < 0 \tab "the number of replicates nR must not be negative, got -2" \cr
#'   \code{nM} <= 0 \tab no marker is evaluated: \code{loglik} keeps its value (\code{param} is still decoded) \cr
#'   a marker's \code{nA} or \code{nG} < 0 \tab "marker m: the number of alleles nA must not be negative, got -1" (likewise "the number of genotypes nG") \cr
#'   a marker's peak counts adding up to less than 0 or more than 2^31 - 1 \tab "marker m: the peak counts of the replicates add up to -3, which is not a valid number of peaks" \cr
#'   a negative peak count that lets a later replicate's peaks reach beyond the marker's peaks \tab "marker m: Row::subvec(): indices out of bounds or incorrectly used" \cr
#'   a peak or genotype naming an allele >= \code{nA}, or a negative one \tab "marker m: Mat::elem(): index out of bounds" \cr
#'   a known genotype >= \code{nG} (a negative one means unknown) \tab "marker m: Mat::row(): index out of bounds" \cr
#'   a stutter target > \code{nA}, or a negative one \tab "marker m: stutter index 4 of allele 1 is beyond the marker's 3 alleles" (a negative target is shown as the unsigned number it becomes, 4294967295 for -1) \cr
#'   extreme counts in \code{alleleCount} or \code{nAlleleCount} (coancestry) \tab a number: the counters wrap around during the sum and are restored exactly \cr
#'   a negative shape at an expected allele without a peak (e.g. a negative proportion with a negative mean) \tab "marker m: the gamma distribution function could not be evaluated at this parameter point: Error in function boost::math::gamma_p<double>(...) ..." \cr
#'   a drop-out at a huge shape (above about 1755) with a threshold far below the gamma scale \tab its probability underflows to 0, as it should (no overflow error) \cr
#'   a table too large for memory \tab "marker m: out of memory while evaluating the marker" \cr
#' }
#'
#' @section Lengths, offsets and types:
#' Lengths and offsets are the caller's responsibility at the \code{.C}
#' level: \code{.C} hands the library bare pointers, so it cannot see how long
#' the arrays are, and an array shorter than its counts require, an offset
#' (\code{peakStart}, \code{alleleStart}, \code{genoStart},
#' \code{genoProbStart}) pointing outside its array reads memory that is not
#' the caller's. (The types are checked: \code{loglikgammaC} is registered with
#' the storage mode of each argument, so an integer given as a double stops
#' \code{.C} with "wrong type for argument".) The package's R
#' functions check them before they call the library: the packed evaluation
#' behind \code{\link{loglik}} and the fits (and the \code{.Call} entry
#' \code{peakgamma_marker_combinations} behind \code{\link{deconvolve}}) stop
#' with "argument 'fst' is missing", "'nC' must be an integer vector",
#' "'threshold' must be a single value", "'param' needs nC + 3 entries",
#' "'knownGeno' needs nM * nC entries", "the per-marker vectors are shorter
#' than nM", "the number of markers nM must not be negative" or "marker m: the
#' slice of 'peakHeight' lies outside the vector". The \code{.Call} entry also
#' answers "no such marker" and, when the point breaks the proportion
#' constraints, "the parameter point breaks the sum or ordering constraint of
#' the proportions".
#'
#' @section Studies and batches:
#' \code{\link{validation_study}} and \code{\link{run_cases}} check their
#' arguments before any task runs; what goes wrong within a task is reported
#' in the task's rows and the other tasks go on.
#'
#' \tabular{ll}{
#'   \strong{Bad input} \tab \strong{What the user gets} \cr
#'   a design value out of range \tab "design row 2: mean -5 must be positive" (likewise cv, slope, stutter, contributors, profiles, replicates; threshold and drop-in settings with the messages of \code{\link{hypothesis}}, e.g. "design row 2: threshold must be a positive number") \cr
#'   a design mixture of the wrong length or sum \tab "design row 2: mixture '0.7,0.4' must give 2 proportions separated by commas, summing to 1" \cr
#'   a design without a column \tab "design: missing column 'cv'" \cr
#'   a results directory of another study or batch \tab "the results directory '...' holds another run (different tasks, settings or seed); give a new directory to start afresh" \cr
#'   a fit that fails or finds no possible point under a hypothesis \tab a row of status "failed", \code{NA} results and the error in \code{reason} (e.g. "Hp: no start reached a point of positive likelihood ...") \cr
#'   an optimiser that stops short \tab a row of status "not converged" with the fitted values and "Hp: optimiser code 1 (iteration limit reached)" in \code{reason} \cr
#'   a case folder that cannot be read \tab a row of status "failed" and "reading the case: ..." with the reader's message in \code{reason} \cr
#'   \code{reports = TRUE} without \code{dir} \tab "reports need a results directory (dir)" \cr
#' }
#'
#' @section After a call:
#' The caller's arrays other than \code{loglik} and \code{param} hold what
#' they held before (the coancestry counters are changed during the
#' evaluation and put back, also when an error interrupts it), and the same
#' input gives the same output again. The package's tests check this with a
#' seeded fuzz run over generated extreme inputs; the repository's
#' CONTRIBUTING.md describes the longer runs (fuzzing, sanitizers, valgrind).
#'
#' @name bad_input
#' @seealso \code{\link{loglikgammaC}}
NULL
