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

#ifdef PEAKGAMMA_HAVE_VECTORS
// The lanes as vectors of W doubles (GCC's and Clang's vector types): W = 4,
// one register, in the AVX2 build; W = 2 in the portable build, one register
// on every x86-64 processor (SSE2) and on 64-bit ARM (NEON).  A vector wider
// than the processor's registers would live in memory.
template <int W>
struct laneVector;
template <>
struct laneVector<2> {
  using real = double __attribute__((vector_size(2 * sizeof(double))));
  using bits = std::uint64_t __attribute__((vector_size(2 * sizeof(double))));
  // The same read from any double's address.
  using unaligned = double __attribute__((vector_size(2 * sizeof(double)), aligned(alignof(double))));
};
template <>
struct laneVector<4> {
  using real = double __attribute__((vector_size(4 * sizeof(double))));
  using bits = std::uint64_t __attribute__((vector_size(4 * sizeof(double))));
  using unaligned = double __attribute__((vector_size(4 * sizeof(double)), aligned(alignof(double))));
};
template <int W>
using lanes = typename laneVector<W>::real;
using lanesOf4 = lanes<4>;
// The vectors of one call's lanes.
template <int W>
using laneBlock = lanes<W>[seriesLanes / W];
#endif

// The width of the lanes' vectors in each build: 4 in the AVX2 build, 2 in
// the portable one, 1 (plain doubles) where the compiler has no vector types.
template <bool Avx2>
constexpr int laneWidth = Avx2 ? 4 : portableLaneWidth;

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

#ifdef PEAKGAMMA_HAVE_VECTORS
// Whether every lane of `m` (a vector comparison's mask of W lanes) is true.
template <int W, class Mask>
inline bool allLanes(const Mask& m) {
  static_assert(sizeof(Mask) == W * sizeof(std::uint64_t), "a mask of W lanes");
  std::uint64_t bits[W];
  std::memcpy(bits, &m, sizeof bits);
  std::uint64_t all = bits[0];
  for (int j = 1; j < W; ++j) all &= bits[j];
  return all != 0;
}

// x = 2^e m of a positive normal lane x, m in [sqrt(1/2), sqrt(2)), e
// whole.
template <int W>
inline void splitLanes(const lanes<W>& x, lanes<W>& m, lanes<W>& e) {
  using bitsW = typename laneVector<W>::bits;
  constexpr double sqrtHalf = 0.70710678118654752440;
  // 2^52 + the biased exponent, read as a double, less 2^52 + 1023: the
  // exponent as a double, without an integer conversion.
  constexpr std::uint64_t mantissa = (std::uint64_t{1} << 52) - 1, one = std::uint64_t{1023} << 52;
  constexpr std::uint64_t big = std::uint64_t{0x433} << 52;
  constexpr double bigPlusBias = 4503599627370496.0 + 1023;
  bitsW b;
  std::memcpy(&b, &x, sizeof b);
  const bitsW mb = (b & mantissa) | one, eb = (b >> 52) | big;
  std::memcpy(&m, &mb, sizeof m);
  std::memcpy(&e, &eb, sizeof e);
  e = e - bigPlusBias;
  // m in [1, 2): above sqrt(2), halved, with the exponent one more.
  const lanes<W> half = m * 0.5;
  const auto up = half > sqrtHalf;
  m = up ? half : m;
  e = up ? e + 1 : e;
}

// Whether every lane of the block is a positive normal double.
template <int W>
inline bool normalLanes(const laneBlock<W>& x) {
  constexpr int nv = seriesLanes / W;
  auto normalV = (x[0] >= DBL_MIN) & (x[0] <= DBL_MAX);
#pragma GCC unroll 4
  for (int h = 1; h < nv; ++h) normalV &= (x[h] >= DBL_MIN) & (x[h] <= DBL_MAX);
  return allLanes<W>(normalV);
}

