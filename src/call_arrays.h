// The 29 arrays of one likelihood call, and one of its markers sliced out
// of them for the enumeration engine.
#ifndef PEAKGAMMA_CALL_ARRAYS_H
#define PEAKGAMMA_CALL_ARRAYS_H

#include "arma_setup.h"
#include "enumeration.h"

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

// Marker m (0-based) of the call: its slices of the arrays, a copy of its
// row of known genotypes, and the call's (first) threshold.  No related
// unknown: only the packed arguments give one.
enumerationMarker sliceMarker(const callArrays& call, int m);

}  // namespace peakgamma

#endif
