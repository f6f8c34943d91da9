// One marker of a call, handed to the enumeration engine.
#include "call_arrays.h"

#include "marker_errors.h"
#include "recurseClassStutterRep.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace peakgamma {

markerSum enumerateMarker(const callArrays& call, int m, arma::Col<double>& mixProp,
                          combinationRecord* record) {
  const int nR = *call.nR, nC = *call.nC, nM = *call.nM;
  const std::int64_t o = static_cast<std::int64_t>(m) * nR;
  const int a0 = call.alleleStart[m];
  // Without replicates the peak arrays are empty: there is no offset to read.
  const int firstPeak = nR > 0 ? call.peakStart[o] : 0;
  try {
    // knownGeno is the nM x nC matrix, column by column.
    arma::Row<int> knownRow(static_cast<arma::uword>(nC));
    for (int c = 0; c < nC; ++c) {
      knownRow(c) = call.knownGeno[m + static_cast<std::int64_t>(nM) * c];
    }
    const auto engine = std::make_unique<recurseClassStutterRep>(
        call.nR, call.dropInProb, call.genoProb + call.genoProbStart[m], call.alleleFreq + a0,
        std::move(knownRow), call.peakAllele + firstPeak, call.peakHeight + firstPeak,
        call.genoAllele + call.genoStart[m], call.nC, call.nPeak + o, call.nA + m,
        call.nG + m, &mixProp, call.stutterIdx + a0, call.param + nC - 1, call.threshold,
        call.fst, call.alleleCount + a0, call.nAlleleCount + m, call.dropInRate,
        call.alleleSize + a0, record);
    return markerSum{engine->likelihood, engine->logLikelihood};
  } catch (const std::exception& e) {
    throw std::runtime_error(markerPrefix(m) + explainError(e.what()));
  }
}

}  // namespace peakgamma