// log(i / 64) for i = 45 .. 91, the grid over [sqrt(1/2), sqrt(2)] that
// the portable build's logLanes() reduces to (computed to 40 digits,
// rounded to the nearest double).
constexpr int logGridFirst = 45;
constexpr double logGrid[] = {
    -0.3522205935893521, -0.33024168687057687, -0.3087354816496133, -0.2876820724517809,
    -0.26706278524904525, -0.24686007793152578, -0.22705745063534608, -0.2076393647782445,
    -0.18859116980755003, -0.16989903679539747, -0.15154989812720093, -0.13353139262452263,
    -0.1158318155251217, -0.09844007281325252, -0.0813456394539524, -0.06453852113757118,
    -0.048009219186360606, -0.0317486983145803, -0.015748356968139168, 0.0, 0.015504186535965254,
    0.030771658666753687, 0.0458095360312942, 0.06062462181643484, 0.07522342123758753,
    0.08961215868968714, 0.10379679368164356, 0.11778303565638346, 0.13157635778871926,
    0.1451820098444979, 0.15860503017663857, 0.17185025692665923, 0.184922338494012,
    0.19782574332991987, 0.21056476910734964, 0.22314355131420976, 0.2355660713127669,
    0.24783616390458127, 0.25995752443692605, 0.27193371548364176, 0.2837681731306446,
    0.2954642128938359, 0.3070250352949119, 0.3184537311185346, 0.329753286372468,
    0.3409265869705932, 0.3519764231571782};

// Natural log of eight lanes side by side, each a positive normal double
// (otherwise, lane by lane, std::log): with x = 2^e m, m in [sqrt(1/2),
// sqrt(2)), log x = e log 2 + log c + 2 atanh(f), f = (m - c) / (m + c),
// and atanh f = f (1 + f^2 / 3 + f^4 / 5 + ...).  The AVX2 build takes c =
// 1 (so |f| < 0.1716) and sums to f^22 / 23; the portable one, whose
// multiplies and adds are half as wide and twice as many, takes c = i / 64
// nearest m and log c from a table (|f| < 0.0056), and sums to f^6 / 7.
// Either way the next term is below 1e-18 of the first, m - c is exact,
// and c is 1 near m = 1, so that the log keeps its relative accuracy near
// 1; a few units in the last place.
template <int W>
inline void logLanes(const laneBlock<W>& x, laneBlock<W>& out) {
  using bitsW = typename laneVector<W>::bits;
  constexpr int nv = seriesLanes / W;
  if (!normalLanes<W>(x)) {
#pragma GCC unroll 4
    for (int h = 0; h < nv; ++h) {
      for (int j = 0; j < W; ++j) out[h][j] = std::log(x[h][j]);
    }
    return;
  }
  constexpr double logTwo = 0.69314718055994530942;
#pragma GCC unroll 4
  for (int h = 0; h < nv; ++h) {
    lanes<W> m, e;
    splitLanes<W>(x[h], m, e);
    if constexpr (W == 4) {
      const lanes<W> f = (m - 1) / (m + 1), f2 = f * f;
      // With fused multiply-adds, Horner's chain.
      lanes<W> sum = f2 * (1.0 / 23) + 1.0 / 21;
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
    } else {
      // i = m 64 rounded, in the low bits of t (i + 1.5 x 2^52 is exact).
      constexpr double roundingShift = 6755399441055744.0;
      const lanes<W> t = m * 64.0 + roundingShift, c = (t - roundingShift) * (1.0 / 64);
      bitsW tb, shiftBits;
      std::memcpy(&tb, &t, sizeof tb);
      const lanes<W> shiftV = lanes<W>{} + roundingShift;
      std::memcpy(&shiftBits, &shiftV, sizeof shiftBits);
      const bitsW i = tb - shiftBits;
      lanes<W> logC;
      for (int j = 0; j < W; ++j) logC[j] = logGrid[i[j] - logGridFirst];
      const lanes<W> f = (m - c) / (m + c), f2 = f * f;
      const lanes<W> sum = (f2 * (1.0 / 5) + 1.0 / 3) + (f2 * f2) * (1.0 / 7);
      out[h] = (e * logTwo + logC) + (f + f) * (f2 * sum + 1);
    }
  }
}

