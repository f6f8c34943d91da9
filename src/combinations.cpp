// .Call entry listing the genotype combinations of one marker with their
// terms, as the enumeration engine evaluates them: the basis of deconvolution.
#include "combinations.h"

#include "call_interrupts.h"
#include "combination_record.h"
#include "model_point.h"
#include "packed_args.h"

#include <stdexcept>

namespace {

SEXP markerCombinations(SEXP argsSexp, SEXP markerSexp) {
  if (TYPEOF(markerSexp) != INTSXP && TYPEOF(markerSexp) != REALSXP) {
    throw std::invalid_argument("'marker' must be a number");
  }
  const Rcpp::NumericVector marker(markerSexp);
  if (marker.size() != 1) throw std::invalid_argument("'marker' must be a single value");
  peakgamma::packedArgs a(argsSexp);
  // Compared as a double, so that NA, fractions and huge values are caught
  // before any conversion to int.
  const double markerValue = marker[0];
  if (!(markerValue >= 1 && markerValue <= a.nMarker()) ||
      markerValue != static_cast<double>(static_cast<int>(markerValue))) {
    throw std::invalid_argument("no such marker");
  }
  const int m = static_cast<int>(markerValue) - 1;
  a.checkMarker(m);  // layout errors before those of the parameter point
  const int nContrib = a.nContrib();

  peakgamma::modelPoint point;
  if (!peakgamma::decodeModelPoint(a.param.begin(), a.nParam[0], nContrib, a.nCond[0],
                                   a.transformed[0], a.threshold[0], a.dropInProb[0],
                                   a.dropInRate[0], a.fst[0], point)) {
    throw std::invalid_argument(
        "the parameter point breaks the sum or ordering constraint of the proportions");
  }

  peakgamma::combinationRecord record;
  const double likelihood =
      peakgamma::enumerateMarker(point, a.markerAt(m), &record).likelihood;

  const R_xlen_t nComb = static_cast<R_xlen_t>(record.terms.size());
  Rcpp::IntegerMatrix genotypes(nComb, nContrib);
  for (R_xlen_t i = 0; i < nComb; ++i) {
    for (int c = 0; c < nContrib; ++c) genotypes(i, c) = record.genotypes[i * nContrib + c];
  }
  return Rcpp::List::create(Rcpp::Named("genotypes") = genotypes,
                            Rcpp::Named("terms") = Rcpp::wrap(record.terms),
                            Rcpp::Named("likelihood") = likelihood);
}

}  // namespace

extern "C" SEXP peakgamma_marker_combinations(SEXP argsSexp, SEXP markerSexp) {
  BEGIN_RCPP
  return peakgamma::interruptible([&] { return markerCombinations(argsSexp, markerSexp); });
  END_RCPP
}
