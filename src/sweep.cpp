// Incremental evaluation of a marker's sum over genotype combinations, the
// enumeration engine's fast path.
#include "sweep.h"

#include "dropout.h"
#include "interrupts.h"
#include "log_sum.h"
#include "peak_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace peakgamma {

// ---------------------------------------------------------------------------
// Incremental evaluation of the enumeration engine's sum.
//
// A position's gamma shape depends only on its own allele doses across the
// contributors and, under stutter, on the doses of the last carried allele
// that stutters into it.  Both dose vectors are coded in base 3 (one digit per
// contributor), and everything a position adds to a combination's term, over
// all replicates, is computed once per (position, own code, source code) and
// kept.  The combinations are enumerated as in recUpdateXM1: for each choice
// of the outer contributors, the innermost unknown contributor's genotypes are
// swept, and a genotype changes at most its two alleles and their stutter
// targets; the other positions' terms come from a sum formed once per sweep.

namespace {

// What one position adds to a combination, summed over the replicates.
struct positionTerms {
  double logLik;          // gamma log-densities and log drop-out probabilities
  double logDropIn;       // log drop-in factors of its unexplained peaks
  std::uint64_t dropIns;  // unexplained peaks: one 8-bit lane per replicate
  std::int32_t zeros;     // factors that are exactly 0 (the term is then 0)
  std::int32_t filled;
};

// A position that one genotype of the swept contributor changes.
struct touchedPosition {
  unsigned pos;
  unsigned dose;       // copies of the allele in that genotype
  int source;          // the genotype's last allele stuttering into pos, or -1
  unsigned sourceDose; // copies of that allele in the genotype
};

// Thrown when a kept term turns out non-finite: the plain evaluation takes over.
struct outOfRange {};

inline bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

struct sweepState {
  explicit sweepState(const sweepInput& input) : in(input) {}
  const sweepInput& in;

  int nC = 0, nA = 0, nG = 0, nR = 0;
  int swept = 0;           // the innermost unknown contributor
  unsigned step = 0;       // its digit's weight, 3^swept
  unsigned nCodes = 0;     // 3^nC
  double x = 0;            // threshold / gamma scale
  bool stutter = false, dropModel = false, coancestry = false, reject = false;

  std::vector<double> rho;          // shape per unit weighted dose, per allele
  std::vector<double> doseWeight;   // sum_c digit_c * w_c for every code
  std::vector<int> target;          // 0-based stutter target, -1 for none
  std::vector<int> slot;            // rank of an allele among its target's sources
  std::vector<int> sourceBegin;     // sources of each target, ascending
  std::vector<int> sourceList;
  std::vector<std::size_t> base;    // first kept entry of each position
  std::vector<unsigned> srcStates;  // 1 + (number of sources) * nCodes
  std::vector<positionTerms> kept;

  std::vector<double> height, logHeight, logDrop;  // nA x nR
  std::vector<char> zeroDrop, overT;
  std::vector<double> logNoDrop;    // n * log(1 - pC), n = 0 .. nR

  std::vector<unsigned> pow3;
  std::vector<unsigned> g1, g2;
  std::vector<touchedPosition> touched;  // 4 per genotype
  std::vector<unsigned char> nTouched;

  std::vector<unsigned> code;       // dose code of every position
  std::vector<int> counts;          // coancestry counters (a private copy)
  int total = 0;
  double prod = 1.0;                // genotype probability of the outer levels

  std::vector<int> lastSource;
  std::vector<const positionTerms*> prefix;
  std::vector<positionTerms*> row;      // kept terms of each position's own code
  std::vector<std::size_t> doseStride;  // step * srcStates: one more copy
  std::vector<unsigned> prefixSrc;      // source state as the others leave it
  std::vector<unsigned> srcCode;        // source state of allele j if it is the last
  std::vector<double> q1, q2het, q2hom;

  // The listing of the combinations, when asked for, and the genotype row
  // chosen at each level for the current one.
  combinationRecord* record = nullptr;
  std::vector<int> chosenGeno;
  double likelihood = 0.0;
  logSum scaledSum;  // when in.scaled

