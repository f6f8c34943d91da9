// The allele-wise sum over genotype combinations: a marker's likelihood by a
// dynamic programme over its alleles, visited chain by chain under stutter.
#include "allelesum.h"
#include "dropout.h"
#include "interrupts.h"
#include "log_sum.h"
#include "lower_gamma_series.h"
#include "peak_model.h"
#include "simd_target.h"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace peakgamma {

namespace {

// Per contributor, the state codes (copies placed n, previous allele's dose p)
// with stutter: (0,0) (1,0) (1,1) (2,0) (2,1) (2,2); without stutter just n.
// The factor codes with stutter are the dose pairs (at the allele, at the
// next one) with a sum of at most 2: (0,0) (0,1) (0,2) (1,0) (1,1) (2,0).
int stateCode(int placed, int prev) { return placed == 0 ? 0 : placed == 1 ? 1 + prev : 3 + prev; }
int pairCode(int dose, int next) { return dose == 0 ? next : dose == 1 ? 3 + next : 5; }
const int pairDose[6] = {0, 0, 0, 1, 1, 2};
const int pairNext[6] = {0, 1, 2, 0, 1, 0};
const int statePlaced[6] = {0, 1, 1, 2, 2, 2};
const int statePrev[6] = {0, 0, 1, 0, 1, 2};

// One contributor's move from state `source` to state `target` on placing
// its doses at the next allele, with the factor code of that placement.
struct digitMove {
  int target, source, factor;
};

// Every move of one contributor, from the rules above.
std::vector<digitMove> contributorMoves(bool stutter) {
  std::vector<digitMove> moves;
  const int radix = stutter ? 6 : 3;
  for (int s = 0; s < radix; ++s) {
    const int placed = stutter ? statePlaced[s] : s;
    const int prev = stutter ? statePrev[s] : 0;
    for (int d = 0; d <= 2 - placed; ++d) {
      const int to = stutter ? stateCode(placed + d, d) : placed + d;
      const int f = stutter ? pairCode(prev, d) : d;
      moves.push_back({to, s, f});
    }
  }
  return moves;
}

// The same moves grouped by target, as constants the steps are compiled with;
// checked against contributorMoves() whenever a layout is built.
constexpr int nStutterPattern = 10, nPlainPattern = 6;
constexpr digitMove stutterPattern[nStutterPattern] = {
    {0, 0, 0}, {1, 1, 0}, {1, 2, 3}, {2, 0, 1}, {3, 3, 0},
    {3, 4, 3}, {3, 5, 5}, {4, 1, 1}, {4, 2, 4}, {5, 0, 2}};
constexpr digitMove plainPattern[nPlainPattern] = {
    {0, 0, 0}, {1, 0, 1}, {1, 1, 0}, {2, 0, 2}, {2, 1, 1}, {2, 2, 0}};
// With no unknown contributor the one state stays where it is.
constexpr digitMove trivialPattern[1] = {{0, 0, 0}};

// The programme's values are doubles while every term of a step stays in the
// double range; a step where one would fall below it (a path far below the
// best at one allele may be the best later) runs in extended precision, as do
// the steps after it until the values are again well inside that range.  A
// step whose terms span more than extended precision holds (a tiny cv, a
// steep degradation slope) runs on the log scale: each state its own log, so
// no term is ever lost to the range.
using wide = long double;

// Log range within which every value of a step is kept in extended
// precision (its smallest normal number is about e^-11355; a margin for the
// sums of a step).
constexpr double wideLogRange = 11000;

std::int64_t power(std::int64_t base, int exponent) {
  std::int64_t r = 1;
  for (int i = 0; i < exponent; ++i) r *= base;
  return r;
}

}  // namespace

std::int64_t alleleSumStates(int nUnknown, bool stutter) {
  return power(stutter ? 6 : 3, nUnknown);
}

std::int64_t alleleSumTransitions(int nUnknown, bool stutter) {
  return power(stutter ? 10 : 6, nUnknown);
}

alleleSumLayout makeAlleleSumLayout(int nUnknown, bool stutter) {
  alleleSumLayout L;
  L.nUnknown = nUnknown;
  L.stutter = stutter;
  const int radix = stutter ? 6 : 3;
  L.radix = radix;
  L.nState = power(radix, nUnknown);
  L.nFactor = power(radix, nUnknown);

  // One contributor's moves into each of its states.  Contributor 0's must
  // be the pattern the steps have built in.
  std::vector<std::vector<digitMove>> into(static_cast<std::size_t>(radix));
  for (const digitMove& mv : contributorMoves(stutter)) into[mv.target].push_back(mv);
  const digitMove* pattern = stutter ? stutterPattern : plainPattern;
  const int nPattern = stutter ? nStutterPattern : nPlainPattern;
  int k = 0;
  for (const auto& list : into) {
    for (const digitMove& mv : list) {
      const digitMove& p = pattern[k++];
      if (p.target != mv.target || p.source != mv.source || p.factor != mv.factor) {
        throw std::logic_error("allele-wise sum: contributor moves out of step");
      }
    }
  }
  if (k != nPattern) throw std::logic_error("allele-wise sum: contributor moves out of step");

  // Upper digits: for every target block, each way of reaching it.
  L.nBlock = nUnknown > 0 ? L.nState / radix : 1;
  L.comboStart.assign(static_cast<std::size_t>(L.nBlock + 1), 0);
  L.comboFrom.reserve(static_cast<std::size_t>(alleleSumTransitions(nUnknown, stutter) / nPattern + 1));
  L.comboFactor.reserve(L.comboFrom.capacity());
  struct partial { std::int64_t from, factor; };
  std::vector<partial> ways, grown;
  for (std::int64_t block = 0; block < L.nBlock; ++block) {
    ways.assign(1, partial{0, 0});
    std::int64_t rest = block, weight = radix;
    for (int c = 1; c < nUnknown; ++c, weight *= radix) {
      const int target = static_cast<int>(rest % radix);
      rest /= radix;
      grown.clear();
      for (const partial& w : ways) {
        for (const digitMove& mv : into[target]) {
          grown.push_back({w.from + mv.source * weight, w.factor + mv.factor * weight});
        }
      }
      ways.swap(grown);
    }
    for (const partial& w : ways) {
      L.comboFrom.push_back(static_cast<std::int32_t>(w.from));
      L.comboFactor.push_back(static_cast<std::int32_t>(w.factor));
    }
    L.comboStart[block + 1] = static_cast<std::int64_t>(L.comboFrom.size());
  }

  // States with both copies of every contributor placed.
  for (std::int64_t s = 0; s < L.nState; ++s) {
    std::int64_t rest = s;
    bool done = true;
    std::int64_t f = 0, w = 1;
    for (int c = 0; c < nUnknown; ++c, w *= radix) {
      const int code = static_cast<int>(rest % radix);
      rest /= radix;
      if ((stutter ? statePlaced[code] : code) != 2) done = false;
      if (stutter) f += pairCode(statePrev[code], 0) * w;
    }
    if (done) {
      L.finalState.push_back(static_cast<std::int32_t>(s));
      L.finalFactor.push_back(static_cast<std::int32_t>(f));
    }
  }

  L.dose.resize(static_cast<std::size_t>(L.nFactor * nUnknown));
  L.nextDose.resize(L.dose.size());
  L.nDoseCode = power(3, nUnknown);
  L.doseCode.resize(static_cast<std::size_t>(L.nFactor));
  for (std::int64_t f = 0; f < L.nFactor; ++f) {
    std::int64_t rest = f, code3 = 0, w3 = 1;
    for (int c = 0; c < nUnknown; ++c, w3 *= 3) {
      const int code = static_cast<int>(rest % radix);
      rest /= radix;
      const int d = stutter ? pairDose[code] : code;
      L.dose[f * nUnknown + c] = static_cast<std::int8_t>(d);
      L.nextDose[f * nUnknown + c] = static_cast<std::int8_t>(stutter ? pairNext[code] : 0);
      code3 += d * w3;
    }
    L.doseCode[f] = static_cast<std::int32_t>(code3);
  }
  return L;
}

