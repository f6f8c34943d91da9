// The choice of engine per marker: the allele-wise sum's conditions, the
// cost estimates of both engines, and the sum's inputs.
#include "marker_plan.h"

#include "kinship.h"
#include "peak_model.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace peakgamma {

namespace {

bool isFinite(double x) { return std::isfinite(x); }

// Largest programme the allele-wise sum takes on (state entries, transitions):
// eight unknowns with stutter (10^8 transitions, 6^8 states, some hundred
// megabytes per marker running) and up to four drop-in patterns.
const std::int64_t maxStateEntries = std::int64_t{1} << 23;
const std::int64_t maxTransitions = 100000000;
// The programme under several stutter types generates its transitions as
// it runs: its limits are its work (transitions times the bound on drop-in
// patterns over every step: SE33 of the GlobalFiler example under all four
// types passes at four unknowns, about a second on one thread, not at five)
// and the memory of its largest step, in the extended precision it may be
// redone in.
const double maxTypedWork = 1.6e10;
const double maxTypedBytes = 1024.0 * 1024 * 1024;

// Why the allele-wise sum does not apply to the marker ("" when it does).
std::string markerProblem(const packedArgs& a, const markerView& v, const modelPoint& p) {
  const int na = v.nA, ng = v.nG, a0 = v.alleleStart, m = v.m;
  const int nRep = a.nRep(), nContrib = a.nContrib();
  if (!(v.threshold > 0 && isFinite(v.threshold))) return "threshold not positive and finite";
  for (int r = 0; r < a.nRep(); ++r) {
    const double t = a.thresholdOf(m, r);
    if (a.typedAt(m, r) && !(t > 0 && isFinite(t))) return "threshold not positive and finite";
  }
  if (na < 1) return "no alleles";
  if (static_cast<std::int64_t>(ng) * 2 != static_cast<std::int64_t>(na) * (na + 1)) {
    return "genotype table is not every unordered pair once";
  }
  std::vector<char> seen(static_cast<std::size_t>(na) * na, 0);
  for (int g = 0; g < ng; ++g) {
    int i = v.geno[g], j = v.geno[g + ng];
    if (i < 0 || j < 0 || i >= na || j >= na) return "genotype allele outside the marker";
    if (i > j) std::swap(i, j);
    if (seen[i * na + j]++) return "genotype table is not every unordered pair once";
    if (!p.coancestry()) {
      const double hw = i == j ? v.freq[i] * v.freq[j] : 2 * v.freq[i] * v.freq[j];
      if (!(std::fabs(v.genoProb[g] - hw) <= 1e-12 * hw)) return "genotype probabilities are not Hardy-Weinberg";
    }
  }
  for (int i = 0; i < na; ++i) {
    if (!(v.freq[i] >= 0 && isFinite(v.freq[i]))) return "allele frequency negative or not finite";
    if (p.useDegrad && !isFinite(a.alleleSize[a0 + i])) return "fragment size not finite";
    if (p.coancestry() && a.alleleCount[a0 + i] < 0) return "negative coancestry count";
  }
  if (p.coancestry() && a.nAlleleCount[m] < 0) return "negative coancestry count";
  for (int c = 0; c < nContrib; ++c) {
    if (v.known[c] >= ng) return "known genotype outside the table";
  }
  if (v.typedStutter && nRep > 20) return "too many replicates for the allele-wise sum under several stutter types";
  if (v.anyStutter && !v.typedStutter) {
    std::vector<int> order;
    std::vector<char> hasTarget;
    const std::string chains = stutterChainOrder(v.stutter, na, order, hasTarget);
    if (!chains.empty()) return chains;
  }
  // A replicate with a negative count reads no peaks but lowers the total:
  // the replicates after it would read beyond the marker's peaks.
  std::int64_t peaksRead = 0;
  for (int r = 0; r < nRep; ++r) peaksRead += std::max(a.nPeak[m * nRep + r], 0);
  if (peaksRead != v.totalPeaks) return "negative peak count";
  for (std::int64_t i = 0; i < v.totalPeaks; ++i) {
    if (v.peakAllele[i] < 0 || v.peakAllele[i] >= na) return "peak allele outside the marker";
    if (!isFinite(v.peakHeight[i])) return "peak height not finite";
  }
  if (nRep > 30) return "too many replicates";
  if (p.coancestry()) {
    // Counts that sampling the unknowns' alleles would push past the int
    // range: the enumeration's wrap-around arithmetic is the reference there.
    const std::int64_t room = std::numeric_limits<int>::max() - 2 * std::int64_t{nContrib};
    bool sane = a.nAlleleCount[m] >= 0 && a.nAlleleCount[m] <= room;
    for (int i = 0; i < na && sane; ++i) {
      sane = a.alleleCount[a0 + i] >= 0 && a.alleleCount[a0 + i] <= room;
    }
    if (!sane) return "coancestry counts negative or near the integer limit";
  }
  if (!p.sharedReplicates()) {
    // Whether a position has an expected peak must not depend on the
    // replicate.
    bool some = false, all = true;
    for (int r = 0; r < nRep; ++r) {
      const bool stutters = p.replicate(r).stutterProp > 0;
      some = some || stutters;
      all = all && stutters;
    }
    if (some && !all) return "stutter proportion 0 in some replicates only";
  }
  if (v.typedStutter) {
    const typedSumSize z = typedSumSizes(v.typeTarget, v.typeOrder, v.nUnknown, nRep, p.dropInProb > 0);
    if (static_cast<double>(z.totalTransitions) * static_cast<double>(z.patterns) > maxTypedWork) {
      return "too many unknown contributors for the allele-wise sum";
    }
  } else if (alleleSumTransitions(v.nUnknown, v.anyStutter) > maxTransitions) {
    return "too many unknown contributors for the allele-wise sum";
  }
  return "";
}

// What the allele-wise sum reads of the marker at this point.
alleleSumMarker sumInput(const packedArgs& a, const markerView& v, const modelPoint& p) {
  const int na = v.nA, ng = v.nG, a0 = v.alleleStart, nRep = a.nRep();
  alleleSumMarker d;
  d.nA = na;
  d.nR = nRep;
  d.knownDose.assign(na, 0.0);
  for (int c = 0; c < a.nContrib(); ++c) {
    if (v.known[c] < 0) {
      d.unknownProp.push_back(p.mixProp(c));
    } else {
      d.knownDose[v.geno[v.known[c]]] += p.mixProp(c);
      d.knownDose[v.geno[v.known[c] + ng]] += p.mixProp(c);
    }
  }
  d.shapePerDose.resize(na);
  for (int i = 0; i < na; ++i) {
    d.shapePerDose[i] = shapePerDose(p.useDegrad, a.alleleSize[a0 + i], p.degradSlope, p.shapeFactor);
  }
  // "" here: markerProblem() has accepted the marker.  Under several
  // stutter types the list order, with the targets and ratios.
  (void)stutterChainOrder(v.anyStutter && !v.typedStutter ? v.stutter : nullptr, na, d.order,
                          d.hasTarget);
  if (v.typedStutter) {
    d.typeTarget = v.typeTarget;
    d.typeRatio = v.typeRatio;
    d.backExpect = v.backExpect;
    d.order = v.typeOrder;
  }
  d.stutterProp = p.stutterProp;
  d.gammaScale = p.gammaScale;
  d.threshold = v.threshold;
  d.dropInProb = p.dropInProb;
  d.dropInRate = p.dropInRate;
  // One column per replicate that typed the marker.
  std::vector<int> column(static_cast<std::size_t>(nRep), -1);
  int nCol = 0;
  for (int r = 0; r < nRep; ++r) {
    if (a.typedAt(v.m, r)) column[r] = nCol++;
  }
  d.nR = nCol;
  d.height.assign(static_cast<std::size_t>(na) * nCol, 0.0);
  std::int64_t s = 0;
  for (int r = 0; r < nRep; ++r) {
    for (int i = 0; i < a.nPeak[v.m * nRep + r]; ++i, ++s) {
      if (column[r] >= 0) d.height[v.peakAllele[s] + static_cast<std::size_t>(na) * column[r]] = v.peakHeight[s];
    }
  }
  // Replicates with their own parameters or thresholds: groups of those
  // that share them, the first group's values as the marker's.
  bool differ = false;
  for (int r = 0; r < nRep; ++r) {
    const replicateHeights h = p.replicate(r), h0 = p.replicate(0);
    differ = differ || (column[r] >= 0 && (a.thresholdOf(v.m, r) != v.threshold || h.gammaScale != h0.gammaScale ||
                                          h.shapeFactor != h0.shapeFactor || h.stutterProp != h0.stutterProp));
  }
  for (int r = 0; r < nRep && differ; ++r) {
    if (column[r] < 0) continue;
    const replicateHeights h = p.replicate(r);
    const double t = a.thresholdOf(v.m, r);
    auto same = [&](const alleleSumMarker::replicateGroup& g) {
      return g.gammaScale == h.gammaScale && g.threshold == t && g.stutterProp == h.stutterProp &&
             g.shapeFactor == h.shapeFactor;
    };
    auto g = std::find_if(d.groups.begin(), d.groups.end(), same);
    if (g == d.groups.end()) {
      alleleSumMarker::replicateGroup add;
      add.gammaScale = h.gammaScale;
      add.threshold = t;
      add.stutterProp = h.stutterProp;
      add.shapeFactor = h.shapeFactor;
      add.shapePerDose.resize(na);
      for (int i = 0; i < na; ++i) {
        add.shapePerDose[i] = shapePerDose(p.useDegrad, a.alleleSize[a0 + i], p.degradSlope, h.shapeFactor);
      }
      d.groups.push_back(std::move(add));
      g = d.groups.end() - 1;
    }
    g->columns.push_back(column[r]);
  }
  if (!d.groups.empty()) {
    const alleleSumMarker::replicateGroup& first = d.groups.front();
    d.gammaScale = first.gammaScale;
    d.threshold = first.threshold;
    d.stutterProp = first.stutterProp;
    d.shapePerDose = first.shapePerDose;
  }
  d.freq.assign(v.freq, v.freq + na);
  d.coancestry = p.coancestry();
  d.fst = p.fst;
  d.startCount.assign(a.alleleCount.begin() + a0, a.alleleCount.begin() + a0 + na);
  d.startTotal = a.nAlleleCount[v.m];
  return d;
}

// The programmes of a marker: the one of `d`, or with a related unknown one
// per part of its genotype prior (relativeParts()): none shared an
// ordinary unknown; both shared one unknown fewer, the relative's doses at
// the reference's alleles in knownDose; one shared a half-known
// contributor, its shared copy in knownDose and one copy drawn.
std::vector<plannedPart> sumParts(const packedArgs& a, const markerView& v, alleleSumMarker d) {
  std::vector<plannedPart> parts;
  if (v.relative < 0) {
    parts.push_back({1.0, std::move(d), v.nUnknown});
    return parts;
  }
  const double w = d.unknownProp[v.relative];
  const int r1 = v.geno[v.refRow], r2 = v.geno[v.refRow + v.nG];
  for (const relativePart& rel : relativeParts(a.relKappa, r1, r2)) {
    alleleSumMarker part = d;
    int nUnknown = v.nUnknown;
    if (rel.kind == ibdShare::both) {
      part.unknownProp.erase(part.unknownProp.begin() + v.relative);
      part.knownDose[r1] += w;
      part.knownDose[r2] += w;
      --nUnknown;
    } else if (rel.kind == ibdShare::one) {
      part.knownDose[rel.sharedAllele] += w;
      part.halfKnown = v.relative;
    }
    parts.push_back({rel.weight, std::move(part), nUnknown});
  }
  return parts;
}

// Work of enumerating the marker: with a related unknown, the parts of
// enumerateMarker(), those with one allele shared one enumeration per drawn
// allele.
double relativeEnumeration(const packedArgs& a, const markerView& v,
                           const std::function<double(int)>& cost) {
  if (v.relative < 0) return cost(v.nUnknown);
  double none = 0, both = 0;
  int one = 0;
  for (const relativePart& rel : relativeParts(a.relKappa, v.geno[v.refRow], v.geno[v.refRow + v.nG])) {
    if (rel.kind == ibdShare::none) none = cost(v.nUnknown);
    if (rel.kind == ibdShare::both) both = cost(v.nUnknown - 1);
    if (rel.kind == ibdShare::one) ++one;
  }
  return none + both + (one > 0 ? one * v.nA * cost(v.nUnknown - 1) : 0);
}

}  // namespace