  // The kept terms of position a in dose state (own, src), computed when
  // first asked for.
  const positionTerms& terms(unsigned a, unsigned own, unsigned src) {
    positionTerms& t = kept[base[a] + static_cast<std::size_t>(own) * srcStates[a] + src];
    if (!t.filled) fill(t, a, own, src);
    return t;
  }
  void fill(positionTerms& t, unsigned a, unsigned own, unsigned src);
};

void sweepState::fill(positionTerms& t, unsigned a, unsigned own, unsigned src) {

  // The shape: a carried allele with a target stutters out; src > 0 names
  // the last carried source and its dose code.
  const int j = src > 0 ? sourceList[sourceBegin[a] + (src - 1) / nCodes] : -1;
  const double k = positionShape(doseWeight[own], rho[a], stutter && own != 0 && target[a] >= 0,
                                 src > 0, src > 0 ? doseWeight[(src - 1) % nCodes] : 0,
                                 src > 0 ? rho[j] : 0, in.stutterProp);
  const double expected = expectedHeight(in.gammaScale, k);

  double L = 0.0, D = 0.0, lg = 0.0, lp = 0.0;
  bool haveLg = false, haveLp = false;
  std::uint64_t drops = 0;
  std::int32_t zeros = 0;
  for (int r = 0; r < nR; ++r) {
    const std::size_t i = static_cast<std::size_t>(a) + static_cast<std::size_t>(r) * nA;
    const double y = height[i];
    if (y >= in.threshold && expected > 0) {
      if (!haveLg) { lg = logGamma(k); haveLg = true; }
      L += gammaLogDensity(k, 1, logHeight[i], y, in.logScale, in.invScale, lg);
    } else if (y < in.threshold && expected > 0) {
      if (!haveLp) {
        lp = in.scaled ? peakgamma::logDropOutProb(k, x) : std::log(peakgamma::dropOutProb(k, x));
        haveLp = true;
      }
      if (lp == -std::numeric_limits<double>::infinity()) ++zeros; else L += lp;
    } else if (y >= in.threshold && expected == 0) {
      if (dropModel) {
        drops += std::uint64_t{1} << (8 * r);
        if (zeroDrop[i]) ++zeros; else D += logDrop[i];
      } else {
        drops += 1;
      }
    }
  }
  if (!std::isfinite(L) || !std::isfinite(D)) throw outOfRange();
  t.logLik = L;
  t.logDropIn = D;
  t.dropIns = drops;
  t.zeros = zeros;
  t.filled = 1;
}

void sweepLevel(sweepState& s, int level);
void sweepLeaves(sweepState& s);

}  // namespace

