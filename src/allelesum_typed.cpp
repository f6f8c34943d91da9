// The allele-wise sum under several stutter types, or allele-specific stutter
// ratios: a dynamic programme over the alleles in list order whose state
// carries, per unknown contributor, the copies placed so far and its doses at
// the last K alleles placed, K the window the marker's stutter relation
// needs (typedSumWindow()).
//
// A position's shape depends on the doses at the position and at each of its
// sources (peak_model.h, positionShapes()).  Its factor in the sum (peak
// densities, drop-out and drop-in in every replicate) is formed at the step
// that places the last of these alleles; the window is wide enough that the
// doses at all of them are then in the state or placed at that step, so
// every factor is a function of the state and the step's doses, and the sum
// over genotype combinations is the sum over paths of the programme: exact,
// as the enumeration is.  The genotype prior factorises over alleles as in
// the chain programme (allelesum.cpp): per allele f^x (or the coancestry
// numerators of x draws) over the product of the contributors' dose
// factorials, times 2 per unknown and the coancestry denominators.
#include "allelesum.h"

#include "dropout.h"
#include "interrupts.h"
#include "peak_model.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace peakgamma {

namespace {

constexpr double negInfinity = -std::numeric_limits<double>::infinity();

// Binomial coefficient C(n, k) for small arguments.
std::int64_t choose(int n, int k) {
  if (k < 0 || k > n) return 0;
  std::int64_t r = 1;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

std::int64_t powerOf(std::int64_t base, int exponent) {
  std::int64_t r = 1;
  for (int i = 0; i < exponent; ++i) r *= base;
  return r;
}

// One contributor's codes: its states (copies placed, doses at the last K
// alleles, latest first, summing to at most the copies placed), its windows
// (the doses at the allele placed now and at the K before it, summing to at
// most 2) and its moves from each state.
struct contributorCodes {
  int K = 0;
  std::vector<std::vector<int>> state;   // per state: placed, then K doses
  std::vector<std::vector<int>> window;  // per window: K + 1 doses, the current first
  struct move { int to, window, dose; };
  std::vector<std::vector<move>> moves;  // per state

  explicit contributorCodes(int k) : K(k) {
    std::vector<int> t(static_cast<std::size_t>(k + 1), 0);
    // Every tuple of `n` doses in 0..2 with sum at most `s`, in a fixed order.
    auto tuples = [](int n, int s) {
      std::vector<std::vector<int>> out;
      std::vector<int> d(static_cast<std::size_t>(n), 0);
      for (;;) {
        int sum = 0;
        for (int x : d) sum += x;
        if (sum <= s) out.push_back(d);
        int i = 0;
        while (i < n && ++d[i] > 2) d[i++] = 0;
        if (i == n) break;
      }
      return out;
    };
    for (int placed = 0; placed <= 2; ++placed) {
      for (const std::vector<int>& d : tuples(k, placed)) {
        std::vector<int> s{placed};
        s.insert(s.end(), d.begin(), d.end());
        state.push_back(s);
      }
    }
    window = tuples(k + 1, 2);
    auto find = [](const std::vector<std::vector<int>>& list, const std::vector<int>& x) {
      return static_cast<int>(std::find(list.begin(), list.end(), x) - list.begin());
    };
    moves.resize(state.size());
    for (std::size_t i = 0; i < state.size(); ++i) {
      const std::vector<int>& s = state[i];
      for (int d = 0; d <= 2 - s[0]; ++d) {
        std::vector<int> to{s[0] + d, d};
        std::vector<int> w{d};
        for (int q = 1; q <= k; ++q) w.push_back(s[q]);
        for (int q = 1; q < k; ++q) to.push_back(s[q]);
        moves[i].push_back({find(state, to), find(window, w), d});
      }
    }
  }
};

// Sources of a position: the allele and the ratio of one type.
struct source {
  int allele;
  double ratio;
};

}  // namespace

int typedSumWindow(const std::vector<int>& typeTarget, const std::vector<int>& order) {
  // A position's members are itself and its sources; the window spans from
  // the first of them visited to the last.
  const int nA = static_cast<int>(order.size());
  std::vector<int> pos(static_cast<std::size_t>(nA)), first(pos.size()), last(pos.size());
  for (int j = 0; j < nA; ++j) pos[order[j]] = j;
  for (int a = 0; a < nA; ++a) first[a] = last[a] = pos[a];
  for (int s = 0; s < nA; ++s) {
    for (int t = 0; t < nStutterTypes; ++t) {
      const int to = typeTarget[s * nStutterTypes + t];
      if (to < 0) continue;
      first[to] = std::min(first[to], pos[s]);
      last[to] = std::max(last[to], pos[s]);
    }
  }
  int K = 0;
  for (int a = 0; a < nA; ++a) K = std::max(K, last[a] - first[a]);
  return K;
}

int typedSumOrder(const std::vector<int>& typeTarget, int nA, std::vector<int>& order) {
  // The list order, or the chains of whole-repeat stutter (back, forward,
  // double back join an allele to alleles of its own partial repeat) one
  // after another, each in list order: microvariants such as 9.3 then do
  // not sit between 9 and 10.  Whichever needs the narrower window.
  std::vector<int> plain(static_cast<std::size_t>(nA));
  for (int a = 0; a < nA; ++a) plain[a] = a;
  std::vector<int> root(plain);
  const std::function<int(int)> find = [&](int a) { return root[a] == a ? a : root[a] = find(root[a]); };
  for (int s = 0; s < nA; ++s) {
    for (int t = 0; t < 3; ++t) {
      const int to = typeTarget[s * nStutterTypes + t];
      if (to >= 0) root[find(s)] = find(to);
    }
  }
  std::vector<int> chains;
  for (int a = 0; a < nA; ++a) {
    if (find(a) != a) continue;
    for (int b = 0; b < nA; ++b) {
      if (find(b) == a) chains.push_back(b);
    }
  }
  // Chains start at their first allele in list order.
  std::vector<int> head(static_cast<std::size_t>(nA), nA);
  for (int a = 0; a < nA; ++a) head[find(a)] = std::min(head[find(a)], a);
  std::stable_sort(chains.begin(), chains.end(), [&](int x, int y) { return head[find(x)] < head[find(y)]; });
  const int plainWindow = typedSumWindow(typeTarget, plain);
  const int chainWindow = typedSumWindow(typeTarget, chains);
  order = chainWindow < plainWindow ? chains : plain;
  return std::min(plainWindow, chainWindow);
}

typedSumSize typedSumSizes(int window, int nUnknown, int nR, bool dropIn) {
  typedSumSize z;
  z.window = window;
  const std::int64_t states = 1 + choose(window + 1, 1) + choose(window + 2, 2);
  const std::int64_t moves = 3 + 2 * choose(window + 1, 1) + choose(window + 2, 2);
  z.states = powerOf(states, nUnknown);
  z.transitions = powerOf(moves, nUnknown);
  z.factors = powerOf(choose(window + 3, 2), nUnknown);
  z.patterns = dropIn ? powerOf(2, nR) : 1;
  return z;
}

double typedStutterLogLik(const alleleSumMarker& M, int u) {
  const int nA = M.nA, nR = M.nR;
  const int K = typedSumWindow(M.typeTarget, M.order);
  // Alleles by visiting step, and each allele's step.
  const std::vector<int>& order = M.order;
  std::vector<int> pos(static_cast<std::size_t>(nA));
  for (int j = 0; j < nA; ++j) pos[order[j]] = j;
  const contributorCodes codes(K);
  const int S = static_cast<int>(codes.state.size()), W = static_cast<int>(codes.window.size());
  const std::int64_t nS = powerOf(S, u), nW = powerOf(W, u);
  const double T = M.threshold, theta = M.gammaScale, p = M.dropInProb, lambda = M.dropInRate;
  const double logTheta = std::log(theta), invTheta = 1.0 / theta, dropOutX = T * invTheta;
  // Drop-in patterns: a replicate's drop-in state matters only at the end
  // (1 - p when it saw none) and is set by an allele with a peak in it.
  // Replicates that every allele's peaks include or leave out together
  // share one bit (a class); replicates without peaks never see a drop-in.
  std::vector<int> classOf(static_cast<std::size_t>(nR), -1), classSize;
  std::vector<std::uint32_t> classMask(static_cast<std::size_t>(nA), 0);
  if (p > 0) {
    std::vector<std::vector<char>> seen(static_cast<std::size_t>(nR), std::vector<char>(nA, 0));
    for (int r = 0; r < nR; ++r) {
      for (int a = 0; a < nA; ++a) seen[r][a] = M.height[a + static_cast<std::size_t>(nA) * r] >= T;
    }
    for (int r = 0; r < nR; ++r) {
      if (std::find(seen[r].begin(), seen[r].end(), 1) == seen[r].end()) continue;
      for (int q = 0; q < r && classOf[r] < 0; ++q) {
        if (classOf[q] >= 0 && seen[q] == seen[r]) classOf[r] = classOf[q];
      }
      if (classOf[r] < 0) {
        classOf[r] = static_cast<int>(classSize.size());
        classSize.push_back(0);
      }
      ++classSize[classOf[r]];
    }
    for (int a = 0; a < nA; ++a) {
      for (int r = 0; r < nR; ++r) {
        if (seen[r][a]) classMask[a] |= std::uint32_t{1} << classOf[r];
      }
    }
  }
  const int nClass = static_cast<int>(classSize.size());
  const std::int64_t B = powerOf(2, nClass);

  // Each position's loss and sources, and the step that forms its factor.
  std::vector<double> lost(static_cast<std::size_t>(nA), 0.0);
  std::vector<char> out(static_cast<std::size_t>(nA), 0);
  std::vector<std::vector<source>> sources(static_cast<std::size_t>(nA));
  std::vector<int> emit(static_cast<std::size_t>(nA));
  for (int a = 0; a < nA; ++a) emit[a] = pos[a];
  for (int s = 0; s < nA; ++s) {
    for (int t = 0; t < nStutterTypes; ++t) {
      const int to = M.typeTarget[s * nStutterTypes + t];
      if (to < 0) continue;
      lost[s] += M.typeRatio[s * nStutterTypes + t];
      out[s] = 1;
      sources[to].push_back({s, M.typeRatio[s * nStutterTypes + t]});
      emit[to] = std::max(emit[to], pos[s]);
    }
  }

  // Per window index and slot, the proportion-weighted unknown dose; per
  // window index the doses at the current allele (prior) as their sum and
  // the log of 1 / prod d_c!.
  std::vector<double> slotDose(static_cast<std::size_t>(nW * (K + 1)), 0.0);
  std::vector<int> doseSum(static_cast<std::size_t>(nW), 0);
  std::vector<double> logInvFact(static_cast<std::size_t>(nW), 0.0);
  for (std::int64_t w = 0; w < nW; ++w) {
    std::int64_t rest = w;
    for (int c = 0; c < u; ++c, rest /= W) {
      const std::vector<int>& d = codes.window[static_cast<std::size_t>(rest % W)];
      for (int q = 0; q <= K; ++q) slotDose[w * (K + 1) + q] += d[q] * M.unknownProp[c];
      doseSum[w] += d[0];
      if (d[0] == 2) logInvFact[w] += std::log(0.5);
    }
  }

  const bool half = M.halfKnown >= 0 && M.halfKnown < u;
  double logConst = (u - half) * std::log(2.0);
  if (M.coancestry) {
    for (int j = 0; j < 2 * u - half; ++j) {
      logConst -= std::log(static_cast<double>(M.startTotal + j - 1) * M.fst + 1);
    }
  }

  // The programme in doubles; where a value of some step falls below their
  // range (a path far below the best at one allele may be the best later),
  // again in extended precision, whose range no realistic marker leaves.
  const auto programme = [&](auto one, bool& underflow) -> double {
    using Real = decltype(one);
    const auto belowRange = [&] {
      underflow = true;
      return negInfinity;
    };
    std::vector<Real> cur(static_cast<std::size_t>(nS * B), 0), nxt(cur.size());
    std::int64_t start = 0;
    if (half) {
      std::vector<int> oneCopy(static_cast<std::size_t>(K + 1), 0);
      oneCopy[0] = 1;
      start = static_cast<std::int64_t>(std::find(codes.state.begin(), codes.state.end(), oneCopy) - codes.state.begin()) *
              powerOf(S, M.halfKnown);
    }
    cur[start * B] = 1;
    double logScale = 0;

    std::vector<double> logF(static_cast<std::size_t>(nW));
    std::vector<std::uint32_t> mask(static_cast<std::size_t>(nW));
    std::vector<Real> F(static_cast<std::size_t>(nW));
    std::vector<double> logPriorOf(static_cast<std::size_t>(2 * u + 1));
    std::vector<int> digit(static_cast<std::size_t>(u)), idx(digit.size());
    std::vector<std::int64_t> toAcc(digit.size() + 1, 0), wAcc(toAcc);

    // Per window index, each contributor's window code.
    std::vector<int> windowDigit(static_cast<std::size_t>(nW * u));
    for (std::int64_t w = 0; w < nW; ++w) {
      std::int64_t rest = w;
      for (int c = 0; c < u; ++c, rest /= W) windowDigit[w * u + c] = static_cast<int>(rest % W);
    }
    const bool series = dropOutX > 0 && dropOutX < 1;
    const double logDropOutX = std::log(dropOutX);

    // Adds to logF (and mask) the factor of position a at step j: its shape
    // depends on the doses at its members only, so the factor is formed once
    // per configuration of those doses (per contributor a tuple over the
    // members' slots) and shared by every window with it.
    std::vector<double> subLogF, subX;
    std::vector<std::uint32_t> subMask;
    auto addPositionFactor = [&](int a, int j) {
      std::vector<int> slots{j - pos[a]};
      for (const source& src : sources[a]) slots.push_back(j - pos[src.allele]);
      std::sort(slots.begin(), slots.end());
      slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
      const int nq = static_cast<int>(slots.size());
      // Sub-codes: each window code's tuple at the slots, numbered.
      std::vector<std::vector<int>> tuples;
      std::vector<int> subOf(static_cast<std::size_t>(W));
      for (int wc = 0; wc < W; ++wc) {
        std::vector<int> t;
        for (const int q : slots) t.push_back(codes.window[wc][q]);
        auto it = std::find(tuples.begin(), tuples.end(), t);
        subOf[wc] = static_cast<int>(it - tuples.begin());
        if (it == tuples.end()) tuples.push_back(t);
      }
      const int nSub = static_cast<int>(tuples.size());
      const std::int64_t nConf = powerOf(nSub, u);
      subLogF.assign(static_cast<std::size_t>(nConf), 0.0);
      subMask.assign(static_cast<std::size_t>(nConf), 0);
      subX.assign(static_cast<std::size_t>(nq), 0.0);
      int nObs = 0, nDrop = 0;
      double sumLogY = 0, sumY = 0, dropInLog = 0;
      for (int r = 0; r < nR; ++r) {
        const double y = M.height[a + static_cast<std::size_t>(nA) * r];
        if (y >= T) {
          ++nObs;
          sumLogY += std::log(y);
          sumY += y;

          if (p > 0) {
            dropInLog += std::log(p * M.freq[a]);
            if (lambda > 0) dropInLog += std::log(lambda) - lambda * (y - T);
          }
        } else {
          ++nDrop;
        }
      }
      if (nObs > 0 && !(p > 0)) dropInLog = negInfinity;  // an unexplained peak is impossible
      const std::uint32_t dropInMask = classMask[a];
      const auto slotOf = [&](int b) {
        return static_cast<int>(std::lower_bound(slots.begin(), slots.end(), j - pos[b]) - slots.begin());
      };
      const int ownSlot = slotOf(a);
      std::vector<int> sourceSlot;
      for (const source& src : sources[a]) sourceSlot.push_back(slotOf(src.allele));
      for (std::int64_t conf = 0; conf < nConf; ++conf) {
        std::fill(subX.begin(), subX.end(), 0.0);
        std::int64_t rest = conf;
        for (int c = 0; c < u; ++c, rest /= nSub) {
          const std::vector<int>& t = tuples[static_cast<std::size_t>(rest % nSub)];
          for (int q = 0; q < nq; ++q) subX[q] += t[q] * M.unknownProp[c];
        }
        const auto own = [&](int b, int q) { return (M.knownDose[b] + subX[q]) * M.shapePerDose[b]; };
        double k = own(a, ownSlot);
        if (out[a]) k = (1 - lost[a]) * k;
        for (std::size_t i = 0; i < sources[a].size(); ++i) {
          k = k + sources[a][i].ratio * own(sources[a][i].allele, sourceSlot[i]);
        }
        double v;
        std::uint32_t m = 0;
        if (expectedHeight(theta, k) > 0) {
          const bool useSeries = nDrop > 0 && series && k < 1e300;
          const double lg = nObs > 0 || useSeries ? logGamma(k) : 0;
          v = 0;
          if (nObs > 0) v = gammaLogDensity(k, nObs, sumLogY, sumY, logTheta, invTheta, lg);
          if (nDrop > 0) {
            v += nDrop * (useSeries ? logLowerGammaSeries(k, dropOutX, logDropOutX, lg + std::log(k))
                                    : logDropOutProb(k, dropOutX, doublePolicy()));
          }
        } else {
          v = dropInLog;
          m = dropInMask;
        }
        subLogF[conf] = v;
        subMask[conf] = m;
      }
      std::vector<std::int64_t> weight(static_cast<std::size_t>(u));
      for (int c = 0; c < u; ++c) weight[c] = powerOf(nSub, c);
      for (std::int64_t w = 0; w < nW; ++w) {
        std::int64_t conf = 0;
        for (int c = 0; c < u; ++c) conf += subOf[windowDigit[w * u + c]] * weight[c];
        logF[w] += subLogF[conf];
        mask[w] |= subMask[conf];
      }
    };

    for (int j = 0; j < nA; ++j) {
      interruptPoint(interruptNow);
      const int placed = order[j];
      const double f = M.freq[placed];
      logPriorOf[0] = 0;
      for (int x = 1; x <= 2 * u; ++x) {
        logPriorOf[x] = M.coancestry ? logPriorOf[x - 1] + std::log((M.startCount[placed] + x - 1) * M.fst + (1 - M.fst) * f)
                                     : x * std::log(f);
      }
      // The prior of the doses placed here, then the factor of each position
      // whose last member this step places (positionFactors()).
      for (std::int64_t w = 0; w < nW; ++w) {
        logF[w] = logInvFact[w] + logPriorOf[doseSum[w]];
        mask[w] = 0;
      }
      for (int a = 0; a < nA; ++a) {
        if (emit[a] == j) addPositionFactor(a, j);
      }
      double best = negInfinity;
      for (std::int64_t w = 0; w < nW; ++w) {
        if (std::isnan(logF[w])) return std::numeric_limits<double>::quiet_NaN();
        best = std::max(best, logF[w]);
      }
      if (best == negInfinity) return negInfinity;
      for (std::int64_t w = 0; w < nW; ++w) {
        const double z = logF[w] - best;
        if (z > -700) {
          F[w] = Real(std::exp(z));
        } else if (z > negInfinity && sizeof(Real) == sizeof(double)) {
          return belowRange();
        } else {
          F[w] = std::exp(static_cast<Real>(z));
        }
      }
      logScale += best;

      // Every state's moves: contributor by contributor from the last, the
      // target state and window index built up as the digits are chosen.
      std::fill(nxt.begin(), nxt.end(), Real(0));
      std::feclearexcept(FE_UNDERFLOW);
      std::vector<std::int64_t> sPow(static_cast<std::size_t>(u) + 1, 1), wPow(sPow);
      for (int c = 0; c < u; ++c) {
        sPow[c + 1] = sPow[c] * S;
        wPow[c + 1] = wPow[c] * W;
      }
      for (std::int64_t s = 0; s < nS; ++s) {
        const Real* from = &cur[s * B];
        bool any = false;
        for (std::int64_t b = 0; b < B && !any; ++b) any = from[b] != 0;
        if (!any) continue;
        std::int64_t rest = s;
        for (int c = 0; c < u; ++c, rest /= S) digit[c] = static_cast<int>(rest % S);
        const auto leaf = [&](std::int64_t to, std::int64_t w) {
          const Real g = F[w];
          if (g == 0) return;
          Real* into = &nxt[to * B];
          if (B == 1) {
            into[0] += from[0] * g;
            return;
          }
          const std::uint32_t mw = mask[w];
          if (mw == 0) {
            for (std::int64_t b = 0; b < B; ++b) into[b] += from[b] * g;
          } else {
            for (std::int64_t b = 0; b < B; ++b) into[b | mw] += from[b] * g;
          }
        };
        if (u == 0) {
          leaf(0, 0);
          continue;
        }
        // Depth first over the contributors' moves, the last contributor
        // outermost.
        int c = u - 1;
        idx[c] = 0;
        for (;;) {
          const std::vector<contributorCodes::move>& list = codes.moves[digit[c]];
          if (c == 0) {
            // Contributor 0's moves in one loop.
            for (const contributorCodes::move& m0 : list) leaf(toAcc[1] + m0.to, wAcc[1] + m0.window);
            if (u == 1) break;
            ++idx[++c];
            continue;
          }
          if (idx[c] < static_cast<int>(list.size())) {
            const contributorCodes::move& mv = list[idx[c]];
            toAcc[c] = toAcc[c + 1] + mv.to * sPow[c];
            wAcc[c] = wAcc[c + 1] + mv.window * wPow[c];
            idx[--c] = 0;
          } else {
            if (c == u - 1) break;
            ++idx[++c];
          }
        }
      }
      Real top = 0;
      for (const Real v : nxt) top = std::max(top, v);
      if (top == 0) return negInfinity;
      for (Real& v : nxt) v /= top;
      logScale += static_cast<double>(std::log(top));
      if (sizeof(Real) == sizeof(double) && std::fetestexcept(FE_UNDERFLOW)) return belowRange();
      cur.swap(nxt);
    }

    // Every contributor with both copies placed; (1 - p) for each replicate
    // without a drop-in.
    Real total = 0;
    for (std::int64_t s = 0; s < nS; ++s) {
      std::int64_t rest = s;
      bool done = true;
      for (int c = 0; c < u && done; ++c, rest /= S) done = codes.state[static_cast<std::size_t>(rest % S)][0] == 2;
      if (!done) continue;
      for (std::int64_t b = 0; b < B; ++b) {
        const Real v = cur[s * B + b];
        if (v == 0) continue;
        int clear = nR;
        for (int k = 0; k < nClass; ++k) clear -= ((b >> k) & 1) * classSize[k];
        total += p > 0 ? v * std::pow(static_cast<Real>(1 - p), clear) : v;
      }
    }
    if (total == 0) return negInfinity;
    return static_cast<double>(std::log(total)) + logScale + logConst;
  };
  bool underflow = false;
  const double plain = programme(0.0, underflow);
  if (!underflow) return plain;
  return programme(static_cast<long double>(0), underflow);
}

}  // namespace peakgamma