double alleleSumCost(int nUnknown, bool stutter, int nA, int nR, std::int64_t patterns) {
  const double nF = static_cast<double>(alleleSumStates(nUnknown, stutter));
  const double nT = static_cast<double>(alleleSumTransitions(nUnknown, stutter));
  const double bits = static_cast<double>(patterns);
  return 20000.0 + nA * (nF * (200.0 + 20.0 * nR) + nT * bits * 4.0 + nF * bits * 2.0);
}

std::array<double, 3> typedSumTerms(const typedSumSize& z) {
  return {static_cast<double>(z.totalFactors),
          static_cast<double>(z.totalTransitions) * static_cast<double>(z.patterns),
          static_cast<double>(z.totalWindows)};
}

double typedSumCost(const typedSumSize& z, int nA, int nR) {
  // Per step its set-up; per position its factor configurations, each a
  // shape, a lgamma and an eighth of an 8-lane series per replicate; per
  // step its windows (prior, the positions' factors, exp) and transitions
  // per drop-in pattern.  Fitted by least squares on relative error to the
  // one-thread seconds of every GlobalFiler marker alone under back +
  // forward and all four types at 2 to 4 unknowns (two replicates, drop-in:
  // four patterns), in enumerationCost()'s units from enumeration's seconds
  // at one unknown: bench/stutter-cost.R cost-fit, 2026-12-26.  With the
  // replicates and patterns fixed there, the shares of nR and of the
  // patterns are kept from the earlier model.  Predictions within 0.56 to
  // 1.44 of the measured seconds (SE33 under all four at four unknowns
  // 0.9); the earlier constants overpriced the small markers 3 to 5 times,
  // SE33 1.75 times.
  // Each transition once for its set-up and once per drop-in pattern.
  const std::array<double, 3> t = typedSumTerms(z);
  return 31000.0 * nA + t[0] * (19.0 + 5.6 * nR) + 1.3 * static_cast<double>(z.totalTransitions) +
         1.3 * t[1] + 56.0 * t[2];
}