bool sweepMarker(const sweepInput& in, double& likelihood, combinationRecord* record) {
  sweepState s(in);
  s.record = record;
  if (record != nullptr) s.chosenGeno.assign(static_cast<std::size_t>(in.nC), 0);
  s.nC = in.nC;
  s.nA = in.nA;
  s.nG = in.nG;
  s.nR = in.nR;
  const int nCon = s.nC, nAl = s.nA, nGe = s.nG, nRe = s.nR;
  if (nCon < 1 || nCon > 5 || nAl < 1 || nGe < 1 || nRe < 0) return false;

  // Indices: every genotype row the recursion would visit must be valid;
  // otherwise the plain recursion raises the error where it meets it.
  s.swept = -1;
  for (int c = 0; c < nCon; ++c) {
    if (in.knownGeno[c] < 0) s.swept = c;
  }
  if (s.swept < 0) return false;
  s.g1.resize(nGe);
  s.g2.resize(nGe);
  for (int g = 0; g < nGe; ++g) {
    s.g1[g] = in.genoAllele[g];
    s.g2[g] = in.genoAllele[g + nGe];
    if (s.g1[g] >= static_cast<unsigned>(nAl) || s.g2[g] >= static_cast<unsigned>(nAl)) {
      return false;
    }
  }
  for (int c = 0; c < nCon; ++c) {
    if (in.knownGeno[c] >= nGe) return false;
  }
  for (int a = 0; a < nAl; ++a) {
    if (in.stutterIdx[a] > static_cast<unsigned>(nAl)) return false;
  }

  // Model values: inside this range every kept term is finite and the shapes
  // are classified exactly as the plain evaluation classifies them.
  const double theta = in.gammaScale;
  const double lambda = in.dropInRate;
  if (!within(theta, 1e-100, 1e100) || !within(in.threshold, 1e-100, 1e100)) return false;
  if (std::isnan(in.stutterProp) || in.stutterProp > 1 || std::isnan(in.dropInProb) ||
      !(in.dropInProb < 1) || !std::isfinite(lambda) || std::isnan(in.fst) ||
      !std::isfinite(in.fst)) {
    return false;
  }
  for (int c = 0; c < nCon; ++c) {
    const double w = in.mixProp[c];
    if (!(w == 0 || within(w, 1e-100, 1e6))) return false;
  }
  s.rho.resize(nAl);
  for (int a = 0; a < nAl; ++a) {
    s.rho[a] = in.useDegrad ? in.degradFactor[a] : in.shapeFactor;
    if (!within(s.rho[a], 1e-100, 1e100)) return false;
  }
  s.stutter = in.stutterProp > 0;
  s.dropModel = in.dropInProb > 0;
  s.coancestry = in.fst > 0;
  s.reject = in.dropInProb == 0.0 && in.stutterProp == 0.0 && nRe >= 1;
  if (s.dropModel && (nRe > 8 || nAl > 127)) return false;
  if (s.dropModel || s.coancestry) {
    for (int a = 0; a < nAl; ++a) {
      if (!within(in.alleleFreq[a], 0, 1e100)) return false;
    }
  }
  if (s.coancestry) {
    // Counts far from overflow, so that the private copy never wraps.
    const auto moderate = [](int v) { return v >= -(1 << 28) && v <= (1 << 28); };
    if (!moderate(in.nAlleleCount)) return false;
    for (int a = 0; a < nAl; ++a) {
      if (!moderate(in.alleleCount[a])) return false;
    }
  }

  // Observed heights with their logarithms, drop-in weights, and a bound on
  // the log-densities: below it exp() of any partial sum stays finite, so a
  // zero factor makes the term exactly 0 * G as in the plain evaluation.
  const std::size_t cells = static_cast<std::size_t>(nAl) * nRe;
  s.height.assign(in.height, in.height + cells);
  s.logHeight.resize(cells);
  s.logDrop.assign(cells, 0.0);
  s.zeroDrop.assign(cells, 0);
  s.overT.assign(nAl, 0);
  s.x = in.threshold * in.invScale;
  const double logLambda = lambda > 0 ? std::log(lambda) + in.threshold * lambda : 0.0;
  const double halfLog2Pi = 0.91893853320467274178;  // log(2 pi) / 2
  double bound = 0.0;
  for (std::size_t i = 0; i < cells; ++i) {
    const double y = s.height[i];
    if (!within(y, 0, 1e100)) return false;
    const int a = static_cast<int>(i % nAl);
    if (y > in.threshold) s.overT[a] = 1;
    if (!(y >= in.threshold)) continue;
    s.logHeight[i] = std::log(y);
    bound += std::max(0.0, 0.5 * std::log(y / theta + 0.5) + 0.5 - halfLog2Pi -
                               s.logHeight[i]);
    if (s.dropModel) {
      const double q = in.dropInProb * in.alleleFreq[a];
      if (q == 0) {
        s.zeroDrop[i] = 1;
      } else {
        s.logDrop[i] = std::log(q) + (lambda > 0 ? logLambda - lambda * y : 0.0);
        bound += std::max(0.0, s.logDrop[i]);
      }
    }
  }
  if (!(bound < 600)) return false;
  s.logNoDrop.resize(nRe + 1);
  for (int n = 0; n <= nRe; ++n) {
    s.logNoDrop[n] = s.dropModel ? n * std::log(1 - in.dropInProb) : 0.0;
  }

  // Dose codes and their proportion-weighted doses, summed over the
  // contributors in order.
  s.nCodes = 1;
  std::vector<unsigned> pow3(nCon);
  for (int c = 0; c < nCon; ++c) {
    pow3[c] = s.nCodes;
    s.nCodes *= 3;
  }
  s.step = pow3[s.swept];
  s.doseWeight.resize(s.nCodes);
  for (unsigned cd = 0; cd < s.nCodes; ++cd) {
    double u = 0.0;
    unsigned rest = cd;
    for (int c = 0; c < nCon; ++c, rest /= 3) {
      const unsigned digit = rest % 3;
      if (digit != 0) u = u + digit * in.mixProp[c];
    }
    s.doseWeight[cd] = u;
  }

  // Stutter sources of every position, ascending.
  s.target.assign(nAl, -1);
  s.slot.assign(nAl, 0);
  s.sourceBegin.assign(nAl + 1, 0);
  if (s.stutter) {
    for (int a = 0; a < nAl; ++a) {
      if (in.stutterIdx[a] > 0) {
        s.target[a] = static_cast<int>(in.stutterIdx[a]) - 1;
        ++s.sourceBegin[s.target[a] + 1];
      }
    }
    for (int a = 0; a < nAl; ++a) s.sourceBegin[a + 1] += s.sourceBegin[a];
    s.sourceList.resize(s.sourceBegin[nAl]);
    std::vector<int> fill(s.sourceBegin.begin(), s.sourceBegin.end() - 1);
    for (int a = 0; a < nAl; ++a) {
      if (s.target[a] >= 0) {
        const int t = s.target[a];
        s.slot[a] = fill[t] - s.sourceBegin[t];
        s.sourceList[fill[t]++] = a;
      }
    }
  } else {
    s.sourceList.clear();
  }
  s.base.resize(nAl);
  s.srcStates.resize(nAl);
  std::size_t size = 0;
  for (int a = 0; a < nAl; ++a) {
    s.base[a] = size;
    s.srcStates[a] = 1 + static_cast<unsigned>(s.sourceBegin[a + 1] - s.sourceBegin[a]) *
                             s.nCodes;
    size += static_cast<std::size_t>(s.nCodes) * s.srcStates[a];
  }
  if (size > (std::size_t{1} << 21)) return false;
  s.kept.assign(size, positionTerms{});

  // The positions each genotype of the swept contributor changes.
  s.touched.resize(static_cast<std::size_t>(nGe) * 4);
  s.nTouched.assign(nGe, 0);
  for (int g = 0; g < nGe; ++g) {
    const unsigned b1 = s.g1[g], b2 = s.g2[g];
    touchedPosition* list = &s.touched[static_cast<std::size_t>(g) * 4];
    unsigned n = 0;
    auto add = [&](unsigned p) {
      for (unsigned i = 0; i < n; ++i) {
        if (list[i].pos == p) return;
      }
      list[n++] = touchedPosition{p, (p == b1) + 0u + (p == b2), -1, 0};
    };
    add(b1);
    add(b2);
    if (s.stutter) {
      if (s.target[b1] >= 0) add(static_cast<unsigned>(s.target[b1]));
      if (s.target[b2] >= 0) add(static_cast<unsigned>(s.target[b2]));
      for (unsigned i = 0; i < n; ++i) {
        int cand = -1;
        for (const unsigned b : {b1, b2}) {
          if (s.target[b] == static_cast<int>(list[i].pos) && static_cast<int>(b) > cand) {
            cand = static_cast<int>(b);
          }
        }
        list[i].source = cand;
        list[i].sourceDose = cand < 0 ? 0 : (static_cast<unsigned>(cand) == b1) + 0u +
                                                (static_cast<unsigned>(cand) == b2);
      }
    }
    s.nTouched[g] = static_cast<unsigned char>(n);
  }

  // Start: the known contributors inside the swept one are fixed for good.
  s.code.assign(nAl, 0);
  for (int c = s.swept + 1; c < nCon; ++c) {
    const int g = in.knownGeno[c];
    s.code[s.g1[g]] += pow3[c];
    s.code[s.g2[g]] += pow3[c];
    if (record != nullptr) s.chosenGeno[c] = g;
  }
  if (s.coancestry) {
    s.counts.assign(in.alleleCount, in.alleleCount + nAl);
    s.total = in.nAlleleCount;
  }
  s.lastSource.resize(nAl);
  s.prefix.resize(nAl);
  s.row.resize(nAl);
  s.doseStride.resize(nAl);
  s.prefixSrc.resize(nAl);
  s.srcCode.resize(nAl);
  for (int a = 0; a < nAl; ++a) {
    s.doseStride[a] = static_cast<std::size_t>(s.step) * s.srcStates[a];
  }
  s.q1.resize(nAl);
  s.q2het.resize(nAl);
  s.q2hom.resize(nAl);
  s.prod = 1.0;
  s.pow3 = pow3;
  try {
    sweepLevel(s, 0);
  } catch (const outOfRange&) {
    return false;
  }
  likelihood = in.scaled ? s.scaledSum.log() : s.likelihood;
  return true;
}