std::string stutterChainOrder(const unsigned int* stutterIdx, int nA, std::vector<int>& order,
                              std::vector<char>& hasTarget) {
  std::vector<int> source(static_cast<std::size_t>(std::max(nA, 0)), -1);
  for (int a = 0; a < nA && stutterIdx != nullptr; ++a) {
    if (stutterIdx[a] == 0) continue;
    if (stutterIdx[a] > static_cast<unsigned int>(nA)) return "stutter target outside the marker";
    const int t = static_cast<int>(stutterIdx[a]) - 1;
    if (source[t] >= 0) return "stutter target with two sources";
    source[t] = a;
  }
  order.clear();
  hasTarget.assign(static_cast<std::size_t>(std::max(nA, 0)), 0);
  for (int head = 0; head < nA; ++head) {
    if (stutterIdx != nullptr && stutterIdx[head] != 0) continue;
    for (int a = head; a >= 0; a = source[a]) {
      order.push_back(a);
      hasTarget[a] = a != head;
    }
  }
  // Alleles on a cycle (an allele stuttering onto itself is one) have no
  // chain end to start from.
  if (static_cast<int>(order.size()) != nA) return "stutter targets form a cycle";
  return "";
}

namespace {

// What one step reads and writes.  `set` flags the factor entries that are
// a drop-in (the allele's dose is 0 where it has peaks); `orMap` gives, per
// drop-in pattern, the pattern with this allele's drop-ins added.
template <class Real>
struct stepArgs {
  const alleleSumLayout& layout;
  const Real* cur;
  const Real* factor;
  const std::uint8_t* set;
  const std::int32_t* orMap;
  Real pending;
  Real* nxt;
  bool anyDropIn;  // whether some entry of `set` is 1
};

#ifdef PEAKGAMMA_HAVE_VECTORS
// Two doubles side by side, in one vector register where the processor has
// them (the compiler splits the operations where not).
using doublePair = double __attribute__((vector_size(2 * sizeof(double))));
// The same read from any double's address.
using unalignedPair = double __attribute__((vector_size(2 * sizeof(double)), aligned(alignof(double))));
#if defined(__clang__)
inline doublePair swapPair(doublePair v) { return __builtin_shufflevector(v, v, 1, 0); }
#else
using pairIndex = std::int64_t __attribute__((vector_size(2 * sizeof(std::int64_t))));
inline doublePair swapPair(doublePair v) { return __builtin_shuffle(v, pairIndex{1, 0}); }
#endif
#endif

// The largest value written and the smallest positive one, as the steps
// report them.
template <class Real>
inline void noteValue(Real x, Real& top, Real& low) {
  top = std::max(top, x);
  if (x > 0 && x < low) low = x;
}

// One step over target blocks first .. last - 1, for one or two drop-in
// patterns.  Each way into a block reads its source states and factors
// once and adds every move's term to the sum of its target, kept in
// registers: contributor 0's moves are constants, so the loop unrolls.
// Each target's sum adds its terms in the same order as one target at a
// time would (ways in order, moves in pattern order).  With two drop-in
// patterns (none, and the one every drop-in allele gives) a drop-in moves
// the clear pattern to the set one; in doubles the two patterns of a state
// are one pair, added with one vector multiply-add.  `top` and `low` get
// noteValue() of what is written.
template <class Real, bool Stutter, int Bits, bool DropIns>
void stepBlocks(const stepArgs<Real>& a, std::int64_t first, std::int64_t last, Real& topOut,
                Real& lowOut) {
  // Locals, which the writes to the state cannot alias.
  Real top = topOut, low = lowOut;
  constexpr const digitMove* moves = Stutter ? stutterPattern : plainPattern;
  constexpr int width = Stutter ? 6 : 3;
  constexpr int nMove = Stutter ? nStutterPattern : nPlainPattern;
  const std::int64_t* start = a.layout.comboStart.data();
  const std::int32_t* from = a.layout.comboFrom.data();
  const std::int32_t* fac = a.layout.comboFactor.data();
  for (std::int64_t b = first; b < last; ++b) {
    Real* out = a.nxt + b * width * Bits;
#ifdef PEAKGAMMA_HAVE_VECTORS
    if constexpr (Bits == 2 && std::is_same<Real, double>::value) {
      doublePair sum[width] = {};
      for (std::int64_t k = start[b]; k < start[b + 1]; ++k) {
        const double* src = a.cur + static_cast<std::int64_t>(from[k]) * 2;
        const double* fv = a.factor + fac[k];
        const std::uint8_t* dropIn = a.set + fac[k];
#pragma GCC unroll 10
        for (int i = 0; i < nMove; ++i) {
          const digitMove& mv = moves[i];
          doublePair v = *reinterpret_cast<const unalignedPair*>(src + 2 * mv.source);
          // (0, clear + set): adding the clear pattern's 0 leaves its sum
          // as it is.
          if (DropIns && dropIn[mv.factor] != 0) v = (v + swapPair(v)) * doublePair{0, 1};
          sum[mv.target] += v * fv[mv.factor];
        }
      }
      for (int j = 0; j < width; ++j) {
        const doublePair v = sum[j] * a.pending;
        *reinterpret_cast<unalignedPair*>(out + 2 * j) = v;
        noteValue(v[0], top, low);
        noteValue(v[1], top, low);
      }
    } else
#endif
    {
      Real clear[width] = {}, set[width] = {};
      for (std::int64_t k = start[b]; k < start[b + 1]; ++k) {
        const Real* src = a.cur + static_cast<std::int64_t>(from[k]) * Bits;
        const Real* fv = a.factor + fac[k];
#pragma GCC unroll 10
        for (int i = 0; i < nMove; ++i) {
          const digitMove& mv = moves[i];
          if constexpr (Bits == 1) {
            clear[mv.target] += src[mv.source] * fv[mv.factor];
          } else if (!DropIns || a.set[fac[k] + mv.factor] == 0) {
            clear[mv.target] += src[2 * mv.source] * fv[mv.factor];
            set[mv.target] += src[2 * mv.source + 1] * fv[mv.factor];
          } else {
            set[mv.target] += (src[2 * mv.source] + src[2 * mv.source + 1]) * fv[mv.factor];
          }
        }
      }
      for (int j = 0; j < width; ++j) {
        const Real c = clear[j] * a.pending;
        out[j * Bits] = c;
        noteValue(c, top, low);
        if constexpr (Bits == 2) {
          const Real v = set[j] * a.pending;
          out[j * Bits + 1] = v;
          noteValue(v, top, low);
        }
      }
    }
  }
  topOut = top;
  lowOut = low;
}

#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
template <bool Stutter, int Bits, bool DropIns>
PEAKGAMMA_AVX2_BUILD void stepBlocksAvx2(const stepArgs<double>& a, std::int64_t first,
                                         std::int64_t last, double& top, double& low) {
  stepBlocks<double, Stutter, Bits, DropIns>(a, first, last, top, low);
}
#endif

// stepBlocks() in the build for this processor; without a drop-in entry in
// the table, without the test of each.
template <class Real, bool Stutter, int Bits, bool DropIns>
void stepBlocksForCpu(const stepArgs<Real>& a, std::int64_t first, std::int64_t last, Real& top,
                      Real& low) {
#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
  if constexpr (std::is_same<Real, double>::value) {
    if (useAvx2Build()) return stepBlocksAvx2<Stutter, Bits, DropIns>(a, first, last, top, low);
  }
#endif
  stepBlocks<Real, Stutter, Bits, DropIns>(a, first, last, top, low);
}

template <class Real, bool Stutter, int Bits>
void stepBlocksForCpu(const stepArgs<Real>& a, std::int64_t first, std::int64_t last, Real& top,
                      Real& low) {
  if (Bits == 2 && a.anyDropIn) return stepBlocksForCpu<Real, Stutter, Bits, true>(a, first, last, top, low);
  stepBlocksForCpu<Real, Stutter, Bits, false>(a, first, last, top, low);
}

// The same for any number of drop-in patterns.
template <class Real>
void stepBlocksAnyBits(const stepArgs<Real>& a, std::int64_t first, std::int64_t last,
                       std::int64_t bits, const digitMove* moves, int nMoves, int width) {
  const std::int64_t* start = a.layout.comboStart.data();
  const std::int32_t* from = a.layout.comboFrom.data();
  const std::int32_t* fac = a.layout.comboFactor.data();
  std::vector<Real> acc(static_cast<std::size_t>(width * bits));
  for (std::int64_t b = first; b < last; ++b) {
    std::fill(acc.begin(), acc.end(), Real(0));
    for (std::int64_t k = start[b]; k < start[b + 1]; ++k) {
      for (int i = 0; i < nMoves; ++i) {
        const digitMove& mv = moves[i];
        const std::int64_t f = static_cast<std::int64_t>(fac[k]) + mv.factor;
        const Real fv = a.factor[f];
        if (fv == 0) continue;
        const Real* src = a.cur + (static_cast<std::int64_t>(from[k]) + mv.source) * bits;
        Real* dst = acc.data() + static_cast<std::int64_t>(mv.target) * bits;
        if (a.set[f] == 0) {
          for (std::int64_t x = 0; x < bits; ++x) dst[x] += src[x] * fv;
        } else {
          for (std::int64_t x = 0; x < bits; ++x) dst[a.orMap[x]] += src[x] * fv;
        }
      }
    }
    Real* out = a.nxt + b * width * bits;
    for (std::int64_t j = 0; j < width * bits; ++j) out[j] = acc[j] * a.pending;
  }
}

// The same on the log scale: `cur`, `factor` and `pending` are logs, and each
// target is the log of its sum, formed against its largest term, so a term
// is dropped only where it is below that term's rounding.
void stepBlocksLog(const stepArgs<double>& a, std::int64_t first, std::int64_t last,
                   std::int64_t bits, const digitMove* moves, int nMoves, int width) {
  constexpr double negInf = -std::numeric_limits<double>::infinity();
  const std::int64_t* start = a.layout.comboStart.data();
  const std::int32_t* from = a.layout.comboFrom.data();
  const std::int32_t* fac = a.layout.comboFactor.data();
  const std::size_t n = static_cast<std::size_t>(width * bits);
  std::vector<double> top(n), sum(n);
  for (std::int64_t b = first; b < last; ++b) {
    std::fill(top.begin(), top.end(), negInf);
    std::fill(sum.begin(), sum.end(), 0.0);
    for (std::int64_t k = start[b]; k < start[b + 1]; ++k) {
      for (int i = 0; i < nMoves; ++i) {
        const digitMove& mv = moves[i];
        const std::int64_t f = static_cast<std::int64_t>(fac[k]) + mv.factor;
        const double fv = a.factor[f];
        if (fv == negInf) continue;
        const double* src = a.cur + (static_cast<std::int64_t>(from[k]) + mv.source) * bits;
        const std::int64_t base = static_cast<std::int64_t>(mv.target) * bits;
        for (std::int64_t x = 0; x < bits; ++x) {
          const double t = src[x] + fv;
          if (t == negInf) continue;
          const std::size_t d = static_cast<std::size_t>(base + (a.set[f] == 0 ? x : a.orMap[x]));
          if (t <= top[d]) {
            sum[d] += std::exp(t - top[d]);
          } else {
            sum[d] = sum[d] * std::exp(top[d] - t) + 1;
            top[d] = t;
          }
        }
      }
    }
    double* out = a.nxt + b * static_cast<std::int64_t>(n);
    for (std::size_t j = 0; j < n; ++j) {
      out[j] = top[j] == negInf ? negInf : top[j] + std::log(sum[j]) + a.pending;
    }
  }
}

// The drop-in patterns of a marker.  A replicate's drop-in state matters only
// at the end (a factor 1 - p when it saw none), and it is set only by the
// alleles with a peak in it where no known contributor has a copy: by the
// mask of replicates of such an allele.  Replicates that every such mask
// includes or leaves out together form one class and share one bit, and the
// programme carries only the unions of masks that can occur, each as one
// pattern.  Replicates in no mask never see a drop-in.
struct dropInPatterns {
  std::vector<std::uint32_t> pattern;  // per pattern: its classes
  std::vector<int> classSize;          // replicates per class
  std::vector<std::uint32_t> classMask; // per allele: its classes (0 when none)
  int inClasses = 0;                   // replicates in some class
};

// Shape of the j-th allele visited with no unknown copies at it or at its
// stutter source: the least shape of its table, formed as the table forms it.
double knownShape(const alleleSumMarker& M, bool stutter, int j) {
  const int a = M.order[j];
  const int next = j + 1 < M.nA ? M.order[j + 1] : -1;
  const bool hasSource = stutter && next >= 0 && M.hasTarget[next];
  return positionShape(M.knownDose[a], M.shapePerDose[a], stutter && M.hasTarget[a], hasSource,
                       hasSource ? M.knownDose[next] : 0, hasSource ? M.shapePerDose[next] : 0,
                       M.stutterProp);
}

dropInPatterns findDropInPatterns(const alleleSumMarker& M, bool stutter) {
  dropInPatterns D;
  const int nA = M.nA, nR = M.nR;
  D.classMask.assign(static_cast<std::size_t>(nA), 0);
  D.pattern.assign(1, 0);
  if (!(M.dropInProb > 0)) return D;
  std::vector<std::vector<char>> sees(static_cast<std::size_t>(nR), std::vector<char>(nA, 0));
  std::vector<char> possible(static_cast<std::size_t>(nA), 0);
  for (int j = 0; j < nA; ++j) {
    const int a = M.order[j];
    // The known copies alone give the allele a peak: never a drop-in.
    if (expectedHeight(M.gammaScale, knownShape(M, stutter, j)) > 0) continue;
    for (int r = 0; r < nR; ++r) {
      if (M.height[a + static_cast<std::size_t>(nA) * r] >= M.thresholdOf(r)) sees[r][a] = possible[a] = 1;
    }
  }
  std::map<std::vector<char>, int> classOf;
  std::vector<int> replicateClass(static_cast<std::size_t>(nR), -1);
  for (int r = 0; r < nR; ++r) {
    if (std::find(sees[r].begin(), sees[r].end(), 1) == sees[r].end()) continue;
    const auto found = classOf.emplace(sees[r], static_cast<int>(classOf.size()));
    replicateClass[r] = found.first->second;
    if (found.second) D.classSize.push_back(0);
    ++D.classSize[replicateClass[r]];
    ++D.inClasses;
  }
  for (int a = 0; a < nA; ++a) {
    for (int r = 0; r < nR && possible[a]; ++r) {
      if (sees[r][a]) D.classMask[a] |= std::uint32_t{1} << replicateClass[r];
    }
  }
  // Every union of masks: each distinct mask joined to the unions so far.
  std::vector<std::uint32_t> masks(D.classMask);
  std::sort(masks.begin(), masks.end());
  masks.erase(std::unique(masks.begin(), masks.end()), masks.end());
  std::map<std::uint32_t, int> index{{0u, 0}};
  for (const std::uint32_t m : masks) {
    if (m == 0) continue;
    const std::size_t n = D.pattern.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t u = D.pattern[i] | m;
      if (index.emplace(u, static_cast<int>(D.pattern.size())).second) D.pattern.push_back(u);
    }
  }
  return D;
}

