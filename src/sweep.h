// The enumeration engine's fast path: the same sum over genotype combinations
// by incremental evaluation.  Every position's terms are kept by the
// position's dose state, and only the positions that the innermost unknown
// contributor touches are re-scored per combination.
#ifndef PEAKGAMMA_SWEEP_H
#define PEAKGAMMA_SWEEP_H

#include "combination_record.h"

namespace peakgamma {

// One marker at one parameter point, as the enumeration engine has prepared
// it.  Plain pointers into arrays that outlive the call.
struct sweepInput {
  int nC = 0, nA = 0, nG = 0, nR = 0;
  const int* knownGeno = nullptr;          // nC: genotype row, negative = unknown
  const double* mixProp = nullptr;         // nC
  const unsigned int* genoAllele = nullptr;  // nG x 2, column-major
  const double* genoProb = nullptr;        // nG
  const double* alleleFreq = nullptr;      // nA
  const unsigned int* stutterIdx = nullptr;  // nA: 1-based target, 0 = none
  const double* height = nullptr;          // nA x nR, column-major; 0 = no peak
  bool useDegrad = false;
  const double* degradFactor = nullptr;    // nA, when useDegrad
  double shapeFactor = 0;
  double gammaScale = 0, logScale = 0, invScale = 0;
  double stutterProp = 0, threshold = 0, dropInProb = 0, dropInRate = 0, fst = 0;
  const int* alleleCount = nullptr;        // nA coancestry starting counts
  int nAlleleCount = 0;
  // Form every term as a log and sum them scaled by the running maximum,
  // for a likelihood outside the range of a double.
  bool scaled = false;
};

// Sets `likelihood` to the marker's sum over the genotype combinations (to
// its natural log when `in.scaled`), and
// appends every combination and its term to `record` when it is not null.
// Returns false when the inputs lie outside the range in which this gives
// the plain evaluation's results (bad indices, extreme or non-finite model
// values); `likelihood` is then untouched, and `record` may hold part of the
// listing, which the caller discards.
bool sweepMarker(const sweepInput& in, double& likelihood, combinationRecord* record);

}  // namespace peakgamma

#endif
