// .Call entry listing the genotype combinations of one marker with their
// terms, as the marker engine evaluates them: the basis of deconvolution.
#include "loglikgamma.h"
#include "recurseClassStutterRep.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

template <int RTYPE>
Rcpp::Vector<RTYPE> argument(const Rcpp::List& args, const char* name) {
  if (!args.containsElementNamed(name)) {
    throw std::invalid_argument(std::string("argument '") + name + "' is missing");
  }
  // No silent coercion: a double where an index is expected would be
  // truncated, and a string would turn into NA with a warning.
  const SEXP value = args[name];
  const bool ok = RTYPE == INTSXP ? TYPEOF(value) == INTSXP
                                  : TYPEOF(value) == REALSXP || TYPEOF(value) == INTSXP;
  if (!ok) {
    throw std::invalid_argument(std::string("'") + name + "' must be " +
                                (RTYPE == INTSXP ? "an integer" : "a double") +
                                " vector");
  }
  return Rcpp::as<Rcpp::Vector<RTYPE>>(value);
}

// A count or model constant that the engine reads as one value.
template <typename Vector>
void checkSingle(const char* name, const Vector& v) {
  if (v.size() != 1) {
    throw std::invalid_argument(std::string("'") + name + "' must be a single value");
  }
}

// A slice [start, start + length) must lie inside a vector of n entries.
void checkSlice(const char* what, int m, std::int64_t start, std::int64_t length,
                R_xlen_t n) {
  if (start < 0 || length < 0 || start + length > static_cast<std::int64_t>(n)) {
    throw std::invalid_argument(peakgamma::markerPrefix(m) + "the slice of '" + what +
                                "' lies outside the vector");
  }
}

}  // namespace

