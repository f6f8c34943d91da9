// The peak model of one allele position, shared by the three evaluators
// (enumeration, its sweep, the allele-wise sum): the gamma shape a position
// gets from the doses at it and at its stutter source, and the gamma
// log-density of the peaks seen there.  Each function does the arithmetic in
// one fixed order, so every evaluator rounds as the others do.
#ifndef PEAKGAMMA_PEAK_MODEL_H
#define PEAKGAMMA_PEAK_MODEL_H

#include <cmath>

namespace peakgamma {

// Gamma shape per unit of proportion-weighted dose at an allele: the shape
// factor 1 / cv^2, under degradation times degradSlope ^ size.
inline double shapePerDose(bool useDegrad, double size, double degradSlope, double shapeFactor) {
  return useDegrad ? std::exp(size * std::log(degradSlope) + std::log(shapeFactor)) : shapeFactor;
}

// Gamma shape of a position.  `dose` is the proportion-weighted dose of the
// contributors at the position (sum over contributors of copies x mixture
// proportion) and `perDose` its shapePerDose().  A position that stutters
// out keeps 1 - stutterProp of its own shape; a position with a stutter
// source gains stutterProp of the source's own shape (`sourceDose` x
// `sourcePerDose`, before the source's own loss).  Only carried alleles are
// sources, so stutter products do not stutter again; with stutterProp = 0
// the caller passes false for both.
inline double positionShape(double dose, double perDose, bool stuttersOut, bool hasSource,
                            double sourceDose, double sourcePerDose, double stutterProp) {
  double k = dose * perDose;
  if (stuttersOut) k = (1 - stutterProp) * k;
  if (hasSource) k = k + stutterProp * (sourceDose * sourcePerDose);
  return k;
}

// The stutter types, in the order of the per-allele arrays of a packed call:
// back (one repeat shorter, its target in stutterIdx), forward (one repeat
// longer), double back (two repeats shorter) and half back (2 bp shorter);
// the last three targets are in `stutterTargets`, all four expectations in
// `stutterExpect`.
constexpr int nStutterTypes = 4;

// Shapes of all nA positions of a marker under several stutter types: each
// position gets its own shape (`dose` x `perDose`); a carried allele with
// targets keeps 1 - the sum of its ratios to them, and every target gains
// the ratio times the source's own shape.  `target` (nA x nStutterTypes,
// allele-major) holds 0-based targets, -1 for none; `ratio` the same layout.
// Only carried alleles are sources, so stutter products do not stutter
// again.  Sources add in allele order, types in the order above.
inline void positionShapes(int nA, const double* dose, const double* perDose,
                           const char* carried, const int* target, const double* ratio,
                           double* k) {
  for (int a = 0; a < nA; ++a) k[a] = dose[a] * perDose[a];
  for (int a = 0; a < nA; ++a) {
    if (!carried[a]) continue;
    double lost = 0;
    bool out = false;
    for (int t = 0; t < nStutterTypes; ++t) {
      if (target[a * nStutterTypes + t] < 0) continue;
      lost += ratio[a * nStutterTypes + t];
      out = true;
    }
    if (out) k[a] = (1 - lost) * k[a];
  }
  for (int s = 0; s < nA; ++s) {
    if (!carried[s]) continue;
    const double own = dose[s] * perDose[s];
    for (int t = 0; t < nStutterTypes; ++t) {
      const int to = target[s * nStutterTypes + t];
      if (to >= 0) k[to] = k[to] + ratio[s * nStutterTypes + t] * own;
    }
  }
}

// Expected peak height of a position of shape k: the gamma mean k x scale.
// The peak model only tells a zero expectation (an unexplained peak is a
// drop-in) from a positive one.
inline double expectedHeight(double gammaScale, double shape) { return gammaScale * shape; }

// log Gamma(x), thread-safe where the C library's lgamma writes signgam.
inline double logGamma(double x) {
#if defined(__GLIBC__)
  int sign;
  return lgamma_r(x, &sign);
#else
  return std::lgamma(x);
#endif
}

// Log gamma density of n peaks of one shape k and scale theta, given the sum
// of their log heights and of their heights and lgamma(k):
// sum_i [(k - 1) log y_i - y_i / theta] - n k log theta - n log Gamma(k).
// n = 1 is one peak.
inline double gammaLogDensity(double k, int n, double sumLogHeight, double sumHeight,
                              double logScale, double invScale, double logGammaK) {
  return k * sumLogHeight - logScale * (k * n) - sumLogHeight - sumHeight * invScale -
         n * logGammaK;
}

// The same density for the peaks of one replicate, each of its own shape,
// added to `logLik` from sums over the peaks (sum k log y, sum k, sum log y,
// sum y) as the enumeration forms them; the caller then subtracts each
// peak's log Gamma(k).
inline double addGammaLogDensities(double logLik, double sumShapeLogHeight, double sumShape,
                                   double sumLogHeight, double sumHeight, double logScale,
                                   double invScale) {
  logLik = sumShapeLogHeight + logLik;
  logLik = logLik - logScale * sumShape;
  logLik = logLik - sumLogHeight;
  logLik = logLik - sumHeight * invScale;
  return logLik;
}

}  // namespace peakgamma

#endif