// e^z of W lanes side by side, -700 < z <= 1: z = n log 2 + r, n whole
// and |r| <= log(2) / 2, e^z = 2^n e^r, e^r by its Taylor series to r^13 /
// 13! (the next term is below 1e-17).  log 2 in two parts, the first with
// a short mantissa, so that n times it is exact: r keeps its accuracy for
// every n.  A few units in the last place.
template <int W>
inline void expLanes(const lanes<W>& z, lanes<W>& out) {
  using bitsW = typename laneVector<W>::bits;
  constexpr double invLogTwo = 1.4426950408889634074;
  constexpr double logTwoHigh = 0.693147182464599609375;       // log 2 rounded to a float
  constexpr double logTwoLow = -1.904654299957768e-09;         // log 2 less that
  constexpr double roundingShift = 6755399441055744.0;         // 1.5 x 2^52
  const lanes<W> t = z * invLogTwo + roundingShift;
  const lanes<W> n = t - roundingShift;
  const lanes<W> r = (z - n * logTwoHigh) - n * logTwoLow;
  lanes<W> p;
  if constexpr (W == 4) {
    // With fused multiply-adds, Horner's chain.
    p = r * (1.0 / 6227020800) + 1.0 / 479001600;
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
  } else {
    // The same by Estrin's scheme, as in logLanes().
    const lanes<W> r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const lanes<W> q0 = r * 0.5 + 1, q1 = r * (1.0 / 24) + 1.0 / 6, q2 = r * (1.0 / 720) + 1.0 / 120,
                   q3 = r * (1.0 / 40320) + 1.0 / 5040, q4 = r * (1.0 / 3628800) + 1.0 / 362880,
                   q5 = r * (1.0 / 479001600) + 1.0 / 39916800;
    p = ((q1 * r2 + q0) + (q3 * r2 + q2) * r4) + ((q5 * r2 + q4) + r4 * (1.0 / 6227020800)) * r8;
  }
  p = p * r + 1;
  // 2^n from n's bits in t (n + 1.5 x 2^52 is exact there).
  bitsW tb, shiftBits;
  std::memcpy(&tb, &t, sizeof tb);
  const lanes<W> shiftV = lanes<W>{} + roundingShift;
  std::memcpy(&shiftBits, &shiftV, sizeof shiftBits);
  const bitsW scaleBits = ((tb - shiftBits) + 1023) << 52;
  lanes<W> scale;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  out = p * scale;
}
#endif

