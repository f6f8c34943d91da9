// The allele-wise sum over genotype combinations: a marker's likelihood by a
// dynamic programme over its alleles, visited chain by chain under stutter.
#include "allelesum.h"
#include "dropout.h"
#include "interrupts.h"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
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

// Where the moves into each state start in a pattern grouped by target: the
// moves into state j are entries into[j] .. into[j + 1] - 1.
template <int Width, std::size_t N>
constexpr std::array<int, Width + 1> movesInto(const digitMove (&pattern)[N]) {
  std::array<int, Width + 1> into{};
  for (std::size_t i = 0; i < N; ++i) ++into[pattern[i].target + 1];
  for (int j = 0; j < Width; ++j) into[j + 1] += into[j];
  return into;
}
constexpr auto stutterInto = movesInto<6>(stutterPattern);
constexpr auto plainInto = movesInto<3>(plainPattern);

// The programme's values: extended precision where the platform has it, so
// that terms far below the current largest one are still carried.
using real = long double;

std::int64_t power(std::int64_t base, int exponent) {
  std::int64_t r = 1;
  for (int i = 0; i < exponent; ++i) r *= base;
  return r;
}

// The incomplete gamma function in double precision: several times faster than
// the default extended-precision evaluation, and accurate to a few units in
// the last place, far inside the agreement the two engines keep.
using doublePolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

double logGamma(double x) {
#if defined(__GLIBC__)
  int sign;
  return lgamma_r(x, &sign);  // no write to the global signgam: thread-safe
#else
  return std::lgamma(x);
#endif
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

// What one step reads and writes.
struct stepArgs {
  const alleleSumLayout& layout;
  const real* cur;
  const real* factor;
  const std::uint32_t* mask;
  real pending;
  real* nxt;
};

// The sums into target j of one block, over the block's ways in: contributor
// 0's moves into j are constants, so the inner loop unrolls.
template <bool Stutter, int Bits, int J>
inline void sumIntoTarget(const stepArgs& a, std::int64_t k0, std::int64_t k1, real* out) {
  constexpr const digitMove* moves = Stutter ? stutterPattern : plainPattern;
  constexpr int lo = Stutter ? stutterInto[J] : plainInto[J];
  constexpr int hi = Stutter ? stutterInto[J + 1] : plainInto[J + 1];
  const std::int32_t* from = a.layout.comboFrom.data();
  const std::int32_t* fac = a.layout.comboFactor.data();
  real clear = 0, set = 0;  // drop-in bit clear / set
  for (std::int64_t k = k0; k < k1; ++k) {
    const real* src = a.cur + static_cast<std::int64_t>(from[k]) * Bits;
    const std::int64_t f = fac[k];
#pragma GCC unroll 4
    for (int i = lo; i < hi; ++i) {
      const digitMove& mv = moves[i];
      const real fv = a.factor[f + mv.factor];
      if constexpr (Bits == 1) {
        clear += src[mv.source] * fv;
      } else if (a.mask[f + mv.factor] == 0) {
        clear += src[2 * mv.source] * fv;
        set += src[2 * mv.source + 1] * fv;
      } else {
        set += (src[2 * mv.source] + src[2 * mv.source + 1]) * fv;
      }
    }
  }
  out[J * Bits] = clear * a.pending;
  if constexpr (Bits == 2) out[J * Bits + 1] = set * a.pending;
}

template <bool Stutter, int Bits, std::size_t... J>
void stepBlocks(const stepArgs& a, std::int64_t first, std::int64_t last,
                std::index_sequence<J...>) {
  constexpr int width = Stutter ? 6 : 3;
  const std::int64_t* start = a.layout.comboStart.data();
  for (std::int64_t b = first; b < last; ++b) {
    real* out = a.nxt + b * width * Bits;
    (sumIntoTarget<Stutter, Bits, static_cast<int>(J)>(a, start[b], start[b + 1], out), ...);
  }
}

// One step over target blocks first .. last - 1, for one or two drop-in
// states.  One target at a time, so that its sums stay in registers
// (extended-precision values in memory are slow to load and store).
template <bool Stutter, int Bits>
void stepBlocks(const stepArgs& a, std::int64_t first, std::int64_t last) {
  stepBlocks<Stutter, Bits>(a, first, last, std::make_index_sequence<Stutter ? 6 : 3>());
}

// The same for any number of drop-in states: the bit of a drop-in is set in
// the target's drop-in state.
void stepBlocksAnyBits(const stepArgs& a, std::int64_t first, std::int64_t last,
                       std::int64_t bits, const digitMove* moves, int nMoves, int width) {
  const std::int64_t* start = a.layout.comboStart.data();
  const std::int32_t* from = a.layout.comboFrom.data();
  const std::int32_t* fac = a.layout.comboFactor.data();
  std::vector<real> acc(static_cast<std::size_t>(width * bits));
  for (std::int64_t b = first; b < last; ++b) {
    std::fill(acc.begin(), acc.end(), real(0));
    for (std::int64_t k = start[b]; k < start[b + 1]; ++k) {
      for (int i = 0; i < nMoves; ++i) {
        const digitMove& mv = moves[i];
        const std::int64_t f = static_cast<std::int64_t>(fac[k]) + mv.factor;
        const real fv = a.factor[f];
        if (fv == 0) continue;
        const std::uint32_t m = a.mask[f];
        const real* src = a.cur + (static_cast<std::int64_t>(from[k]) + mv.source) * bits;
        real* dst = acc.data() + static_cast<std::int64_t>(mv.target) * bits;
        for (std::int64_t x = 0; x < bits; ++x) dst[x | m] += src[x] * fv;
      }
    }
    real* out = a.nxt + b * width * bits;
    for (std::int64_t j = 0; j < width * bits; ++j) out[j] = acc[j] * a.pending;
  }
}

}  // namespace

