// Decoding of the parameter point and the checks on the counts of a call,
// shared by the .C entry point and the package's .Call functions.
#ifndef PEAKGAMMA_LOGLIKGAMMA_H
#define PEAKGAMMA_LOGLIKGAMMA_H

#include "arma_setup.h"

#include <cstdint>
#include <string>

namespace peakgamma {

// Fills mixProp (nC entries) and decodes param in place into gamma scale,
// shape factor, degradation slope and stutter proportion.  Returns false when
// the point breaks the sum or ordering constraint; param is then untouched.
bool decodeParameters(double* param, int nParam, int nC, int nCond, int transformed,
                      arma::Col<double>& mixProp);

// "marker <m + 1>: ", the prefix of every error about marker m.
std::string markerPrefix(int m);

// The message of an error raised while a marker is evaluated, with a word of
// explanation where the library's own text would not tell the user much.
std::string explainError(const std::string& what);

// Requirements of a call that can be checked from the counts it carries;
// each violation throws std::invalid_argument with a message for the user.
// The lengths of the arrays are the caller's responsibility; the matrix
// library's own checks cover indices into them.
void checkCounts(int nC, int nCond, int nR);
// A count as the user wrote it: R's NA for the integer NA.
std::string countText(int n);
// The parts of checkMarkerCounts, for callers that check slices in between:
// counts not negative; the marker's peak total (returned); stutter targets.
void checkMarkerSizes(int m, int nA, int nG);
std::int64_t checkPeakTotal(int m, int nR, const int* nPeak);
void checkStutterTargets(int m, int nA, const unsigned int* stutterIdx);
void checkMarkerCounts(int m, int nR, const int* nPeak, int nA, int nG,
                       const unsigned int* stutterIdx);

}  // namespace peakgamma

#endif