// The programme's state and current factor table in one precision.
template <class Real>
struct programme {
  std::vector<Real> cur, nxt, factor;
  Real pending = 1;  // cur holds the values times pending's inverse
  bool tableReady = false;
};

}  // namespace

std::int64_t alleleSumPatterns(const alleleSumMarker& marker, bool stutter) {
  return static_cast<std::int64_t>(findDropInPatterns(marker, stutter).pattern.size());
}

namespace {

// One marker's allele-wise sum at one parameter point.  The constructor
// builds the tables that stay the same from allele to allele; logLik()
// places the alleles one by one: the allele's factor table
// (alleleFactors(), buildTable()), one step of the programme (step(),
// runStep()), the state's moves between doubles and extended precision
// (moveState()), and the sum over the final states (finish()).
class alleleSum {
public:
  alleleSum(const alleleSumMarker& marker, const alleleSumLayout& layout, const chunkRunner* runner);
  double logLik();

private:
  static constexpr double negInf = -std::numeric_limits<double>::infinity();

  int forChunks(std::int64_t n, std::int64_t least,
                const std::function<void(std::int64_t, std::int64_t, int)>& body);
  bool alleleFactors(int j);
  template <class Real> void buildTable(programme<Real>& prog);
  std::int64_t blockAt(std::int64_t combo) const;
  template <class Real> void runStep(programme<Real>& prog, bool& underflow, wide& top, wide& low);
  template <class From, class To> static void moveState(const programme<From>& from, programme<To>& to);
  void buildLogTable();
  void runLogStep(double& top, double& low);
  template <class From> void toLogs(const programme<From>& from);
  void fromLogs(double top);
  bool logStep();
  bool step();
  void newTable();
  template <class Real> wide finish(programme<Real>& prog);
  double finishLog();

