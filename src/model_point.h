// The parameter point of a call, decoded, with the model constants that come
// with it: every quantity of the peak-height and genotype model under one name.
#ifndef PEAKGAMMA_MODEL_POINT_H
#define PEAKGAMMA_MODEL_POINT_H

#include "arma_setup.h"

#include <cmath>
#include <vector>

namespace peakgamma {

// The peak-height parameters of one replicate.
struct replicateHeights {
  double gammaScale = 0;   // that replicate's mean x cv^2
  double shapeFactor = 0;  // 1 / cv^2 of that replicate
  double stutterProp = 0;
};

struct modelPoint {
  arma::Col<double> mixProp;  // mixture proportion of each contributor
  double gammaScale = 0;      // mean x cv^2: the scale of every peak's gamma law
  double shapeFactor = 0;     // 1 / cv^2: gamma shape per unit weighted dose
  double degradSlope = 1;     // expected heights go with degradSlope ^ size
  bool useDegrad = false;     // see usesDegradation()
  double stutterProp = 0;     // share of an allele's signal one repeat shorter
  // Proportions of the other stutter types (forward, double back, half
  // back; peak_model.h), given only through the packed list (see
  // packedArgs::readStutterProportions()); 0 in the .C entry.
  double otherStutterProp[3] = {0, 0, 0};
  double threshold = 0;       // the call's (first) detection threshold; the
                              // .Call engines take each marker's own
  double dropInProb = 0;      // probability of a drop-in peak per replicate
  double dropInRate = 0;      // rate of the exponential drop-in height model
  double fst = 0;             // coancestry coefficient
  // Per replicate, its own peak-height parameters (replicate 0's are those
  // above); empty when every replicate shares them.
  std::vector<replicateHeights> replicates;

  bool coancestry() const { return fst > 0; }
  bool sharedReplicates() const { return replicates.empty(); }
  // The parameters of replicate r.
  replicateHeights replicate(int r) const {
    if (replicates.empty()) return {gammaScale, shapeFactor, stutterProp};
    return replicates[static_cast<std::size_t>(r)];
  }
};

// Replicate r's parameters for r = 1 .. nR - 1 from `given` (mean, cv and
// stutter proportion on the natural scale, three per replicate), replicate
// 0's from the decoded point; decoded as decodeParameters() decodes the
// point's own.
void setReplicateHeights(const double* given, int nR, modelPoint& point);

// Whether a degradation slope switches the degradation model on: a slope
// within 1e-5 of 1 counts as none.
inline bool usesDegradation(double degradSlope) {
  return std::fabs(degradSlope - 1.0) > 1e-5;
}

// The four decoded peak-height parameters at `decoded` (gamma scale, shape
// factor, degradation slope, stutter proportion) and the call's model
// constants copied into `point`; the proportions are left to the caller.
void setHeightParameters(const double* decoded, double threshold, double dropInProb,
                         double dropInRate, double fst, modelPoint& point);

// Fills mixProp (nC entries) and decodes param in place into gamma scale,
// shape factor, degradation slope and stutter proportion (entries nC - 1 to
// nC + 2).  Returns false when the point breaks the sum or ordering
// constraint of the proportions; param is then untouched.
bool decodeParameters(double* param, int nParam, int nC, int nCond, int transformed,
                      arma::Col<double>& mixProp);

// decodeParameters(), then the decoded block and the call's model constants
// copied into `point`.  False, with `point` unusable, on a rejected point.
bool decodeModelPoint(double* param, int nParam, int nC, int nCond, int transformed,
                      double threshold, double dropInProb, double dropInRate, double fst,
                      modelPoint& point);

}  // namespace peakgamma

#endif
