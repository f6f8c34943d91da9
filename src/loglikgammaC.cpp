// The .C entry point: the log-likelihood of a profile at one parameter
// point, added to *loglik.
#include "loglikgammaC.h"

#include "arg_checks.h"
#include "call_arrays.h"
#include "interrupts.h"
#include "model_point.h"

#include <R_ext/Error.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

namespace {

using namespace peakgamma;

// Adds to whatever *loglik holds on entry. With no markers it stays as it was, though param is
// still decoded.
void evaluateProfile(const callArrays& call) {
  // R's integer NA is the smallest int, so it fails these lower bounds too.
  checkCounts(*call.nC, *call.nCond, *call.nR);

  // The decoded parameters are also written back into param.
  modelPoint point;
  // A rejected point overwrites *loglik with -Inf instead of adding to it, and no marker is
  // evaluated.
  if (!decodeModelPoint(call.param, *call.nParam, *call.nC, *call.nCond, *call.transformed,
                        *call.threshold, *call.dropInProb, *call.dropInRate, *call.fst, point)) {
    *call.loglik = std::log(0.0);
    return;
  }

  for (int m = 0; m < *call.nM; ++m) {
    const int a0 = call.alleleStart[m];
    // nPeak holds nR counts per marker: with nR = 3, those of m = 2 start at 6. A bad count is
    // reported only once the loop reaches its marker.
    checkMarkerCounts(m, *call.nR, call.nPeak + m * *call.nR, call.nA[m], call.nG[m],
                      call.stutterIdx + a0);
    const double markerLogLik = enumerateMarker(point, sliceMarker(call, m)).logLikelihood;
    *call.loglik = markerLogLik + *call.loglik;
    // The total can only be -Inf from here on.
    if (markerLogLik == -std::numeric_limits<double>::infinity()) break;
    // The full weight, 4096, meets the threshold by itself, so the poll is reached after each
    // marker that gets here, however little work it took.
    interruptPoint(interruptNow);
  }
}

}  // namespace

extern "C" void loglikgammaC(double* loglik, double* param, int* nParam, int* nC,
                             int* nCond, int* nM, int* nR, int* nPeak,
                             double* peakHeight, unsigned int* peakAllele,
                             int* peakStart, unsigned int* stutterIdx, int* nA,
                             int* alleleStart, unsigned int* genoAllele, int* nG,
                             int* genoProbStart, int* genoStart, double* genoProb,
                             double* alleleFreq, double* dropInProb, int* knownGeno,
                             double* threshold, double* fst, int* alleleCount,
                             int* nAlleleCount, double* dropInRate, double* alleleSize,
                             int* transformed) {
  // Filled by position: neighbours often share a type, so a swapped pair would still compile.
  const callArrays call{loglik,      param,         nParam,    nC,         nCond,
                        nM,          nR,            nPeak,     peakHeight, peakAllele,
                        peakStart,   stutterIdx,    nA,        alleleStart, genoAllele,
                        nG,          genoProbStart, genoStart, genoProb,   alleleFreq,
                        dropInProb,  knownGeno,     threshold, fst,        alleleCount,
                        nAlleleCount, dropInRate,   alleleSize, transformed};
  // Outside the try, because the text e.what() points to may die with the exception.
  char message[2048];
  bool failed = false;
  bool stopped = false;
  try {
    // Inside the try, so the scope has ended before a handler runs.
    const interruptScope scope;
    evaluateProfile(call);
  } catch (const interrupted&) {
    // Only noted here: a jump out of the handler would skip the exception's release.
    stopped = true;
  } catch (const std::exception& e) {
    std::snprintf(message, sizeof message, "%s", e.what());
    failed = true;
  } catch (...) {
    std::snprintf(message, sizeof message, "unknown error in the likelihood evaluation");
    failed = true;
  }
  // Only plain data is left in this frame, so R's error jump skips no destructor.
  if (stopped) raiseInterrupt();
  if (failed) Rf_error("%s", message);
}
