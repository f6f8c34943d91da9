// Unit tests of the drop-out series summed lane by lane: against Boost's
// incomplete gamma function, for shapes that need few and many terms, lanes
// of mixed shapes, and shapes beyond the range of the joint fraction; in the
// processor's build and in the portable one.
#include "dropout.h"
#include "lower_gamma_series.h"

#include <testthat.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using peakgamma::seriesLanes;

// log P(k, x) of every lane from the series, with lgamma(k + 1) formed by
// the call or passed in.
std::vector<double> seriesLogP(const double (&k)[seriesLanes], double x, bool withGamma,
                               bool portable = false) {
  double out[seriesLanes];
  if (portable) {
    peakgamma::logLowerGammaSeriesPortable(peakgamma::seriesTerms(x), k, withGamma, out);
  } else {
    peakgamma::logLowerGammaSeries(peakgamma::seriesTerms(x), k, withGamma, out);
  }
  std::vector<double> logP(seriesLanes);
  for (int j = 0; j < seriesLanes; ++j) {
    const double lgK1 = withGamma ? 0 : peakgamma::logGamma(k[j] + 1);
    logP[j] = k[j] * std::log(x) - x - lgK1 + out[j];
  }
  return logP;
}

#ifdef PEAKGAMMA_HAVE_VECTORS
// logLanes() of eight doubles in vectors of W.
template <int W>
void logLanesOf(const double (&x)[seriesLanes], double (&out)[seriesLanes]) {
  peakgamma::laneBlock<W> v, got;
  std::memcpy(v, x, sizeof v);
  peakgamma::logLanes<W>(v, got);
  std::memcpy(out, got, sizeof out);
}
#endif

bool close(double a, double b, double tol) { return std::abs(a - b) <= tol * std::max(1.0, std::abs(b)); }

}  // namespace

context("drop-out series") {
#ifdef PEAKGAMMA_HAVE_VECTORS
  test_that("log in lanes agrees with the C library's, in vectors of two and of four") {
    const double xs[][seriesLanes] = {
        {1, 1 + 1e-15, 1 - 1e-16, 0.5, 2, 1.4142135623730951, 1.4142135623730949, 0.70710678118654757},
        {DBL_MIN, 3e-300, 1e-20, 0.1, 10, 12345.678, 1e200, DBL_MAX},
        {4e-320, 0.3, 7, 1e-5, 2.5e9, 0.999, 1.001, 3},   // a subnormal: lane by lane
        {0.6931, 2.718281828459045, 1e15 + 3, 0.01, 5e-8, 64, 1.5, 0.75},
        // Mantissas halfway between the portable build's grid points
        // (i / 64) and at the grid's ends.
        {1.0078125, 1.0234375, 1.4140625, 0.7109375, 1.4142 * 1073741824, 0.99, 0.50390625, 0.9921875}};
    for (const auto& x : xs) {
      double got2[seriesLanes], got4[seriesLanes];
      logLanesOf<2>(x, got2);
      logLanesOf<4>(x, got4);
      for (int j = 0; j < seriesLanes; ++j) {
        const double want = std::log(x[j]);
        expect_true(std::abs(got2[j] - want) <= 4e-16 * std::abs(want));
        expect_true(std::abs(got4[j] - want) <= 4e-16 * std::abs(want));
      }
    }
  }
  test_that("exp in lanes agrees with the C library's, in vectors of two and of four") {
    const double zs[][4] = {{0, -1e-17, -0.34657359027997264, -0.34657359027997270},
                            {-1, -2.5, -37.7, -699.99}, {-354.89, -0.6931471805599453, 1, -1e-300},
                            {-100.25, -512, -7e-5, -45.5}};
    for (const auto& z : zs) {
      peakgamma::lanes<4> v4, out4;
      std::memcpy(&v4, z, sizeof v4);
      peakgamma::expLanes<4>(v4, out4);
      peakgamma::lanes<2> v2[2], out2[2];
      std::memcpy(v2, z, sizeof v2);
      for (int h = 0; h < 2; ++h) peakgamma::expLanes<2>(v2[h], out2[h]);
      for (int j = 0; j < 4; ++j) {
        const double want = std::exp(z[j]);
        expect_true(std::abs(out4[j] - want) <= 5e-16 * want);
        expect_true(std::abs(out2[j / 2][j % 2] - want) <= 5e-16 * want);
      }
    }
  }
#endif
  test_that("lgamma in lanes agrees with the C library's, in this processor's build and the portable one") {
    const double shapes[][seriesLanes] = {
        {1e-300, 1e-9, 0.01, 0.5, 1, 1.5, 2, 2.5},       // tiny, and near the zeros at 1 and 2
        {3, 7.25, 9.999, 10, 12, 40, 333, 1e4},
        {2e5, 3e6, 9e8, 1e11, 9.9e11, 0.2, 12, 0.06}};
    for (const auto& k : shapes) {
      double out[seriesLanes], outPortable[seriesLanes];
      peakgamma::logGammaLanes(k, out);
      peakgamma::logGammaLanesPortable(k, outPortable);
      for (int j = 0; j < seriesLanes; ++j) {
        const double want = peakgamma::logGamma(k[j]);
        expect_true(std::abs(out[j] - want) <= 1e-13 * std::max(1.0, std::abs(want)));
        expect_true(std::abs(outPortable[j] - want) <= 1e-13 * std::max(1.0, std::abs(want)));
      }
    }
  }

  test_that("the series in lanes agrees with the incomplete gamma function, in both builds") {
    const double shapes[][seriesLanes] = {
        {1e-9, 0.01, 0.3, 1, 2.5, 7, 40, 300},           // many terms to few
        {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},        // one shape
        {1e4, 2e5, 3e6, 9e8, 1e11, 5e11, 0.2, 12},       // large shapes
        {1e13, 0.7, 3, 1e20, 55, 1e250, 0.001, 8}};      // beyond the joint fraction
    const double xs[] = {1e-7, 0.05, 0.69, 0.999};
    for (const auto& k : shapes) {
      for (double x : xs) {
        for (bool withGamma : {true, false}) {
          for (bool portable : {false, true}) {
            const std::vector<double> logP = seriesLogP(k, x, withGamma, portable);
            for (int j = 0; j < seriesLanes; ++j) {
              const double want = peakgamma::logDropOutProb(k[j], x);
              expect_true(close(logP[j], want, 1e-13));
            }
          }
        }
      }
    }
  }
}