// out[i] = e^(lv[i] - best), i < n, as the factor tables scale their logs
// (lv[i] <= best): eight at a time where all eight are above e^-700,
// otherwise by `scalar`.
template <bool Avx2, class Scalar>
inline void expScaledLanes(const double* lv, double best, double* out, std::int64_t n,
                           const Scalar& scalar) {
  std::int64_t i = 0;
#ifdef PEAKGAMMA_HAVE_VECTORS
  constexpr int W = laneWidth<Avx2>, nv = seriesLanes / W;
  using unalignedW = typename laneVector<W>::unaligned;
  for (; i + seriesLanes <= n; i += seriesLanes) {
    // Read as vectors from the table (a copy through memory would wait for
    // its stores).
    lanes<W> z[nv];
#pragma GCC unroll 4
    for (int h = 0; h < nv; ++h) z[h] = *reinterpret_cast<const unalignedW*>(lv + i + W * h) - best;
    // The range test in the vector registers, one mask for the eight.
    auto ok = (z[0] > -700) & (z[0] <= 1);
#pragma GCC unroll 4
    for (int h = 1; h < nv; ++h) ok &= (z[h] > -700) & (z[h] <= 1);
    if (allLanes<W>(ok)) {
#pragma GCC unroll 4
      for (int h = 0; h < nv; ++h) {
        lanes<W> v;
        expLanes<W>(z[h], v);
        *reinterpret_cast<unalignedW*>(out + i + W * h) = v;
      }
    } else {
      for (int j = 0; j < seriesLanes; ++j) out[i + j] = scalar(lv[i + j]);
    }
  }
#endif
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

#ifdef PEAKGAMMA_HAVE_VECTORS
// logGammaStirling() of eight lanes, z >= 10, each less `less[j]`, all side
// by side.
template <int W>
inline void logGammaStirlingLanes(const laneBlock<W>& z, const double (&less)[seriesLanes],
                                  double (&out)[seriesLanes]) {
  constexpr int nv = seriesLanes / W;
  constexpr double c1 = 1.0 / 12, c2 = -1.0 / 360, c3 = 1.0 / 1260, c4 = -1.0 / 1680,
                   c5 = 1.0 / 1188, c6 = -691.0 / 360360, c7 = 1.0 / 156;
  constexpr double halfLogTwoPi = 0.91893853320467274178;
  laneBlock<W> logZ, lessV;
  logLanes<W>(z, logZ);
  std::memcpy(lessV, less, sizeof lessV);
#pragma GCC unroll 4
  for (int h = 0; h < nv; ++h) {
    const lanes<W> r = 1.0 / z[h], r2 = r * r;
    lanes<W> tail;
    if constexpr (W == 4) {
      tail = r * (c1 + r2 * (c2 + r2 * (c3 + r2 * (c4 + r2 * (c5 + r2 * (c6 + r2 * c7))))));
    } else {
      // Estrin's scheme, as in logLanes().
      const lanes<W> r4 = r2 * r2, r8 = r4 * r4;
      tail = r * (((c2 * r2 + c1) + (c4 * r2 + c3) * r4) + ((c6 * r2 + c5) + c7 * r4) * r8);
    }
    const lanes<W> v = (z[h] - 0.5) * logZ[h] + (halfLogTwoPi + tail - z[h]) - lessV[h];
    std::memcpy(out + W * h, &v, sizeof v);
  }
}

#endif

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
template <bool Avx2>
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
#ifdef PEAKGAMMA_HAVE_VECTORS
  constexpr int W = laneWidth<Avx2>, nv = seriesLanes / W;
  laneBlock<W> kv, num, den;
  std::memcpy(kv, k, sizeof kv);
#pragma GCC unroll 4
  for (int h = 0; h < nv; ++h) num[h] = den[h] = lanes<W>{} + 1;
  int n = n0;
  // Without fused multiply-adds a multiply and an add wait twice as long in
  // the numerator's chain: two terms per round, x^2 num + (x d c + d c c'),
  // one multiply and one add deep.
  if constexpr (W != 4) {
    const double x2 = x * x;
    for (; n >= 2; n -= 2) {
      const double nn = n, nm = n - 1;
#pragma GCC unroll 4
      for (int h = 0; h < nv; ++h) {
        const lanes<W> dc = den[h] * (kv[h] + nn), dcc = dc * (kv[h] + nm);
        num[h] = x2 * num[h] + (x * dc + dcc);
        den[h] = dcc;
      }
    }
  }
  for (; n >= 1; --n) {
    const double nn = n;
#pragma GCC unroll 4
    for (int h = 0; h < nv; ++h) {
      // The numerator's own chain is one multiply-add per term: the
      // product with the denominator is formed beside it.
      const lanes<W> c = kv[h] + nn, dc = den[h] * c;
      num[h] = x * num[h] + dc;
      den[h] = dc;
    }
  }
  if (withGamma) {
    const double shift = n0 + 1;
    laneBlock<W> z;
#pragma GCC unroll 4
    for (int h = 0; h < nv; ++h) z[h] = kv[h] + shift;
    laneBlock<W> logNumV;
    logLanes<W>(num, logNumV);
    double logNum[seriesLanes];
    std::memcpy(logNum, logNumV, sizeof logNum);
    logGammaStirlingLanes<W>(z, logNum, out);
    for (int j = 0; j < seriesLanes; ++j) out[j] = -out[j];
    return;
  }
  laneBlock<W> ratio, logRatio;
#pragma GCC unroll 4
  for (int h = 0; h < nv; ++h) ratio[h] = num[h] / den[h];
  logLanes<W>(ratio, logRatio);
  std::memcpy(out, logRatio, sizeof out);
#else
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
#endif
}

