// The drop-out probability's series, summed for several shapes at once: the
// allele-wise sum's factor tables need it for thousands of shapes per allele.
#ifndef PEAKGAMMA_LOWER_GAMMA_SERIES_H
#define PEAKGAMMA_LOWER_GAMMA_SERIES_H

#include <algorithm>
#include <cmath>

#include "peak_model.h"

namespace peakgamma {

// How many shapes one call sums together: enough independent lanes for the
// compiler's vector instructions and for the divisions of one lane to run
// while the others wait.
constexpr int seriesLanes = 8;

// The series' sum for one shape, term by term, to the first term below
// 1e-17 of the sum; returns the sum and sets `terms` to how many terms
// after the first it took.
inline double lowerGammaSeriesSum(double k, double x, int& terms) {
  double sum = 1, term = 1;
  terms = 0;
  for (double n = 1;; ++n) {
    ++terms;
    term *= x / (k + n);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// log Gamma(z) for z >= 10 by Stirling's series, to a few units in the last
// place of its value: its next term, B_16 / (16 x 15 z^15), is below 1e-16 there.
inline double logGammaStirling(double z) {
  // B_2m / (2m (2m - 1)), m = 1 .. 7 (Bernoulli numbers, Abramowitz and
  // Stegun 23.2), in powers of 1 / z^2.
  constexpr double c1 = 1.0 / 12, c2 = -1.0 / 360, c3 = 1.0 / 1260, c4 = -1.0 / 1680,
                   c5 = 1.0 / 1188, c6 = -691.0 / 360360, c7 = 1.0 / 156;
  constexpr double halfLogTwoPi = 0.91893853320467274178;
  const double r = 1 / z, r2 = r * r;
  const double tail = r * (c1 + r2 * (c2 + r2 * (c3 + r2 * (c4 + r2 * (c5 + r2 * (c6 + r2 * c7))))));
  return (z - 0.5) * std::log(z) - z + halfLogTwoPi + tail;
}

// For each shape k[j], j < seriesLanes, with 0 < x < 1 and k[j] >= 0 finite:
// log S, S = sum_{n >= 0} x^n / ((k + 1) ... (k + n)) the series of P(k, x) =
// x^k e^-x / Gamma(k + 1) * S, the regularised lower incomplete gamma
// function, and with `withGamma` log S - lgamma(k + 1).  The terms are
// positive and fall by a factor below x each, the faster the larger k: the
// smallest shape's sum, term by term to the first term below 1e-17 of it,
// tells how many terms N every lane takes (at least the terms it would take
// alone; the ones beyond are below 1e-17 of its sum).  Each lane's sum is
// then formed from the last term to the first as one fraction,
// S = 1 + x / (k + 1) (1 + x / (k + 2) (1 + ... (1 + x / (k + N)))), with
// its numerator and denominator carried apart: one division per lane
// instead of one per term, and lanes the compiler runs side by side.  The
// denominator is (k + 1) ... (k + N) = Gamma(k + N + 1) / Gamma(k + 1), so
// log S - lgamma(k + 1) = log(numerator) - lgamma(k + N + 1), the latter by
// Stirling's series (N is taken at least 10).  Above 1e12 the denominator
// could overflow: the lanes are then summed one by one.
inline void logLowerGammaSeries(const double (&k)[seriesLanes], double x, bool withGamma,
                                double (&out)[seriesLanes]) {
  double least = k[0], most = k[0];
  for (int j = 1; j < seriesLanes; ++j) {
    least = std::min(least, k[j]);
    most = std::max(most, k[j]);
  }
  int terms = 0;
  if (!(most < 1e12)) {
    for (int j = 0; j < seriesLanes; ++j) {
      out[j] = std::log(lowerGammaSeriesSum(k[j], x, terms));
      if (withGamma) out[j] -= logGamma(k[j] + 1);
    }
    return;
  }
  lowerGammaSeriesSum(least, x, terms);
  terms = std::max(terms, 10);
  double num[seriesLanes], den[seriesLanes];
  for (int j = 0; j < seriesLanes; ++j) num[j] = den[j] = 1;
  for (int n = terms; n >= 1; --n) {
    for (int j = 0; j < seriesLanes; ++j) {
      const double c = k[j] + n;
      num[j] = den[j] * c + x * num[j];
      den[j] *= c;
    }
  }
  for (int j = 0; j < seriesLanes; ++j) {
    out[j] = withGamma ? std::log(num[j]) - logGammaStirling(k[j] + (terms + 1))
                       : std::log(num[j] / den[j]);
  }
}

}  // namespace peakgamma

#endif
