// .Call entries of deconvolution: the genotype combinations of one marker
// with their terms, as the enumeration engine evaluates them; the marginal
// posteriors and most probable combinations by the allele-wise sum; and the
// cost of both before anything runs.
#include "combinations.h"

#include "allelesum_marginals.h"
#include "call_interrupts.h"
#include "combination_record.h"
#include "marker_plan.h"
#include "model_point.h"
#include "packed_args.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The 0-based marker of `markerSexp`, checked against `a`.
int markerIndex(peakgamma::packedArgs& a, SEXP markerSexp) {
  if (TYPEOF(markerSexp) != INTSXP && TYPEOF(markerSexp) != REALSXP) {
    throw std::invalid_argument("'marker' must be a number");
  }
  const Rcpp::NumericVector marker(markerSexp);
  if (marker.size() != 1) throw std::invalid_argument("'marker' must be a single value");
  // Compared as a double, so that NA, fractions and huge values are caught
  // before any conversion to int.
  const double markerValue = marker[0];
  if (!(markerValue >= 1 && markerValue <= a.nMarker()) ||
      markerValue != static_cast<double>(static_cast<int>(markerValue))) {
    throw std::invalid_argument("no such marker");
  }
  const int m = static_cast<int>(markerValue) - 1;
  a.checkMarker(m);  // layout errors before those of the parameter point
  return m;
}

// The parameter point of `a`; an error when it breaks a constraint.
peakgamma::modelPoint pointOf(peakgamma::packedArgs& a) {
  peakgamma::modelPoint point;
  if (!peakgamma::decodeModelPoint(a.param.begin(), a.nParam[0], a.nContrib(), a.nCond[0],
                                   a.transformed[0], a.threshold[0], a.dropInProb[0],
                                   a.dropInRate[0], a.fst[0], point)) {
    throw std::invalid_argument(
        "the parameter point breaks the sum or ordering constraint of the proportions");
  }
  a.readStutterProportions(point);
  a.decodeReplicates(point);
  return point;
}

// A whole number of at least 0 (`top`, a budget); Inf as the largest int.
double countArg(SEXP x, const char* what) {
  if ((TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) || Rf_xlength(x) != 1) {
    throw std::invalid_argument(std::string("'") + what + "' must be a single number");
  }
  const double v = Rf_asReal(x);
  if (!(v >= 0)) throw std::invalid_argument(std::string("'") + what + "' must be at least 0");
  return v;
}

SEXP markerCombinations(SEXP argsSexp, SEXP markerSexp) {
  peakgamma::packedArgs a(argsSexp);
  const int m = markerIndex(a, markerSexp);
  const int nContrib = a.nContrib();
  const peakgamma::modelPoint point = pointOf(a);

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

// Per marker: whether the allele-wise sum gives its posteriors, why not,
// the work of that route for `top` combinations and the combinations a
// listing visits.  Works in the units of peakgamma_marker_plan.
SEXP deconvolutionPlan(SEXP argsSexp, SEXP topSexp) {
  const double topValue = countArg(topSexp, "top");
  const int top = static_cast<int>(std::min(topValue, 1e6));
  peakgamma::packedArgs a(argsSexp);
  const peakgamma::modelPoint p = pointOf(a);
  const std::string common = peakgamma::modelProblem(p);
  const int nMarker = a.nMarker();
  Rcpp::LogicalVector summed(nMarker);
  Rcpp::CharacterVector reason(nMarker);
  Rcpp::NumericVector work(nMarker), combinations(nMarker);
  for (int m = 0; m < nMarker; ++m) {
    const peakgamma::markerView v = peakgamma::viewMarker(a, m, p);
    const peakgamma::markerPlan plan =
        peakgamma::planMarker(a, v, p, common, peakgamma::engineMode::alleleSum);
    summed[m] = plan.summed;
    reason[m] = plan.reason;
    combinations[m] = plan.combinations;
    work[m] = plan.summed ? peakgamma::posteriorCost(a, v, plan, top, p.dropInProb > 0) /
                                peakgamma::enumerationCost(1, 0, v.nA, a.nRep())
                          : plan.combinations;
  }
  return Rcpp::List::create(Rcpp::Named("summed") = summed, Rcpp::Named("reason") = reason,
                            Rcpp::Named("work") = work,
                            Rcpp::Named("combinations") = combinations);
}

// Marginal posteriors of every unknown and the `top` most probable
// combinations of one marker by the allele-wise sum, the search stopped
// after `budget` programmes.
SEXP markerPosteriors(SEXP argsSexp, SEXP markerSexp, SEXP topSexp, SEXP budgetSexp) {
  const double topValue = countArg(topSexp, "top");
  const double budget = countArg(budgetSexp, "budget");
  peakgamma::packedArgs a(argsSexp);
  const int m = markerIndex(a, markerSexp);
  const peakgamma::modelPoint p = pointOf(a);
  const peakgamma::markerView v = peakgamma::viewMarker(a, m, p);
  const peakgamma::markerPosterior post =
      peakgamma::markerPosteriors(a, v, p, static_cast<int>(std::min(topValue, 1e6)), budget);
  if (!post.summed) {
    return Rcpp::List::create(Rcpp::Named("summed") = false, Rcpp::Named("reason") = post.reason);
  }
  const int nContrib = a.nContrib(), u = post.nUnknown;
  Rcpp::NumericMatrix marginal(post.nG, u);
  std::copy(post.marginal.begin(), post.marginal.end(), marginal.begin());
  const R_xlen_t nTop = static_cast<R_xlen_t>(post.topPosterior.size());
  Rcpp::IntegerMatrix genotypes(nTop, nContrib);
  for (R_xlen_t i = 0; i < nTop; ++i) {
    int k = 0;
    for (int c = 0; c < nContrib; ++c) {
      genotypes(i, c) = v.known[c] >= 0 ? v.known[c] : post.topRows[i * u + k++];
    }
  }
  return Rcpp::List::create(
      Rcpp::Named("summed") = true, Rcpp::Named("loglik") = post.logLik,
      Rcpp::Named("marginals") = marginal, Rcpp::Named("genotypes") = genotypes,
      Rcpp::Named("posterior") = Rcpp::wrap(post.topPosterior),
      Rcpp::Named("complete") = post.complete, Rcpp::Named("evaluations") = post.evaluations);
}

}  // namespace

extern "C" SEXP peakgamma_deconvolution_plan(SEXP argsSexp, SEXP topSexp) {
  BEGIN_RCPP
  return deconvolutionPlan(argsSexp, topSexp);
  END_RCPP
}

extern "C" SEXP peakgamma_marker_posteriors(SEXP argsSexp, SEXP markerSexp, SEXP topSexp,
                                            SEXP budgetSexp) {
  BEGIN_RCPP
  return peakgamma::interruptible(
      [&] { return markerPosteriors(argsSexp, markerSexp, topSexp, budgetSexp); });
  END_RCPP
}

extern "C" SEXP peakgamma_marker_combinations(SEXP argsSexp, SEXP markerSexp) {
  BEGIN_RCPP
  return peakgamma::interruptible([&] { return markerCombinations(argsSexp, markerSexp); });
  END_RCPP
}
