// A sum of non-negative terms given by their logs, for a marker likelihood
// that may lie far below the smallest double.
#ifndef PEAKGAMMA_LOG_SUM_H
#define PEAKGAMMA_LOG_SUM_H

#include <cfloat>
#include <cmath>
#include <limits>

namespace peakgamma {

// The sum is kept as exp(top) * rest, top the largest log-term so far, so
// that every term is scaled by the running maximum before exp() is taken.
class logSum {
public:
  void add(double logTerm) {
    if (logTerm == top_) {  // also two infinite terms: exp(Inf - Inf) would be NaN
      rest_ += 1.0;
      return;
    }
    if (!(logTerm > top_)) {
      if (logTerm > -std::numeric_limits<double>::infinity() || std::isnan(logTerm)) {
        rest_ += std::exp(logTerm - top_);
      }
      return;
    }
    rest_ = rest_ * std::exp(top_ - logTerm) + 1.0;
    top_ = logTerm;
  }
  // log of the sum: -Inf when every term was 0.
  double log() const { return top_ + std::log(rest_); }

private:
  double top_ = -std::numeric_limits<double>::infinity();
  double rest_ = 0.0;
};

// True when a marker likelihood summed in plain doubles can be trusted: a
// normal, finite number.  0 (a sum that underflowed or a marker that is
// impossible), subnormals and overflow are summed again by logs.  NaN is
// passed on as it is.
inline bool plainSumHolds(double likelihood) {
  return !(likelihood >= 0 && !(likelihood >= DBL_MIN && likelihood <= DBL_MAX));
}

}  // namespace peakgamma

#endif
