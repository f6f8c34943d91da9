// Decoding of the parameter point into mixture proportions and the gamma
// peak-height parameters.
#include "model_point.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace peakgamma {

namespace {

// Sum of a vector the way the matrix library forms it: entries at even and at
// odd positions in two running totals, added at the end.
double evenOddSum(const arma::Col<double>& v) {
  double even = 0.0;
  double odd = 0.0;
  arma::uword i = 0;
  for (; i + 1 < v.n_elem; i += 2) {
    even += v[i];
    odd += v[i + 1];
  }
  if (i < v.n_elem) even += v[i];
  return even + odd;
}

double logistic(double x) { return 1 / (1 + std::exp(-x)); }

}  // namespace

bool decodeParameters(double* param, int nParam, int nC, int nCond, int transformed,
                      arma::Col<double>& mixProp) {
  if (nC == 1) {
    mixProp(0) = 1.0;
  } else if (transformed == 1) {
    // Logistic stick-breaking: each proportion takes its share of what the
    // earlier ones left over.
    double S = 0;
    for (int k = 0; k <= nC - 2; ++k) {
      const double q = logistic(param[k]);
      const double p = (k == 0) ? q : (1 - S) * q;
      mixProp(k) = p;
      S = S + p;
    }
    mixProp(nC - 1) = 1 - S;
  } else {
    const arma::Col<double> given(param, static_cast<arma::uword>(nC - 1), false, true);
    mixProp.head(nC - 1) = given;
    const double s = evenOddSum(given);
    if (s > 1) return false;
    mixProp(nC - 1) = 1 - s;
  }

  // The unknowns' proportions must be non-increasing, so that permutations of
  // the same mixture are not counted as different points.
  if (nC - nCond >= 2) {
    for (int i = nCond + 1; i <= nC - 1; ++i) {
      if (mixProp(i) > mixProp(i - 1)) return false;
    }
  }

  if (transformed == 1) {
    param[nC - 1] = std::exp(param[nC - 1]);
    param[nC] = std::exp(param[nC]);
    param[nC + 1] = std::exp(param[nC + 1]);
    if (nParam == nC + 3) param[nC + 2] = logistic(param[nC + 2]);
  }

  // Gamma shape per unit dose 1/sigma^2, and scale mu * sigma^2 = mu / shape.
  const double sigma = param[nC];
  const double k = 1 / (sigma * sigma);
  param[nC] = k;
  param[nC - 1] = param[nC - 1] / k;
  return true;
}

bool decodeModelPoint(double* param, int nParam, int nC, int nCond, int transformed,
                      double threshold, double dropInProb, double dropInRate, double fst,
                      modelPoint& point) {
  point.mixProp.set_size(static_cast<arma::uword>(nC));
  if (!decodeParameters(param, nParam, nC, nCond, transformed, point.mixProp)) return false;
  setHeightParameters(param + nC - 1, threshold, dropInProb, dropInRate, fst, point);
  return true;
}

void setHeightParameters(const double* decoded, double threshold, double dropInProb,
                         double dropInRate, double fst, modelPoint& point) {
  point.gammaScale = decoded[0];
  point.shapeFactor = decoded[1];
  point.degradSlope = decoded[2];
  point.stutterProp = decoded[3];
  point.useDegrad = usesDegradation(point.degradSlope);
  point.threshold = threshold;
  point.dropInProb = dropInProb;
  point.dropInRate = dropInRate;
  point.fst = fst;
}

void setReplicateHeights(const double* given, int nR, modelPoint& point) {
  point.replicates.assign(static_cast<std::size_t>(std::max(nR, 1)),
                          {point.gammaScale, point.shapeFactor, point.stutterProp});
  for (int r = 1; r < nR; ++r) {
    const double* v = given + 3 * static_cast<std::ptrdiff_t>(r - 1);
    const double sigma = v[1];
    const double k = 1 / (sigma * sigma);
    point.replicates[r] = {v[0] / k, k, v[2]};
  }
}

}  // namespace peakgamma
