// The allele-wise sum over genotype combinations, and the .Call entry that
// evaluates a packed profile marker by marker, in parallel threads, with the
// enumeration engine where the sum does not apply or costs more.
#include "allelesum.h"
#include "dropout.h"
#include "loglikgamma.h"
#include "packed_args.h"
#include "workers.h"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>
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
  for (std::int64_t f = 0; f < L.nFactor; ++f) {
    std::int64_t rest = f;
    for (int c = 0; c < nUnknown; ++c) {
      const int code = static_cast<int>(rest % radix);
      rest /= radix;
      L.dose[f * nUnknown + c] = static_cast<std::int8_t>(stutter ? pairDose[code] : code);
      L.nextDose[f * nUnknown + c] = static_cast<std::int8_t>(stutter ? pairNext[code] : 0);
    }
  }
  return L;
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

  // Per factor index: weighted unknown doses at the allele and the next one,
  // total unknown dose, and 1 / prod x_c!.
  std::vector<double> doseW(nF), nextW(nF), invFact(nF), logInvFact(nF);
  std::vector<int> doseSum(nF);
  for (std::int64_t f = 0; f < nF; ++f) {
    double x = 0, y = 0, fact = 1;
    int s = 0;
    for (int c = 0; c < u; ++c) {
      const int d = L.dose[f * u + c];
      x += d * M.unknownProp[c];
      y += L.nextDose[f * u + c] * M.unknownProp[c];
      if (d == 2) fact *= 0.5;
      s += d;
    }
    doseW[f] = x;
    nextW[f] = y;
    invFact[f] = fact;
    logInvFact[f] = std::log(fact);
    doseSum[f] = s;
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
    if (k <= 1) {
      body(0, n, 0);
      return 1;
    }
    runner->run(k, [&](int c) { body(n * c / k, n * (c + 1) / k, c); });
    return k;
  };

  std::vector<real> factor(nF);
  std::vector<std::uint32_t> mask(nF);
  std::vector<double> logF(nF);
  double logScale = 0;

  // Factor table of allele a: genotype prior of its unknown doses times its
  // peak-height factors in every replicate, on the scale of its largest entry.
  auto alleleFactors = [&](int a) -> bool {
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

    const bool stutterIn = L.stutter && a + 1 < nA && M.hasTarget[a + 1];
    const bool stutterOut = L.stutter && M.hasTarget[a];
    const double known = M.knownDose[a];
    const double knownNext = stutterIn ? M.knownDose[a + 1] : 0;
    const double perDose = M.shapePerDose[a];
    const double perDoseNext = stutterIn ? M.shapePerDose[a + 1] : 0;
    const double f = M.freq[a];
    const double lf = std::log(f);
    const int used = forChunks(nF, 64, [&](std::int64_t lo, std::int64_t hi, int chunk) {
      double best = negInf;
      bool nan = false;
      for (std::int64_t i = lo; i < hi; ++i) {
        double k = (known + doseW[i]) * perDose;
        if (stutterOut) k = (1 - xi) * k;
        if (stutterIn) k = k + xi * ((knownNext + nextW[i]) * perDoseNext);

        double logPrior;
        if (M.coancestry) {
          double prior = invFact[i];
          for (int j = 0; j < doseSum[i]; ++j) {
            prior *= (M.startCount[a] + j) * M.fst + (1 - M.fst) * f;
          }
          logPrior = std::log(prior);
        } else {
          // f_a^x / x! per contributor; no f_a factor at all when no copy is placed.
          logPrior = logInvFact[i] + (doseSum[i] > 0 ? doseSum[i] * lf : 0.0);
        }

        double v;
        std::uint32_t m = 0;
        if (theta * k > 0) {
          v = 0;
          if (nObs > 0) {
            v = k * sumLogY - logTheta * (k * nObs) - sumLogY - sumY * invTheta -
                nObs * logGamma(k);
          }
          if (nDrop > 0) v += nDrop * std::log(dropOutProb(k, dropOutX, doublePolicy()));
        } else {
          v = dropInLog;
          m = dropInMask;
        }
        const double lv = logPrior + v;
        logF[i] = lv;
        mask[i] = m;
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
    forChunks(nF, 2048, [&](std::int64_t lo, std::int64_t hi, int) {
      for (std::int64_t i = lo; i < hi; ++i) {
        const double z = logF[i] - best;
        factor[i] = z > -700 ? real(std::exp(z)) : std::exp(static_cast<real>(z));
      }
    });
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
  if (!L.stutter) {
    for (int a = 0; a < nA; ++a) {
      if (!alleleFactors(a)) return nan;
      if (logScale == negInf || !step()) return negInf;
    }
  } else {
    // Step a places allele a's doses and applies the factor of allele a - 1,
    // which depends on the doses at a - 1 and a.
    std::fill(factor.begin(), factor.end(), real(1));
    std::fill(mask.begin(), mask.end(), 0u);
    for (int a = 0; a < nA; ++a) {
      if (!step()) return negInf;
      if (!alleleFactors(a)) return nan;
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

// ---------------------------------------------------------------------------
// The .Call entry.

namespace {

using namespace peakgamma;

bool isFinite(double x) { return std::isfinite(x); }

// Rough running times (arbitrary units) of the two engines on one marker.
double enumerationCost(int nG, int nUnknown, int nA, int nR) {
  return std::pow(static_cast<double>(nG), nUnknown) * (2000.0 + 600.0 * nA * std::max(nR, 1));
}
double alleleSumCost(int nUnknown, bool stutter, int nA, int nR, bool dropIn) {
  const double nF = static_cast<double>(alleleSumStates(nUnknown, stutter));
  const double nT = static_cast<double>(alleleSumTransitions(nUnknown, stutter));
  const double bits = dropIn ? std::pow(2.0, nR) : 1.0;
  return 20000.0 + nA * (nF * (200.0 + 20.0 * nR) + nT * bits * 4.0 + nF * bits * 2.0);
}

// Work (in the units above) below which another thread costs more than it
// saves.
const double workPerThread = 4e5;

// Largest programme the allele-wise sum takes on (state entries, transitions).
const std::int64_t maxStateEntries = std::int64_t{1} << 23;
const std::int64_t maxTransitions = 30000000;

// The call's parameter point, decoded, and its model constants.
struct modelPoint {
  arma::Col<double> mixProp;
  double theta = 0, rho = 0, beta = 1, xi = 0;
  bool useDegrad = false;
  double T = 0, pC = 0, lambda = 0, phi = 0;
  bool coancestry = false;
};

// Why no marker can be summed at this point ("" when the sum applies).
std::string modelProblem(const modelPoint& p) {
  if (!(p.theta > 0 && isFinite(p.theta) && p.rho > 0 && isFinite(p.rho))) {
    return "gamma scale or shape factor not positive and finite";
  }
  if (p.useDegrad && !(p.beta > 0 && isFinite(p.beta))) return "degradation slope not positive and finite";
  if (!(p.xi >= 0 && p.xi < 1)) return "stutter proportion outside [0, 1)";
  if (!(p.T > 0 && isFinite(p.T))) return "threshold not positive and finite";
  if (!(p.pC >= 0 && p.pC <= 1)) return "drop-in probability outside [0, 1]";
  if (!isFinite(p.lambda)) return "drop-in rate not finite";
  if (p.phi > 0 && !(p.phi < 1)) return "coancestry coefficient not below 1";
  for (arma::uword c = 0; c < p.mixProp.n_elem; ++c) {
    if (!(p.mixProp(c) >= 0 && isFinite(p.mixProp(c)))) return "negative or non-finite proportion";
  }
  return "";
}

// One marker of the call, located in the packed arrays.
struct markerView {
  int m = 0, nA = 0, nG = 0, alleleStart = 0, firstPeak = 0;
  std::int64_t totalPeaks = 0;
  const int* geno = nullptr;        // nG x 2 allele indices
  const double* genoProb = nullptr;
  const double* freq = nullptr;
  const unsigned int* stutter = nullptr;
  const int* peakAllele = nullptr;
  const double* peakHeight = nullptr;
  std::vector<int> known;           // per contributor: genotype row, or < 0
  int nUnknown = 0;
  bool anyStutter = false;          // some allele stutters (with xi > 0)
};

markerView viewMarker(const packedArgs& a, int m, const modelPoint& p) {
  markerView v;
  v.m = m;
  v.nA = a.nA[m];
  v.nG = a.nG[m];
  v.alleleStart = a.alleleStart[m];
  v.firstPeak = a.checkMarker(m);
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
    v.nUnknown += v.known[c] < 0;
  }
  if (p.xi > 0) {
    for (int i = 0; i < v.nA; ++i) v.anyStutter = v.anyStutter || v.stutter[i] != 0;
  }
  return v;
}

// Why the allele-wise sum does not apply to the marker ("" when it does).
std::string markerProblem(const packedArgs& a, const markerView& v, const modelPoint& p) {
  const int na = v.nA, ng = v.nG, a0 = v.alleleStart, m = v.m;
  const int nRep = a.nRep(), nContrib = a.nContrib();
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
    if (!p.coancestry) {
      const double hw = i == j ? v.freq[i] * v.freq[j] : 2 * v.freq[i] * v.freq[j];
      if (!(std::fabs(v.genoProb[g] - hw) <= 1e-12 * hw)) return "genotype probabilities are not Hardy-Weinberg";
    }
  }
  for (int i = 0; i < na; ++i) {
    if (!(v.freq[i] >= 0 && isFinite(v.freq[i]))) return "allele frequency negative or not finite";
    if (p.useDegrad && !isFinite(a.alleleSize[a0 + i])) return "fragment size not finite";
    if (p.coancestry && a.alleleCount[a0 + i] < 0) return "negative coancestry count";
  }
  if (p.coancestry && a.nAlleleCount[m] < 0) return "negative coancestry count";
  for (int c = 0; c < nContrib; ++c) {
    if (v.known[c] >= ng) return "known genotype outside the table";
  }
  for (int i = 0; i < na && v.anyStutter; ++i) {
    if (v.stutter[i] != 0 && static_cast<int>(v.stutter[i]) != i) {
      return "stutter onto an allele other than the previous one";
    }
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
  if (p.coancestry) {
    // Counts that sampling the unknowns' alleles would push past the int
    // range: the enumeration's wrap-around arithmetic is the reference there.
    const std::int64_t room = std::numeric_limits<int>::max() - 2 * std::int64_t{nContrib};
    bool sane = a.nAlleleCount[m] >= 0 && a.nAlleleCount[m] <= room;
    for (int i = 0; i < na && sane; ++i) {
      sane = a.alleleCount[a0 + i] >= 0 && a.alleleCount[a0 + i] <= room;
    }
    if (!sane) return "coancestry counts negative or near the integer limit";
  }
  const std::int64_t bits = p.pC > 0 ? std::int64_t{1} << nRep : 1;
  if (alleleSumStates(v.nUnknown, v.anyStutter) * bits > maxStateEntries ||
      alleleSumTransitions(v.nUnknown, v.anyStutter) > maxTransitions) {
    return "too many unknown contributors or replicates for the allele-wise sum";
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
    d.shapePerDose[i] =
        p.useDegrad ? std::exp(a.alleleSize[a0 + i] * std::log(p.beta) + std::log(p.rho)) : p.rho;
  }
  d.hasTarget.assign(na, 0);
  for (int i = 0; i < na; ++i) d.hasTarget[i] = v.anyStutter && v.stutter[i] != 0;
  d.stutterProp = p.xi;
  d.gammaScale = p.theta;
  d.threshold = p.T;
  d.dropInProb = p.pC;
  d.dropInRate = p.lambda;
  d.height.assign(static_cast<std::size_t>(na) * nRep, 0.0);
  std::int64_t s = 0;
  for (int r = 0; r < nRep; ++r) {
    for (int i = 0; i < a.nPeak[v.m * nRep + r]; ++i, ++s) {
      d.height[v.peakAllele[s] + static_cast<std::size_t>(na) * r] = v.peakHeight[s];
    }
  }
  d.freq.assign(v.freq, v.freq + na);
  d.coancestry = p.coancestry;
  d.fst = p.phi;
  d.startCount.assign(a.alleleCount.begin() + a0, a.alleleCount.begin() + a0 + na);
  d.startTotal = a.nAlleleCount[v.m];
  return d;
}

// The programme's layout, built once per process and layout on the calling
// (R's) thread and only read after.
const alleleSumLayout* layoutFor(int nUnknown, bool stutter) {
  static std::vector<std::unique_ptr<alleleSumLayout>> layouts;
  for (const auto& l : layouts) {
    if (l->nUnknown == nUnknown && l->stutter == stutter) return l.get();
  }
  layouts.push_back(std::make_unique<alleleSumLayout>(makeAlleleSumLayout(nUnknown, stutter)));
  return layouts.back().get();
}

Rcpp::List result(const Rcpp::NumericVector& loglik, const Rcpp::IntegerVector& engine,
                  const Rcpp::CharacterVector& reason, bool valid, int threads) {
  return Rcpp::List::create(Rcpp::Named("loglik") = loglik, Rcpp::Named("engine") = engine,
                            Rcpp::Named("reason") = reason, Rcpp::Named("valid") = valid,
                            Rcpp::Named("threads") = threads);
}

}  // namespace

// args: the 29 arguments of loglikgammaC as a named list.  mode: 0 chooses the
// cheaper engine per marker, 1 takes the allele-wise sum wherever it applies.
// threads: number of threads, 0 for all cores.  Returns list(loglik = the
// markers' log-likelihoods, engine = 1 for the allele-wise sum, 0 for
// enumeration, reason = why a marker was enumerated, valid = FALSE when the
// parameter point breaks a constraint of the proportions, threads = number of
// threads that ran; small profiles use fewer threads than asked).
extern "C" SEXP peakgamma_loglik_allelesum(SEXP argsSexp, SEXP modeSexp, SEXP threadsSexp) {
  BEGIN_RCPP
  const int mode = Rcpp::as<int>(modeSexp);
  int nThreads = Rcpp::as<int>(threadsSexp);
  if (nThreads <= 0) nThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  // Checked working copies; nothing here writes to the caller's list.
  packedArgs a(argsSexp);
  const int nContrib = a.nContrib();
  const int nMarker = a.nMarker();

  Rcpp::NumericVector out(nMarker);
  Rcpp::IntegerVector used(nMarker);
  Rcpp::CharacterVector reason(nMarker);

  modelPoint p;
  p.mixProp.set_size(static_cast<arma::uword>(nContrib));
  if (!decodeParameters(a.param.begin(), a.nParam[0], nContrib, a.nCond[0], a.transformed[0],
                        p.mixProp)) {
    std::fill(out.begin(), out.end(), -std::numeric_limits<double>::infinity());
    return result(out, used, reason, false, 0);
  }
  const double* heightParam = a.param.begin() + nContrib - 1;  // scale, shape, degradation, stutter
  p.theta = heightParam[0];
  p.rho = heightParam[1];
  p.beta = heightParam[2];
  p.xi = heightParam[3];
  p.useDegrad = std::fabs(p.beta - 1.0) > 1e-5;
  p.T = a.threshold[0];
  p.pC = a.dropInProb[0];
  p.lambda = a.dropInRate[0];
  p.phi = a.fst[0];
  p.coancestry = p.phi > 0;
  const std::string common = modelProblem(p);

  // Prepare every marker on this thread: checks, copies, choice of engine.
  struct summedMarker {
    int m;
    double cost;
    alleleSumMarker data;
    const alleleSumLayout* layout;
  };
  std::vector<summedMarker> sums;
  std::vector<int> enumerated;
  for (int m = 0; m < nMarker; ++m) {
    const markerView v = viewMarker(a, m, p);
    std::string why = common.empty() ? markerProblem(a, v, p) : common;
    const double cost = alleleSumCost(v.nUnknown, v.anyStutter, v.nA, a.nRep(), p.pC > 0);
    if (why.empty() && mode == 0 && enumerationCost(v.nG, v.nUnknown, v.nA, a.nRep()) <= cost) {
      why = "enumeration is cheaper";
    }
    if (!why.empty()) {
      reason[m] = why;
      enumerated.push_back(m);
      continue;
    }
    used[m] = 1;
    sums.push_back({m, cost, sumInput(a, v, p), layoutFor(v.nUnknown, v.anyStutter)});
  }

  // Settle the incomplete gamma function's one-time set-up on this thread.
  (void)boost::math::gamma_p(1.5, 0.5);

  std::vector<double> loglik(static_cast<std::size_t>(nMarker), 0.0);
  std::vector<parallelTask> tasks(sums.size());
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const summedMarker& s = sums[i];
    tasks[i].id = s.m;
    tasks[i].cost = s.cost;
    tasks[i].loops = 3 * std::max(1, s.data.nA);  // three loops per allele
    tasks[i].run = [&loglik, &s](const chunkRunner* runner) {
      loglik[s.m] = alleleSumLogLik(s.data, *s.layout, runner);
    };
  }
  // R's thread enumerates (enumeration may talk to R's console), then joins
  // the others in the allele-wise sums.
  const arma::Mat<int> knownMat(a.knownGeno.begin(), static_cast<arma::uword>(nMarker),
                                static_cast<arma::uword>(nContrib), false, true);
  const int nUsed = runTasks(tasks, nThreads, workPerThread, [&]() {
    for (const int m : enumerated) loglik[m] = std::log(a.enumerate(m, p.mixProp, knownMat));
  });

  // The first failed marker in marker order is the one reported.
  const parallelTask* failed = nullptr;
  for (const parallelTask& t : tasks) {
    if (t.failure && (failed == nullptr || t.id < failed->id)) failed = &t;
  }
  if (failed != nullptr) {
    try {
      std::rethrow_exception(failed->failure);
    } catch (const std::exception& e) {
      throw std::runtime_error(markerPrefix(failed->id) + explainError(e.what()));
    }
  }
  std::copy(loglik.begin(), loglik.end(), out.begin());
  return result(out, used, reason, true, nUsed);
  END_RCPP
}

// Stops the pool's threads before the library is unloaded.
extern "C" void R_unload_peakgamma(DllInfo*) { stopWorkers(); }
