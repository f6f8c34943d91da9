// Checks of a call's counts and of its markers' slices.  Each violation
// throws std::invalid_argument with a message for the user; one home for
// every rule, shared by the .C entry and the packed-argument reader.
#ifndef PEAKGAMMA_ARG_CHECKS_H
#define PEAKGAMMA_ARG_CHECKS_H

#include <cstdint>
#include <string>

namespace peakgamma {

// A count as the user wrote it: R's NA for the integer NA.
std::string countText(int n);

// nC >= 1, nCond >= 0, nR >= 0.
void checkCounts(int nC, int nCond, int nR);

// Marker m's allele and genotype counts are not negative.
void checkMarkerSizes(int m, int nA, int nG);

// Marker m's peak counts over its nR replicates add up to a valid number of
// peaks; returns that number.
std::int64_t checkPeakTotal(int m, int nR, const int* nPeak);

// Marker m's stutter targets lie within its nA alleles (0 = none).
// `stride` targets per allele (3 for the other stutter types' targets).
void checkStutterTargets(int m, int nA, const unsigned int* stutterIdx, int stride = 1);

// All of the above for marker m: what the .C entry can check without lengths.
void checkMarkerCounts(int m, int nR, const int* nPeak, int nA, int nG,
                       const unsigned int* stutterIdx);

// The slice [start, start + length) of the vector `what` (n entries) that
// marker m reads lies inside it.
void checkSlice(const char* what, int m, std::int64_t start, std::int64_t length,
                std::int64_t n);

}  // namespace peakgamma

#endif
