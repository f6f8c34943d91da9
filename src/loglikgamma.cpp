// Entry point called from R through .C, and the decoding of the parameter
// point into mixture proportions and the gamma peak-height parameters.
#include "loglikgamma.h"
#include "recurseClassStutterRep.h"

#include <R_ext/Error.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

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

namespace peakgamma {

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

std::string markerPrefix(int m) { return "marker " + std::to_string(m + 1) + ": "; }

std::string explainError(const std::string& what) {
  // The special-function library names only its own internals.
  if (what.find("boost::math") != std::string::npos) {
    return "the gamma distribution function could not be evaluated at this parameter "
           "point: " + what;
  }
  if (what == std::bad_alloc().what()) {
    return "out of memory while evaluating the marker";
  }
  return what;
}

std::string countText(int n) { return n == NA_INTEGER ? "NA" : std::to_string(n); }

void checkCounts(int nC, int nCond, int nR) {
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
  std::int64_t total = 0;
  for (int r = 0; r < nR; ++r) total += nPeak[r];
  if (total < 0 || total > std::numeric_limits<int>::max()) {
    throw std::invalid_argument(markerPrefix(m) + "the peak counts of the replicates add "
                                "up to " + std::to_string(total) +
                                ", which is not a valid number of peaks");
  }
  return total;
}

void checkStutterTargets(int m, int nA, const unsigned int* stutterIdx) {
  for (int a = 0; a < nA; ++a) {
    if (stutterIdx[a] > static_cast<unsigned int>(nA)) {
      throw std::invalid_argument(
          markerPrefix(m) + "stutter index " + std::to_string(stutterIdx[a]) +
          " of allele " + std::to_string(a + 1) + " is beyond the marker's " +
          std::to_string(nA) + " alleles");
    }
  }
}

void checkMarkerCounts(int m, int nR, const int* nPeak, int nA, int nG,
                       const unsigned int* stutterIdx) {
  checkMarkerSizes(m, nA, nG);
  checkPeakTotal(m, nR, nPeak);
  checkStutterTargets(m, nA, stutterIdx);
}

}  // namespace peakgamma

namespace {

using namespace peakgamma;

void evaluateProfile(double* loglik, double* param, int* nParam, int* nC, int* nCond,
                     int* nM, int* nR, int* nPeak, double* peakHeight,
                     unsigned int* peakAllele, int* peakStart, unsigned int* stutterIdx,
                     int* nA, int* alleleStart, unsigned int* genoAllele, int* nG,
                     int* genoProbStart, int* genoStart, double* genoProb,
                     double* alleleFreq, double* dropInProb, int* knownGeno,
                     double* threshold, double* fst, int* alleleCount,
                     int* nAlleleCount, double* dropInRate, double* alleleSize,
                     int* transformed) {
  checkCounts(*nC, *nCond, *nR);

  arma::Col<double> mixProp(static_cast<arma::uword>(*nC));
  if (!decodeParameters(param, *nParam, *nC, *nCond, *transformed, mixProp)) {
    *loglik = std::log(0.0);
    return;
  }
  if (*nM <= 0) return;

  const arma::Mat<int> knownGenoMat(knownGeno, static_cast<arma::uword>(*nM),
                                    static_cast<arma::uword>(*nC), false, true);
  double* heightParam = param + *nC - 1;

  for (int m = 0; m < *nM; ++m) {
    const int o = m * *nR;
    const int a0 = alleleStart[m];
    checkMarkerCounts(m, *nR, nPeak + o, nA[m], nG[m], stutterIdx + a0);
    // Without replicates the peak arrays are empty: there is no offset to read.
    const int firstPeak = *nR > 0 ? peakStart[o] : 0;

    double markerLik;
    try {
      arma::Row<int> knownRow = knownGenoMat.row(m);
      auto engine = std::make_unique<recurseClassStutterRep>(
          nR, dropInProb, genoProb + genoProbStart[m], alleleFreq + a0,
          std::move(knownRow), peakAllele + firstPeak, peakHeight + firstPeak,
          genoAllele + genoStart[m], nC, nPeak + o, nA + m, nG + m, &mixProp,
          stutterIdx + a0, heightParam, threshold, fst, alleleCount + a0,
          nAlleleCount + m, dropInRate, alleleSize + a0);
      markerLik = engine->likelihood;
    } catch (const std::exception& e) {
      throw std::runtime_error(markerPrefix(m) + explainError(e.what()));
    }

    *loglik = std::log(markerLik) + *loglik;
    if (markerLik == 0) break;
  }
}

}  // namespace

// Adds the log-likelihood of the profile at one parameter point to *loglik.
// All arguments are pointers, as .C passes them; see the package README for
// the layout.  Any error becomes an R error, raised only after every C++
// object of the call has been released.
extern "C" void loglikgammaC(double* loglik, double* param, int* nParam, int* nC,
                             int* nCond, int* nM, int* nR, int* nPeak,
                             double* peakHeight, unsigned int* peakAllele,
                             int* peakStart, unsigned int* stutterIdx, int* nA,
                             int* alleleStart, unsigned int* genoAllele, int* nG,
                             int* genoProbStart, int* genoStart, double* genoProb,
                             double* alleleFreq, double* dropInProb, int* knownGeno,
                             double* threshold, double* fst, int* alleleCount,
                             int* nAlleleCount, double* dropInRate, double* alleleSize,
                             int* transformed) {
  char message[2048];
  bool failed = false;
  try {
    evaluateProfile(loglik, param, nParam, nC, nCond, nM, nR, nPeak, peakHeight,
                    peakAllele, peakStart, stutterIdx, nA, alleleStart, genoAllele, nG,
                    genoProbStart, genoStart, genoProb, alleleFreq, dropInProb,
                    knownGeno, threshold, fst, alleleCount, nAlleleCount, dropInRate,
                    alleleSize, transformed);
  } catch (const std::exception& e) {
    std::snprintf(message, sizeof message, "%s", e.what());
    failed = true;
  } catch (...) {
    std::snprintf(message, sizeof message, "unknown error in the likelihood evaluation");
    failed = true;
  }
  // Only plain data is left in this frame, so R's error jump skips no destructor.
  if (failed) Rf_error("%s", message);
}