// args: the 29 arguments of loglikgammaC as a named list; marker: 1-based.
// Returns list(genotypes = nComb x nC matrix of 0-based genotype rows,
// terms = the term of each combination, likelihood = their sum).
extern "C" SEXP peakgamma_marker_combinations(SEXP argsSexp, SEXP markerSexp) {
  BEGIN_RCPP
  const Rcpp::List args(argsSexp);
  if (TYPEOF(markerSexp) != INTSXP && TYPEOF(markerSexp) != REALSXP) {
    throw std::invalid_argument("'marker' must be a number");
  }
  const Rcpp::NumericVector marker(markerSexp);
  checkSingle("marker", marker);
  // Compared as a double, so that NA, fractions and huge values are caught
  // before any conversion to int.
  const double markerValue = marker[0];
  const Rcpp::IntegerVector nMarkers = argument<INTSXP>(args, "nM");
  checkSingle("nM", nMarkers);
  if (!(markerValue >= 1 && markerValue <= nMarkers[0]) ||
      markerValue != static_cast<double>(static_cast<int>(markerValue))) {
    throw std::invalid_argument("no such marker");
  }
  const int m = static_cast<int>(markerValue) - 1;

  // Working copies of everything the evaluation writes to.
  Rcpp::NumericVector param = Rcpp::clone(argument<REALSXP>(args, "param"));
  Rcpp::IntegerVector alleleCount =
      Rcpp::clone(argument<INTSXP>(args, "alleleCount"));
  Rcpp::IntegerVector nAlleleCount =
      Rcpp::clone(argument<INTSXP>(args, "nAlleleCount"));
  auto ints = [&](const char* name) { return argument<INTSXP>(args, name); };
  auto reals = [&](const char* name) { return argument<REALSXP>(args, name); };
  Rcpp::IntegerVector nC = ints("nC"), nCond = ints("nCond"), nM = ints("nM"),
                      nR = ints("nR"), nParam = ints("nParam"),
                      transformed = ints("transformed"), nPeak = ints("nPeak"),
                      peakAllele = ints("peakAllele"), peakStart = ints("peakStart"),
                      stutterIdx = ints("stutterIdx"), nA = ints("nA"),
                      alleleStart = ints("alleleStart"), genoAllele = ints("genoAllele"),
                      nG = ints("nG"), genoProbStart = ints("genoProbStart"),
                      genoStart = ints("genoStart"), knownGeno = ints("knownGeno");
  Rcpp::NumericVector peakHeight = reals("peakHeight"), genoProb = reals("genoProb"),
                      alleleFreq = reals("alleleFreq"), dropInProb = reals("dropInProb"),
                      threshold = reals("threshold"), fst = reals("fst"),
                      dropInRate = reals("dropInRate"), alleleSize = reals("alleleSize");

  checkSingle("nC", nC);
  checkSingle("nCond", nCond);
  checkSingle("nM", nM);
  checkSingle("nR", nR);
  checkSingle("nParam", nParam);
  checkSingle("transformed", transformed);
  checkSingle("dropInProb", dropInProb);
  checkSingle("threshold", threshold);
  checkSingle("fst", fst);
  checkSingle("dropInRate", dropInRate);
  peakgamma::checkCounts(nC[0], nCond[0], nR[0]);
  const int nContrib = nC[0];
  const int nRep = nR[0];
  if (m < 0 || m >= nM[0]) throw std::invalid_argument("no such marker");
  if (param.size() < static_cast<R_xlen_t>(nContrib) + 3) {
    throw std::invalid_argument("'param' needs nC + 3 entries");
  }
  if (knownGeno.size() < static_cast<R_xlen_t>(nM[0]) * nContrib) {
    throw std::invalid_argument("'knownGeno' needs nM * nC entries");
  }
  if (nPeak.size() < static_cast<R_xlen_t>(nM[0]) * nRep ||
      peakStart.size() < static_cast<R_xlen_t>(nM[0]) * nRep || nA.size() < nM[0] ||
      alleleStart.size() < nM[0] || nG.size() < nM[0] || genoStart.size() < nM[0] ||
      genoProbStart.size() < nM[0] || nAlleleCount.size() < nM[0]) {
    throw std::invalid_argument("the per-marker vectors are shorter than nM");
  }

  const int o = m * nRep;
  std::int64_t totalPeaks = 0;
  for (int r = 0; r < nRep; ++r) totalPeaks += nPeak[o + r];
  const int firstPeak = nRep > 0 ? peakStart[o] : 0;
  checkSlice("peakHeight", m, firstPeak, totalPeaks, peakHeight.size());
  checkSlice("peakAllele", m, firstPeak, totalPeaks, peakAllele.size());
  for (const auto* vec : {&stutterIdx, &alleleCount}) {
    checkSlice("per-allele vectors", m, alleleStart[m], nA[m], vec->size());
  }
  for (const auto* vec : {&alleleFreq, &alleleSize}) {
    checkSlice("per-allele vectors", m, alleleStart[m], nA[m], vec->size());
  }
  checkSlice("genoProb", m, genoProbStart[m], nG[m], genoProb.size());
  checkSlice("genoAllele", m, genoStart[m], 2 * static_cast<std::int64_t>(nG[m]),
             genoAllele.size());
  auto* stutter = reinterpret_cast<unsigned int*>(stutterIdx.begin()) + alleleStart[m];
  peakgamma::checkMarkerCounts(m, nRep, nPeak.begin() + o, nA[m], nG[m], stutter);

  arma::Col<double> mixProp(static_cast<arma::uword>(nContrib));
  if (!peakgamma::decodeParameters(param.begin(), nParam[0], nContrib, nCond[0],
                                   transformed[0], mixProp)) {
    throw std::invalid_argument(
        "the parameter point breaks the sum or ordering constraint of the proportions");
  }

  const arma::Mat<int> knownMat(knownGeno.begin(), static_cast<arma::uword>(nM[0]),
                                static_cast<arma::uword>(nContrib), false, true);
  combinationRecord record;
  double likelihood;
  try {
    recurseClassStutterRep engine(
        nR.begin(), dropInProb.begin(), genoProb.begin() + genoProbStart[m],
        alleleFreq.begin() + alleleStart[m], knownMat.row(m),
        reinterpret_cast<unsigned int*>(peakAllele.begin()) + firstPeak,
        peakHeight.begin() + firstPeak,
        reinterpret_cast<unsigned int*>(genoAllele.begin()) + genoStart[m], nC.begin(),
        nPeak.begin() + o, nA.begin() + m, nG.begin() + m, &mixProp, stutter,
        param.begin() + nContrib - 1, threshold.begin(), fst.begin(),
        alleleCount.begin() + alleleStart[m], nAlleleCount.begin() + m,
        dropInRate.begin(), alleleSize.begin() + alleleStart[m], &record);
    likelihood = engine.likelihood;
  } catch (const std::exception& e) {
    throw std::runtime_error(peakgamma::markerPrefix(m) + peakgamma::explainError(e.what()));
  }

  const int nComb = static_cast<int>(record.terms.size());
  Rcpp::IntegerMatrix genotypes(nComb, nContrib);
  for (int i = 0; i < nComb; ++i) {
    for (int c = 0; c < nContrib; ++c) genotypes(i, c) = record.genotypes[i * nContrib + c];
  }
  return Rcpp::List::create(Rcpp::Named("genotypes") = genotypes,
                            Rcpp::Named("terms") = Rcpp::wrap(record.terms),
                            Rcpp::Named("likelihood") = likelihood);
  END_RCPP
}