  const alleleSumMarker& M;
  const alleleSumLayout& L;
  const chunkRunner* runner;
  const int nA, nR, u;
  const std::int64_t nF;
  const double T, theta, xi;
  const double p, lambda;
  const double logTheta, invTheta;
  const double dropOutX;
  const double logDropOutX;

  // Per group of replicates that share their parameters, the current
  // allele's peaks and the group's values (alleleFactors()).
  struct replicatePeaks {
    int nObs = 0, nDrop = 0;
    double sumLogY = 0, sumY = 0;
    double theta = 1, logTheta = 0, invTheta = 1, x = 0, logX = 0, xi = 0;
    double perDose = 0, perDoseNext = 0;
    bool series = false;
  };
  std::vector<replicatePeaks> groupPeaks;
  // Per group, the counts of terms of its drop-out series (its x is the
  // same at every allele).
  std::vector<seriesTerms> groupTerms;

  const dropInPatterns drops;
  const std::int64_t B;
  // Per allele visited, the pattern each pattern goes to on its drop-ins.
  std::vector<std::int32_t> orMaps;

  // Per dose code (the unknown doses at one allele, base 3): weighted dose,
  // total dose, and log(1 / prod x_c!); per factor index the same of its
  // dose code, and the weighted dose at the next allele.
  const std::int64_t nD;
  std::vector<double> codeW, codeLogInvFact;
  std::vector<int> codeSum;
  std::vector<double> doseW, nextW, logInvFact;
  std::vector<int> doseSum;

  // Constant of the genotype prior: 2 per unknown contributor, and with
  // coancestry the denominators of the sequential sampling.
  // A half-known contributor has no factor 2 and one draw.
  bool half;
  double logConst;

  // Loops over factor indices and states are cut into chunks, each computing
  // a fixed range: the values do not depend on who runs which chunk, nor on
  // how many chunks there are.  Without a runner the chunks run one after
  // another, each from an interrupt point: a step of eight unknowns takes
  // a large part of a second.
  const int maxChunks;
  std::vector<double> chunkBest, chunkLeast;
  std::vector<char> chunkNan, chunkUnder;
  std::vector<wide> chunkTop, chunkLow;

  // The current allele's factors by their logs, per factor index or (shared)
  // per dose code, and whether it is a drop-in.
  std::vector<std::uint8_t> set, codeSet;
  bool setAny = false;  // some entry of set is 1
  std::vector<double> logF, codeLogF;
  std::vector<double> logPriorOf;
  bool tableShared = false;
  double tableBest = 0;
  // Every finite factor within the double range of the largest one, and
  // within the extended range.
  bool tableNarrow = true;
  bool tableWide = true;
  const std::int32_t* orMap = nullptr;
  double logScale = 0;

  programme<double> narrow;
  programme<wide> extended;
  bool isWide = false;
  // On the log scale: cur, factor and pending hold logs.
  programme<double> logs;
  bool isLog = false;