engineMode engineModeOf(int mode) {
  if (mode < 0 || mode > 2) {
    throw std::invalid_argument("the engine mode must be 0 (the cheaper engine), 1 (the allele-wise "
                                "sum) or 2 (enumeration), got " + std::to_string(mode));
  }
  return static_cast<engineMode>(mode);
}

double enumerationCost(int nG, int nUnknown, int nA, int nR) {
  return std::pow(static_cast<double>(nG), nUnknown) * (2000.0 + 600.0 * nA * std::max(nR, 1));
}

// Why no marker can be summed at this point ("" when the sum applies).
std::string modelProblem(const modelPoint& p) {
  if (!(p.gammaScale > 0 && isFinite(p.gammaScale) && p.shapeFactor > 0 && isFinite(p.shapeFactor))) {
    return "gamma scale or shape factor not positive and finite";
  }
  if (p.useDegrad && !(p.degradSlope > 0 && isFinite(p.degradSlope))) return "degradation slope not positive and finite";
  if (!(p.stutterProp >= 0 && p.stutterProp < 1)) return "stutter proportion outside [0, 1)";
  for (const double x : p.otherStutterProp) {
    if (!(x >= 0 && x < 1)) return "stutter proportion outside [0, 1)";
  }
  if (!(p.dropInProb >= 0 && p.dropInProb <= 1)) return "drop-in probability outside [0, 1]";
  if (!isFinite(p.dropInRate)) return "drop-in rate not finite";
  if (p.fst > 0 && !(p.fst < 1)) return "coancestry coefficient not below 1";
  for (arma::uword c = 0; c < p.mixProp.n_elem; ++c) {
    if (!(p.mixProp(c) >= 0 && isFinite(p.mixProp(c)))) return "negative or non-finite proportion";
  }
  for (const replicateHeights& h : p.replicates) {
    if (!(h.gammaScale > 0 && isFinite(h.gammaScale) && h.shapeFactor > 0 && isFinite(h.shapeFactor))) {
      return "a replicate's gamma scale or shape factor not positive and finite";
    }
    if (!(h.stutterProp >= 0 && h.stutterProp < 1)) return "a replicate's stutter proportion outside [0, 1)";
  }
  return "";
}

