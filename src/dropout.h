// Drop-out probability of an expected peak, shared by both marker engines.
#ifndef PEAKGAMMA_DROPOUT_H
#define PEAKGAMMA_DROPOUT_H

#include <boost/math/special_functions/gamma.hpp>

#include <cfloat>
#include <cmath>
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

// Natural log of dropOutProb().  Where the probability is a normal double
// this is std::log of it, bit for bit; below that it is formed in log form,
// from P(a, x) = x^a e^-x / Gamma(a + 1) * sum_n x^n / ((a + 1) ... (a + n)).
// P only underflows when x is well below a, where the series' terms fall
// from the first on.
template <class Policy = boost::math::policies::policy<>>
inline double logDropOutProb(double shape, double x, const Policy& policy = Policy()) {
  const double p = dropOutProb(shape, x, policy);
  if (p >= DBL_MIN || !(x > 0) || !(shape > 0) || !std::isfinite(shape) ||
      !(x < shape + 1)) {
    return std::log(p);
  }
  double sum = 1.0, term = 1.0;
  for (double n = 1; n < 1e8; ++n) {
    term *= x / (shape + n);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  // A log-gamma beyond the double range means a log-probability below it.
  using noOverflow = boost::math::policies::policy<
      boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
      boost::math::policies::promote_double<false>>;
  return shape * std::log(x) - x - boost::math::lgamma(shape + 1, noOverflow()) +
         std::log(sum);
}

// The incomplete gamma function in double precision: several times faster than
// the default extended-precision evaluation, and accurate to a few units in
// the last place, far inside the agreement the engines keep.
using doublePolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

}  // namespace peakgamma

#endif
