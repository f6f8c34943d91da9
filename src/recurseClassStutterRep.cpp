// Marker likelihood engine: set-up, genotype recursion and the peak-height
// likelihood of one genotype combination.
#include "recurseClassStutterRep.h"

#include "dropout.h"
#include "interrupts.h"
#include "model_point.h"
#include "peak_model.h"
#include "sweep.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace peakgamma {

namespace {

// Reports an index outside a table the way the matrix library reports its own
// bounds errors: the message on the console, then an exception.
[[noreturn]] void indexError(const char* message) {
  arma::arma_stop_bounds_error(message);
  throw std::out_of_range(message);  // not reached
}

// Counters that live in the caller's arrays are changed with wrap-around
// arithmetic, so absurd starting values cannot cause undefined behaviour;
// every change is undone exactly on the way back.
inline int wrappingAdd(int value, int delta) {
  return static_cast<int>(static_cast<unsigned int>(value) +
                          static_cast<unsigned int>(delta));
}

}  // namespace

namespace {

// The point the native interface's arrays hold: the proportions, the four
// decoded peak-height parameters at heightParam, and the call's constants.
modelPoint pointOf(const arma::Col<double>& mixProp, const double* heightParam,
                   double threshold, double dropInProb, double dropInRate, double fst) {
  modelPoint p;
  p.mixProp = mixProp;
  setHeightParameters(heightParam, threshold, dropInProb, dropInRate, fst, p);
  return p;
}

enumerationMarker markerOf(int* nR, double* genoProb, double* alleleFreq,
                           arma::Row<int> knownGeno, unsigned int* peakAllele,
                           double* peakHeight, unsigned int* genoAllele, int* nC, int* nPeak,
                           int* nA, int* nG, unsigned int* stutterIdx, double threshold,
                           int* alleleCount, int* nAlleleCount, double* alleleSize) {
  enumerationMarker v;
  v.nC = *nC;
  v.nR = *nR;
  v.nA = *nA;
  v.nG = *nG;
  v.nPeak = nPeak;
  v.peakHeight = peakHeight;
  v.peakAllele = peakAllele;
  v.genoAllele = genoAllele;
  v.genoProb = genoProb;
  v.alleleFreq = alleleFreq;
  v.stutterIdx = stutterIdx;
  v.alleleSize = alleleSize;
  v.alleleCount = alleleCount;
  v.nAlleleCount = nAlleleCount;
  v.threshold = threshold;
  v.knownGeno = std::move(knownGeno);
  return v;
}

}  // namespace

recurseClassStutterRep::recurseClassStutterRep(
    int* nR, double* dropInProb, double* genoProb, double* alleleFreq,
    arma::Row<int> knownGeno, unsigned int* peakAllele, double* peakHeight,
    unsigned int* genoAllele, int* nC, int* nPeak, int* nA, int* nG,
    arma::Col<double>* mixProp, unsigned int* stutterIdx, double* heightParam,
    double* threshold, double* fst, int* alleleCount, int* nAlleleCount,
    double* dropInRate, double* alleleSize, combinationRecord* record)
    : recurseClassStutterRep(
          pointOf(*mixProp, heightParam, *threshold, *dropInProb, *dropInRate, *fst),
          markerOf(nR, genoProb, alleleFreq, std::move(knownGeno), peakAllele, peakHeight,
                   genoAllele, nC, nPeak, nA, nG, stutterIdx, *threshold, alleleCount,
                   nAlleleCount, alleleSize),
          record) {}

