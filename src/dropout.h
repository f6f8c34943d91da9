// Drop-out probability of an expected peak, shared by both marker engines.
#ifndef PEAKGAMMA_DROPOUT_H
#define PEAKGAMMA_DROPOUT_H

#include <boost/math/special_functions/gamma.hpp>

#include <stdexcept>

namespace peakgamma {

// Probability that a gamma variable of shape `shape` (scale 1) stays below x.
// For a tiny x, Boost's series forms Gamma(shape) on the way, which overflows
// once the shape is above about 1755, while the probability itself, at most
// x^shape / Gamma(shape + 1), has then long underflowed to 0.
template <class Policy = boost::math::policies::policy<>>
inline double dropOutProb(double shape, double x, const Policy& policy = Policy()) {
  try {
    return boost::math::gamma_p(shape, x, policy);
  } catch (const std::overflow_error&) {
    if (x < 1) return 0.0;
    throw;
  }
}

}  // namespace peakgamma

#endif
