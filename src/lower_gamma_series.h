// The drop-out probability's series, summed for several shapes at once: the
// allele-wise sum's factor tables need it for thousands of shapes per allele.
#ifndef PEAKGAMMA_LOWER_GAMMA_SERIES_H
#define PEAKGAMMA_LOWER_GAMMA_SERIES_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "peak_model.h"
#include "simd_target.h"

namespace peakgamma {

// How many shapes one call sums together: enough independent lanes for the
// compiler's vector instructions and for the divisions of one lane to run
// while the others wait.
constexpr int seriesLanes = 8;
// Four of them side by side, in one register with AVX (the functions below
// take them only in that build: without it the compiler keeps them in
// memory).
using lanesOf4 = double __attribute__((vector_size(4 * sizeof(double))));
// The same read from any double's address.
using unalignedLanesOf4 =
    double __attribute__((vector_size(4 * sizeof(double)), aligned(alignof(double))));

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

// Natural log of eight lanes side by side, each a positive normal double
// (otherwise, lane by lane, std::log): with x = 2^e m, m in [sqrt(1/2),
// sqrt(2)), log x = e log 2 + 2 atanh(f), f = (m - 1) / (m + 1) (so |f| <
// 0.1716), and atanh f = f (1 + f^2 / 3 + f^4 / 5 + ...), summed to f^22 /
// 23: the next term is below 1e-18 of the first.  m - 1 is exact, so the
// log keeps its relative accuracy near 1; a few units in the last place.
// Only with `Vectors` (the build for vector registers of four doubles): the
// compiler's split of its integer and select operations costs more than
// the C library's log.
template <bool Vectors>
inline void logLanes(const lanesOf4 (&x)[2], lanesOf4 (&out)[2]) {
  using bits4 = std::uint64_t __attribute__((vector_size(4 * sizeof(double))));
  bool normal = Vectors;
  for (int h = 0; h < 2; ++h) {
    for (int j = 0; j < 4; ++j) normal = normal && x[h][j] >= DBL_MIN && x[h][j] <= DBL_MAX;
  }
  if (!normal) {
    for (int h = 0; h < 2; ++h) {
      for (int j = 0; j < 4; ++j) out[h][j] = std::log(x[h][j]);
    }
    return;
  }
  constexpr double sqrtHalf = 0.70710678118654752440, logTwo = 0.69314718055994530942;
  // 2^52 + the biased exponent, read as a double, less 2^52 + 1023: the
  // exponent as a double, without an integer conversion.
  constexpr std::uint64_t mantissa = (std::uint64_t{1} << 52) - 1, one = std::uint64_t{1023} << 52;
  constexpr std::uint64_t big = std::uint64_t{0x433} << 52;
  constexpr double bigPlusBias = 4503599627370496.0 + 1023;
  for (int h = 0; h < 2; ++h) {
    bits4 b;
    std::memcpy(&b, &x[h], sizeof b);
    const bits4 mb = (b & mantissa) | one, eb = (b >> 52) | big;
    lanesOf4 m, e;
    std::memcpy(&m, &mb, sizeof m);
    std::memcpy(&e, &eb, sizeof e);
    e = e - bigPlusBias;
    // m in [1, 2): above sqrt(2), halved, with the exponent one more.
    const lanesOf4 half = m * 0.5;
    const auto up = half > sqrtHalf;
    m = up ? half : m;
    e = up ? e + 1 : e;
    const lanesOf4 f = (m - 1) / (m + 1), f2 = f * f;
    lanesOf4 sum = f2 * (1.0 / 23) + 1.0 / 21;
    sum = f2 * sum + 1.0 / 19;
    sum = f2 * sum + 1.0 / 17;
    sum = f2 * sum + 1.0 / 15;
    sum = f2 * sum + 1.0 / 13;
    sum = f2 * sum + 1.0 / 11;
    sum = f2 * sum + 1.0 / 9;
    sum = f2 * sum + 1.0 / 7;
    sum = f2 * sum + 1.0 / 5;
    sum = f2 * sum + 1.0 / 3;
    out[h] = e * logTwo + (f + f) * (f2 * sum + 1);
  }
}

// e^z of four lanes side by side, -700 < z <= 1: z = n log 2 + r, n whole
// and |r| <= log(2) / 2, e^z = 2^n e^r, e^r by its Taylor series to r^13 /
// 13! (the next term is below 1e-17).  log 2 in two parts, the first with
// a short mantissa, so that n times it is exact: r keeps its accuracy for
// every n.  A few units in the last place.
inline void expLanes(const lanesOf4& z, lanesOf4& out) {
  using bits4 = std::uint64_t __attribute__((vector_size(4 * sizeof(double))));
  constexpr double invLogTwo = 1.4426950408889634074;
  constexpr double logTwoHigh = 0.693147182464599609375;       // log 2 rounded to a float
  constexpr double logTwoLow = -1.904654299957768e-09;         // log 2 less that
  constexpr double roundingShift = 6755399441055744.0;         // 1.5 x 2^52
  const lanesOf4 t = z * invLogTwo + roundingShift;
  const lanesOf4 n = t - roundingShift;
  const lanesOf4 r = (z - n * logTwoHigh) - n * logTwoLow;
  lanesOf4 p = r * (1.0 / 6227020800) + 1.0 / 479001600;
  p = p * r + 1.0 / 39916800;
  p = p * r + 1.0 / 3628800;
  p = p * r + 1.0 / 362880;
  p = p * r + 1.0 / 40320;
  p = p * r + 1.0 / 5040;
  p = p * r + 1.0 / 720;
  p = p * r + 1.0 / 120;
  p = p * r + 1.0 / 24;
  p = p * r + 1.0 / 6;
  p = p * r + 0.5;
  p = p * r + 1;
  p = p * r + 1;
  // 2^n from n's bits in t (n + 1.5 x 2^52 is exact there).
  bits4 tb, shiftBits;
  std::memcpy(&tb, &t, sizeof tb);
  const lanesOf4 shiftV = {roundingShift, roundingShift, roundingShift, roundingShift};
  std::memcpy(&shiftBits, &shiftV, sizeof shiftBits);
  const bits4 scaleBits = ((tb - shiftBits) + 1023) << 52;
  lanesOf4 scale;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  out = p * scale;
}

// out[i] = e^(lv[i] - best), i < n, as the factor tables scale their logs
// (lv[i] <= best): eight at a time where all eight are above e^-700,
// otherwise by `scalar`.
template <bool Vectors, class Scalar>
inline void expScaledLanes(const double* lv, double best, double* out, std::int64_t n,
                           const Scalar& scalar) {
  std::int64_t i = 0;
  for (; Vectors && i + 8 <= n; i += 8) {
    // Read as vectors from the table (a copy through memory would wait for
    // its stores).
    lanesOf4 z[2] = {*reinterpret_cast<const unalignedLanesOf4*>(lv + i) - best,
                     *reinterpret_cast<const unalignedLanesOf4*>(lv + i + 4) - best};
    // The range test in the vector registers, one mask for the eight.
    const auto ok = (z[0] > -700) & (z[0] <= 1) & (z[1] > -700) & (z[1] <= 1);
    if ((ok[0] & ok[1] & ok[2] & ok[3]) != 0) {
      for (int h = 0; h < 2; ++h) {
        lanesOf4 v;
        expLanes(z[h], v);
        *reinterpret_cast<unalignedLanesOf4*>(out + i + 4 * h) = v;
      }
    } else {
      for (int j = 0; j < 8; ++j) out[i + j] = scalar(lv[i + j]);
    }
  }
  for (; i < n; ++i) out[i] = scalar(lv[i]);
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

// logGammaStirling() of eight lanes, z >= 10, each less `less[j]`: the
// series' tail side by side, the logs one by one.
template <bool Vectors>
inline void logGammaStirlingLanes(const lanesOf4 (&z)[2], const double (&less)[8],
                                  double (&out)[8]) {
  constexpr double c1 = 1.0 / 12, c2 = -1.0 / 360, c3 = 1.0 / 1260, c4 = -1.0 / 1680,
                   c5 = 1.0 / 1188, c6 = -691.0 / 360360, c7 = 1.0 / 156;
  constexpr double halfLogTwoPi = 0.91893853320467274178;
  lanesOf4 logZ[2], lessV[2];
  logLanes<Vectors>(z, logZ);
  std::memcpy(lessV, less, sizeof lessV);
  for (int h = 0; h < 2; ++h) {
    const lanesOf4 r = 1.0 / z[h], r2 = r * r;
    const lanesOf4 tail = r * (c1 + r2 * (c2 + r2 * (c3 + r2 * (c4 + r2 * (c5 + r2 * (c6 + r2 * c7))))));
    const lanesOf4 v = (z[h] - 0.5) * logZ[h] + (halfLogTwoPi + tail - z[h]) - lessV[h];
    std::memcpy(out + 4 * h, &v, sizeof v);
  }
}

// How many terms the lanes' series take at one x, 0 <= x < 1: for a shape
// k >= 0, the first n (at least 10, for Stirling's series below) with
// x^n / ((k + 1) ... (k + n)) < 1e-17.  The terms are below 1e-17 of the
// sum from there on (the sum is at least 1), and each falls as k grows, so
// the count at floor(k) bounds the count at k: tabled per whole shape up to
// 64, whose count bounds every larger shape's.  x is below 1, so a term n is
// at most 1 / n! and no count exceeds 19.
class seriesTerms {
public:
  explicit seriesTerms(double x) : x_(x) {
    double term[nTabled + 1];
    for (int i = 0; i <= nTabled; ++i) {
      term[i] = 1;
      count_[i] = 0;
    }
    // All shapes at once: independent divisions, not a chain of them.
    for (int n = 1; n <= maxTerms && count_[0] == 0; ++n) {
      for (int i = 0; i <= nTabled; ++i) term[i] *= x / (i + n);
      for (int i = 0; i <= nTabled; ++i) {
        if (count_[i] == 0 && term[i] < 1e-17) count_[i] = std::max(n, minTerms);
      }
    }
    for (int i = 0; i <= nTabled; ++i) {
      if (count_[i] == 0) count_[i] = maxTerms;
    }
  }
  double x() const { return x_; }
  int forShape(double k) const { return k < nTabled ? count_[static_cast<int>(k)] : count_[nTabled]; }

private:
  static constexpr int nTabled = 64, minTerms = 10, maxTerms = 24;
  double x_;
  int count_[nTabled + 1];
};

// For each shape k[j], j < seriesLanes, with 0 < x < 1 (`terms.x()`) and
// k[j] >= 0 finite: log S, S = sum_{n >= 0} x^n / ((k + 1) ... (k + n)) the
// series of P(k, x) = x^k e^-x / Gamma(k + 1) * S, the regularised lower
// incomplete gamma function, and with `withGamma` log S - lgamma(k + 1).
// The terms are positive and fall by a factor below x each, the faster the
// larger k: every lane takes the count of terms N of the smallest shape
// (seriesTerms).  Each lane's sum is formed from the last term to the first
// as one fraction, S = 1 + x / (k + 1) (1 + x / (k + 2) (1 + ... (1 + x /
// (k + N)))), with its numerator and denominator carried apart: one
// division per lane instead of one per term, and lanes the compiler runs
// side by side, held in registers.  The denominator is (k + 1) ... (k + N)
// = Gamma(k + N + 1) / Gamma(k + 1), so log S - lgamma(k + 1) =
// log(numerator) - lgamma(k + N + 1), the latter by Stirling's series (N is
// at least 10).  Above 1e12 the denominator could overflow: the lanes are
// then summed one by one.
template <bool Vectors>
inline void logLowerGammaSeriesAnyCpu(const seriesTerms& terms, const double (&k)[seriesLanes],
                                      bool withGamma, double (&out)[seriesLanes]) {
  const double x = terms.x();
  double least = k[0], most = k[0];
  for (int j = 1; j < seriesLanes; ++j) {
    least = std::min(least, k[j]);
    most = std::max(most, k[j]);
  }
  if (!(most < 1e12)) {
    int count = 0;
    for (int j = 0; j < seriesLanes; ++j) {
      out[j] = std::log(lowerGammaSeriesSum(k[j], x, count));
      if (withGamma) out[j] -= logGamma(k[j] + 1);
    }
    return;
  }
  const int n0 = terms.forShape(least);
  if constexpr (!Vectors) {
    // Plain arrays, which the compiler keeps in its registers of two.
    double num[seriesLanes], den[seriesLanes];
    for (int j = 0; j < seriesLanes; ++j) num[j] = den[j] = 1;
    for (int n = n0; n >= 1; --n) {
      for (int j = 0; j < seriesLanes; ++j) {
        const double c = k[j] + n, dc = den[j] * c;
        num[j] = x * num[j] + dc;
        den[j] = dc;
      }
    }
    for (int j = 0; j < seriesLanes; ++j) {
      out[j] = withGamma ? std::log(num[j]) - logGammaStirling(k[j] + (n0 + 1))
                         : std::log(num[j] / den[j]);
    }
    return;
  }
  lanesOf4 kv[2], num[2], den[2];
  std::memcpy(kv, k, sizeof kv);
  for (int h = 0; h < 2; ++h) num[h] = den[h] = lanesOf4{1, 1, 1, 1};
  for (int n = n0; n >= 1; --n) {
    const double nn = n;
    for (int h = 0; h < 2; ++h) {
      // The numerator's own chain is one multiply-add per term: the
      // product with the denominator is formed beside it.
      const lanesOf4 c = kv[h] + nn, dc = den[h] * c;
      num[h] = x * num[h] + dc;
      den[h] = dc;
    }
  }
  if (withGamma) {
    lanesOf4 logNumV[2];
    logLanes<Vectors>(num, logNumV);
    double logNum[seriesLanes];
    std::memcpy(logNum, logNumV, sizeof logNum);
    const double shift = n0 + 1;
    const lanesOf4 z[2] = {kv[0] + shift, kv[1] + shift};
    logGammaStirlingLanes<Vectors>(z, logNum, out);
    for (int j = 0; j < seriesLanes; ++j) out[j] = -out[j];
    return;
  }
  const lanesOf4 ratio[2] = {num[0] / den[0], num[1] / den[1]};
  lanesOf4 logRatio[2];
  logLanes<Vectors>(ratio, logRatio);
  std::memcpy(out, logRatio, sizeof out);
}

// log Gamma(k[j]) of every lane, 0 < k[j] < 1e12: Stirling's series at
// k + 10, less the log of k (k + 1) ... (k + 9) (Gamma(k + 10) = Gamma(k)
// times that product, which stays in the double range below 1e12).  The
// lanes run side by side: two logs each instead of one scalar lgamma.  Its
// error is a few units in the last place of lgamma(k + 10), absolute; the
// factor tables take logs of densities, so an absolute error is what counts.
template <bool Vectors>
inline void logGammaLanesAnyCpu(const double (&k)[seriesLanes], double (&out)[seriesLanes]) {
  if constexpr (!Vectors) {
    for (int j = 0; j < seriesLanes; ++j) {
      double prod = k[j];
      for (int n = 1; n < 10; ++n) prod *= k[j] + n;
      out[j] = logGammaStirling(k[j] + 10) - std::log(prod);
    }
    return;
  }
  lanesOf4 kv[2], pv[2];
  std::memcpy(kv, k, sizeof kv);
  for (int h = 0; h < 2; ++h) pv[h] = kv[h];
  for (int n = 1; n < 10; ++n) {
    const double nn = n;
    for (int h = 0; h < 2; ++h) pv[h] *= kv[h] + nn;
  }
  lanesOf4 logProdV[2];
  logLanes<Vectors>(pv, logProdV);
  double logProd[seriesLanes];
  std::memcpy(logProd, logProdV, sizeof logProd);
  const lanesOf4 z[2] = {kv[0] + 10.0, kv[1] + 10.0};
  logGammaStirlingLanes<Vectors>(z, logProd, out);
}

#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
PEAKGAMMA_AVX2_BUILD inline void logGammaLanesAvx2(const double (&k)[seriesLanes],
                                                  double (&out)[seriesLanes]) {
  logGammaLanesAnyCpu<true>(k, out);
}
#endif

// logGammaLanesAnyCpu() in the build for this processor.
inline void logGammaLanes(const double (&k)[seriesLanes], double (&out)[seriesLanes]) {
#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
  if (useAvx2Build()) return logGammaLanesAvx2(k, out);
#endif
  logGammaLanesAnyCpu<false>(k, out);
}

#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
PEAKGAMMA_AVX2_BUILD inline void logLowerGammaSeriesAvx2(const seriesTerms& terms,
                                                        const double (&k)[seriesLanes],
                                                        bool withGamma, double (&out)[seriesLanes]) {
  logLowerGammaSeriesAnyCpu<true>(terms, k, withGamma, out);
}
#endif

// logLowerGammaSeriesAnyCpu() in the build for this processor.
inline void logLowerGammaSeries(const seriesTerms& terms, const double (&k)[seriesLanes],
                                bool withGamma, double (&out)[seriesLanes]) {
#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
  if (useAvx2Build()) return logLowerGammaSeriesAvx2(terms, k, withGamma, out);
#endif
  logLowerGammaSeriesAnyCpu<false>(terms, k, withGamma, out);
}

}  // namespace peakgamma

#endif