recurseClassStutterRep::recurseClassStutterRep(const modelPoint& point,
                                               const enumerationMarker& marker,
                                               combinationRecord* record) {
  nC = marker.nC;
  nR = marker.nR;
  nG = marker.nG;
  nA = marker.nA;
  dropInProb = point.dropInProb;
  threshold = marker.threshold;
  dropInRate = point.dropInRate;
  fst = point.fst;
  nAlleleCount = marker.nAlleleCount;
  mixProp = &point.mixProp;
  knownGeno = marker.knownGeno;
  this->record = record;
  if (record != nullptr) chosenGeno.assign(static_cast<std::size_t>(nC), 0);

  // Peak-height constants of this parameter point.
  gammaScale = point.gammaScale;
  shapeFactor = point.shapeFactor;
  degradSlope = point.degradSlope;
  stutterProp = point.stutterProp;
  useDegrad = point.useDegrad;
  logScale = std::log(gammaScale);
  invScale = 1.0 / gammaScale;
  perReplicate = !point.sharedReplicates() || !marker.repThreshold.empty();
  if (perReplicate) {
    for (int r = 0; r < nR; ++r) {
      const replicateHeights h = point.replicate(r);
      repHeights.push_back(h);
      repLogScale.push_back(std::log(h.gammaScale));
      repInvScale.push_back(1.0 / h.gammaScale);
      repThreshold.push_back(marker.repThreshold.empty() ? threshold : marker.repThreshold[r]);
      repTyped.push_back(marker.repTyped.empty() ? 1 : marker.repTyped[r]);
      perReplicateShape = perReplicateShape || h.shapeFactor != shapeFactor ||
                          h.stutterProp != stutterProp;
    }
  }

  repIdx = std::make_unique<arma::Col<unsigned int>>(1);

  // Non-copying, fixed-size views over the caller's arrays.
  const arma::uword nRep = static_cast<arma::uword>(nR);
  const arma::uword nAllele = static_cast<arma::uword>(nA);
  const arma::uword nGeno = static_cast<arma::uword>(nG);
  this->nPeak = std::make_unique<arma::Col<int>>(marker.nPeak, nRep, false, true);
  std::int64_t totalPeaks = 0;
  for (arma::uword r = 0; r < nRep; ++r) totalPeaks += (*this->nPeak)(r);
  const arma::uword P = static_cast<arma::uword>(static_cast<int>(totalPeaks));
  this->peakHeight = std::make_unique<arma::Col<double>>(marker.peakHeight, P, false, true);
  this->peakAllele =
      std::make_unique<arma::Row<unsigned int>>(marker.peakAllele, P, false, true);
  this->genoAllele =
      std::make_unique<arma::Mat<unsigned int>>(marker.genoAllele, nGeno, 2, false, true);
  this->genoProb = std::make_unique<arma::Col<double>>(marker.genoProb, nGeno, false, true);
  this->alleleFreq =
      std::make_unique<arma::Col<double>>(marker.alleleFreq, nAllele, false, true);
  this->alleleCount =
      std::make_unique<arma::Col<int>>(marker.alleleCount, nAllele, false, true);
  this->stutterIdx =
      std::make_unique<arma::Col<unsigned int>>(marker.stutterIdx, nAllele, false, true);
  this->alleleSize =
      std::make_unique<arma::Col<double>>(marker.alleleSize, nAllele, false, true);

  setStutterTypes(point, marker);

  // Owned working tables.
  levelGenoProb = std::make_unique<arma::Col<double>>(
      static_cast<arma::uword>(nC));
  heightMat = std::make_unique<arma::Mat<double>>(nAllele, nRep, arma::fill::zeros);
  alleleDoseSum = std::make_unique<arma::Col<int>>(nAllele, arma::fill::zeros);
  alleleDose = std::make_unique<arma::Mat<int>>(
      nAllele, static_cast<arma::uword>(nC), arma::fill::zeros);

  // Degradation scales each allele's shape by rho * beta^size, computed once.
  if (useDegrad) {
    degradFactor.set_size(nAllele);
    for (arma::uword a = 0; a < nAllele; ++a) {
      degradFactor(a) = shapePerDose(true, this->alleleSize->at(a), degradSlope, shapeFactor);
    }
  }

  // Scatter each replicate's peak list into the dense allele x replicate matrix.
  arma::uword first = 0;
  for (rep = 0; rep < nR; ++rep) {
    (*repIdx)(0) = static_cast<unsigned int>(rep);
    const int n = (*this->nPeak)(rep);
    if (n <= 0) continue;
    const arma::uword last = first + static_cast<arma::uword>(n) - 1;
    repAllele = this->peakAllele->subvec(first, last);
    (*heightMat)(repAllele, *repIdx) = this->peakHeight->subvec(first, last);
    first += static_cast<arma::uword>(n);
  }

  likelihood = 0.0;
  genoProbProd = 1.0;
  sumCombinations();
  if (plainSumHolds(likelihood)) {
    logLikelihood = std::log(likelihood);
  } else {
    // The terms again, formed and summed as logs.  The listing keeps the
    // first pass's terms.  Outside the model's ranges (a negative
    // probability, say) the logs can be NaN where the plain products were
    // not; the plain sum's outcome then stands.
    const double plain = likelihood;
    scaled = true;
    this->record = nullptr;
    sumCombinations();
    logLikelihood = scaledSum.log();
    if (std::isnan(logLikelihood)) logLikelihood = std::log(plain);
    likelihood = plain;
  }
  releaseTables();
}