  const std::int64_t nS;
  // Chunks are cut by transitions, not blocks: blocks differ in size.
  const std::int64_t nCombo;
  const int width;
  const digitMove* moves;
  const int nMoves;
};

alleleSum::alleleSum(const alleleSumMarker& marker, const alleleSumLayout& layout,
                     const chunkRunner* chunks)
    : M(marker), L(layout), runner(chunks), nA(M.nA), nR(M.nR), u(L.nUnknown), nF(L.nFactor),
      T(M.threshold), theta(M.gammaScale), xi(M.stutterProp), p(M.dropInProb),
      lambda(M.dropInRate), logTheta(std::log(theta)), invTheta(1.0 / theta),
      dropOutX(T * invTheta),
      logDropOutX(std::log(dropOutX)), drops(findDropInPatterns(M, L.stutter)),
      B(static_cast<std::int64_t>(drops.pattern.size())),
      orMaps(static_cast<std::size_t>(std::max(nA, 1) * B)), nD(L.nDoseCode), codeW(nD),
      codeLogInvFact(nD), codeSum(nD), doseW(nF), nextW(nF), logInvFact(nF), doseSum(nF),
      maxChunks(runner != nullptr ? std::max(1, runner->chunks()) : 16),
      chunkBest(maxChunks), chunkLeast(maxChunks), chunkNan(maxChunks), chunkUnder(maxChunks),
      chunkTop(maxChunks), chunkLow(maxChunks), set(nF, 0), codeSet(nD, 0), logF(nF, 0.0),
      codeLogF(nD), logPriorOf(static_cast<std::size_t>(2 * u + 1)), nS(L.nState),
      nCombo(static_cast<std::int64_t>(L.comboFrom.size())), width(u > 0 ? L.radix : 1),
      moves(u == 0 ? trivialPattern : L.stutter ? stutterPattern : plainPattern),
      nMoves(u == 0 ? 1 : L.stutter ? nStutterPattern : nPlainPattern) {
  {
    std::map<std::uint32_t, int> index;
    for (std::int64_t x = 0; x < B; ++x) index[drops.pattern[x]] = static_cast<int>(x);
    for (int j = 0; j < nA; ++j) {
      const std::uint32_t m = drops.classMask[M.order[j]];
      for (std::int64_t x = 0; x < B; ++x) orMaps[j * B + x] = index.at(drops.pattern[x] | m);
    }
  }

  for (std::int64_t d3 = 0; d3 < nD; ++d3) {
    std::int64_t rest = d3;
    double x = 0, fact = 1;
    int s = 0;
    for (int c = 0; c < u; ++c, rest /= 3) {
      const int d = static_cast<int>(rest % 3);
      x += d * M.unknownProp[c];
      if (d == 2) fact *= 0.5;
      s += d;
    }
    codeW[d3] = x;
    codeLogInvFact[d3] = std::log(fact);
    codeSum[d3] = s;
  }
  for (std::int64_t f = 0; f < nF; ++f) {
    double y = 0;
    for (int c = 0; c < u; ++c) y += L.nextDose[f * u + c] * M.unknownProp[c];
    const std::int64_t d3 = L.doseCode[f];
    doseW[f] = codeW[d3];
    nextW[f] = y;
    logInvFact[f] = codeLogInvFact[d3];
    doseSum[f] = codeSum[d3];
  }

  if (M.groups.empty()) {
    groupTerms.emplace_back(dropOutX);
  } else {
    for (const alleleSumMarker::replicateGroup& g : M.groups) {
      groupTerms.emplace_back(g.threshold * (1.0 / g.gammaScale));
    }
  }

  half = M.halfKnown >= 0 && M.halfKnown < u;
  logConst = (u - half) * std::log(2.0);
  if (M.coancestry) {
    for (int j = 0; j < 2 * u - half; ++j) {
      logConst -= std::log(static_cast<double>(M.startTotal + j - 1) * M.fst + 1);
    }
  }

  orMap = orMaps.data();
  narrow.cur.assign(static_cast<std::size_t>(nS * B), 0.0);
  narrow.nxt.resize(narrow.cur.size());
  // The start: no copy placed, or one of the half-known contributor's (its
  // digit's code 1 in either layout, with no previous dose).
  narrow.cur[half ? power(L.radix, M.halfKnown) * B : 0] = 1;
}

// A chunk has at least `least` items: below a few microseconds of work, a
// chunk costs a helper more in fetching its data than it saves.
int alleleSum::forChunks(std::int64_t n, std::int64_t least,
                         const std::function<void(std::int64_t, std::int64_t, int)>& body) {
  const int k = static_cast<int>(std::min<std::int64_t>(maxChunks, std::max<std::int64_t>(n / least, 1)));
  // Every chunk starts at an interrupt point.
  if (runner == nullptr || k <= 1) {
    for (int c = 0; c < k; ++c) {
      interruptPoint(interruptNow);
      body(n * c / k, n * (c + 1) / k, c);
    }
    return k;
  }
  runner->run(k, [&](int c) {
    interruptPoint(interruptNow);
    body(n * c / k, n * (c + 1) / k, c);
  });
  return k;
}

// Factor table of allele a: genotype prior of its unknown doses times its
// peak-height factors in every replicate, as logs and their largest.
bool alleleSum::alleleFactors(int j) {
  const int a = M.order[j];
  const int next = j + 1 < nA ? M.order[j + 1] : -1;
  const bool stutterIn = L.stutter && next >= 0 && M.hasTarget[next];
  // The peaks of each group of replicates that share their parameters (one
  // group when all do).
  const int nGroup = M.groups.empty() ? 1 : static_cast<int>(M.groups.size());
  groupPeaks.assign(static_cast<std::size_t>(nGroup), replicatePeaks{});
  double dropInLog = 0;
  bool anyObs = false;
  for (int gi = 0; gi < nGroup; ++gi) {
    replicatePeaks& g = groupPeaks[gi];
    const alleleSumMarker::replicateGroup* own = M.groups.empty() ? nullptr : &M.groups[gi];
    const double Tg = own ? own->threshold : T;
    const double thetaG = own ? own->gammaScale : theta;
    g.logTheta = own ? std::log(thetaG) : logTheta;
    g.invTheta = own ? 1.0 / thetaG : invTheta;
    g.theta = thetaG;
    g.x = own ? Tg * g.invTheta : dropOutX;
    g.series = g.x > 0 && g.x < 1;
    g.logX = own ? std::log(g.x) : logDropOutX;
    g.xi = own ? own->stutterProp : xi;
    g.perDose = own ? own->shapePerDose[a] : M.shapePerDose[a];
    g.perDoseNext = !stutterIn ? 0 : own ? own->shapePerDose[next] : M.shapePerDose[next];
    const int cols = own ? static_cast<int>(own->columns.size()) : nR;
    for (int i = 0; i < cols; ++i) {
      const int r = own ? own->columns[i] : i;
      const double y = M.height[a + static_cast<std::size_t>(nA) * r];
      if (y >= Tg) {
        ++g.nObs;
        g.sumLogY += std::log(y);
        g.sumY += y;
        if (p > 0) {
          dropInLog += std::log(p * M.freq[a]);
          if (lambda > 0) dropInLog += std::log(lambda) - lambda * (y - Tg);
        }
      } else {
        ++g.nDrop;
      }
    }
    anyObs = anyObs || g.nObs > 0;
  }
  if (anyObs && !(p > 0)) dropInLog = negInf;  // an unexplained peak is impossible
  const std::uint8_t dropInSet = drops.classMask[a] != 0;
  // Every entry of the table gets 0 or dropInSet.
  setAny = dropInSet != 0;
  orMap = orMaps.data() + j * B;

  // The allele visited next is a's source when it has a target: the
  // visiting order puts every source right after its target.
  const bool stutterOut = L.stutter && M.hasTarget[a];
  const double known = M.knownDose[a];
  const double knownNext = stutterIn ? M.knownDose[next] : 0;
  // The prior's factor of a total unknown dose x at the allele, over the
  // 1 / prod x_c!: f_a^x, and with coancestry the numerators of the
  // sequential sampling.  No f_a factor at all when no copy is placed.
  const double f = M.freq[a];
  const double lf = std::log(f);
  logPriorOf[0] = 0;
  for (int x = 1; x <= 2 * u; ++x) {
    logPriorOf[x] = M.coancestry
                        ? logPriorOf[x - 1] + std::log((M.startCount[a] + x - 1) * M.fst + (1 - M.fst) * f)
                        : x * lf;
  }

  // Without stutter from the next allele the factor depends on the doses
  // at this allele alone: evaluated once per dose code, then shared by
  // every factor index with that code.
  const bool shared = L.stutter && !stutterIn;
  const double* w = shared ? codeW.data() : doseW.data();
  const int* wSum = shared ? codeSum.data() : doseSum.data();
  const double* wLogInvFact = shared ? codeLogInvFact.data() : logInvFact.data();
  double* outLogF = shared ? codeLogF.data() : logF.data();
  std::uint8_t* outSet = shared ? codeSet.data() : set.data();
  // The drop-out series of a block of entries is summed in one call per
  // group of replicates, lane by lane; the density's lgamma(k) gives it
  // lgamma(k + 1), and without a peak the call forms lgamma(k + 1) with the
  // series.
  const int used = forChunks(shared ? nD : nF, 64, [&](std::int64_t lo, std::int64_t hi, int chunk) {
    double best = negInf, least = std::numeric_limits<double>::infinity();
    bool nan = false;
    double shape[seriesLanes], logSeries[seriesLanes], v[seriesLanes];
    std::uint8_t m[seriesLanes];
    bool noPeak[seriesLanes];
    for (std::int64_t block = lo; block < hi; block += seriesLanes) {
      const int n = static_cast<int>(std::min<std::int64_t>(seriesLanes, hi - block));
      for (int j = 0; j < n; ++j) {
        v[j] = 0;
        m[j] = 0;
        noPeak[j] = false;
      }
      for (std::size_t gi = 0; gi < groupPeaks.size(); ++gi) {
        const replicatePeaks& g = groupPeaks[gi];
        for (int j = 0; j < n; ++j) {
          const std::int64_t i = block + j;
          shape[j] = positionShape(known + w[i], g.perDose, stutterOut, stutterIn,
                                   knownNext + nextW[i], g.perDoseNext, g.xi);
        }
        // Groups agree on whether a position has an expected peak (their
        // stutter proportions are all positive or all 0).
        const auto hasSeries = [&](int j) {
          return !noPeak[j] && expectedHeight(g.theta, shape[j]) > 0 && shape[j] < 1e300;
        };
        const bool seriesDrop = g.nDrop > 0 && g.series;
        // A full block of ordinary lanes (an expected peak, a shape the
        // lanes take) goes to the lanes as it is.
        bool ordinary = n == seriesLanes;
        for (int j = 0; j < n && ordinary; ++j) {
          ordinary = !noPeak[j] && expectedHeight(g.theta, shape[j]) > 0 && shape[j] < 1e12;
        }
        if (seriesDrop && ordinary) {
          logLowerGammaSeries(groupTerms[gi], shape, g.nObs == 0, logSeries);
        } else if (seriesDrop) {
          // The lanes with a series, packed; the rest repeat the first.
          double lanes[seriesLanes];
          int count = 0;
          for (int j = 0; j < n; ++j) {
            if (hasSeries(j)) lanes[count++] = shape[j];
          }
          for (int j = count; j < seriesLanes && count > 0; ++j) lanes[j] = lanes[0];
          if (count > 0) logLowerGammaSeries(groupTerms[gi], lanes, g.nObs == 0, logSeries);
          for (int j = n - 1, from = count - 1; j >= 0; --j) {
            if (hasSeries(j)) logSeries[j] = logSeries[from--];
          }
        }
        // The density's lgamma(k), lane by lane where the shapes allow.
        double logGammaK[seriesLanes];
        if (g.nObs > 0 && ordinary) {
          logGammaLanes(shape, logGammaK);
        } else if (g.nObs > 0) {
          double lanes[seriesLanes];
          bool tabled = true;
          for (int j = 0; j < seriesLanes; ++j) {
            const bool inRange = j < n && shape[j] > 0 && shape[j] < 1e12;
            tabled = tabled && (inRange || j >= n || noPeak[j] || !(expectedHeight(g.theta, shape[j]) > 0));
            lanes[j] = inRange ? shape[j] : 1;
          }
          if (tabled) {
            logGammaLanes(lanes, logGammaK);
          } else {
            for (int j = 0; j < n; ++j) logGammaK[j] = logGamma(shape[j]);
          }
        }
        if (ordinary && (g.nObs > 0 ? g.nDrop == 0 : seriesDrop)) {
          // Every lane has an expected peak and, without a peak, its series:
          // the loop below without its tests, at a length the compiler can
          // run side by side.
          if (g.nObs > 0) {
            for (int j = 0; j < seriesLanes; ++j) {
              const double d = gammaLogDensity(shape[j], g.nObs, g.sumLogY, g.sumY, g.logTheta,
                                               g.invTheta, logGammaK[j]);
              v[j] = gi == 0 ? d : v[j] + d;
            }
          } else {
            // Without peaks the series was formed with lgamma(k + 1).
            const double nDrop = g.nDrop;
            for (int j = 0; j < seriesLanes; ++j) {
              v[j] += nDrop * logDropOutFromSeries(shape[j], g.logX, g.x, 0, logSeries[j]);
            }
          }
          continue;
        }
        for (int j = 0; j < n; ++j) {
          if (noPeak[j]) continue;
          const double k = shape[j];
          if (!(expectedHeight(g.theta, k) > 0)) {
            v[j] = dropInLog;
            m[j] = dropInSet;
            noPeak[j] = true;
            continue;
          }
          const bool series = seriesDrop && k < 1e300;
          double lgK1 = 0;  // lgamma(k + 1) where the series has not taken it
          if (g.nObs > 0) {
            const double lg = logGammaK[j];
            const double d = gammaLogDensity(k, g.nObs, g.sumLogY, g.sumY, g.logTheta, g.invTheta, lg);
            v[j] = gi == 0 ? d : v[j] + d;
            if (series) lgK1 = lg + std::log(k);
          }
          if (g.nDrop > 0) {
            v[j] += g.nDrop * (series ? logDropOutFromSeries(k, g.logX, g.x, lgK1, logSeries[j])
                                      : logDropOutProb(k, g.x, doublePolicy()));
          }
        }
      }
      // The block's logs formed first, then stored: a store of the drop-in
      // flags (bytes) may alias anything, and would have the compiler
      // reload every pointer after it.
      double lvs[seriesLanes];
      for (int j = 0; j < n; ++j) {
        const std::int64_t i = block + j;
        const double logPrior = wLogInvFact[i] + logPriorOf[wSum[i]];
        const double lv = logPrior + v[j];
        lvs[j] = lv;
        if (std::isnan(lv)) nan = true;
        if (lv > best) best = lv;
        if (lv < least && lv > negInf) least = lv;
      }
      std::memcpy(outLogF + block, lvs, n * sizeof(double));
      std::memcpy(outSet + block, m, n);
    }
    chunkBest[chunk] = best;
    chunkLeast[chunk] = least;
    chunkNan[chunk] = nan;
  });
  double best = negInf, least = std::numeric_limits<double>::infinity();
  for (int c = 0; c < used; ++c) {
    if (chunkNan[c]) return false;
    best = std::max(best, chunkBest[c]);
    least = std::min(least, chunkLeast[c]);
  }
  if (best == negInf) {
    logScale = negInf;
    return true;
  }
  logScale += best;
  tableShared = shared;
  tableBest = best;
  tableNarrow = least - best > -700;
  tableWide = least - best > -wideLogRange;
  if (shared) {
    forChunks(nF, 2048, [&](std::int64_t lo, std::int64_t hi, int) {
      for (std::int64_t i = lo; i < hi; ++i) set[i] = codeSet[L.doseCode[i]];
    });
  }
  return true;
}

// A factor table's entries from their logs lv (at most best):
// e^(lv - best), below e^-700 in extended precision first (a subnormal
// keeps what it can).
inline double scaledFactor(double lv, double best) {
  const double z = lv - best;
  return z > -700 ? std::exp(z) : static_cast<double>(std::exp(static_cast<wide>(z)));
}

template <bool Avx2>
inline void expTableAnyCpu(const double* lv, double best, double* out, std::int64_t n) {
  expScaledLanes<Avx2>(lv, best, out, n, [best](double v) { return scaledFactor(v, best); });
}

#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
PEAKGAMMA_AVX2_BUILD void expTableAvx2(const double* lv, double best, double* out, std::int64_t n) {
  expTableAnyCpu<true>(lv, best, out, n);
}
#endif

}  // namespace