markerView viewMarker(const packedArgs& a, int m, const modelPoint& p) {
  markerView v;
  v.m = m;
  v.nA = a.nA[m];
  v.nG = a.nG[m];
  v.alleleStart = a.alleleStart[m];
  v.firstPeak = a.checkMarker(m);
  v.threshold = a.thresholdOf(m);
  const int nRep = a.nRep(), nContrib = a.nContrib(), nMarker = a.nMarker();
  for (int r = 0; r < nRep; ++r) v.totalPeaks += a.nPeak[m * nRep + r];
  v.geno = a.genoAllele.begin() + a.genoStart[m];
  v.genoProb = a.genoProb.begin() + a.genoProbStart[m];
  v.freq = a.alleleFreq.begin() + v.alleleStart;
  v.stutter = a.stutterOf(m);
  v.peakAllele = a.peakAllele.begin() + v.firstPeak;
  v.peakHeight = a.peakHeight.begin() + v.firstPeak;
  v.known.resize(static_cast<std::size_t>(nContrib));
  for (int c = 0; c < nContrib; ++c) {
    v.known[c] = a.knownGeno[m + static_cast<std::int64_t>(nMarker) * c];
    if (a.relativeAt(m) && c == a.relContrib) v.relative = v.nUnknown;
    v.nUnknown += v.known[c] < 0;
  }
  if (v.relative >= 0) v.refRow = a.relGeno[m];
  bool stutters = p.stutterProp > 0;
  for (const replicateHeights& h : p.replicates) stutters = stutters || h.stutterProp > 0;
  if (stutters) {
    for (int i = 0; i < v.nA; ++i) v.anyStutter = v.anyStutter || v.stutter[i] != 0;
  }
  // Every type's target and ratio, as the enumeration forms them
  // (recurseClassStutterRep::setStutterTypes()); back stutter has its
  // targets where some replicate's proportion is positive.
  const unsigned int* other = a.stutterTargetsOf(m);
  const double* expect = a.stutterExpectOf(m);
  if (other == nullptr && expect == nullptr) return v;
  const double prop[nStutterTypes] = {p.stutterProp, p.otherStutterProp[0], p.otherStutterProp[1],
                                      p.otherStutterProp[2]};
  v.typeTarget.assign(static_cast<std::size_t>(v.nA) * nStutterTypes, -1);
  v.typeRatio.assign(v.typeTarget.size(), 0.0);
  v.backExpect.assign(static_cast<std::size_t>(v.nA), 0.0);
  for (int i = 0; i < v.nA; ++i) {
    for (int t = 0; t < nStutterTypes; ++t) {
      const unsigned int to = t == 0 ? v.stutter[i] : other != nullptr ? other[3 * i + t - 1] : 0u;
      const double e = expect != nullptr ? expect[nStutterTypes * i + t] : 1.0;
      if (to == 0 || !(t == 0 ? stutters : prop[t] > 0)) continue;
      v.typeTarget[i * nStutterTypes + t] = static_cast<int>(to) - 1;
      v.typeRatio[i * nStutterTypes + t] = prop[t] * e;
      if (t == 0) v.backExpect[i] = e;
      v.typedStutter = v.typedStutter || t > 0 || e != 1.0;
    }
  }
  if (v.typedStutter) {
    v.window = typedSumOrder(v.typeTarget, v.nA, v.nUnknown, v.typeOrder);
  } else {
    v.typeTarget.clear();
    v.typeRatio.clear();
    v.backExpect.clear();
  }
  return v;
}