void recurseClassStutterRep::setStutterTypes(const modelPoint& point,
                                             const enumerationMarker& marker) {
  if (marker.stutterTargets == nullptr && marker.stutterExpect == nullptr) return;
  // Back stutter has its targets where some replicate's proportion is
  // positive; each replicate's ratio is its own proportion times backExpect.
  double backProp = point.stutterProp;
  for (const replicateHeights& h : repHeights) backProp = std::max(backProp, h.stutterProp);
  const double prop[nStutterTypes] = {backProp, point.otherStutterProp[0],
                                      point.otherStutterProp[1], point.otherStutterProp[2]};
  const std::size_t cells = static_cast<std::size_t>(nA) * nStutterTypes;
  typeTarget.assign(cells, -1);
  typeRatio.assign(cells, 0.0);
  backExpect.assign(static_cast<std::size_t>(nA), 0.0);
  for (int a = 0; a < nA; ++a) {
    for (int t = 0; t < nStutterTypes; ++t) {
      const unsigned int to = t == 0 ? marker.stutterIdx[a]
                              : marker.stutterTargets != nullptr ? marker.stutterTargets[3 * a + t - 1]
                                                                 : 0u;
      const double expect = marker.stutterExpect != nullptr ? marker.stutterExpect[nStutterTypes * a + t] : 1.0;
      if (to == 0 || !(prop[t] > 0)) continue;
      typeTarget[a * nStutterTypes + t] = static_cast<int>(to) - 1;
      typeRatio[a * nStutterTypes + t] = (t == 0 ? point.stutterProp : prop[t]) * expect;
      if (t == 0) backExpect[a] = expect;
      typedStutter = typedStutter || t > 0 || expect != 1.0;
    }
  }
  if (!typedStutter) return;
  carriedWork.assign(static_cast<std::size_t>(nA), 0);
  perDoseWork.resize(static_cast<std::size_t>(nA));
}

void recurseClassStutterRep::sumCombinations() {
  // The incremental evaluation covers the usual inputs; for anything it does
  // not cover, or should it meet a value it cannot keep, the marker is
  // evaluated afresh by the plain recursion, which then also raises whatever
  // error the inputs call for.
  const std::size_t recordedTerms = record != nullptr ? record->terms.size() : 0;
  const std::size_t recordedGenotypes = record != nullptr ? record->genotypes.size() : 0;
  bool swept = false;
  try {
    swept = sweep();
  } catch (const interrupted&) {
    throw;
  } catch (...) {
    swept = false;
  }
  if (swept) return;
  likelihood = 0.0;
  genoProbProd = 1.0;
  scaledSum = logSum();
  if (record != nullptr) {
    record->terms.resize(recordedTerms);
    record->genotypes.resize(recordedGenotypes);
  }

  // The recursion changes the caller's coancestry counters and undoes every
  // change on its normal path; should an error cut it short, the counters are
  // put back here so that the caller's arrays come out as they went in.
  if (fst > 0) {
    const arma::Col<int> startCounts = *this->alleleCount;
    const int startTotal = *nAlleleCount;
    try {
      recUpdateXM1(0);
    } catch (...) {
      *this->alleleCount = startCounts;
      *nAlleleCount = startTotal;
      throw;
    }
  } else {
    recUpdateXM1(0);
  }
}

void recurseClassStutterRep::releaseTables() {
  alleleDoseSum.reset();
  alleleDose.reset();
  genoProb.reset();
  alleleFreq.reset();
  alleleSize.reset();
  alleleCount.reset();
  stutterIdx.reset();
  levelGenoProb.reset();
  heightMat.reset();
  genoAllele.reset();
  peakHeight.reset();
  peakAllele.reset();
  nPeak.reset();
  repIdx.reset();
}

