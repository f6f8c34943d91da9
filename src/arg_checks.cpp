// The count and slice checks of arg_checks.h.
#include "arg_checks.h"

#include "marker_errors.h"

#include <R_ext/Arith.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace peakgamma {

// Turns bad counts and offsets into exceptions before they are used as loop bounds or array
// positions. The functions keep no state and change none of their inputs. checkMarkerCounts chains
// the three per-marker checks, while checkCounts and checkSlice stand apart.
std::string countText(int n) { return n == NA_INTEGER ? "NA" : std::to_string(n); }

void checkCounts(int nC, int nCond, int nR) {
  // NA_INTEGER is the smallest int, so this test and the two below reject NA as well.
  if (nC < 1) {
    throw std::invalid_argument("the number of contributors nC must be at least 1, got " +
                                countText(nC));
  }
  if (nCond < 0) {
    throw std::invalid_argument("the number of conditioned contributors nCond must not "
                                "be negative, got " + countText(nCond));
  }
  if (nR < 0) {
    throw std::invalid_argument("the number of replicates nR must not be negative, got " +
                                countText(nR));
  }
}

void checkMarkerSizes(int m, int nA, int nG) {
  // A negative count would become a table size of about 2^32 entries.
  if (nA < 0) {
    throw std::invalid_argument(markerPrefix(m) + "the number of alleles nA must not be "
                                "negative, got " + countText(nA));
  }
  if (nG < 0) {
    throw std::invalid_argument(markerPrefix(m) + "the number of genotypes nG must not be "
                                "negative, got " + countText(nG));
  }
}

std::int64_t checkPeakTotal(int m, int nR, const int* nPeak) {
  // Summed in 64 bits: two counts of 2000000000 give 4000000000, which is rejected below instead
  // of overflowing an int.
  std::int64_t total = 0;
  for (int r = 0; r < nR; ++r) total += nPeak[r];
  if (total < 0 || total > std::numeric_limits<int>::max()) {
    throw std::invalid_argument(markerPrefix(m) + "the peak counts of the replicates add "
                                "up to " + std::to_string(total) +
                                ", which is not a valid number of peaks");
  }
  return total;
}

void checkStutterTargets(int m, int nA, const unsigned int* stutterIdx, int stride) {
  for (std::int64_t a = 0; a < std::int64_t{nA} * stride; ++a) {
    // Targets are 1-based, so nA itself is valid. A negative R integer read as unsigned becomes
    // huge and fails here. With stride 3, entry 7 is reported as allele 7 / 3 + 1 = 3.
    if (stutterIdx[a] > static_cast<unsigned int>(nA)) {
      throw std::invalid_argument(
          markerPrefix(m) + "stutter index " + std::to_string(stutterIdx[a]) +
          " of allele " + std::to_string(a / stride + 1) + " is beyond the marker's " +
          std::to_string(nA) + " alleles");
    }
  }
}

void checkMarkerCounts(int m, int nR, const int* nPeak, int nA, int nG,
                       const unsigned int* stutterIdx) {
  // Sizes go first: a negative nA would leave the stutter loop without a pass.
  checkMarkerSizes(m, nA, nG);
  checkPeakTotal(m, nR, nPeak);
  checkStutterTargets(m, nA, stutterIdx);
}

void checkSlice(const char* what, int m, std::int64_t start, std::int64_t length,
                std::int64_t n) {
  // The end is exclusive: start 4 and length 3 fit n = 7 but not n = 6, and an empty slice may
  // start at n.
  if (start < 0 || length < 0 || start + length > n) {
    throw std::invalid_argument(markerPrefix(m) + "the slice of '" + what +
                                "' lies outside the vector");
  }
}

}  // namespace peakgamma
