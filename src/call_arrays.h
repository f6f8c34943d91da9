// The 29 arrays of one likelihood call, and the enumeration of one of its
// markers from them.
#ifndef PEAKGAMMA_CALL_ARRAYS_H
#define PEAKGAMMA_CALL_ARRAYS_H

#include "arma_setup.h"
#include "combination_record.h"

namespace peakgamma {

// The arguments of loglikgammaC as the pointers .C passes, in calling
// order; the packed-argument reader makes the same from an R list.
struct callArrays {
  double* loglik;
  double* param;
  int* nParam;
  int* nC;
  int* nCond;
  int* nM;
  int* nR;
  int* nPeak;
  double* peakHeight;
  unsigned int* peakAllele;
  int* peakStart;
  unsigned int* stutterIdx;
  int* nA;
  int* alleleStart;
  unsigned int* genoAllele;
  int* nG;
  int* genoProbStart;
  int* genoStart;
  double* genoProb;
  double* alleleFreq;
  double* dropInProb;
  int* knownGeno;
  double* threshold;
  double* fst;
  int* alleleCount;
  int* nAlleleCount;
  double* dropInRate;
  double* alleleSize;
  int* transformed;
};

// A marker's likelihood and its natural log; the log stays finite where the
// likelihood itself is below the smallest double.
struct markerSum {
  double likelihood;
  double logLikelihood;
};

// Likelihood of marker m (0-based) by the enumeration engine, for a call
// whose parameter point has been decoded in place and whose mixture
// proportions are `mixProp`.  The engine reads the marker's slices of the
// call's arrays and a copy of its row of known genotypes.  `record`, if
// given, receives every combination and its term.  Errors name the marker.
// The caller has checked the marker's counts (and, where it can, its
// slices).
markerSum enumerateMarker(const callArrays& call, int m, arma::Col<double>& mixProp,
                          combinationRecord* record = nullptr);

}  // namespace peakgamma

#endif