bool recurseClassStutterRep::rejectsUnexplainedPeak() {
  const double T = threshold;
  const arma::uword nAllele = heightMat->n_rows;
  for (rep = 0; rep < nR; ++rep) {
    for (arma::uword a = 0; a < nAllele; ++a) {
      if (heightMat->at(a, rep) > T && alleleDoseSum->at(a) == 0) return true;
    }
  }
  return false;
}

void recurseClassStutterRep::recUpdateXM1(int level) {
  const int nGeno = nG;
  if (nGeno < 1) return;

  const bool known = knownGeno(level) >= 0;
  const bool lastLevel = (level == nC - 1);
  const bool coancestry = fst > 0;
  const double phi = fst;
  // Without drop-in and stutter, a peak above the threshold that nobody
  // carries makes the term 0, so such combinations need no evaluation.
  const bool fastReject = lastLevel && dropInProb == 0.0 && stutterProp == 0.0 &&
                          !typedStutter && nR >= 1 && !perReplicate;
  const arma::uword nAllele = alleleDoseSum->n_elem;
  const arma::uword doseBase = nAllele * static_cast<arma::uword>(level);

  for (int g = 0; g < nGeno; ++g) {
    if (known) g = knownGeno(level);
    if (static_cast<arma::uword>(g) >= genoAllele->n_rows) {
      indexError("Mat::row(): index out of bounds");
    }
    if (record != nullptr) chosenGeno[level] = g;
    const arma::uword a1 = genoAllele->at(g, 0);
    const arma::uword a2 = genoAllele->at(g, 1);
    if (a1 >= nAllele || a2 >= nAllele) indexError("Mat::elem(): index out of bounds");

    alleleDoseSum->at(a1) += 1;
    alleleDoseSum->at(a2) += 1;

    if (fastReject && rejectsUnexplainedPeak()) {
      alleleDoseSum->at(a1) -= 1;
      alleleDoseSum->at(a2) -= 1;
      if (known) break;
      continue;
    }

    if (a1 + doseBase >= alleleDose->n_elem || a2 + doseBase >= alleleDose->n_elem) {
      indexError("Mat::elem(): index out of bounds");
    }
    alleleDose->at(a1 + doseBase) += 1;
    alleleDose->at(a2 + doseBase) += 1;

    // The product is restored from this saved value rather than by dividing
    // the factor out again: a factor of 0 would otherwise turn every later
    // combination of the marker into 0/0.
    const double savedProd = genoProbProd;
    if (!known) {
      if (coancestry) {
        double P = 1.0;
        for (const arma::uword a : {a1, a2}) {
          const int x = alleleCount->at(a);
          const int n = *nAlleleCount;
          const double q =
              (x * phi + (1 - phi) * alleleFreq->at(a)) /
              (static_cast<double>(static_cast<std::int64_t>(n) - 1) * phi + 1);
          P = P * q;
          alleleCount->at(a) = wrappingAdd(alleleCount->at(a), 1);
          *nAlleleCount = wrappingAdd(*nAlleleCount, 1);
        }
        if (a1 != a2) P = 2 * P;
        levelGenoProb->at(level) = P;
        genoProbProd = P * genoProbProd;
      } else {
        genoProbProd = genoProbProd * genoProb->at(g);
      }
    }

    if (lastLevel) {
      interruptPoint();
      evaluateCombination();
    } else {
      recUpdateXM1(level + 1);
    }

    alleleDose->at(a1 + doseBase) -= 1;
    alleleDose->at(a2 + doseBase) -= 1;
    alleleDoseSum->at(a1) -= 1;
    alleleDoseSum->at(a2) -= 1;
    genoProbProd = savedProd;
    if (!known && coancestry) {
      alleleCount->at(a1) = wrappingAdd(alleleCount->at(a1), -1);
      alleleCount->at(a2) = wrappingAdd(alleleCount->at(a2), -1);
      *nAlleleCount = wrappingAdd(*nAlleleCount, -2);
    }

    if (known) break;
  }
}