// expTableAnyCpu() in the build for this processor.
void expTable(const double* lv, double best, double* out, std::int64_t n) {
#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
  if (useAvx2Build()) return expTableAvx2(lv, best, out, n);
#endif
  expTableAnyCpu<false>(lv, best, out, n);
}

namespace {

// The factor table in the programme's precision, on the scale of its
// largest entry.
template <class Real>
void alleleSum::buildTable(programme<Real>& prog) {
  prog.factor.resize(static_cast<std::size_t>(nF));
  const double best = tableBest;
  auto scaled = [best](double lv) -> Real {
    const double z = lv - best;
    return z > -700 ? Real(std::exp(z)) : Real(std::exp(static_cast<wide>(z)));
  };
  if (tableShared) {
    std::vector<Real> code(static_cast<std::size_t>(nD));
    for (std::int64_t d3 = 0; d3 < nD; ++d3) code[d3] = scaled(codeLogF[d3]);
    forChunks(nF, 2048, [&](std::int64_t lo, std::int64_t hi, int) {
      for (std::int64_t i = lo; i < hi; ++i) prog.factor[i] = code[L.doseCode[i]];
    });
  } else {
    forChunks(nF, 2048, [&](std::int64_t lo, std::int64_t hi, int) {
      if constexpr (std::is_same<Real, double>::value) {
        expTable(logF.data() + lo, best, prog.factor.data() + lo, hi - lo);
      } else {
        for (std::int64_t i = lo; i < hi; ++i) prog.factor[i] = scaled(logF[i]);
      }
    });
  }
  prog.tableReady = true;
}

std::int64_t alleleSum::blockAt(std::int64_t combo) const {
  return static_cast<std::int64_t>(
      std::lower_bound(L.comboStart.begin(), L.comboStart.end(), combo) - L.comboStart.begin());
}

// One step in the programme's precision.  `underflow` tells whether some
// term fell below the range of that precision (the processor's sticky
// underflow flag, per chunk and so per thread); the step's outcome then is
// not used.  `low` is the smallest non-zero value written.
template <class Real>
void alleleSum::runStep(programme<Real>& prog, bool& underflow, wide& top, wide& low) {
  const int used = forChunks(nCombo, 64, [&](std::int64_t lo, std::int64_t hi, int chunk) {
    std::feclearexcept(FE_UNDERFLOW);
    const std::int64_t first = blockAt(lo), last = blockAt(hi);
    const stepArgs<Real> args{L, prog.cur.data(), prog.factor.data(), set.data(), orMap,
                              prog.pending, prog.nxt.data(), setAny};
    Real hiv = 0, lov = std::numeric_limits<Real>::infinity();
    if (u > 0 && B == 1) {
      if (L.stutter) {
        stepBlocksForCpu<Real, true, 1>(args, first, last, hiv, lov);
      } else {
        stepBlocksForCpu<Real, false, 1>(args, first, last, hiv, lov);
      }
    } else if (u > 0 && B == 2) {
      if (L.stutter) {
        stepBlocksForCpu<Real, true, 2>(args, first, last, hiv, lov);
      } else {
        stepBlocksForCpu<Real, false, 2>(args, first, last, hiv, lov);
      }
    } else {
      stepBlocksAnyBits<Real>(args, first, last, B, moves, nMoves, width);
      for (std::int64_t v = first * width * B; v < last * width * B; ++v) noteValue(prog.nxt[v], hiv, lov);
    }
    chunkTop[chunk] = hiv;
    chunkLow[chunk] = lov;
    chunkUnder[chunk] = std::fetestexcept(FE_UNDERFLOW) != 0;
  });
  underflow = false;
  top = 0;
  low = std::numeric_limits<wide>::infinity();
  for (int c = 0; c < used; ++c) {
    underflow = underflow || chunkUnder[c];
    top = std::max(top, chunkTop[c]);
    low = std::min(low, chunkLow[c]);
  }
}

// Moves the state from one precision to the other; exact from doubles,
// rounded to double from extended precision.
template <class From, class To>
void alleleSum::moveState(const programme<From>& from, programme<To>& to) {
  to.cur.assign(from.cur.begin(), from.cur.end());
  to.nxt.resize(to.cur.size());
  to.pending = static_cast<To>(from.pending);
  to.tableReady = false;
}

bool alleleSum::step() {
  if (isLog) return logStep();
  bool underflow = false;
  wide top = 0, low = 0;
  if (!isWide && tableNarrow) {
    if (!narrow.tableReady) buildTable(narrow);
    runStep(narrow, underflow, top, low);
    if (!underflow) {
      if (!(top > 0)) return false;
      logScale += static_cast<double>(std::log(top));
      narrow.pending = 1.0 / static_cast<double>(top);
      narrow.cur.swap(narrow.nxt);
      return true;
    }
  }
  if (!isWide) {
    moveState(narrow, extended);
    isWide = true;
  }
  if (tableWide) {
    if (!extended.tableReady) buildTable(extended);
    runStep(extended, underflow, top, low);
    if (!underflow) {
      if (!(top > 0)) return false;
      logScale += static_cast<double>(std::log(top));
      extended.pending = wide(1) / top;
      extended.cur.swap(extended.nxt);
      // Back to doubles once every value is again well inside their range.
      if (low > wide(1e-280) && top < wide(1e280)) {
        moveState(extended, narrow);
        isWide = false;
      }
      return true;
    }
  }
  // Beyond extended precision: the step again, from the same state, on the
  // log scale.
  toLogs(extended);
  isWide = false;
  return logStep();
}

// The factor table as logs relative to its largest entry.
void alleleSum::buildLogTable() {
  logs.factor.resize(static_cast<std::size_t>(nF));
  const double best = tableBest;
  const double* code = codeLogF.data();
  const double* full = logF.data();
  const bool shared = tableShared;
  forChunks(nF, 2048, [&](std::int64_t lo, std::int64_t hi, int) {
    for (std::int64_t i = lo; i < hi; ++i) logs.factor[i] = (shared ? code[L.doseCode[i]] : full[i]) - best;
  });
  logs.tableReady = true;
}

// One step on the log scale; `top` and `low` are the largest and the
// smallest finite log written.
void alleleSum::runLogStep(double& top, double& low) {
  const int used = forChunks(nCombo, 64, [&](std::int64_t lo, std::int64_t hi, int chunk) {
    const std::int64_t first = blockAt(lo), last = blockAt(hi);
    const stepArgs<double> args{L, logs.cur.data(), logs.factor.data(), set.data(), orMap,
                                logs.pending, logs.nxt.data(), setAny};
    stepBlocksLog(args, first, last, B, moves, nMoves, width);
    double hiv = negInf, lov = std::numeric_limits<double>::infinity();
    for (std::int64_t v = first * width * B; v < last * width * B; ++v) {
      const double x = logs.nxt[v];
      hiv = std::max(hiv, x);
      if (x > negInf && x < lov) lov = x;
    }
    chunkTop[chunk] = hiv;
    chunkLow[chunk] = lov;
  });
  top = negInf;
  low = std::numeric_limits<double>::infinity();
  for (int c = 0; c < used; ++c) {
    top = std::max(top, static_cast<double>(chunkTop[c]));
    low = std::min(low, static_cast<double>(chunkLow[c]));
  }
}

// The state to the log scale: exact but for the rounding of each log.
template <class From>
void alleleSum::toLogs(const programme<From>& from) {
  logs.cur.resize(from.cur.size());
  for (std::size_t i = 0; i < from.cur.size(); ++i) {
    logs.cur[i] = from.cur[i] > 0 ? static_cast<double>(std::log(static_cast<wide>(from.cur[i]))) : negInf;
  }
  logs.nxt.resize(logs.cur.size());
  logs.pending = static_cast<double>(std::log(static_cast<wide>(from.pending)));
  logs.tableReady = false;
  isLog = true;
}

// From the log scale to extended precision, every value relative to the
// largest, `top`, which the caller has just moved into logScale.
void alleleSum::fromLogs(double top) {
  extended.cur.resize(logs.cur.size());
  for (std::size_t i = 0; i < logs.cur.size(); ++i) {
    extended.cur[i] = logs.cur[i] == negInf ? wide(0) : std::exp(static_cast<wide>(logs.cur[i] - top));
  }
  extended.nxt.resize(extended.cur.size());
  extended.pending = 1;
  extended.tableReady = false;
  isLog = false;
  isWide = true;
}

bool alleleSum::logStep() {
  if (!logs.tableReady) buildLogTable();
  double top = negInf, low = negInf;
  runLogStep(top, low);
  if (top == negInf) return false;
  logScale += top;
  logs.pending = -top;
  logs.cur.swap(logs.nxt);
  // Back to extended precision once every value is again inside its range.
  if (low - top > -wideLogRange) {
    for (double& v : logs.cur) v += logs.pending;
    fromLogs(0);
  }
  return true;
}

void alleleSum::newTable() { narrow.tableReady = extended.tableReady = logs.tableReady = false; }

// Sum over the final states, with (1 - p) for every replicate of a class
// whose drop-in stayed clear.
template <class Real>
wide alleleSum::finish(programme<Real>& prog) {
  if (L.stutter && !prog.tableReady) buildTable(prog);
  std::vector<wide> clearFactor(static_cast<std::size_t>(B));
  for (std::int64_t x = 0; x < B; ++x) {
    wide q = 1;
    for (std::size_t c = 0; c < drops.classSize.size(); ++c) {
      if (!(drops.pattern[x] >> c & 1)) q *= std::pow(1 - static_cast<wide>(p), drops.classSize[c]);
    }
    clearFactor[x] = q;
  }
  wide total = 0;
  for (std::size_t i = 0; i < L.finalState.size(); ++i) {
    const std::int64_t s = L.finalState[i];
    wide fv = 1;
    bool dropIn = false;
    if (L.stutter) {
      fv = prog.factor[L.finalFactor[i]];
      dropIn = set[L.finalFactor[i]] != 0;
    }
    if (fv == 0) continue;
    for (std::int64_t x = 0; x < B; ++x) {
      const Real v = prog.cur[s * B + x];
      if (v != 0) total += v * fv * clearFactor[dropIn ? orMap[x] : x];
    }
  }
  return total * static_cast<wide>(prog.pending);
}

// The same on the log scale: the log of the sum, relative to logScale.
double alleleSum::finishLog() {
  if (L.stutter && !logs.tableReady) buildLogTable();
  std::vector<double> logClear(static_cast<std::size_t>(B), 0.0);
  for (std::int64_t x = 0; x < B; ++x) {
    for (std::size_t c = 0; c < drops.classSize.size(); ++c) {
      if (!(drops.pattern[x] >> c & 1)) logClear[x] += drops.classSize[c] * std::log1p(-p);
    }
  }
  logSum total;
  for (std::size_t i = 0; i < L.finalState.size(); ++i) {
    const std::int64_t s = L.finalState[i];
    double fv = 0;
    bool dropIn = false;
    if (L.stutter) {
      fv = logs.factor[L.finalFactor[i]];
      dropIn = set[L.finalFactor[i]] != 0;
    }
    if (fv == negInf) continue;
    for (std::int64_t x = 0; x < B; ++x) {
      const double v = logs.cur[s * B + x];
      if (v != negInf) total.add(v + fv + logClear[dropIn ? orMap[x] : x]);
    }
  }
  return total.log() + logs.pending;
}

double alleleSum::logLik() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each term is a product of one factor per allele, and the genotype prior
  // (with coancestry too) and the drop-in patterns are the same whatever the
  // order the alleles are placed in: any visiting order gives the same sum.
  if (static_cast<int>(M.order.size()) != nA) throw std::logic_error("allele-wise sum: no visiting order");
  if (!L.stutter) {
    for (int j = 0; j < nA; ++j) {
      if (!alleleFactors(j)) return nan;
      newTable();
      if (logScale == negInf || !step()) return negInf;
    }
  } else {
    // Step j places the doses of the j-th allele visited and applies the
    // factor of the one before, which depends on the doses at both.  Before
    // the first allele the table is all ones (logs 0), with no drop-in.
    for (int j = 0; j < nA; ++j) {
      if (!step()) return negInf;
      if (!alleleFactors(j)) return nan;
      newTable();
      if (logScale == negInf) return negInf;
    }
  }

  double logTotal;
  if (isLog || (L.stutter && !tableWide)) {
    if (!isLog) {
      if (isWide) {
        toLogs(extended);
      } else {
        toLogs(narrow);
      }
    }
    logTotal = finishLog();
    if (std::isnan(logTotal)) return nan;
  } else {
    const wide total = isWide || (L.stutter && !tableNarrow) ? [&] {
      if (!isWide) moveState(narrow, extended);
      return finish(extended);
    }() : finish(narrow);
    if (!(total > 0)) return total == 0 ? negInf : nan;
    logTotal = static_cast<double>(std::log(total));
  }
  if (logTotal == negInf) return negInf;
  double result = logTotal + logScale + logConst;
  if (p > 0) result += (nR - drops.inClasses) * std::log1p(-p);
  return result;
}

}  // namespace

double alleleSumLogLik(const alleleSumMarker& M, const alleleSumLayout& L,
                       const chunkRunner* runner) {
  if (!M.typeTarget.empty()) return typedStutterLogLik(M, L.nUnknown, runner);
  return alleleSum(M, L, runner).logLik();
}

}  // namespace peakgamma
