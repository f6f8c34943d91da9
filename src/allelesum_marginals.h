// Posterior genotypes of a marker's unknown contributors from the allele-wise
// sum, without listing the joint combinations.
//
// Fixing one unknown contributor's genotype turns it into a known one: its
// doses join the known doses, its genotype prior becomes a factor, and with
// coancestry its two alleles join the sampled counts (the sequential
// sampling is exchangeable, so drawing it first changes nothing).  The sum
// over the others is then the allele-wise sum with one unknown fewer, and
// that sum over the marker likelihood is the unknown's marginal posterior of
// that genotype: exact, at nG programmes of u - 1 unknowns per unknown.
// Fixing unknowns one after another gives the mass of every partial
// assignment, an upper bound on each joint combination below it, which a
// best-first search uses to find the most probable combinations in order.
//
// Runs on R's thread (the programmes' layouts are built there).
#ifndef PEAKGAMMA_ALLELESUM_MARGINALS_H
#define PEAKGAMMA_ALLELESUM_MARGINALS_H

#include "marker_plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace peakgamma {

struct markerPosterior {
  bool summed = false;      // by the allele-wise sum; else `reason` says why not
  std::string reason;
  double logLik = 0;        // the marker's log-likelihood
  int nUnknown = 0, nG = 0;
  std::vector<double> marginal;  // nG x nUnknown, column-major: posterior per genotype row
  // The most probable joint combinations in decreasing order: nUnknown
  // genotype rows each (0-based), and their posteriors.
  std::vector<int> topRows;
  std::vector<double> topPosterior;
  bool complete = true;     // false when the search reached its budget: the combinations
                            // after that are completed greedily, not proven the most probable
  double evaluations = 0;   // programmes run
};

// Work of the marginals and of a search for `top` combinations of marker
// `v` (`dropIn`: the point has drop-in), in the units of
// enumerationCost(): an upper bound on what
// markerPosteriors() runs before its search's budget ends it.
double posteriorCost(const packedArgs& a, const markerView& v, const markerPlan& plan, int top,
                     bool dropIn);

// Marginals and the `top` most probable combinations of marker `v` at `p`.
// The exact search runs `maxEvaluations` programmes beyond the marginals;
// past them, open branches are completed greedily.
markerPosterior markerPosteriors(const packedArgs& a, const markerView& v, const modelPoint& p,
                                 int top, double maxEvaluations);

}  // namespace peakgamma

#endif