void recurseClassStutterRep::evaluateCombination() {
  // Shapes (peak_model.h): the proportion-weighted dose of each allele times
  // its shape per dose, with stutter from every carried allele with a
  // target.  Sources are carried alleles only, so stutter products do not
  // stutter again.
  shapeWork = *alleleDose * *mixProp;
  const arma::uword nAllele = shapeWork.n_elem;
  bool anyStutter = stutterProp > 0;
  for (const replicateHeights& h : repHeights) anyStutter = anyStutter || h.stutterProp > 0;
  const bool stutter = anyStutter && !typedStutter;
  if (typedStutter) {
    if (nAllele != static_cast<arma::uword>(nA)) indexError("Mat::elem(): index out of bounds");
    for (arma::uword a = 0; a < nAllele; ++a) carriedWork[a] = alleleDoseSum->at(a) > 0;
  } else if (stutter) {
    contribAllele = arma::find(*alleleDoseSum > 0);
    contribStutter = stutterIdx->elem(contribAllele);
    stutterPos = arma::find(contribStutter > 0);
    stutterTo = contribStutter.elem(stutterPos) - 1;
    stutterFrom = contribAllele.elem(stutterPos);
    // When two sources share a target, the later one gives it its share.
    sourceOf.zeros(nAllele);
    for (arma::uword i = 0; i < stutterTo.n_elem; ++i) {
      if (stutterTo(i) >= nAllele) indexError("Mat::elem(): index out of bounds");
      sourceOf(stutterTo(i)) = stutterFrom(i) + 1;
    }
  }
  if (perReplicateShape) doseWork = shapeWork;
  fillShapes(shapeWork, stutter, shapeFactor, stutterProp);

  double T = threshold;
  const double pC = dropInProb;
  const double lambda = dropInRate;
  dropInFactor = 1.0;
  double logDropIn = 0.0;  // the log of dropInFactor, formed so when `scaled`
  logLik = 0.0;

  for (rep = 0; rep < nR; ++rep) {
    // A replicate's own values; one that did not type the marker adds nothing.
    double theta = gammaScale, logTheta = logScale, invTheta = invScale;
    if (perReplicate) {
      if (!repTyped[rep]) continue;
      const replicateHeights& h = repHeights[rep];
      T = repThreshold[rep];
      theta = h.gammaScale;
      logTheta = repLogScale[rep];
      invTheta = repInvScale[rep];
      if (perReplicateShape) fillShapes(doseWork, stutter, h.shapeFactor, h.stutterProp);
    }
    (*repIdx)(0) = static_cast<unsigned int>(rep);
    repHeight = heightMat->col(rep);
    shapeWork.set_size(nAllele);
    for (arma::uword a = 0; a < nAllele; ++a) shapeWork(a) = expectedHeight(theta, shape(a));
    seenAllele = arma::find(repHeight >= T && shapeWork > 0);
    dropOutAllele = arma::find(repHeight < T && shapeWork > 0);
    dropInAllele = arma::find(repHeight >= T && shapeWork == 0);

    if (pC > 0 && scaled) {
      if (dropInAllele.is_empty()) {
        logDropIn += std::log(1 - pC);
      } else {
        for (const arma::uword a : dropInAllele) logDropIn += std::log(pC * alleleFreq->at(a));
        if (lambda > 0) {
          repHeight = (*heightMat)(dropInAllele, *repIdx);
          const double n = static_cast<double>(dropInAllele.n_elem);
          logDropIn += n * (std::log(lambda) + T * lambda) - lambda * arma::accu(repHeight);
        }
      }
    } else if (pC > 0) {
      if (dropInAllele.is_empty()) {
        dropInFactor = (1 - pC) * dropInFactor;
      } else {
        double q = 1.0;
        for (const arma::uword a : dropInAllele) q = q * (pC * alleleFreq->at(a));
        dropInFactor = q * dropInFactor;
        if (lambda > 0) {
          repHeight = (*heightMat)(dropInAllele, *repIdx);
          const double n = static_cast<double>(dropInAllele.n_elem);
          dropInFactor =
              std::exp(n * (std::log(lambda) + T * lambda) - lambda * arma::accu(repHeight)) *
              dropInFactor;
        }
      }
    } else if (!dropInAllele.is_empty()) {
      // No drop-in model: an unexplained peak makes the replicate impossible.
      dropInFactor = 0;
      logDropIn = -std::numeric_limits<double>::infinity();
      continue;
    }

    // Gamma log-densities of the explained peaks.
    repHeight = (*heightMat)(seenAllele, *repIdx);
    shapeWork = shape.elem(seenAllele);
    logLik = addGammaLogDensities(logLik, arma::accu(shapeWork % arma::log(repHeight)),
                                  arma::accu(shapeWork), arma::accu(arma::log(repHeight)),
                                  arma::accu(repHeight), logTheta, invTheta);
    for (const double k : shapeWork) logLik = logLik - logGamma(k);

    // Drop-outs: probability that the peak stays below the threshold.
    const double x = T * invTheta;
    for (const arma::uword a : dropOutAllele) {
      logLik = (scaled ? logDropOutProb(shape(a), x) : std::log(dropOutProb(shape(a), x))) +
               logLik;
    }
  }

  if (scaled) {
    scaledSum.add(logLik + logDropIn + std::log(genoProbProd));
    return;
  }
  const double term = (std::exp(logLik) * dropInFactor) * genoProbProd;
  likelihood = term + likelihood;
  if (record != nullptr) {
    record->genotypes.insert(record->genotypes.end(), chosenGeno.begin(), chosenGeno.end());
    record->terms.push_back(term);
  }
}