markerPlan planMarker(const packedArgs& a, const markerView& v, const modelPoint& p,
                      const std::string& common, engineMode mode) {
  markerPlan plan;
  plan.combinations = relativeEnumeration(a, v, [&](int u) { return std::pow(static_cast<double>(v.nG), u); });
  const double enumCost =
      relativeEnumeration(a, v, [&](int u) { return enumerationCost(v.nG, u, v.nA, a.nRep()); });
  plan.reason = mode == engineMode::enumeration ? "enumeration asked for" : common.empty() ? markerProblem(a, v, p) : common;
  double sumCost = 0;
  if (plan.reason.empty()) {
    plan.parts = sumParts(a, v, sumInput(a, v, p));
    for (const plannedPart& part : plan.parts) {
      if (v.typedStutter) {
        // Memory with the patterns the programme carries; the cost, as
        // deconvolution's (allelesum_marginals.cpp), with their bound.
        const typedSumSize held = typedSumSizes(v.typeTarget, v.typeOrder, part.nUnknown, a.nRep(),
                                                p.dropInProb > 0, typedSumPatterns(part.data));
        if (held.extendedBytes > maxTypedBytes || held.factors > maxStateEntries) {
          plan.reason = "too many unknown contributors or drop-in patterns for the allele-wise sum";
        }
        const typedSumSize z = typedSumSizes(v.typeTarget, v.typeOrder, part.nUnknown, a.nRep(), p.dropInProb > 0);
        sumCost += typedSumCost(z, v.nA, a.nRep());
        const std::array<double, 3> terms = typedSumTerms(z);
        for (int k = 0; k < 3; ++k) plan.typedTerms[k] += terms[k];
        continue;
      }
      const std::int64_t patterns = alleleSumPatterns(part.data, v.anyStutter);
      if (alleleSumStates(part.nUnknown, v.anyStutter) * patterns > maxStateEntries) {
        plan.reason = "too many unknown contributors or drop-in patterns for the allele-wise sum";
      }
      sumCost += alleleSumCost(part.nUnknown, v.anyStutter, v.nA, a.nRep(), patterns);
    }
  }
  if (plan.reason.empty() && mode == engineMode::cheaper && enumCost <= sumCost) plan.reason = "enumeration is cheaper";
  plan.summed = plan.reason.empty();
  plan.cost = plan.summed ? sumCost : enumCost;
  return plan;
}

namespace {

std::vector<std::unique_ptr<alleleSumLayout>>& madeLayouts() {
  static std::vector<std::unique_ptr<alleleSumLayout>> layouts;
  return layouts;
}

}  // namespace

const alleleSumLayout* existingLayout(int nUnknown, bool stutter) {
  for (const auto& l : madeLayouts()) {
    if (l->nUnknown == nUnknown && l->stutter == stutter) return l.get();
  }
  return nullptr;
}

const alleleSumLayout* layoutFor(int nUnknown, bool stutter) {
  if (const alleleSumLayout* made = existingLayout(nUnknown, stutter)) return made;
  auto& layouts = madeLayouts();
  layouts.push_back(std::make_unique<alleleSumLayout>(makeAlleleSumLayout(nUnknown, stutter)));
  return layouts.back().get();
}


}  // namespace peakgamma
