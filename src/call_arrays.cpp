// One marker of a call, sliced out of its arrays for the enumeration engine.
#include "call_arrays.h"

#include <cstdint>

namespace peakgamma {

enumerationMarker sliceMarker(const callArrays& call, int m) {
  const int nR = *call.nR, nC = *call.nC, nM = *call.nM;
  const std::int64_t o = static_cast<std::int64_t>(m) * nR;
  const int a0 = call.alleleStart[m];
  // Without replicates the peak arrays are empty: there is no offset to read.
  const int firstPeak = nR > 0 ? call.peakStart[o] : 0;
  enumerationMarker v;
  v.m = m;
  v.nC = nC;
  v.nR = nR;
  v.nA = call.nA[m];
  v.nG = call.nG[m];
  v.nPeak = call.nPeak + o;
  v.peakHeight = call.peakHeight + firstPeak;
  v.peakAllele = call.peakAllele + firstPeak;
  v.genoAllele = call.genoAllele + call.genoStart[m];
  v.genoProb = call.genoProb + call.genoProbStart[m];
  v.alleleFreq = call.alleleFreq + a0;
  v.stutterIdx = call.stutterIdx + a0;
  v.alleleSize = call.alleleSize + a0;
  v.alleleCount = call.alleleCount + a0;
  v.nAlleleCount = call.nAlleleCount + m;
  v.threshold = *call.threshold;
  // knownGeno is the nM x nC matrix, column by column.
  v.knownGeno.set_size(static_cast<arma::uword>(nC));
  for (int c = 0; c < nC; ++c) v.knownGeno(c) = call.knownGeno[m + static_cast<std::int64_t>(nM) * c];
  return v;
}

}  // namespace peakgamma