void recurseClassStutterRep::fillShapes(const arma::Col<double>& dose, bool stutter, double factor,
                                        double xi) {
  const arma::uword nAllele = dose.n_elem;
  shape.set_size(nAllele);
  const auto rho = [&](arma::uword a) {
    return factor == shapeFactor ? perDose(a)
                                 : shapePerDose(useDegrad, alleleSize->at(a), degradSlope, factor);
  };
  if (typedStutter) {
    for (arma::uword a = 0; a < nAllele; ++a) perDoseWork[a] = rho(a);
    for (int a = 0; a < nA; ++a) {
      if (typeTarget[a * nStutterTypes] >= 0) typeRatio[a * nStutterTypes] = xi * backExpect[a];
    }
    positionShapes(nA, dose.memptr(), perDoseWork.data(), carriedWork.data(), typeTarget.data(),
                   typeRatio.data(), shape.memptr());
    return;
  }
  for (arma::uword a = 0; a < nAllele; ++a) {
    const unsigned int from = stutter ? sourceOf(a) : 0;
    shape(a) = positionShape(dose(a), rho(a),
                             stutter && stutterIdx->at(a) > 0 && alleleDoseSum->at(a) > 0,
                             from > 0, from > 0 ? dose(from - 1) : 0,
                             from > 0 ? rho(from - 1) : 0, xi);
  }
}

bool recurseClassStutterRep::sweep() {
  // The sweep's state follows one stutter source per position, and keeps
  // each position's terms summed over replicates that share every value;
  // replicates of their own go by the recursion.
  if (typedStutter || perReplicate) return false;
  const arma::uword nContrib = static_cast<arma::uword>(nC);
  if (knownGeno.n_elem != nContrib || mixProp->n_elem != nContrib) return false;
  if (useDegrad && degradFactor.n_elem != static_cast<arma::uword>(nA)) return false;
  sweepInput in;
  in.nC = nC;
  in.nA = nA;
  in.nG = nG;
  in.nR = nR;
  in.knownGeno = knownGeno.memptr();
  in.mixProp = mixProp->memptr();
  in.genoAllele = genoAllele->memptr();
  in.genoProb = genoProb->memptr();
  in.alleleFreq = alleleFreq->memptr();
  in.stutterIdx = stutterIdx->memptr();
  in.height = heightMat->memptr();
  in.useDegrad = useDegrad;
  in.degradFactor = degradFactor.memptr();
  in.shapeFactor = shapeFactor;
  in.gammaScale = gammaScale;
  in.logScale = logScale;
  in.invScale = invScale;
  in.stutterProp = stutterProp;
  in.threshold = threshold;
  in.dropInProb = dropInProb;
  in.dropInRate = dropInRate;
  in.fst = fst;
  in.alleleCount = alleleCount->memptr();
  in.nAlleleCount = *nAlleleCount;
  in.scaled = scaled;
  if (!scaled) return sweepMarker(in, likelihood, record);
  double logSummed = 0.0;
  if (!sweepMarker(in, logSummed, record)) return false;
  scaledSum = logSum();
  scaledSum.add(logSummed);
  return true;
}

}  // namespace peakgamma