double alleleSumLogLik(const alleleSumMarker& M, const alleleSumLayout& L,
                       const chunkRunner* runner) {
  const int nA = M.nA, nR = M.nR, u = L.nUnknown;
  const std::int64_t nF = L.nFactor;
  const double negInf = -std::numeric_limits<double>::infinity();
  const double T = M.threshold, theta = M.gammaScale, xi = M.stutterProp;
  const double p = M.dropInProb, lambda = M.dropInRate;
  const double logTheta = std::log(theta), invTheta = 1.0 / theta;
  const double dropOutX = T * invTheta;

  // A drop-in bit only for replicates that have a peak at or above the
  // threshold; the others cannot see a drop-in.
  std::vector<int> bitOf(static_cast<std::size_t>(nR), -1);
  int nBits = 0;
  if (p > 0) {
    for (int r = 0; r < nR; ++r) {
      for (int a = 0; a < nA; ++a) {
        if (M.height[a + static_cast<std::size_t>(nA) * r] >= T) {
          bitOf[r] = nBits++;
          break;
        }
      }
    }
  }
  const std::int64_t B = std::int64_t{1} << nBits;

  // Per dose code (the unknown doses at one allele, base 3): weighted dose,
  // total dose, and log(1 / prod x_c!); per factor index the same of its
  // dose code, and the weighted dose at the next allele.
  const std::int64_t nD = L.nDoseCode;
  std::vector<double> codeW(nD), codeLogInvFact(nD);
  std::vector<int> codeSum(nD);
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
  std::vector<double> doseW(nF), nextW(nF), logInvFact(nF);
  std::vector<int> doseSum(nF);
  for (std::int64_t f = 0; f < nF; ++f) {
    double y = 0;
    for (int c = 0; c < u; ++c) y += L.nextDose[f * u + c] * M.unknownProp[c];
    const std::int64_t d3 = L.doseCode[f];
    doseW[f] = codeW[d3];
    nextW[f] = y;
    logInvFact[f] = codeLogInvFact[d3];
    doseSum[f] = codeSum[d3];
  }

  // Constant of the genotype prior: 2 per unknown contributor, and with
  // coancestry the denominators of the sequential sampling.
  double logConst = u * std::log(2.0);
  if (M.coancestry) {
    for (int j = 0; j < 2 * u; ++j) {
      logConst -= std::log(static_cast<double>(M.startTotal + j - 1) * M.fst + 1);
    }
  }

  // Loops over factor indices and states are cut into chunks, each computing
  // a fixed range: the values do not depend on who runs which chunk.
  const int maxChunks = runner != nullptr ? std::max(1, runner->chunks()) : 1;
  std::vector<double> chunkBest(maxChunks);
  std::vector<char> chunkNan(maxChunks);
  std::vector<real> chunkTop(maxChunks);
  // A chunk has at least `least` items: below a few microseconds of work, a
  // chunk costs a helper more in fetching its data than it saves.
  auto forChunks = [&](std::int64_t n, std::int64_t least,
                       const std::function<void(std::int64_t, std::int64_t, int)>& body) {
    const int k = static_cast<int>(std::min<std::int64_t>(maxChunks, std::max<std::int64_t>(n / least, 1)));
    // Every chunk starts at an interrupt point.
    if (k <= 1) {
      interruptPoint(interruptNow);
      body(0, n, 0);
      return 1;
    }
    runner->run(k, [&](int c) {
      interruptPoint(interruptNow);
      body(n * c / k, n * (c + 1) / k, c);
    });
    return k;
  };

  std::vector<real> factor(nF), codeFactor(nD);
  std::vector<std::uint32_t> mask(nF), codeMask(nD);
  std::vector<double> logF(nF), codeLogF(nD);
  std::vector<double> logPriorOf(static_cast<std::size_t>(2 * u + 1));
  double logScale = 0;

  // Factor table of allele a: genotype prior of its unknown doses times its
  // peak-height factors in every replicate, on the scale of its largest entry.
  auto alleleFactors = [&](int j) -> bool {
    const int a = M.order[j];
    int nObs = 0, nDrop = 0;
    double sumLogY = 0, sumY = 0, dropInLog = 0;
    std::uint32_t dropInMask = 0;
    for (int r = 0; r < nR; ++r) {
      const double y = M.height[a + static_cast<std::size_t>(nA) * r];
      if (y >= T) {
        ++nObs;
        sumLogY += std::log(y);
        sumY += y;
        if (p > 0) {
          dropInLog += std::log(p * M.freq[a]);
          if (lambda > 0) dropInLog += std::log(lambda) - lambda * (y - T);
          dropInMask |= std::uint32_t{1} << bitOf[r];
        }
      } else {
        ++nDrop;
      }
    }
    if (nObs > 0 && !(p > 0)) dropInLog = negInf;  // an unexplained peak is impossible

    // The allele visited next is a's source when it has a target: the
    // visiting order puts every source right after its target.
    const int next = j + 1 < nA ? M.order[j + 1] : -1;
    const bool stutterIn = L.stutter && next >= 0 && M.hasTarget[next];
    const bool stutterOut = L.stutter && M.hasTarget[a];
    const double known = M.knownDose[a];
    const double knownNext = stutterIn ? M.knownDose[next] : 0;
    const double perDose = M.shapePerDose[a];
    const double perDoseNext = stutterIn ? M.shapePerDose[next] : 0;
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
    std::uint32_t* outMask = shared ? codeMask.data() : mask.data();
    const int used = forChunks(shared ? nD : nF, 64, [&](std::int64_t lo, std::int64_t hi, int chunk) {
      double best = negInf;
      bool nan = false;
      for (std::int64_t i = lo; i < hi; ++i) {
        double k = (known + w[i]) * perDose;
        if (stutterOut) k = (1 - xi) * k;
        if (stutterIn) k = k + xi * ((knownNext + nextW[i]) * perDoseNext);

        const double logPrior = wLogInvFact[i] + logPriorOf[wSum[i]];

        double v;
        std::uint32_t m = 0;
        if (theta * k > 0) {
          v = 0;
          if (nObs > 0) {
            v = k * sumLogY - logTheta * (k * nObs) - sumLogY - sumY * invTheta -
                nObs * logGamma(k);
          }
          if (nDrop > 0) v += nDrop * logDropOutProb(k, dropOutX, doublePolicy());
        } else {
          v = dropInLog;
          m = dropInMask;
        }
        const double lv = logPrior + v;
        outLogF[i] = lv;
        outMask[i] = m;
        if (std::isnan(lv)) nan = true;
        if (lv > best) best = lv;
      }
      chunkBest[chunk] = best;
      chunkNan[chunk] = nan;
    });
    double best = negInf;
    for (int c = 0; c < used; ++c) {
      if (chunkNan[c]) return false;
      best = std::max(best, chunkBest[c]);
    }
    if (best == negInf) {
      logScale = negInf;
      return true;
    }
    logScale += best;
    auto scaled = [best](double lv) {
      const double z = lv - best;
      return z > -700 ? real(std::exp(z)) : std::exp(static_cast<real>(z));
    };
    if (shared) {
      for (std::int64_t d3 = 0; d3 < nD; ++d3) codeFactor[d3] = scaled(codeLogF[d3]);
      forChunks(nF, 2048, [&](std::int64_t lo, std::int64_t hi, int) {
        for (std::int64_t i = lo; i < hi; ++i) {
          factor[i] = codeFactor[L.doseCode[i]];
          mask[i] = codeMask[L.doseCode[i]];
        }
      });
    } else {
      forChunks(nF, 2048, [&](std::int64_t lo, std::int64_t hi, int) {
        for (std::int64_t i = lo; i < hi; ++i) factor[i] = scaled(logF[i]);
      });
    }
    return true;
  };

  const std::int64_t nS = L.nState;
  std::vector<real> cur(static_cast<std::size_t>(nS * B), real(0)), nxt(cur.size());
  cur[0] = real(1);
  // cur holds the programme's values times `pending`'s inverse: each step
  // folds the previous step's normalisation into its writes.
  real pending = 1;

  // Chunks are cut by transitions, not blocks: blocks differ in size.
  const std::int64_t nCombo = static_cast<std::int64_t>(L.comboFrom.size());
  auto blockAt = [&](std::int64_t combo) {
    return static_cast<std::int64_t>(
        std::lower_bound(L.comboStart.begin(), L.comboStart.end(), combo) - L.comboStart.begin());
  };
  const int width = u > 0 ? L.radix : 1;
  const digitMove trivial[1] = {{0, 0, 0}};
  const digitMove* moves = u == 0 ? trivial : L.stutter ? stutterPattern : plainPattern;
  const int nMoves = u == 0 ? 1 : L.stutter ? nStutterPattern : nPlainPattern;

  auto step = [&]() -> bool {
    const int used = forChunks(nCombo, 64, [&](std::int64_t lo, std::int64_t hi, int chunk) {
      const std::int64_t first = blockAt(lo), last = blockAt(hi);
      const stepArgs args{L, cur.data(), factor.data(), mask.data(), pending, nxt.data()};
      if (u > 0 && B == 1) {
        if (L.stutter) {
          stepBlocks<true, 1>(args, first, last);
        } else {
          stepBlocks<false, 1>(args, first, last);
        }
      } else if (u > 0 && B == 2) {
        if (L.stutter) {
          stepBlocks<true, 2>(args, first, last);
        } else {
          stepBlocks<false, 2>(args, first, last);
        }
      } else {
        stepBlocksAnyBits(args, first, last, B, moves, nMoves, width);
      }
      real top = 0;
      for (std::int64_t v = first * width * B; v < last * width * B; ++v) top = std::max(top, nxt[v]);
      chunkTop[chunk] = top;
    });
    real top = 0;
    for (int c = 0; c < used; ++c) top = std::max(top, chunkTop[c]);
    if (!(top > 0)) return false;
    logScale += static_cast<double>(std::log(top));
    pending = real(1) / top;
    cur.swap(nxt);
    return true;
  };

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each term is a product of one factor per allele, and the genotype prior
  // (with coancestry too) and the drop-in bits are the same whatever the
  // order the alleles are placed in: any visiting order gives the same sum.
  if (static_cast<int>(M.order.size()) != nA) throw std::logic_error("allele-wise sum: no visiting order");
  if (!L.stutter) {
    for (int j = 0; j < nA; ++j) {
      if (!alleleFactors(j)) return nan;
      if (logScale == negInf || !step()) return negInf;
    }
  } else {
    // Step j places the doses of the j-th allele visited and applies the
    // factor of the one before, which depends on the doses at both.
    std::fill(factor.begin(), factor.end(), real(1));
    std::fill(mask.begin(), mask.end(), 0u);
    for (int j = 0; j < nA; ++j) {
      if (!step()) return negInf;
      if (!alleleFactors(j)) return nan;
      if (logScale == negInf) return negInf;
    }
  }

  // Sum over the final states, with (1 - p) for every replicate whose
  // drop-in bit stayed clear.
  const real noDropIn = p > 0 ? 1 - static_cast<real>(p) : real(1);
  std::vector<real> clearFactor(static_cast<std::size_t>(B));
  for (std::int64_t b = 0; b < B; ++b) {
    real q = 1;
    for (int i = 0; i < nBits; ++i) {
      if (!(b >> i & 1)) q *= noDropIn;
    }
    clearFactor[b] = q;
  }
  real total = 0;
  for (std::size_t i = 0; i < L.finalState.size(); ++i) {
    const std::int64_t s = L.finalState[i];
    real fv = 1;
    std::uint32_t m = 0;
    if (L.stutter) {
      fv = factor[L.finalFactor[i]];
      m = mask[L.finalFactor[i]];
    }
    if (fv == 0) continue;
    for (std::int64_t b = 0; b < B; ++b) {
      const real v = cur[s * B + b];
      if (v != 0) total += v * fv * clearFactor[b | m];
    }
  }
  total *= pending;
  if (!(total > 0)) return total == 0 ? negInf : nan;
  double result = static_cast<double>(std::log(total)) + logScale + logConst;
  if (p > 0) result += (nR - nBits) * std::log1p(-p);
  return result;
}

}  // namespace peakgamma
