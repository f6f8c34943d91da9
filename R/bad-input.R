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
#'   in a packed list, a target in \code{stutterTargets} > \code{nA}, or an entry of \code{stutterExpect} that is negative or not finite \tab "marker m: stutter index 4 of allele 1 is beyond the marker's 3 alleles", "marker m: the stutter expectations 'stutterExpect' must be finite and not negative" \cr
#'   extreme counts in \code{alleleCount} or \code{nAlleleCount} (coancestry) \tab a number: the counters wrap around during the sum and are restored exactly \cr
#'   a negative shape at an expected allele without a peak (e.g. a negative proportion with a negative mean) \tab "marker m: the gamma distribution function could not be evaluated at this parameter point: Error in function boost::math::gamma_p<double>(...) ..." \cr
#'   a drop-out at a huge shape (above about 1755) with a threshold far below the gamma scale \tab its probability is far below the smallest double; its log is computed in log form, so the log-likelihood is finite (no overflow error) \cr
#'   a marker whose likelihood is below the smallest double (many replicates, a small CV, a tiny drop-out probability) \tab its finite log-likelihood: the terms are summed again by logs when their plain sum underflows, overflows or is subnormal \cr
#'   Ctrl-C (SIGINT) during an evaluation \tab R's interrupt within about a second; the arrays are restored as after an error, and the next call works. Only if R holds interrupts back: "the evaluation was interrupted" \cr
#'   a time limit of \code{setTimeLimit()} reached during an evaluation \tab R's own error of the limit, as R code under the same limit gets it: class \code{simpleError}, "reached elapsed time limit" or "reached CPU time limit"; \code{tryCatch(error = )} catches it, the arrays are restored as after any error, and the next call works \cr
#'   a table too large for memory \tab "marker m: out of memory while evaluating the marker" \cr
#' }
#'
#' @section Input to the R functions:
#' The R functions check their arguments and the case files before anything
#' reaches the library, and stop with a message that names the argument, or
#' the table and row, at fault. In a file the row is the line as an editor
#' numbers it (comment lines included); in a data frame it is counted from the
#' first data row:
#'
#' \tabular{ll}{
#'   \strong{Bad input} \tab \strong{What the user gets} \cr
#'   a file separated by tabs or semicolons, with a byte-order mark (UTF-8, UTF-16LE, UTF-16BE), \code{#} comment lines, lines of separators alone, a decimal comma (tab or semicolon files), thousands separators that the file's other numbers tell apart (\code{1,234} beside sizes \code{114.00}), or a wide frequency table written with row names or with a sample-size row \code{N} \tab read as the plain CSV would be (not an error); N is kept as the table's sample sizes \cr
#'   a line with more fields than the header, e.g. an unquoted \code{1,234} \tab "file 'peaks.csv', line 21: 5 fields where the header (line 3) has 4, separated by commas; a value with an unquoted comma, such as 1,234, splits into two fields" \cr
#'   a line with fewer fields than the header, e.g. broken by a stray \code{;} in a tab file \tab "file 'export.txt', line 3: 7 fields where the header (line 1) has 8, separated by tabs; the line is cut short, or semicolons stand where tabs should (only the header's separator separates fields)" \cr
#'   data lines that all end with a separator the header lacks \tab "file 'peaks.txt', line 2: every data line ends with a tab that the header (line 1) lacks, so each value would be read one column to the right; ..." \cr
#'   a quote that its line does not close; a header without data lines \tab "file 'peaks.csv', line 2: a quote (") opens a value that the line does not close"; "file 'peaks.csv': the header (line 2) is followed by no data line" \cr
#'   a number that could hold a decimal comma or a thousands separator (\code{1,234} in a tab or semicolon file without another clue); both decimal marks in one file \tab "file 'peaks.txt', line 2: height '1,234' could be 1.234 (a decimal comma) or 1234 (a thousands separator), and no other number of the file tells which; give decimal_mark = "," or ".""; "file 'peaks.txt': numbers written with a decimal comma ('160,12') and with a decimal point ('500.5'); give decimal_mark = "," or ".""; \code{decimal_mark} not \code{NULL}, \code{"."} or \code{","}: "decimal_mark must be NULL, "." or ",", got ';'" \cr
#'   a number in another form: \code{0x1F}, \code{Inf}, \code{1.2.3} \tab "file 'peaks.csv', line 2: height '0x1F' is not a number (replicate 1, marker TH01)" \cr
#'   a file that is not valid UTF-8 (Latin-1, Windows-1252) or that looks like UTF-16 without a byte-order mark \tab "file 'refs.csv', line 2: not valid UTF-8 text; a file written in another encoding needs it named, e.g. encoding = "latin1" (Latin-1, Windows-1252)"; "file 'refs.csv': holds zero bytes; it looks like UTF-16 without a byte-order mark: give encoding = "UTF-16LE"" \cr
#'   a wide frequency table with both row names and an \code{allele} column; a marker column without a name \tab "file 'freqs.csv', line 1: the rows carry row names (a first column without a name) and the table has a column 'allele' as well, so the alleles are given twice; write it without row names (write.csv(..., row.names = FALSE))"; "file 'freqs.csv': column 3 of the header has no name ..." \cr
#'   a sample size \code{N} that is not a whole number above 0 \tab "file 'freqs.txt', line 4: sample size N of TH01 is '40.5', not a whole number above 0" \cr
#'   the frequencies of a marker of the case adding up to less than 0.95 or more than 1.05 (a table of counts, percentages, scaled or cut short) \tab "frequencies of TH01 (sum 0.48), TPOX (sum 0.48) add up to a sum outside 0.95 to 1.05: a table of allele frequencies sums to about 1 at each marker ..." \cr
#'   \code{min_freq = "5/2N"} with a marker of the case lacking N; a rule of another form \tab "min_freq = "5/2N" needs each marker's sample size, the N row of the frequency table, which TPOX lacks"; "min_freq must be a number between 0 and 1 or a rule "k/2N" such as "5/2N", got 'five per 2N'" \cr
#'   in a wide peak export, a sample without a row at a marker of the case \tab "file 'export.txt': sample mix_b has no row at marker TPOX; a wide export has one row per sample and marker, and a row that is not there is not a complete drop-out: give absent_rows = "no peaks" if the sample showed no peak there"; with \code{absent_rows = "no peaks"}: no peaks there, a message and a note \cr
#'   a reference row without alleles (a woman's Yindel and DYS391 rows; a failed marker) \tab at a marker outside the likelihood: set aside before any check, with the message "markers ignored (the sex and Y markers of GlobalFiler are not part of the likelihood): Yindel, AMEL, DYS391"; at a marker of the case: the person is not typed there, an unknown contributor there when conditioned on, with the message "references not typed at a marker of the case (...): victim at D2S441" and a note \cr
#'   a reference row with \code{allele2} but no \code{allele1}; a row without marker \tab "file 'refs.txt', line 5: allele1 is missing where allele2 is given (person victim, marker TH01)"; "references table, row 1: marker is missing (person victim)" \cr
#'   a case that keeps no marker \tab "the case keeps no marker: the peaks table has only sex and Y markers (AMEL, DYS391), which are not part of the likelihood; there is nothing to evaluate" (likewise "markers names none", "exclude leaves none of TH01, TPOX", "none of the STR markers of Identifiler is in the frequency table"); \code{loglik()} of a case emptied by hand: "the case has no markers: there is nothing to evaluate" \cr
#'   a quoted \code{"1,234"} as a height in a comma-separated file \tab "file 'peaks.csv', line 4: height '1,234' is not a number (a comma is neither a decimal point nor a digit here)" \cr
#'   a file with nothing but comments, or a directory \tab "file 'peaks.csv': no header line (the file is empty or holds only comments)", "file 'data': is a directory, not a peaks file" \cr
#'   a header that no comma, semicolon or tab separates (e.g. spaces) \tab "file 'peaks.txt': missing columns 'replicate', 'marker', 'allele', 'height' (columns found: replicate marker allele height; one column only: no comma, semicolon or tab separates the header's names)" \cr
#'   an off-ladder peak (\code{OL}) \tab left out, with the message "file 'export.txt': 1 off-ladder peak (OL) left out: sample mix_a, marker TPOX, size 240.7, height 60", and in the case's \code{notes}; in a reference: "file 'refs.txt', line 2: allele1 is off-ladder (OL): a reference needs the allele's name" \cr
#'   a wide export with a height but no allele, or numbered columns that do not pair up \tab "file 'export.txt', line 2: a height (80) is given without an allele in 'Allele 2'", "file 'export.txt': missing column 'Height 3' for column 'Allele 3'", "... column 'Height 7' has no matching allele column" \cr
#'   Amelogenin rows, sex and Y markers (Yindel, DYS391, ...); with \code{markers} given, rows at other markers \tab set aside before any check, kept in the case's \code{notes}, with the message "markers ignored (Amelogenin is not part of the likelihood): AMEL" or "markers ignored (not among the markers of the case): AMEL, D3S1358" \cr
#'   one allele in two spellings (\code{"9.3"} and \code{"9.30"}, \code{"8"} and \code{"08"}) \tab one allele; twice for the same replicate and marker: "file 'peaks.csv', line 4: duplicated peak: replicate 1, marker TH01, allele 9.3 was already given in line 2 (written '9.30' here and '9.3' there)"; in a frequency table: "line 3: TH01 allele 8 is listed twice, also in line 2 (written '08' here and '8' there)" \cr
#'   \code{replicates} of another kind, a function giving the wrong number of labels, samples it does not label \tab "replicates must be NULL, a function of the sample names or a named character vector (sample name = replicate label), got 3", "replicates: the function gave 1 labels for 3 sample names"; unlabelled samples are left out with the message "samples left out (no replicate label from `replicates`): ladder" \cr
#'   \code{unseen} other than \code{"each"} or \code{"merge"} \tab "unseen must be one of "each", "merge", got 'all'" \cr
#'   an unknown kit, e.g. \code{read_case(kit = "Foo")} \tab "unknown kit 'Foo'; the kits are: Identifiler, Identifiler Plus, ..." \cr
#'   with a kit, a peak at a marker the kit does not type \tab "file 'peaks.csv', line 4: marker D99S1 is not a marker of the kit Identifiler"; \code{markers} or \code{default_allele_size(kit = )} naming one: "markers: 'SE33' is not an STR marker of the kit Identifiler" \cr
#'   with a kit, kit markers the frequency table lacks; the kit's sex and Y markers \tab left out, with the messages "markers of the kit GlobalFiler left out (not in the frequency table): D2S441, ..." and "markers ignored (the sex and Y markers of GlobalFiler are not part of the likelihood): Yindel, AMEL, DYS391" \cr
#'   \code{exclude} naming a marker the case does not have \tab "exclude: 'FGA' is not a marker of the case" \cr
#'   thresholds unnamed but more than one, not positive, or named twice \tab "threshold must be a positive number, or positive numbers named by dye or marker, got numeric of length 2", "threshold: 'Blue' given more than once" \cr
#'   thresholds named for markers the case does not keep (a lab's values for every marker of its kit) \tab ignored (not an error) \cr
#'   a threshold named by neither a marker (of the case or a shipped kit) nor a dye of the case's kit; a marker left without one \tab "threshold: 'orange' is neither a marker of the case nor a dye; dyes of Identifiler: 6-FAM (blue), ...", "threshold: no value for marker TPOX (give one per dye or per marker)" \cr
#'   frequencies named by a string that is neither a file nor a shipped database \tab "frequencies file 'nowhere' does not exist (nor is it the name of a shipped database: norway, us-caucasian, us-esx17)" \cr
#'   in the packed arguments of the \code{.Call} engines, a threshold vector neither of length 1 nor of one per marker \tab "'threshold' must be a single value or one per marker (nM = 2), has 3" \cr
#'   a marker of the case missing from the frequency table \tab "markers not in the frequency table: FGA"; a row of the peaks or references at such a marker: "peaks table, row 3: unknown marker D99S1 (not in the frequency table)" \cr
#'   a number of contributors that is not a whole number from 1 to 10, e.g. \code{hypothesis(3e9)} \tab "contributors must be a whole number, at least 1 and at most 10, got 3e+09" \cr
#'   a scalar argument outside its range, e.g. \code{simulate_peaks(replicates = 0)}, \code{cv = -0.2}, \code{mean = -1000}, \code{hypothesis(fst = NaN)} \tab "replicates must be a whole number, at least 1 and at most 1000, got 0", "cv must be a positive number, got -0.2", "fst must be a number in [0, 1), got NaN": the argument, its range and the value given; a value of one replicate's own (\code{simulate_peaks(mean = c(1000, -3), replicates = 2)}) names it, "replicate 2: mean must be a positive number, got -3" \cr
#'   \code{simulate_peaks()} with stutter proportions not named by type, out of range, or whose ratios at an allele add up to 1 or more \tab "stutter must be the back-stutter proportion or proportions named by stutter type (back, forward, double_back, half_back), such as c(back = 0.06, forward = 0.01), got ..."; "stutter["forward"] must be a number in [0, 1), got 1.2" (at least 0 with a calibration); "the stutter ratios of TH01 allele 6 add up to 1.1, which leaves the allele no signal of its own: they must add up to less than 1"; per replicate, as a list named by type (\code{stutter = list(back = 0.05, forward = c(0.01, 1.2))}), the same messages name the replicate ("replicate 2: stutter["forward"] must be a number in [0, 1), got 1.2"), an entry of another length: "stutter["forward"] must be one number or one per replicate (2), got numeric of length 3", a list not named by type: "a list of stutter proportions must be named by stutter type (back, forward, double_back, half_back), such as list(back = c(0.06, 0.08), forward = 0.01), got list of length 1" \cr
#'   a hypothesis modelling a stutter type beyond back stutter that falls on no allele position of the case (half back stutter without SE33 or D1S1656) \tab "half back stutter is modelled, but no marker of the case has an allele position it falls on (it is modelled at the markers the kit table marks): its proportion could not be estimated; leave it out of hypothesis(stutter = )" \cr
#'   a stutter calibration file (\code{read_stutter_calibration()}) with an unknown type, a value that is no number, a negative standard error, a marker and type given twice, a row without marker \tab "file 'cal.csv', line 3: type 'reverse' is not a stutter type (back, forward, double_back, half_back)"; "file 'cal.csv', line 2: intercept 'zero' is not a number"; "line 2: se_intercept -0.1 must not be negative"; "file 'cal.csv', line 4: marker TH01, type back is given twice, also in line 3"; "line 2: marker is missing"; a missing column as for the other readers \cr
#'   \code{calibrate_stutter()} with donors without a reference, a list of profiles without names, unknown types, or no clean stutter position with a peak \tab "donors without a reference: nobody (references: ...)"; "donors: a list of profiles needs its donors, as the list's names or as donors (one person per profile)"; "types must be stutter types (back, forward, double_back, half_back), got 'sideways'"; "no donor allele of the profiles has a clean stutter position with a peak: there is nothing to estimate"; a marker and type with too few observations gets no row and a note \cr
#'   \code{simulate_peaks()} with a number of values of \code{mean}, \code{cv} or the back \code{stutter} other than one or one per replicate \tab "mean must be one number or one per replicate (3), got numeric of length 2" \cr
#'   \code{simulate_peaks()} with a contributor not typed at a marker it simulates (a reference row without alleles) \tab "contributors not typed at a marker to simulate (a reference row without alleles): B at TPOX; a profile cannot be simulated from an untyped contributor: leave the marker out with `markers`" \cr
#'   a marker named twice in \code{read_case(markers = )} \tab "markers: 'TH01' given more than once" \cr
#'   a reference person called \code{U1}, \code{U2}, ... (the labels of unknown contributors), also \code{u1} or \code{U1 (full sibling of victim)} \tab "references table, row 3: person name 'U1' is reserved: U1, U2, ... label the unknown contributors (in any case, also followed by more text); give the person another name" \cr
#'   an allele called \code{rest} (the model's merged allele) in the peaks or references \tab "peaks table, row 2: allele name 'rest' is reserved for the merged allele of the alleles not listed" \cr
#'   an allele absent from the frequency table \tab the frequency \code{min_freq}, with the warning "alleles not in the frequency table were given frequency 0.001: TH01 10" (with \code{min_freq = "5/2N"}: "... were given the minimum frequency 5/2N: TH01 10 (0.00619, N = 404)"), and a note in the case; a peak one repeat below another allele of its marker gets it with the message "peaks at back-stutter positions (one repeat below another allele) whose alleles are not in the frequency table were given frequency 0.001: TH01 5" \cr
#'   tied proportions of unknown contributors, e.g. \code{loglik(mixture = c(0.4, 0.3, 0.3))} \tab evaluated like any other point (ties are allowed) \cr
#'   a lab configuration file (\code{read_lab_config()}) with a key it does not know, a value its function refuses, a frequency file it cannot find, or not YAML \tab "lab configuration 'lab.yaml': unknown key 'trheshold'; the keys are: name, kit, ..."; "lab configuration 'lab.yaml', key 'fst': fst must be a number in [0, 1), got 2" (each value checked, and worded, as \code{read_case()} or \code{hypothesis()} check it); "lab configuration 'lab.yaml', key 'frequencies': 'freqs.csv' is neither a shipped database (norway, ...) nor a file (looked for ...)"; "lab configuration 'lab.yaml' is not valid YAML: ... Duplicate map key: 'fst'"; "lab configuration 'lab.yaml' must be a mapping of settings (key: value), one a line"; a YAML expression (\code{!expr}) is read as text, never evaluated \cr
#'   \code{config} that is not from \code{read_lab_config()}; \code{run_cases(config = )} with a list of cases \tab "config must be NULL or a lab configuration from read_lab_config(), got list of length 1"; "config applies to a folder of cases; the cases of a list are made already: give it to read_case() and hypothesis()" \cr
#'   replicates with their own parameters: \code{hypothesis(replicate_parameters = "slope")}, \code{"stutter"} without stutter, a point with the wrong number of values \tab "replicate_parameters must be some of "mean", "cv", "stutter", each once, got 'slope'", "replicate_parameters: "stutter" needs model_stutter = TRUE or "back" among the stutter types", "mean must be 2 numbers, one per replicate (the hypothesis gives each replicate its own mean), not 3"; one value per replicate where the hypothesis shares the parameter: "mean must be a positive number, got numeric of length 2" \cr
#'   \code{read_case(replicate_kits = )} without \code{kit}, naming a replicate the case does not have, or with a peak at a marker the replicate's kit does not type \tab "replicate_kits needs kit: the kit whose markers are the case's", "replicate_kits: '3' not a replicate of the case (1, 2)", "replicate_kits: peaks at markers the replicate's kit does not type: replicate 2 at D1S1656 (Identifiler)"; thresholds named for no dye of the markers in any replicate's kit: "threshold: 'red' is neither a marker of the case nor a dye of its markers in the replicates' kits (GlobalFiler, Identifiler)" \cr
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
#' the proportions". The optional elements of replicates with their own
#' values stop with "'repParam' needs the mean, cv and stutter of replicates
#' 2 to nR, 3 * (nR - 1) entries", "'repThreshold' needs one threshold per
#' marker and replicate, nM * nR entries" or "'repTyped' needs one flag per
#' marker and replicate, nM * nR entries".
#'
#' @section Studies and batches:
#' \code{\link{validation_study}} and \code{\link{run_cases}} check their
#' arguments before any task runs; what goes wrong within a task is reported
#' in the task's rows and the other tasks go on.
#'
#' \tabular{ll}{
#'   \strong{Bad input} \tab \strong{What the user gets} \cr
#'   a design value out of range \tab "design row 2: mean -5 must be positive" (likewise cv, slope, stutter, contributors, profiles, replicates; threshold and drop-in settings with the messages of \code{\link{hypothesis}}, e.g. "design row 2: threshold must be a positive number") \cr
#'   a design stutter proportion out of range, or a calibration the study is not given \tab "design row 1: stutter_forward 1.5 must be in [0, 1)" (at least 0 with a calibration: "must be at least 0"); "design row 1: stutter_calibration 'lab' is not among the calibrations (none); give them with stutter_calibrations"; \code{fit_stutter} of other types: "fit_stutter must be stutter types (back, forward, double_back, half_back), got 'sideways'"; a version whose hypotheses model back stutter only: "fit_stutter: the hypotheses of this version model back stutter only; ..." \cr
#'   a design mixture of the wrong length or sum \tab "design row 2: mixture '0.7,0.4' must give 2 proportions separated by commas, summing to 1" \cr
#'   a design without a column \tab "design: missing column 'cv'" \cr
#'   a results directory of another study or batch \tab "the results directory '...' holds another run (different tasks, settings or seed); give a new directory to start afresh" \cr
#'   a fit that fails, or both hypotheses impossible \tab a row of status "failed", \code{NA} results and the error in \code{reason} (e.g. "the likelihood ratio is undefined: both hypotheses are impossible. ...") \cr
#'   one hypothesis impossible \tab a row of status "ok" with \code{log10_lr} \code{Inf} or \code{-Inf} and the reason in \code{reason} \cr
#'   an optimiser that stops short \tab a row of status "not converged" with the fitted values and "Hp: optimiser code 1 (iteration limit reached)" in \code{reason} \cr
#'   a case folder that cannot be read \tab a row of status "failed" and "reading the case: ..." with the reader's message in \code{reason} \cr
#'   \code{reports = TRUE} without \code{dir} \tab "reports need a results directory (dir)" \cr
#'   a low-template design row where no peak of a marker reaches the threshold in some profile (\code{simulate_peaks()} of such a profile) \tab the profile has no peaks at that marker, a complete drop-out, as the model gives; the study goes on \cr
#'   a case's files (or a batch's shared frequencies, or a setting) changed after its result was stored in \code{dir} \tab the case is computed again, with the message "results directory '...': computed again, as the inputs or settings changed since the result was stored: case 'a' ('.../tasks/task-000001.rds')": each stored result carries the SHA-256 of its task's inputs \cr
#'   a stored result in \code{dir} that is truncated or empty, holds something else, or holds rows of another task \tab computed again, with the message "results directory '...': computed again, as the stored result is not usable: case 'a': '.../tasks/task-000001.rds' cannot be read (error reading from connection)" (likewise "does not hold what the package stores there (it holds an object of class character)", "holds rows that are not this task's (a data frame of 1 row)") \cr
#'   a \code{run.rds} in \code{dir} that cannot be read or holds something else \tab the message "the record of the results directory, '.../run.rds', cannot be read (error reading from connection): it is written anew, and each stored result is checked against its inputs" \cr
#'   \code{reports/<case>}, \code{reports} or \code{tasks} in \code{dir} a link out of \code{dir} (or to nothing) \tab before any case runs: "the report folder of case 'a' '.../reports/a' is a link to /elsewhere, outside the directory '...': nothing is written through it; remove the link or give another directory" (likewise "the reports folder", "the results folder") \cr
#'   a \code{report.txt} or \code{profile.png} of a case's report folder that is a link \tab the link is replaced by the report's file; what it pointed to is left as it was \cr
#'   Ctrl-C during a study or a batch on a \code{multisession} or \code{cluster} plan \tab the interrupt reaches the caller at once; the workers that the future framework started for the plan are ended (they do not go on with the abandoned tasks) and the plan is set again, so that the next call starts fresh workers; the finished tasks are in \code{dir}. The workers of a cluster object the user made and gave to the plan are left to the user \cr
#'   Ctrl-C during a study or a batch on a scheduler (future.batchtools) \tab the interrupt reaches the caller once the study's jobs that are queued or running are cancelled (batchtools' \code{killJobs()}: \code{scancel} on Slurm); the finished tasks are in \code{dir} and the next call runs the others \cr
#'   a worker or a scheduler's job that ends without its result (a node lost, a job cancelled with \code{scancel} or killed at its time limit, a worker process killed) \tab the other tasks go on; each task of that job not stored in \code{dir} gets rows of status "failed" whose reason is "the worker ended without this task's result (run it again with the same dir): " and the future framework's message with the last lines of the job's log ("... | slurmstepd: error: *** JOB 5 ON node1 CANCELLED AT 2026-12-26T09:12:20 ***"); these rows are not stored, and the message "3 profiles without a result, as the worker or job running them ended (the rows say why): call again with the same arguments and dir to run them" says so \cr
#'   \code{chunk_size} from \code{\link{study_jobs}()} of another design \tab "chunk_size: the jobs of study_jobs() are for 2 profiles, the design has 6; give study_jobs() the same design" \cr
#'   \code{study_jobs()} for a design row whose profile cannot be fitted \tab "design row 2: the cost of a fit could not be estimated: ..." with the fit's message \cr
#'   \code{relatives} that are not relationships \tab "relatives must be names of relationships, as for related_to()", or the message of \code{\link{related_to}} for an unknown name \cr
#'   \code{validation_report()} of something else, or of a study without finished profiles \tab "study must come from validation_study()", "the study has no finished profiles"; to a file that exists, a directory, or a directory that does not exist: as \code{case_report()} below; without pandoc, rmarkdown or knitr: "the report needs pandoc, which is not installed" (likewise the packages) \cr
#'   \code{validation_report()} to a \code{.pdf} file, or \code{html_to_pdf()}, without a browser or where it cannot run \tab "printing to PDF needs a Chromium or Chrome browser on the PATH (chromium, chromium-browser or google-chrome); none was found"; "the browser /usr/bin/chromium did not print the PDF: ..." with the browser's last lines (as root, Chromium refuses to run with its sandbox; the caller may pass \code{browser_args = "--no-sandbox"}); nothing is written \cr
#'   \code{calibration_test()} of a study without unrelated non-contributors \tab "the study has no likelihood ratio of a non-contributor" \cr
#'   a fit whose estimated duration reaches \code{\link{message_cost}()} (60 s unless the option \code{peakgamma.message_cost} says otherwise), e.g. a victim and seven unknowns \tab before its starts, whatever \code{progress} says, a message of class \code{peakgamma_fit_cost}: "Hd: this fit is estimated to take about 4.7 hours (about 7,307 evaluations of the likelihood at 2.3 s each, 3 starts of 11 free parameters); the markers that cost most: ..."; from the workers of a batch or a study at once \cr
#' }
#'
#' @section Through the R functions:
#' \code{\link{loglik}}, \code{\link{fit_hypothesis}} and
#' \code{\link{likelihood_ratio}} check more before they evaluate:
#' \tabular{ll}{
#'   \strong{Input} \tab \strong{What the user gets} \cr
#'   a marker whose estimated work exceeds \code{\link{max_combinations}()} (e.g. six unknowns with \code{stutter_alleles = TRUE}) \tab an error of class \code{peakgamma_infeasible}, before anything is evaluated: "the evaluation would take too long: TH01 (enumeration of 2.2e+09 genotype combinations: 6 unknown contributors, 36 genotypes; stutter onto an allele other than the previous one) is above the limit of 1e+09 genotype combinations per marker (option peakgamma.max_combinations). To make it feasible: fewer unknown contributors, stutter_alleles = FALSE in hypothesis(), or a higher limit, ..." \cr
#'   a \code{cv}, \code{mean} or \code{slope} at which the shape 1/cv^2, the gamma scale mean * cv^2 or the degraded shape slope^size / cv^2 leaves [1e-300, 1e300] (e.g. cv 1e200, slope 1e10) \tab an error of class \code{peakgamma_parameter_range} from \code{loglik()}: "slope must be between 0.0595 and 16.4 at cv 0.2: the shape slope^size / cv^2 at fragment sizes up to 246 bp must lie between 1e-300 and 1e300" (likewise "cv must be between ..." and "mean must be between ...") \cr
#'   a point where a marker's terms span more than the double range (a tiny CV, a steep slope, a high mean) \tab the allele-wise sum carries those steps in long double or on the log scale, so both engines give the same finite value; only a marker whose factors cannot be formed (NaN) is enumerated (up to 2e8 combinations) \cr
#'   \code{\link{deconvolve}} of a marker whose work exceeds \code{\link{max_combinations}()} (e.g. \code{top = Inf} with three unknowns on many alleles) \tab an error of class \code{peakgamma_infeasible}, before anything is evaluated: "the deconvolution would take too long: SE33 (listing of 2.6e+09 genotype combinations: every combination asked for (top = Inf)) is above the limit of 1e+09 genotype combinations per marker (option peakgamma.max_combinations). To make it feasible: a finite top, fewer unknown contributors, or a higher limit, ..." \cr
#'   \code{\link{deconvolve}} where the search for the most probable combinations reaches its limit (a flat posterior over many genotypes) \tab a warning "marker SE33: the search for the 5 most probable genotype combinations reached its limit ...; the combinations listed have their exact posteriors, but a more probable one may exist (the marginals are exact)" \cr
#'   a marker whose allele-wise sum would need more memory than its limit (many unknown contributors with stutter between listed alleles, or many replicates with distinct drop-in patterns) \tab the marker is enumerated where that is within \code{\link{max_combinations}()}, otherwise the \code{peakgamma_infeasible} error above, whose reason reads "too many unknown contributors for the allele-wise sum" or "too many unknown contributors or drop-in patterns for the allele-wise sum" \cr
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
#' @section Fits, likelihood ratios and deconvolution:
#' A fit never passes a stand-in value or a starting point off as an
#' estimate (see \code{\link{fit_hypothesis}}):
#'
#' \tabular{ll}{
#'   \strong{Input} \tab \strong{What the user gets} \cr
#'   a hypothesis that cannot explain some marker (drop-in probability 0 and too few contributors) \tab the fit: log-likelihood \code{-Inf}, estimate \code{NA}, warning "Hp is impossible: no genotype combination of its 1 contributor explains the peaks at TH01, ...; the log-likelihood is -Inf" \cr
#'   one of the two hypotheses of \code{\link{likelihood_ratio}} impossible \tab log10 LR \code{Inf} or \code{-Inf}, warning "log10 LR = -Inf: Hp is impossible: ..." and the same in \code{reason} \cr
#'   both hypotheses impossible \tab "the likelihood ratio is undefined: both hypotheses are impossible. ..." \cr
#'   \code{deconvolve()} of an impossible fit \tab "there is nothing to deconvolve: ..."; a marker whose terms are all 0 in double precision at the fitted values: "marker TH01: every genotype combination's term is 0 in double precision at the fitted values (the marker's log-likelihood is -5700.36), so the posterior probabilities cannot be computed" \cr
#'   an error, an interrupt or a time limit (\code{setTimeLimit()}) during a fit \tab it leaves the fit and reaches the caller (a time limit as R's error, also when it is reached in the native code) \cr
#'   no peak at or above the threshold \tab "no peak reaches the detection threshold (50) at any marker: the data do not inform the parameters, there is nothing to fit" \cr
#'   a case without markers \tab "the case has no markers: there is nothing to fit" \cr
#'   a \code{start} with some fields \tab the others are taken from the data-driven start \cr
#'   a \code{start} with an unknown field or a wrong length \tab "start has unknown field: mu (expected some of: mixture, mean, cv, slope, stutter)", "start: mixture has 2 entries but needs 3 (one per contributor: victim, suspect, U1)"; values as for \code{\link{loglik}}, prefixed "start: " \cr
#'   \code{starts} not a whole number from 1 to 1000, \code{maxit} not a whole number >= 0, \code{seed} not a whole number, \code{hessian} or \code{progress} not TRUE/FALSE (also in \code{likelihood_ratio()}) \tab "starts must be a whole number, at least 1 and at most 1000, got 2.5", "maxit must be a whole number, at least 0, got -1", "seed must be a whole number, got 'x'", "hessian must be TRUE or FALSE, got NA" \cr
#'   heights in another unit (threshold and drop-in rate with them) \tab the same likelihood ratio: starts and bounds come from the data \cr
#'   an estimate at the bound of its range \tab warning "Hp: the estimate of cv (0.01) is at the bound of its range [0.01, 5]"; no standard errors, with the reason \cr
#'   starts that end at maxima more than 0.5 apart \tab warning "Hp: the starts ended at maxima up to 26.7 apart in log-likelihood (...)" \cr
#'   no convergence from the best start \tab warning "Hp: the optimiser did not converge from the best start: iteration limit reached" \cr
#'   a Hessian that is not negative definite \tab standard errors \code{NA}, note "no standard errors: the Hessian of the log-likelihood is not negative definite at the estimate (...)" \cr
#'   tied unknowns, a proportion below 0.005 \tab a note in the print and summary: exchangeable at the maximum; not supported by the data, consider one fewer \cr
#'   a \code{fixed} that is not a named list, has an unknown field or a bad value \tab "fixed must be a named list with some of: mixture, mean, cv, slope, stutter", "fixed has unknown field: stuter (expected some of: ...)"; values as for \code{\link{loglik}}, prefixed "fixed: " \cr
#'   \code{fixed} slope or stutter of a hypothesis that does not model it \tab "fixed: the hypothesis does not model stutter, so stutter cannot be fixed" \cr
#'   \code{stutter} of \code{\link{hypothesis}} not a set of the stutter types; a \code{stutter_calibration} of another class or without its columns \tab "stutter must be a character vector of distinct stutter types among "back", "forward", "double_back", "half_back", got ...", "stutter_calibration must be a stutter calibration (class pg_stutter_calibration, columns marker, type, intercept, slope, se_intercept, se_slope) or NULL" \cr
#'   a proportion of a stutter type the hypothesis does not model; stutter proportions that sum to 1 or more \tab "the hypothesis does not model forward stutter: stutter_forward must be 0", "the stutter proportions must sum to less than 1, not 1.02" \cr
#'   every parameter fixed \tab "fixed: every parameter is fixed, there is nothing to fit; loglik() evaluates the point" \cr
#'   \code{number_of_contributors()} with a number below the conditioned references, repeated or not whole \tab "contributors must be distinct whole numbers from 2 (the conditioned references) to 10, got 1, 2, 3" \cr
#'   \code{model_check()} of an impossible fit \tab "there is nothing to check: ..."; a marker whose terms are all 0 in double precision: the message of \code{deconvolve()} \cr
#'   \code{model_check()} of a fit whose hypothesis has thresholds per dye or per marker \tab each marker's peaks, drop-outs, drop-ins and simulated peaks are taken against that marker's own threshold, the one its likelihood uses (a peak of 81 RFU at a marker of threshold 80 is a peak, whatever the other markers' thresholds) \cr
#'   \code{model_check(level = )} outside (0, 1); \code{model_check(progress = )} not TRUE/FALSE; \code{summary(fit, check = )} not TRUE, FALSE or a check \tab "level must be a number between 0 and 1, got 1"; "progress must be TRUE or FALSE, got NA"; "check must be TRUE, FALSE or a result of model_check(), got 'yes'" \cr
#'   \code{sensitivity()} settings that are not distinct numbers in range \tab "fst must be distinct numbers in [0, 1), got 1" (likewise \code{drop_in_prob}, \code{contributors}) \cr
#'   a setting of \code{sensitivity()} where the LR cannot be computed (both hypotheses impossible; fewer contributors than a hypothesis' conditioned references) \tab \code{log10_lr} \code{NA} ("none" in the print), the reason in \code{remarks}; an infinite LR is kept, with its reason \cr
#'   \code{lr_lower_bound()} of a likelihood ratio whose fits have no standard errors (\code{hessian = FALSE}, an estimate at a bound, a Hessian that is not negative definite, an impossible hypothesis) \tab \code{log10_lower} \code{NA} and \code{reason}, e.g. "no lower bound: Hp has no standard errors (fitted with hessian = FALSE)" \cr
#'   \code{lr_lower_bound(probability = )} outside (0, 0.5], \code{draws} not a whole number from 10 \tab "probability must be a number in (0, 0.5], got 0.9", "draws must be a whole number, at least 10 and at most 1e+06, got 5" \cr
#'   \code{case_report()} to a file that exists, a directory, or a directory that does not exist \tab "file exists: /path/report.html; give overwrite = TRUE to replace it", "file is a directory: /path; give the name of the HTML file to write", "the directory of file does not exist: /path/none"; nothing is written or created \cr
#'   \code{case_report()} to a symbolic link, also one whose target does not exist \tab "file exists: /path/report.html (a link to /elsewhere/x.html, which does not exist); give overwrite = TRUE to replace it"; with \code{overwrite = TRUE} the link itself is replaced by the report and what it points to is left as it was: the report is never written through a link \cr
#'   \code{case_report()} without pandoc, rmarkdown or knitr \tab "the report needs pandoc, which is not installed" (likewise the packages); without jsonlite: "the case report's audit record needs the package jsonlite, which is not installed" \cr
#'   \code{case_report()} with \code{case_info} not a list of named fields, a field not of \code{case_info()}, a field not text, \code{config} not a lab configuration, or \code{format} not \code{"html"}, \code{"pdf"} or both \tab "case_info must be a list of named case fields, as case_info() makes", "case_info: unknown field exhibit; the fields are case, item, laboratory, analyst, reviewer, date, kit, remarks", "analyst must be one character string or NULL, got 3", "config must be NULL or a lab configuration from read_lab_config(), got ...", "format must be "html", "pdf" or both, got "docx""; nothing is written \cr
#'   \code{case_report()} when its audit record (\code{case-audit.json} beside \code{case.html}) or the PDF beside the HTML exists \tab as for the report: "file exists: /path/case-audit.json; give overwrite = TRUE to replace it"; nothing is written \cr
#'   \code{case_report()} when an input file of the case changed after \code{read_case()} read it, or is gone \tab the report is written; its audit block and record say "CHANGED since it was read" (or "the file is gone") beside the checksum of what was read \cr
#'   markup in the names and texts of a case (hypothesis names, persons, the frequency source, the title: \code{<script>}, \code{*}, \code{|}, \code{$}, ...) \tab shown in the report as plain text \cr
#'   a number of contributors at which the hypothesis is impossible \tab its row: log-likelihood \code{-Inf}, AIC and BIC \code{NA} ("none" in the print), the reason in \code{remarks}; never chosen. When every number is impossible: no choice, \code{reason} "no number of contributors explains the data: ..." \cr
#'   \code{non_contributor_test()} or \code{database_search()} of anything but a \code{likelihood_ratio()} \tab "lr must come from likelihood_ratio()" \cr
#'   a pair of hypotheses without exactly one person of interest (a reference Hp conditions on and Hd does not) \tab "the person of interest must be exactly one reference that Hp conditions on and Hd does not; found 2: victim, suspect" \cr
#'   a pair with an impossible hypothesis \tab "other people can be put in place of the person of interest only at fitted parameters of both hypotheses: Hp is impossible: ..." \cr
#'   \code{fst > 0} in Hd and hypotheses whose models list different alleles (stutter modelled in one only, with \code{stutter_alleles = TRUE}) \tab "with a coancestry coefficient in Hd, both hypotheses must list the same alleles at every marker" \cr
#'   \code{n} or \code{top} not a whole number from 1, \code{seed} not a whole number or NULL \tab "n must be a whole number, at least 1 and at most 1000000000, got 0", "top must be a whole number, at least 1, got 1.5", "seed must be a whole number or NULL, got 'a'" \cr
#'   a database reference that lacks a marker of the case, or has an allele the model neither lists nor can merge (no \code{"rest"}) \tab the marker left out of that reference's LR (\code{NA} in its column) and named in \code{left_out}: "TPOX", "TPOX (allele 13 not in the frequency table)" \cr
#'   a person of interest not typed at a marker of the case (an unknown there under Hp) \tab \code{non_contributor_test()}: every person in his place, random or a relative, is untyped there too and gets the marker's log10 LR of the fitted pair; the markers are in \code{untyped} and the print ("suspect not typed at TH01: everyone in his place is taken as untyped there too (log10 LR -0.008)"). \code{database_search()}: a reference typed there gets the LR of its genotype, one not typed there the fitted pair's value (not left out) \cr
#'   \code{investigative_search()} of anything but a fit, of a fit without an estimate, with a related unknown or without an unknown contributor \tab "fit must come from fit_hypothesis()", "the search needs fitted parameters: ...", "the search scores candidates as unrelated unknown contributors; the hypothesis has a related unknown (U1 full sibling of victim)", "the hypothesis has no unknown contributor for a candidate to be" \cr
#'   a candidate of \code{investigative_search()} who lacks a marker of the case, or has an allele the model neither lists nor can merge \tab the marker's factor is 1 in his LRs (exactly so for a marker he lacks) and it is named in \code{left_out}, as in \code{database_search()} \cr
#'   \code{plot_dyes()} of a case read without a kit, or of replicates the case does not have \tab "the per-dye view needs the kit's dyes and sizes: read the case with read_case(kit = ) or give kit; plot_profile() draws any case", "replicates: x not a replicate of the case (1, 2)" \cr
#'   a related unknown (\code{hypothesis(relative = )}) of a reference the hypothesis conditions on \tab "the relative's reference 'suspect' is conditioned on as a contributor; a related unknown is the relative of a person who is not one" \cr
#'   a related unknown without an unknown contributor, or more than one relative (a list) \tab "a related unknown needs an unknown contributor: every contributor is conditioned on", "relative must come from related_to(), one related unknown per hypothesis" \cr
#'   a related unknown of a person who is not a typed reference of the case \tab "the relative's reference 'brother' is not a typed reference of the case (references: victim, suspect)" \cr
#'   \code{related_to()} with an unknown relationship, both or neither of \code{relationship} and \code{kappa}, or a \code{kappa} that is not three probabilities summing to 1 (also \code{non_contributor_test(relatives = )}) \tab "relationship must be one of \"parent-child\", \"full sibling\", ...", "give either a relationship or kappa, not both or neither", "kappa must be three probabilities c(kappa0, kappa1, kappa2), each >= 0, summing to 1, got numeric of length 3" \cr
#'   a related unknown at a marker where its reference is not typed \tab the relative is an ordinary unknown there \cr
#'   packed arguments with a related unknown that is not a contributor, a known one, or \code{relKappa} that is not three probabilities summing to 1 \tab "'relContrib' must be a contributor (0 to nC - 1), got 5", "marker 1: the related contributor 'relContrib' must be an unknown one", "'relKappa' must sum to 1" \cr
#' }
#'
#' @noMd
#' @name bad_input
#' @seealso \code{\link{loglikgammaC}}
NULL