// log Gamma(k[j]) of every lane, 0 < k[j] < 1e12: Stirling's series at
// k + 10, less the log of k (k + 1) ... (k + 9) (Gamma(k + 10) = Gamma(k)
// times that product, which stays in the double range below 1e12).  The
// lanes run side by side: two logs each instead of one scalar lgamma.  Its
// error is a few units in the last place of lgamma(k + 10), absolute; the
// factor tables take logs of densities, so an absolute error is what counts.
template <bool Avx2>
inline void logGammaLanesAnyCpu(const double (&k)[seriesLanes], double (&out)[seriesLanes]) {
#ifdef PEAKGAMMA_HAVE_VECTORS
  constexpr int W = laneWidth<Avx2>, nv = seriesLanes / W;
  laneBlock<W> kv, pv;
  std::memcpy(kv, k, sizeof kv);
#pragma GCC unroll 4
  for (int h = 0; h < nv; ++h) pv[h] = kv[h];
  if constexpr (W == 4) {
    for (int n = 1; n < 10; ++n) {
      const double nn = n;
#pragma GCC unroll 4
      for (int h = 0; h < nv; ++h) pv[h] *= kv[h] + nn;
    }
  } else {
    // Two chains of five factors, as the portable build's multiplies wait
    // longer.
#pragma GCC unroll 4
    for (int h = 0; h < nv; ++h) {
      lanes<W> upper = kv[h] + 5.0;
      for (int n = 1; n < 5; ++n) {
        pv[h] *= kv[h] + static_cast<double>(n);
        upper *= kv[h] + static_cast<double>(n + 5);
      }
      pv[h] *= upper;
    }
  }
  laneBlock<W> z;
#pragma GCC unroll 4
  for (int h = 0; h < nv; ++h) z[h] = kv[h] + 10.0;
  laneBlock<W> logProdV;
  logLanes<W>(pv, logProdV);
  double logProd[seriesLanes];
  std::memcpy(logProd, logProdV, sizeof logProd);
  logGammaStirlingLanes<W>(z, logProd, out);
#else
  for (int j = 0; j < seriesLanes; ++j) {
    double prod = k[j];
    for (int n = 1; n < 10; ++n) prod *= k[j] + n;
    out[j] = logGammaStirling(k[j] + 10) - std::log(prod);
  }
#endif
}
#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
PEAKGAMMA_AVX2_BUILD inline void logGammaLanesAvx2(const double (&k)[seriesLanes],
                                                  double (&out)[seriesLanes]) {
  logGammaLanesAnyCpu<true>(k, out);
}
#endif
PEAKGAMMA_PORTABLE_BUILD inline void logGammaLanesPortable(const double (&k)[seriesLanes],
                                                          double (&out)[seriesLanes]) {
  logGammaLanesAnyCpu<false>(k, out);
}

// logGammaLanesAnyCpu() in the build for this processor.
inline void logGammaLanes(const double (&k)[seriesLanes], double (&out)[seriesLanes]) {
#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
  if (useAvx2Build()) return logGammaLanesAvx2(k, out);
#endif
  logGammaLanesPortable(k, out);
}

#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
PEAKGAMMA_AVX2_BUILD inline void logLowerGammaSeriesAvx2(const seriesTerms& terms,
                                                        const double (&k)[seriesLanes],
                                                        bool withGamma, double (&out)[seriesLanes]) {
  logLowerGammaSeriesAnyCpu<true>(terms, k, withGamma, out);
}
#endif
PEAKGAMMA_PORTABLE_BUILD inline void logLowerGammaSeriesPortable(const seriesTerms& terms,
                                                                const double (&k)[seriesLanes],
                                                                bool withGamma,
                                                                double (&out)[seriesLanes]) {
  logLowerGammaSeriesAnyCpu<false>(terms, k, withGamma, out);
}

// logLowerGammaSeriesAnyCpu() in the build for this processor.
inline void logLowerGammaSeries(const seriesTerms& terms, const double (&k)[seriesLanes],
                                bool withGamma, double (&out)[seriesLanes]) {
#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
  if (useAvx2Build()) return logLowerGammaSeriesAvx2(terms, k, withGamma, out);
#endif
  logLowerGammaSeriesPortable(terms, k, withGamma, out);
}

// log P(k, x) = k log x - x - lgamma(k + 1) + log S from a lane of
// logLowerGammaSeries(): `logGammaK1` is lgamma(k + 1) where the series was
// formed without it, 0 where it was formed with it.
inline double logDropOutFromSeries(double k, double logX, double x, double logGammaK1, double logSeries) {
  return k * logX - x - logGammaK1 + logSeries;
}

}  // namespace peakgamma

#endif