namespace {

void sweepLevel(sweepState& s, int level) {
  const sweepInput& in = s.in;
  if (level == s.swept) {
    sweepLeaves(s);
    return;
  }
  const bool known = in.knownGeno[level] >= 0;
  const unsigned digit = s.pow3[level];
  for (int g = 0; g < s.nG; ++g) {
    if (known) g = in.knownGeno[level];
    if (s.record != nullptr) s.chosenGeno[level] = g;
    const unsigned a1 = s.g1[g], a2 = s.g2[g];
    s.code[a1] += digit;
    s.code[a2] += digit;
    const double saved = s.prod;
    if (!known) {
      if (s.coancestry) {
        double P = 1.0;
        for (const unsigned a : {a1, a2}) {
          const double q =
              (s.counts[a] * in.fst + (1 - in.fst) * in.alleleFreq[a]) /
              (static_cast<double>(static_cast<std::int64_t>(s.total) - 1) * in.fst + 1);
          P = P * q;
          ++s.counts[a];
          ++s.total;
        }
        if (a1 != a2) P = 2 * P;
        s.prod = P * s.prod;
      } else {
        s.prod = s.prod * in.genoProb[g];
      }
    }
    sweepLevel(s, level + 1);
    s.code[a1] -= digit;
    s.code[a2] -= digit;
    s.prod = saved;
    if (!known && s.coancestry) {
      --s.counts[a1];
      --s.counts[a2];
      s.total -= 2;
    }
    if (known) break;
  }
}

// Log drop-in factor of a combination: the unexplained peaks' weights `D`
// and 1 - pC for each replicate without one (lanes of `drops` that are 0).
inline double dropInLog(const sweepState& s, std::uint64_t drops, double D) {
  const std::uint64_t flags = ((drops + 0x7F7F7F7F7F7F7F7FULL) & 0x8080808080808080ULL) >> 7;
  const int withDropIn = static_cast<int>((flags * 0x0101010101010101ULL) >> 56);
  return D + s.logNoDrop[s.nR - withDropIn];
}

void sweepLeaves(sweepState& s) {
  const sweepInput& in = s.in;
  const int nAl = s.nA;
  interruptPoint(static_cast<std::uint32_t>(s.nG));

  // Without drop-in and stutter a genotype must carry every position with a
  // peak above the threshold that the other contributors leave uncarried.
  int uncarried = 0;
  if (s.reject) {
    for (int a = 0; a < nAl; ++a) uncarried += s.overT[a] && s.code[a] == 0;
    if (uncarried > 2) return;
  }

  // Every position's terms as the other contributors leave it.
  double L0 = 0.0, D0 = 0.0;
  std::uint64_t drops0 = 0;
  std::int32_t zeros0 = 0;
  for (int a = 0; a < nAl; ++a) {
    int last = -1;
    if (s.stutter) {
      for (int i = s.sourceBegin[a + 1] - 1; i >= s.sourceBegin[a]; --i) {
        if (s.code[s.sourceList[i]] != 0) {
          last = s.sourceList[i];
          break;
        }
      }
    }
    s.lastSource[a] = last;
    const unsigned src = last < 0 ? 0 : 1 + s.slot[last] * s.nCodes + s.code[last];
    s.prefixSrc[a] = src;
    s.srcCode[a] = 1 + s.slot[a] * s.nCodes + s.code[a];
    s.row[a] = &s.kept[s.base[a] + static_cast<std::size_t>(s.code[a]) * s.srcStates[a]];
    const positionTerms& t = s.terms(a, s.code[a], src);
    s.prefix[a] = &t;
    L0 += t.logLik;
    D0 += t.logDropIn;
    drops0 += t.dropIns;
    zeros0 += t.zeros;
  }

  // Coancestry factors of the swept contributor's first and second allele.
  if (s.coancestry) {
    const double phi = in.fst;
    const double den1 = static_cast<double>(static_cast<std::int64_t>(s.total) - 1) * phi + 1;
    const double den2 = static_cast<double>(static_cast<std::int64_t>(s.total + 1) - 1) * phi + 1;
    for (int a = 0; a < nAl; ++a) {
      const double f = in.alleleFreq[a];
      const double num = s.counts[a] * phi + (1 - phi) * f;
      s.q1[a] = num / den1;
      s.q2het[a] = num / den2;
      s.q2hom[a] = ((s.counts[a] + 1) * phi + (1 - phi) * f) / den2;
    }
  }

  // Plain pointers for the inner loop: the compiler cannot keep the vectors'
  // data pointers in registers across the stores to `likelihood`.
  const double* genoP = in.genoProb;
  const touchedPosition* touched = s.touched.data();
  const unsigned char* nTouched = s.nTouched.data();
  const int* lastSource = s.lastSource.data();
  const unsigned* srcCode = s.srcCode.data();
  const unsigned* prefixSrc = s.prefixSrc.data();
  positionTerms* const* row = s.row.data();
  const std::size_t* doseStride = s.doseStride.data();
  const positionTerms* const* prefix = s.prefix.data();
  const unsigned step = s.step;
  for (int g = 0; g < s.nG; ++g) {
    const unsigned b1 = s.g1[g], b2 = s.g2[g];
    if (s.reject) {
      const int left = uncarried - (s.overT[b1] && s.code[b1] == 0) -
                       (b2 != b1 && s.overT[b2] && s.code[b2] == 0);
      if (left > 0) continue;
    }

    double dL = 0.0, dD = 0.0;
    std::uint64_t drops = drops0;
    std::int32_t zeros = zeros0;
    const touchedPosition* list = touched + static_cast<std::size_t>(g) * 4;
    const unsigned n = nTouched[g];
    for (unsigned i = 0; i < n; ++i) {
      const touchedPosition& p = list[i];
      const unsigned a = p.pos;
      // The genotype's own allele takes over as the last source when it comes
      // after the others' last carried one.
      const unsigned src = p.source >= 0 && p.source >= lastSource[a]
                               ? srcCode[p.source] + p.sourceDose * step
                               : prefixSrc[a];
      positionTerms& t = row[a][p.dose * doseStride[a] + src];
      if (!t.filled) s.fill(t, a, s.code[a] + p.dose * step, src);
      const positionTerms& o = *prefix[a];
      dL += t.logLik - o.logLik;
      dD += t.logDropIn - o.logDropIn;
      drops += t.dropIns - o.dropIns;
      zeros += t.zeros - o.zeros;
    }

    double G;
    if (s.coancestry) {
      const double P = b1 == b2 ? s.q1[b1] * s.q2hom[b1] : 2 * (s.q1[b1] * s.q2het[b2]);
      G = P * s.prod;
    } else {
      G = s.prod * genoP[g];
    }

    if (in.scaled) {
      if (zeros > 0 || (!s.dropModel && drops != 0)) continue;
      const double logD = s.dropModel ? dropInLog(s, drops, D0 + dD) : 0.0;
      s.scaledSum.add((L0 + dL) + logD + std::log(G));
      continue;
    }
    double term;
    if (zeros > 0 || (!s.dropModel && drops != 0)) {
      // A factor of exactly 0; the rest of the term is finite.
      term = 0.0 * G;
    } else {
      const double logD = s.dropModel ? dropInLog(s, drops, D0 + dD) : 0.0;
      term = std::exp((L0 + dL) + logD) * G;
    }
    s.likelihood = term + s.likelihood;
    if (s.record != nullptr) {
      s.chosenGeno[s.swept] = g;
      s.record->genotypes.insert(s.record->genotypes.end(), s.chosenGeno.begin(),
                                 s.chosenGeno.end());
      s.record->terms.push_back(term);
    }
  }
}

}  // namespace

}  // namespace peakgamma
