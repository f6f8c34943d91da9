// The allele-wise sum under several stutter types, or allele-specific stutter
// ratios: a dynamic programme over the alleles in a visiting order whose
// state carries, per unknown contributor, the copies placed so far and its
// doses at the frontier: the alleles placed that some position not yet
// formed still needs.
//
// A position's members are itself and its sources; its shape depends on the
// doses at its members only (peak_model.h, positionShapes()).  Its factor in
// the sum (peak densities, drop-out and drop-in in every replicate) is formed
// at the step that places the last of its members.  An allele placed stays
// in the frontier until the last position it is a member of is formed, so at
// that step the doses at every member are in the state or placed by the
// step: every factor is a function of the state and the step's doses, and
// the sum over genotype combinations is the sum over paths of the programme,
// exact as the enumeration is.  The genotype prior factorises over alleles as
// in the chain programme (allelesum.cpp): per allele f^x (or the coancestry
// numerators of x draws) over the product of the contributors' dose
// factorials, times 2 per unknown and the coancestry denominators.
#include "allelesum.h"

#include "dropout.h"
#include "interrupts.h"
#include "lower_gamma_series.h"
#include "peak_model.h"
#include "simd_target.h"
#include "workers.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace peakgamma {

namespace {

constexpr double negInfinity = -std::numeric_limits<double>::infinity();

constexpr std::int64_t sizeLimit = std::numeric_limits<std::int64_t>::max() / 4;

// base^exponent, held at sizeLimit where it would be larger: sizes beyond
// any programme that runs only need to compare as too large.
std::int64_t powerOf(std::int64_t base, int exponent) {
  std::int64_t r = 1;
  for (int i = 0; i < exponent; ++i) r = r > sizeLimit / base ? sizeLimit : r * base;
  return r;
}

std::int64_t addSizes(std::int64_t x, std::int64_t y) { return std::min(sizeLimit, x + y); }

// A buffer that only grows, its entries left unset: the programme's passes
// write every entry a later pass reads, so it is neither cleared nor copied
// when it grows.  One of a megabyte or more is mapped from the system and
// unmapped when released: the allocator would keep it in the arena of the
// thread that ran the marker, and a profile's largest marker runs on another
// thread from call to call, so with several threads each arena would hold a
// copy.
template <class T>
class scratch {
public:
  scratch() = default;
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  scratch(scratch&& other) noexcept { swap(other); }
  scratch& operator=(scratch&& other) noexcept {
    swap(other);
    return *this;
  }
  ~scratch() { release(); }
  T* reserve(std::int64_t n) {
    if (n > size_) {
      release();
      const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
#ifndef _WIN32
      if (bytes >= mappedBytes) {
        void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<T*>(at);
        mapped_ = true;
      }
#endif
      if (data_ == nullptr) data_ = new T[static_cast<std::size_t>(n)];
      size_ = n;
    }
    return data_;
  }
  T* data() const { return data_; }
  void swap(scratch& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
  }

private:
  static constexpr std::size_t mappedBytes = std::size_t{1} << 20;
  void release() noexcept {
#ifndef _WIN32
    if (mapped_) {
      munmap(data_, static_cast<std::size_t>(size_) * sizeof(T));
    } else {
      delete[] data_;
    }
#else
    delete[] data_;
#endif
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
  }
  T* data_ = nullptr;
  std::int64_t size_ = 0;
  bool mapped_ = false;
};

// Per contributor and frontier of f alleles: states (copies placed, doses
// at the frontier summing to at most that), moves (3 - placed each) and
// windows (doses at the frontier and the allele placed, summing to at most
// 2).
std::int64_t statesOf(int f) { return 3 + 2 * f + f * (f + 1) / 2; }
std::int64_t movesOf(int f) { return 6 + 3 * f + f * (f + 1) / 2; }
std::int64_t windowsOf(int f) { return (f + 2) * (f + 3) / 2; }

// Every tuple of `n` doses in 0..2 with sum at most `s`, in a fixed order.
std::vector<std::vector<int>> doseTuples(int n, int s) {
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
}

// One contributor's states for a frontier of f alleles: placed, then the f
// doses (oldest first).
std::vector<std::vector<int>> stateCodes(int f) {
  std::vector<std::vector<int>> out;
  for (int placed = 0; placed <= 2; ++placed) {
    for (const std::vector<int>& d : doseTuples(f, placed)) {
      std::vector<int> s{placed};
      s.insert(s.end(), d.begin(), d.end());
      out.push_back(s);
    }
  }
  return out;
}

int indexIn(const std::vector<std::vector<int>>& list, const std::vector<int>& x) {
  return static_cast<int>(std::find(list.begin(), list.end(), x) - list.begin());
}

// The transitions of one step for u unknowns, from a frontier of fp alleles
// to the one that keeps window slots `keep` (the window: the fp frontier
// alleles, then the allele placed).  A transition is one move per
// contributor; its source state, target state and window are numbers whose
// digit c (least significant first) is contributor c's.  They are generated
// while the step runs, not stored: per contributor its moves, and for the
// contributors above 0 every tuple of moves (contributor u - 1 the most
// significant), each with its part of the three numbers.  Transitions run
// in the order of the tuples, contributor 0's moves innermost.
struct stepShape {
  std::int64_t nFrom = 1, nTo = 1, nWindow = 1;
  int S = 1, T = 1, W = 1;  // per contributor: states before, after, windows
  int nMove = 1;            // per contributor
  std::vector<std::int32_t> from0, to0, window0;  // contributor 0's moves
  // Per tuple of the upper contributors' moves: their parts of the
  // numbers, already multiplied by contributor 0's radix.
  std::vector<std::int64_t> fromUp, toUp, windowUp;
  // Per contributor's window index: the dose at the allele placed.
  std::vector<int> placedDose;
  // Per tuple of the upper contributors' windows: their doses' sum at the
  // allele placed and log(1 / prod d!).
  std::vector<int> doseSumUp;
  std::vector<double> logInvFactUp;
  // Per move of the most significant contributor, the digit of the target.
  std::vector<int> topTo;
  std::int64_t upPerTop = 1;  // tuples per move of the most significant contributor
};

stepShape makeStepShape(int u, int fp, const std::vector<int>& keep) {
  stepShape t;
  const std::vector<std::vector<int>> prev = stateCodes(fp), next = stateCodes(static_cast<int>(keep.size()));
  const std::vector<std::vector<int>> windows = doseTuples(fp + 1, 2);
  for (std::size_t i = 0; i < prev.size(); ++i) {
    const std::vector<int>& s = prev[i];
    for (int d = 0; d <= 2 - s[0]; ++d) {
      std::vector<int> w(s.begin() + 1, s.end());
      w.push_back(d);
      std::vector<int> to{s[0] + d};
      for (const int q : keep) to.push_back(w[q]);
      t.from0.push_back(static_cast<std::int32_t>(i));
      t.to0.push_back(indexIn(next, to));
      t.window0.push_back(indexIn(windows, w));
    }
  }
  t.S = static_cast<int>(prev.size());
  t.T = static_cast<int>(next.size());
  t.W = static_cast<int>(windows.size());
  t.nMove = static_cast<int>(t.from0.size());
  if (u == 0) {
    // No contributor: one state, one window, one transition.
    t.from0.assign(1, 0);
    t.to0.assign(1, 0);
    t.window0.assign(1, 0);
    t.placedDose.assign(1, 0);
    t.S = t.T = t.W = t.nMove = 1;
    t.fromUp.assign(1, 0);
    t.toUp.assign(1, 0);
    t.windowUp.assign(1, 0);
    t.doseSumUp.assign(1, 0);
    t.logInvFactUp.assign(1, 0.0);
    return t;
  }
  t.nFrom = powerOf(t.S, u);
  t.nTo = powerOf(t.T, u);
  t.nWindow = powerOf(t.W, u);
  for (const std::vector<int>& w : windows) t.placedDose.push_back(w[fp]);
  // Tuples of the upper contributors, most significant outermost.
  t.fromUp.assign(1, 0);
  t.toUp.assign(1, 0);
  t.windowUp.assign(1, 0);
  t.doseSumUp.assign(1, 0);
  t.logInvFactUp.assign(1, 0.0);
  for (int c = u - 1; c >= 1; --c) {
    std::vector<std::int64_t> f, to, w;
    for (std::size_t r = 0; r < t.fromUp.size(); ++r) {
      for (int m = 0; m < t.nMove; ++m) {
        f.push_back(t.fromUp[r] * t.S + t.from0[m]);
        to.push_back(t.toUp[r] * t.T + t.to0[m]);
        w.push_back(t.windowUp[r] * t.W + t.window0[m]);
      }
    }
    t.fromUp.swap(f);
    t.toUp.swap(to);
    t.windowUp.swap(w);
    std::vector<int> ds;
    std::vector<double> lf;
    for (std::size_t r = 0; r < t.doseSumUp.size(); ++r) {
      for (int wc = 0; wc < t.W; ++wc) {
        ds.push_back(t.doseSumUp[r] + t.placedDose[wc]);
        lf.push_back(t.logInvFactUp[r] + (t.placedDose[wc] == 2 ? std::log(0.5) : 0.0));
      }
    }
    t.doseSumUp.swap(ds);
    t.logInvFactUp.swap(lf);
  }
  for (std::int64_t& x : t.fromUp) x *= t.S;
  for (std::int64_t& x : t.toUp) x *= t.T;
  for (std::int64_t& x : t.windowUp) x *= t.W;
  t.upPerTop = u >= 2 ? powerOf(t.nMove, u - 2) : 1;
  if (u >= 2) {
    for (int m = 0; m < t.nMove; ++m) t.topTo.push_back(t.to0[m]);
  }
  return t;
}

// Step shapes shared by every marker and call with the same shape; read-only
// once made, kept up to 2^20 tuples of moves in all (some 30 MB).
std::shared_ptr<const stepShape> stepShapeFor(int u, int fp, const std::vector<int>& keep) {
  static std::mutex lock;
  static std::map<std::tuple<int, int, std::vector<int>>, std::shared_ptr<const stepShape>> cache;
  static std::int64_t kept = 0;
  const auto key = std::make_tuple(u, fp, keep);
  {
    const std::lock_guard<std::mutex> hold(lock);
    const auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  auto t = std::make_shared<const stepShape>(makeStepShape(u, fp, keep));
  const std::int64_t size = static_cast<std::int64_t>(t->fromUp.size() + t->doseSumUp.size());
  const std::lock_guard<std::mutex> hold(lock);
  if (kept + size <= (std::int64_t{1} << 20)) {
    kept += size;
    cache.emplace(key, t);
  }
  return t;
}

// The frontier of every step of a visiting order: which alleles each
// position needs, the step that forms it, and after each step the alleles
// still needed, oldest first.
struct frontierPlan {
  std::vector<int> pos;                     // per allele: its step
  std::vector<std::vector<int>> members;    // per position: itself, then its sources
  std::vector<int> emit;                    // per position: the step that forms it
  std::vector<std::vector<int>> frontier;   // per step: the frontier after it
};

frontierPlan planFrontiers(const std::vector<int>& typeTarget, const std::vector<int>& order) {
  const int nA = static_cast<int>(order.size());
  frontierPlan f;
  f.pos.resize(static_cast<std::size_t>(nA));
  for (int j = 0; j < nA; ++j) f.pos[order[j]] = j;
  f.members.resize(f.pos.size());
  for (int a = 0; a < nA; ++a) f.members[a].push_back(a);
  for (int s = 0; s < nA; ++s) {
    for (int t = 0; t < nStutterTypes; ++t) {
      const int to = typeTarget[s * nStutterTypes + t];
      if (to < 0) continue;
      std::vector<int>& m = f.members[to];
      if (std::find(m.begin(), m.end(), s) == m.end()) m.push_back(s);
    }
  }
  f.emit.assign(f.pos.size(), 0);
  std::vector<int> needUntil(f.pos.size(), 0);
  for (int a = 0; a < nA; ++a) {
    for (const int b : f.members[a]) f.emit[a] = std::max(f.emit[a], f.pos[b]);
    for (const int b : f.members[a]) needUntil[b] = std::max(needUntil[b], f.emit[a]);
  }
  f.frontier.resize(f.pos.size());
  for (int j = 0; j < nA; ++j) {
    for (int i = 0; i <= j; ++i) {
      if (needUntil[order[i]] > j) f.frontier[j].push_back(order[i]);
    }
  }
  return f;
}

// Sizes of the programme of a visiting order for u unknowns and B drop-in
// patterns.  Its memory, held from step to step as its buffers only grow:
// two arrays of the largest step's states (per pattern a value), per window
// of the largest step its factor, log factor and drop-in mask, the factor
// configurations of the positions a step forms (their log factors and
// masks, the i-th position of a step in the buffer of the largest i-th so
// far), and the upper contributors' tuples of moves; in doubles and in
// extended precision (which runs only after the doubles' programme has
// returned and freed its states, so the two are not held at once).
typedSumSize sizesOf(const frontierPlan& f, int u, std::int64_t B = 1) {
  typedSumSize z;
  const int nA = static_cast<int>(f.pos.size());
  std::vector<std::int64_t> posFactors(f.pos.size());
  for (int a = 0; a < nA; ++a) {
    const int m = static_cast<int>(f.members[a].size());
    posFactors[a] = powerOf((m + 1) * (m + 2) / 2, u);
  }
  std::vector<std::int64_t> held;  // per index among a step's positions: its buffer
  double tuples = 0;
  for (int j = 0; j < nA; ++j) {
    const int fp = j == 0 ? 0 : static_cast<int>(f.frontier[j - 1].size());
    const int fn = static_cast<int>(f.frontier[j].size());
    z.window = std::max(z.window, fp);
    z.states = std::max({z.states, powerOf(statesOf(fp), u), powerOf(statesOf(fn), u)});
    z.transitions = std::max(z.transitions, powerOf(movesOf(fp), u));
    z.windows = std::max(z.windows, powerOf(windowsOf(fp), u));
    z.totalTransitions = addSizes(z.totalTransitions, powerOf(movesOf(fp), u));
    z.totalWindows = addSizes(z.totalWindows, powerOf(windowsOf(fp), u));
    std::size_t i = 0;
    for (int a = 0; a < nA; ++a) {
      if (f.emit[a] != j) continue;
      if (held.size() <= i) held.push_back(0);
      held[i] = std::max(held[i], posFactors[a]);
      ++i;
    }
    tuples = std::max(tuples, static_cast<double>(powerOf(movesOf(fp), u - 1)));
  }
  double conf = 0;
  for (const std::int64_t h : held) conf += static_cast<double>(h);
  const double rest = 12.0 * conf + 24.0 * tuples;
  const double states = 2.0 * static_cast<double>(z.states) * static_cast<double>(B);
  const double windows = static_cast<double>(z.windows);
  z.bytes = states * 8.0 + windows * 20.0 + rest;
  z.extendedBytes = states * static_cast<double>(sizeof(long double)) + windows * (12.0 + sizeof(long double)) + rest;
  for (int a = 0; a < nA; ++a) {
    z.factors = std::max(z.factors, posFactors[a]);
    z.totalFactors = addSizes(z.totalFactors, posFactors[a]);
  }
  return z;
}

// Work of a visiting order, in the units of the step's inner loop.
double orderWork(const typedSumSize& z) {
  return static_cast<double>(z.totalTransitions) + static_cast<double>(z.totalWindows) +
         20.0 * static_cast<double>(z.totalFactors);
}

// A greedy visiting order from allele `first`: each step places the allele
// that leaves the narrowest frontier, the earliest listed among equals.
// `open[b]`: positions with member b not yet formed; `missing[a]`: members
// of position a not yet placed.
std::vector<int> greedyOrder(const std::vector<std::vector<int>>& members, int first) {
  const int nA = static_cast<int>(members.size());
  std::vector<std::vector<int>> memberOf(static_cast<std::size_t>(nA));
  for (int a = 0; a < nA; ++a) {
    for (const int b : members[a]) memberOf[b].push_back(a);
  }
  std::vector<int> missing(static_cast<std::size_t>(nA)), open(missing.size()), drop(missing.size(), 0);
  for (int a = 0; a < nA; ++a) missing[a] = static_cast<int>(members[a].size());
  for (int b = 0; b < nA; ++b) open[b] = static_cast<int>(memberOf[b].size());
  std::vector<char> placed(missing.size(), 0);
  std::vector<int> order, touched;
  // The change of the frontier's size when x is placed.
  const auto change = [&](int x) {
    touched.clear();
    for (const int a : memberOf[x]) {
      if (missing[a] != 1) continue;
      for (const int b : members[a]) {
        if (drop[b]++ == 0) touched.push_back(b);
      }
    }
    int d = open[x] - drop[x] > 0 ? 1 : 0;
    for (const int b : touched) {
      if (b != x && placed[b] && open[b] > 0 && open[b] == drop[b]) --d;
    }
    for (const int b : touched) drop[b] = 0;
    return d;
  };
  for (int step = 0; step < nA; ++step) {
    int best = step == 0 ? first : -1, bestChange = 0;
    for (int x = 0; x < nA && step > 0; ++x) {
      if (placed[x]) continue;
      const int d = change(x);
      if (best < 0 || d < bestChange) {
        best = x;
        bestChange = d;
      }
    }
    for (const int a : memberOf[best]) {
      if (--missing[a] > 0) continue;
      for (const int b : members[a]) --open[b];
    }
    placed[best] = 1;
    order.push_back(best);
  }
  return order;
}

// Sources of a position: the allele and the ratio of one type.
struct source {
  int allele, type;
  double ratio;
};

// Each position's sources; out[a]: whether allele a stutters at all.
std::vector<std::vector<source>> sourcesOf(const alleleSumMarker& M, std::vector<char>& out) {
  const int nA = M.nA;
  out.assign(static_cast<std::size_t>(nA), 0);
  std::vector<std::vector<source>> sources(static_cast<std::size_t>(nA));
  for (int s = 0; s < nA; ++s) {
    for (int t = 0; t < nStutterTypes; ++t) {
      const int to = M.typeTarget[s * nStutterTypes + t];
      if (to < 0) continue;
      out[s] = 1;
      sources[to].push_back({s, t, M.typeRatio[s * nStutterTypes + t]});
    }
  }
  return sources;
}

// The replicates' drop-in classes: per class its replicates' count, per
// allele the bits of the classes its peaks can set.
struct dropInClasses {
  std::vector<int> classSize;
  std::vector<std::uint32_t> classMask;
};

dropInClasses findDropInClasses(const alleleSumMarker& M, const std::vector<std::vector<source>>& sources) {
  const int nA = M.nA, nR = M.nR;
  const double theta = M.gammaScale, p = M.dropInProb;
  // Whether an allele's peaks can be drop-ins: not where the known
  // contributors' copies alone give it an expected peak, in every group of
  // replicates (with its own shape per dose, stutter and scale).
  std::vector<char> canDropIn(static_cast<std::size_t>(nA), 1);
  for (int a = 0; a < nA; ++a) {
    bool explained = true;
    const int nGroup = M.groups.empty() ? 1 : static_cast<int>(M.groups.size());
    for (int gi = 0; gi < nGroup && explained; ++gi) {
      const alleleSumMarker::replicateGroup* own = M.groups.empty() ? nullptr : &M.groups[gi];
      const std::vector<double>& perDose = own ? own->shapePerDose : M.shapePerDose;
      const auto ratioOf = [&](int allele, int type) {
        return own && type == 0 ? own->stutterProp * M.backExpect[allele] : M.typeRatio[allele * nStutterTypes + type];
      };
      double lost = 0;
      for (int t = 0; t < nStutterTypes; ++t) {
        if (M.typeTarget[a * nStutterTypes + t] >= 0) lost += ratioOf(a, t);
      }
      double k = (1 - lost) * perDose[a] * M.knownDose[a];
      for (const source& src : sources[a]) k += ratioOf(src.allele, src.type) * perDose[src.allele] * M.knownDose[src.allele];
      explained = expectedHeight(own ? own->gammaScale : theta, k) > 0;
    }
    if (explained) canDropIn[a] = 0;
  }
  // Drop-in patterns: a replicate's drop-in state matters only at the end
  // (1 - p when it saw none) and is set by an allele with a peak in it
  // that the known contributors do not explain.  Replicates that every
  // such allele's peaks include or leave out together share one bit (a
  // class); replicates without such peaks never see a drop-in.
  dropInClasses D;
  std::vector<int>& classSize = D.classSize;
  std::vector<std::uint32_t>& classMask = D.classMask;
  std::vector<int> classOf(static_cast<std::size_t>(nR), -1);
  classMask.assign(static_cast<std::size_t>(nA), 0);
  if (p > 0) {
    std::vector<std::vector<char>> seen(static_cast<std::size_t>(nR), std::vector<char>(nA, 0));
    for (int r = 0; r < nR; ++r) {
      for (int a = 0; a < nA; ++a) {
        seen[r][a] = canDropIn[a] && M.height[a + static_cast<std::size_t>(nA) * r] >= M.thresholdOf(r);
      }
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
  return D;
}

}  // namespace

typedSumSize typedSumSizes(const std::vector<int>& typeTarget, const std::vector<int>& order, int nUnknown,
                           int nR, bool dropIn, std::int64_t carried) {
  const std::int64_t patterns = carried >= 1 ? carried : dropIn ? powerOf(2, nR) : 1;
  typedSumSize z = sizesOf(planFrontiers(typeTarget, order), nUnknown, patterns);
  z.patterns = patterns;
  return z;
}

std::int64_t typedSumPatterns(const alleleSumMarker& M) {
  std::vector<char> out;
  return powerOf(2, static_cast<int>(findDropInClasses(M, sourcesOf(M, out)).classSize.size()));
}

namespace {

int searchOrder(const std::vector<int>& typeTarget, int nA, int nUnknown, std::vector<int>& order) {
  // Candidates: the list order; the chains of whole-repeat stutter (back,
  // forward, double back join an allele to alleles of its own partial
  // repeat) one after another, each in list order, so that microvariants
  // such as 9.3 do not sit between 9 and 10; and greedy orders that keep
  // the frontier narrow, from each end of a chain.  The one of least work.
  const int u = std::max(nUnknown, 1);
  std::vector<int> plain(static_cast<std::size_t>(nA));
  std::iota(plain.begin(), plain.end(), 0);
  std::vector<int> root(plain);
  const auto find = [&](int a) {
    while (root[a] != a) a = root[a] = root[root[a]];
    return a;
  };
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
  std::vector<int> head(static_cast<std::size_t>(nA), nA);
  for (int a = 0; a < nA; ++a) head[find(a)] = std::min(head[find(a)], a);
  std::stable_sort(chains.begin(), chains.end(), [&](int x, int y) { return head[find(x)] < head[find(y)]; });
  std::vector<std::vector<int>> candidates{plain, chains};
  const frontierPlan base = planFrontiers(typeTarget, plain);
  // Greedy starts: the alleles with fewest members and fewest positions
  // needing them (the ends of chains), at most eight.
  std::vector<int> degree(static_cast<std::size_t>(nA), 0);
  for (int a = 0; a < nA; ++a) {
    for (const int b : base.members[a]) degree[b] += 1 + (b != a);
    degree[a] += static_cast<int>(base.members[a].size());
  }
  std::vector<int> starts(plain);
  std::stable_sort(starts.begin(), starts.end(), [&](int x, int y) { return degree[x] < degree[y]; });
  if (nA <= 64) {
    for (int i = 0; i < std::min(nA, 8); ++i) candidates.push_back(greedyOrder(base.members, starts[i]));
  }
  const auto workOf = [&](const std::vector<int>& c) { return orderWork(sizesOf(planFrontiers(typeTarget, c), u)); };
  double best = std::numeric_limits<double>::infinity();
  for (const std::vector<int>& c : candidates) {
    const double w = workOf(c);
    if (w < best) {
      best = w;
      order = c;
    }
  }
  // Then the best of them improved by moving one allele at a time to
  // wherever it lowers the work most, until no move does.
  for (int pass = 0; pass < 20 && nA <= 64; ++pass) {
    bool improved = false;
    for (int i = 0; i < nA; ++i) {
      for (int k = 0; k < nA; ++k) {
        if (k == i) continue;
        std::vector<int> c(order);
        const int x = c[i];
        c.erase(c.begin() + i);
        c.insert(c.begin() + k, x);
        const double w = workOf(c);
        if (w < best) {
          best = w;
          order.swap(c);
          improved = true;
        }
      }
    }
    if (!improved) break;
  }
  return sizesOf(planFrontiers(typeTarget, order), u).window;
}

}  // namespace

int typedSumOrder(const std::vector<int>& typeTarget, int nA, int nUnknown, std::vector<int>& order) {
  // The search above costs far more than an evaluation of a small marker:
  // its result is kept per stutter relation and number of unknowns.
  static std::mutex lock;
  static std::map<std::pair<std::vector<int>, int>, std::pair<std::vector<int>, int>> found;
  const auto key = std::make_pair(typeTarget, nUnknown);
  {
    const std::lock_guard<std::mutex> hold(lock);
    const auto it = found.find(key);
    if (it != found.end()) {
      order = it->second.first;
      return it->second.second;
    }
  }
  const int window = searchOrder(typeTarget, nA, nUnknown, order);
  const std::lock_guard<std::mutex> hold(lock);
  if (found.size() < 4096) found.emplace(key, std::make_pair(order, window));
  return window;
}

double typedStutterLogLik(const alleleSumMarker& M, int u, const chunkRunner* runner) {
  const int nA = M.nA, nR = M.nR;
  const std::vector<int>& order = M.order;
  const frontierPlan plan = planFrontiers(M.typeTarget, order);
  const double T = M.threshold, theta = M.gammaScale, p = M.dropInProb, lambda = M.dropInRate;
  const double logTheta = std::log(theta), invTheta = 1.0 / theta, dropOutX = T * invTheta;
  // Each position's loss and sources.
  std::vector<char> out;
  const std::vector<std::vector<source>> sources = sourcesOf(M, out);
  const dropInClasses classes = findDropInClasses(M, sources);
  const std::vector<int>& classSize = classes.classSize;
  const std::vector<std::uint32_t>& classMask = classes.classMask;
  const int nClass = static_cast<int>(classSize.size());
  const std::int64_t B = powerOf(2, nClass);

  // Per step the frontier slots it keeps (its shape is fetched at the
  // step), and the positions it forms.
  std::vector<std::vector<int>> keepOf(static_cast<std::size_t>(nA));
  std::vector<std::vector<int>> formed(keepOf.size());
  for (int j = 0; j < nA; ++j) {
    const std::vector<int> none;
    const std::vector<int>& prev = j == 0 ? none : plan.frontier[j - 1];
    std::vector<int> keep;
    for (const int b : plan.frontier[j]) {
      const auto it = std::find(prev.begin(), prev.end(), b);
      keep.push_back(it == prev.end() ? static_cast<int>(prev.size()) : static_cast<int>(it - prev.begin()));
    }
    keepOf[j] = keep;
  }
  for (int a = 0; a < nA; ++a) formed[plan.emit[a]].push_back(a);

  const bool half = M.halfKnown >= 0 && M.halfKnown < u;
  double logConst = (u - half) * std::log(2.0);
  if (M.coancestry) {
    for (int j = 0; j < 2 * u - half; ++j) {
      logConst -= std::log(static_cast<double>(M.startTotal + j - 1) * M.fst + 1);
    }
  }

  const double logDropOutX = std::log(dropOutX);

  // Runs body(0), ..., body(k - 1), each from an interrupt point: on the
  // pool's idle threads where there is a runner, else one after another.
  const auto runChunks = [&](int k, const std::function<void(int)>& body) {
    if (runner == nullptr || k <= 1) {
      for (int c = 0; c < k; ++c) {
        interruptPoint(interruptNow);
        body(c);
      }
      return;
    }
    runner->run(k, [&](int c) {
      interruptPoint(interruptNow);
      body(c);
    });
  };
  // A pass over [0, n) in pieces, body(lo, hi) each, run as runChunks()
  // does: at most 64 pieces of at least `least` entries where n allows,
  // their bounds multiples of `align`.  The pieces depend on n alone, not
  // on the threads, and each writes only its own entries, so a pass gives
  // the same bits on any number of threads.
  const auto runPieces = [&](std::int64_t n, std::int64_t least, std::int64_t align,
                             const std::function<void(std::int64_t, std::int64_t, int)>& body) {
    const std::int64_t k = std::max<std::int64_t>(1, std::min<std::int64_t>(64, n / least));
    runChunks(static_cast<int>(k), [&](int c) {
      const std::int64_t lo = n * c / k / align * align, hi = c + 1 == k ? n : n * (c + 1) / k / align * align;
      body(lo, hi, c);
    });
    return static_cast<int>(k);
  };

  // A group of replicates (all of them when they share their values) at a
  // position: its peaks, and the parts of the position's shape.  The shape
  // is linear in the doses: the known doses' part `base`, and per
  // contributor and tuple of doses at the members its part, the
  // contributor's proportion times `perTuple`; a configuration's shape is
  // their sum.
  struct groupPart {
    int nObs = 0, nDrop = 0;
    double sumLogY = 0, sumY = 0;
    double thetaG = 1, logThetaG = 0, invThetaG = 1, xG = 0, logXG = 0;
    double base = 0;
    std::vector<double> perTuple;
    std::optional<seriesTerms> terms;  // the drop-out series' term counts at xG, where it is used
  };
  // The factor of a position at the step that forms it.  Its shape depends
  // on the doses at its members only, so the factor is formed once per
  // configuration of those doses (per contributor a tuple over the members'
  // window slots; contributor 0 the least significant digit) and shared by
  // every window with it: window w0 + W r has configuration subOf[w0] +
  // nSub confUp[r], r the upper contributors' windows.
  struct positionFactor {
    int nSub = 1;
    std::int64_t nConf = 1;
    std::vector<int> subOf;
    std::vector<std::int32_t> confUp;
    scratch<double> logF;
    scratch<std::uint32_t> mask;
    double dropInLog = 0;
    std::uint32_t dropInMask = 0;
    std::vector<groupPart> groups;
  };
  std::vector<positionFactor> stepFactors;  // the positions a step forms; kept for the next steps

  // The set-up of position a's factor at step j, on this thread.
  const auto preparePosition = [&](int a, int j, int W, positionFactor& P) {
    const std::vector<int> none;
    const std::vector<int>& prev = j == 0 ? none : plan.frontier[j - 1];
    const int fp = static_cast<int>(prev.size());
    const std::vector<std::vector<int>> windows = doseTuples(fp + 1, 2);
    const auto slotOf = [&](int b) {
      const auto it = std::find(prev.begin(), prev.end(), b);
      return it == prev.end() ? fp : static_cast<int>(it - prev.begin());
    };
    const std::vector<int>& mem = plan.members[a];
    const int nq = static_cast<int>(mem.size());
    std::vector<int> slot(static_cast<std::size_t>(nq));
    for (int q = 0; q < nq; ++q) slot[q] = slotOf(mem[q]);
    const std::vector<std::vector<int>> tuples = doseTuples(nq, 2);
    const int nSub = static_cast<int>(tuples.size());
    P.nSub = nSub;
    P.nConf = powerOf(nSub, u);
    // Without unknowns the step has one window and the position one
    // configuration.
    P.subOf.assign(static_cast<std::size_t>(W), 0);
    for (int wc = 0; wc < W && u > 0; ++wc) {
      std::vector<int> t(static_cast<std::size_t>(nq));
      for (int q = 0; q < nq; ++q) t[q] = windows[wc][slot[q]];
      P.subOf[wc] = indexIn(tuples, t);
    }
    P.confUp.assign(1, 0);
    for (int c = u - 1; c >= 1; --c) {
      std::vector<std::int32_t> wider(P.confUp.size() * W);
      for (std::size_t r = 0; r < P.confUp.size(); ++r) {
        for (int wc = 0; wc < W; ++wc) wider[r * W + wc] = static_cast<std::int32_t>(P.subOf[wc] + nSub * P.confUp[r]);
      }
      P.confUp.swap(wider);
    }
    P.logF.reserve(P.nConf);
    P.mask.reserve(P.nConf);
    // Drop-in: every replicate's peaks at the position, each at its own
    // threshold, when no contributor explains them.
    P.dropInLog = 0;
    bool anyObs = false;
    for (int r = 0; r < nR; ++r) {
      const double y = M.height[a + static_cast<std::size_t>(nA) * r], Tr = M.thresholdOf(r);
      if (!(y >= Tr)) continue;
      anyObs = true;
      if (p > 0) {
        P.dropInLog += std::log(p * M.freq[a]);
        if (lambda > 0) P.dropInLog += std::log(lambda) - lambda * (y - Tr);
      }
    }
    if (anyObs && !(p > 0)) P.dropInLog = negInfinity;  // an unexplained peak is impossible
    P.dropInMask = classMask[a];
    const int nGroup = M.groups.empty() ? 1 : static_cast<int>(M.groups.size());
    P.groups.resize(static_cast<std::size_t>(nGroup));
    for (int gi = 0; gi < nGroup; ++gi) {
      groupPart& g = P.groups[gi];
      const alleleSumMarker::replicateGroup* own = M.groups.empty() ? nullptr : &M.groups[gi];
      const double Tg = own ? own->threshold : T;
      g.thetaG = own ? own->gammaScale : theta;
      g.logThetaG = own ? std::log(g.thetaG) : logTheta;
      g.invThetaG = own ? 1.0 / g.thetaG : invTheta;
      g.xG = own ? Tg * g.invThetaG : dropOutX;
      g.logXG = own ? std::log(g.xG) : logDropOutX;
      const std::vector<double>& perDose = own ? own->shapePerDose : M.shapePerDose;
      // The back ratio of a group with its own stutter proportion.
      const auto ratioOf = [&](int allele, int type, double ratio) {
        return own && type == 0 ? own->stutterProp * M.backExpect[allele] : ratio;
      };
      g.nObs = g.nDrop = 0;
      g.sumLogY = g.sumY = 0;
      const int cols = own ? static_cast<int>(own->columns.size()) : nR;
      for (int i = 0; i < cols; ++i) {
        const int r = own ? own->columns[i] : i;
        const double y = M.height[a + static_cast<std::size_t>(nA) * r];
        if (y >= Tg) {
          ++g.nObs;
          g.sumLogY += std::log(y);
          g.sumY += y;
        } else {
          ++g.nDrop;
        }
      }
      g.terms.reset();
      if (g.nObs + g.nDrop == 0) continue;
      // Per member its shape per unit of proportion-weighted dose: the own
      // shape kept, or a source's ratio times its own.
      double keptShare = 1;
      if (out[a]) {
        double lostG = 0;
        for (int t = 0; t < nStutterTypes; ++t) {
          if (M.typeTarget[a * nStutterTypes + t] >= 0) lostG += ratioOf(a, t, M.typeRatio[a * nStutterTypes + t]);
        }
        keptShare = 1 - lostG;
      }
      std::vector<double> coef(static_cast<std::size_t>(nq), 0.0);
      coef[0] = keptShare * perDose[a];
      for (const source& src : sources[a]) {
        const int q = static_cast<int>(std::find(mem.begin(), mem.end(), src.allele) - mem.begin());
        coef[q] += ratioOf(src.allele, src.type, src.ratio) * perDose[src.allele];
      }
      g.base = 0;
      for (int q = 0; q < nq; ++q) g.base += M.knownDose[mem[q]] * coef[q];
      g.perTuple.assign(static_cast<std::size_t>(nSub), 0.0);
      for (int t = 0; t < nSub; ++t) {
        for (int q = 0; q < nq; ++q) g.perTuple[t] += tuples[t][q] * coef[q];
      }
      // The drop-out series' term counts at this x, formed once for the
      // position.
      if (g.nDrop > 0 && g.xG > 0 && g.xG < 1) g.terms.emplace(g.xG);
    }
  };

  // Position P's factor for configurations lo .. hi - 1 (lo a multiple of
  // the lanes' width, so that every block of eight is the one a single
  // pass would form), in spans of a few hundred.
  const auto formConfigurations = [&](positionFactor& P, std::int64_t lo, std::int64_t hi) {
    constexpr int span = 32 * seriesLanes;
    double shapes[span];
    char dropped[span];
    std::vector<int> digit(static_cast<std::size_t>(u));
    for (std::int64_t s = lo; s < hi; s += span) {
      const int n = static_cast<int>(std::min<std::int64_t>(span, hi - s));
      double* subLogF = P.logF.data() + s;
      std::uint32_t* subMask = P.mask.data() + s;
      for (int i = 0; i < n; ++i) {
        subLogF[i] = 0;
        subMask[i] = 0;
        dropped[i] = 0;
      }
      for (const groupPart& g : P.groups) {
        if (g.nObs + g.nDrop == 0) continue;
        std::int64_t rest = s;
        for (int c = 0; c < u; ++c) {
          digit[c] = static_cast<int>(rest % P.nSub);
          rest /= P.nSub;
        }
        for (int i = 0; i < n; ++i) {
          double k = g.base;
          for (int c = u - 1; c >= 0; --c) k = k + M.unknownProp[c] * g.perTuple[digit[c]];
          shapes[i] = k;
          for (int c = 0; c < u && ++digit[c] == P.nSub; ++c) digit[c] = 0;
        }
        // The drop-out series of eight configurations at a time; the
        // density's lgamma(k) gives it lgamma(k + 1), and without a peak
        // the series call forms lgamma(k + 1) itself.
        const bool seriesDrop = g.terms.has_value();
        const double thetaG = g.thetaG, xG = g.xG, logXG = g.logXG;
        const int nObs = g.nObs, nDrop = g.nDrop;
        const auto hasSeries = [&](int i) {
          return !dropped[i] && expectedHeight(thetaG, shapes[i]) > 0 && shapes[i] < 1e300;
        };
        for (int block = 0; block < n; block += seriesLanes) {
          const int m = std::min(seriesLanes, n - block);
          double logSeries[seriesLanes];
          if (seriesDrop) {
            double lanes[seriesLanes];
            int count = 0;
            for (int i = 0; i < m; ++i) {
              if (hasSeries(block + i)) lanes[count++] = shapes[block + i];
            }
            for (int i = count; i < seriesLanes && count > 0; ++i) lanes[i] = lanes[0];
            if (count > 0) logLowerGammaSeries(*g.terms, lanes, nObs == 0, logSeries);
            for (int i = m - 1, from = count - 1; i >= 0; --i) {
              if (hasSeries(block + i)) logSeries[i] = logSeries[from--];
            }
          }
          // The density's lgamma(k), eight at a time where every shape of
          // the block with a peak is in the lanes' range.
          double logGammaK[seriesLanes];
          bool lanesGamma = false;
          if (nObs > 0) {
            double lanes[seriesLanes];
            lanesGamma = true;
            for (int i = 0; i < seriesLanes; ++i) {
              const bool inRange = i < m && shapes[block + i] > 0 && shapes[block + i] < 1e12;
              lanesGamma = lanesGamma && (inRange || i >= m || dropped[block + i] ||
                                          !(expectedHeight(thetaG, shapes[block + i]) > 0));
              lanes[i] = inRange ? shapes[block + i] : 1;
            }
            if (lanesGamma) logGammaLanes(lanes, logGammaK);
          }
          for (int i = 0; i < m; ++i) {
            const int ci = block + i;
            if (dropped[ci]) continue;
            const double k = shapes[ci];
            // Groups agree on whether a position has an expected peak
            // (their back proportions are all positive or all 0).
            if (!(expectedHeight(thetaG, k) > 0)) {
              subLogF[ci] = P.dropInLog;
              subMask[ci] = P.dropInMask;
              dropped[ci] = 1;
              continue;
            }
            const bool useSeries = seriesDrop && k < 1e300;
            double v = 0, lgK1 = 0;
            if (nObs > 0) {
              const double lg = lanesGamma ? logGammaK[i] : logGamma(k);
              v = gammaLogDensity(k, nObs, g.sumLogY, g.sumY, g.logThetaG, g.invThetaG, lg);
              if (useSeries) lgK1 = lg + std::log(k);
            }
            if (nDrop > 0) {
              v += nDrop * (useSeries ? logDropOutFromSeries(k, logXG, xG, lgK1, logSeries[i])
                                      : logDropOutProb(k, xG, doublePolicy()));
            }
            subLogF[ci] += v;
          }
        }
      }
    }
  };

  // The steps' buffers, each taken once at the size of the largest step:
  // every page of a fresh one is faulted in, so growing them step by step
  // would cost that again at each larger step.
  const typedSumSize largest = sizesOf(plan, u, B);
  scratch<double> logFBuf;
  scratch<std::uint32_t> maskBuf;
  logFBuf.reserve(largest.windows);
  maskBuf.reserve(largest.windows);

  // The programme in doubles; where a value of some step falls below their
  // range (a path far below the best at one allele may be the best later),
  // again in extended precision, whose range no realistic marker leaves.
  const auto programme = [&](auto one, bool& underflow) -> double {
    using Real = decltype(one);
    const auto belowRange = [&] {
      underflow = true;
      return negInfinity;
    };
    scratch<Real> curBuf, nxtBuf, FBuf;
    curBuf.reserve(largest.states * B);
    nxtBuf.reserve(largest.states * B);
    FBuf.reserve(largest.windows);
    // Before the first step the frontier is empty: a state is the copies
    // placed per contributor, 0, 1 or 2.
    {
      Real* cur = curBuf.reserve(powerOf(3, u) * B);
      std::fill(cur, cur + powerOf(3, u) * B, Real(0));
      const std::int64_t start = half ? powerOf(3, M.halfKnown) : 0;
      cur[start * B] = 1;
    }
    double logScale = 0, logCarried = 0;
    std::vector<double> logPriorOf(static_cast<std::size_t>(2 * u + 1));
    std::vector<double> pieceBest, pieceLeast;
    std::vector<char> pieceNan;
    for (int j = 0; j < nA; ++j) {
      interruptPoint(interruptNow);
      const std::shared_ptr<const stepShape> shape =
          stepShapeFor(u, j == 0 ? 0 : static_cast<int>(plan.frontier[j - 1].size()), keepOf[j]);
      const stepShape& st = *shape;
      const int placed = order[j];
      const double f = M.freq[placed];
      logPriorOf[0] = 0;
      for (int x = 1; x <= 2 * u; ++x) {
        logPriorOf[x] = M.coancestry ? logPriorOf[x - 1] + std::log((M.startCount[placed] + x - 1) * M.fst + (1 - M.fst) * f)
                                     : x * std::log(f);
      }
      // The factors of the positions whose last member this step places,
      // each over its configurations in pieces.
      const int nFormed = static_cast<int>(formed[j].size());
      if (static_cast<int>(stepFactors.size()) < nFormed) stepFactors.resize(static_cast<std::size_t>(nFormed));
      for (int i = 0; i < nFormed; ++i) {
        positionFactor& P = stepFactors[i];
        preparePosition(formed[j][i], j, st.W, P);
        runPieces(P.nConf, 1024, seriesLanes,
                  [&](std::int64_t lo, std::int64_t hi, int) { formConfigurations(P, lo, hi); });
      }
      // Per window the prior of the doses placed here, then those factors;
      // in pieces of the upper contributors' windows, each with its
      // largest and smallest finite log.
      const std::int64_t nW = st.nWindow;
      const int W = st.W;
      double* logF = logFBuf.reserve(nW);
      std::uint32_t* mask = maskBuf.reserve(nW);
      Real* F = FBuf.reserve(nW);
      const std::int64_t nUp = static_cast<std::int64_t>(st.doseSumUp.size());
      pieceBest.assign(64, negInfinity);
      pieceLeast.assign(64, std::numeric_limits<double>::infinity());
      pieceNan.assign(64, 0);
      // Per window of contributor 0 the log of its 1 / d!; per position
      // formed its tables, read through restricted pointers.
      std::vector<double> halfOf(static_cast<std::size_t>(W));
      for (int wc = 0; wc < W; ++wc) halfOf[wc] = st.placedDose[wc] == 2 ? std::log(0.5) : 0.0;
      struct factorView {
        const double* logF;
        const std::uint32_t* mask;
        const int* subOf;
        const std::int32_t* confUp;
        std::int64_t nSub;
      };
      std::vector<factorView> views;
      for (int i = 0; i < nFormed; ++i) {
        const positionFactor& P = stepFactors[i];
        views.push_back({P.logF.data(), P.mask.data(), P.subOf.data(), P.confUp.data(), P.nSub});
      }
      runPieces(nUp, std::max(1, 8192 / W), 1, [&](std::int64_t lo, std::int64_t hi, int c) {
        double best = negInfinity, least = std::numeric_limits<double>::infinity();
        bool nan = false;
        std::vector<double> accBuf(static_cast<std::size_t>(W));
        std::vector<std::uint32_t> accMaskBuf(static_cast<std::size_t>(W));
        double* __restrict acc = accBuf.data();
        std::uint32_t* __restrict accMask = accMaskBuf.data();
        const double* __restrict half = halfOf.data();
        const int* __restrict placedDose = st.placedDose.data();
        for (std::int64_t r = lo; r < hi; ++r) {
          const double up = st.logInvFactUp[r];
          const double* __restrict prior = logPriorOf.data() + st.doseSumUp[r];
          for (int wc = 0; wc < W; ++wc) {
            acc[wc] = half[wc] + up + prior[placedDose[wc]];
            accMask[wc] = 0;
          }
          for (const factorView& v : views) {
            const std::int64_t at = v.nSub * v.confUp[r];
            const double* __restrict sub = v.logF + at;
            const std::uint32_t* __restrict subMask = v.mask + at;
            const int* __restrict subOf = v.subOf;
            for (int wc = 0; wc < W; ++wc) {
              acc[wc] += sub[subOf[wc]];
              accMask[wc] |= subMask[subOf[wc]];
            }
          }
          double* __restrict lf = logF + r * W;
          std::uint32_t* __restrict mk = mask + r * W;
          for (int wc = 0; wc < W; ++wc) {
            const double v = acc[wc];
            lf[wc] = v;
            mk[wc] = accMask[wc];
            nan = nan || v != v;
            best = v > best ? v : best;
            least = v > negInfinity && v < least ? v : least;
          }
        }
        pieceBest[c] = best;
        pieceLeast[c] = least;
        pieceNan[c] = nan;
      });
      if (std::find(pieceNan.begin(), pieceNan.end(), 1) != pieceNan.end()) return std::numeric_limits<double>::quiet_NaN();
      double best = *std::max_element(pieceBest.begin(), pieceBest.end());
      const double least = *std::min_element(pieceLeast.begin(), pieceLeast.end());
      if (best == negInfinity) return negInfinity;
      // The previous step's largest state, left in the states, scales this
      // step's factors instead.
      best += logCarried;
      logCarried = 0;
      if constexpr (sizeof(Real) == sizeof(double)) {
        if (!(least - best > -700)) return belowRange();
      }
      runPieces(nW, 16384, seriesLanes, [&](std::int64_t lo, std::int64_t hi, int) {
        if constexpr (sizeof(Real) == sizeof(double)) {
          expTable(logF + lo, best, F + lo, hi - lo);
        } else {
          for (std::int64_t w = lo; w < hi; ++w) F[w] = std::exp(static_cast<Real>(logF[w] - best));
        }
      });
      logScale += best;

      // The transitions, cut into chunks by the most significant
      // contributor's target digit: a chunk writes only the targets with
      // its digits, a slab of nxt, and adds to each target in the order of
      // the whole loop, so the result does not depend on the chunks nor on
      // who runs them.
      const int nTop = u >= 2 ? st.T : 1;
      const std::int64_t slab = st.nTo / nTop * B;
      std::vector<std::vector<int>> topMoves(static_cast<std::size_t>(nTop));
      if (u >= 2) {
        for (int m = 0; m < st.nMove; ++m) topMoves[st.topTo[m]].push_back(m);
      }
      const std::int64_t perTopMove = st.upPerTop * st.nMove;
      const std::int64_t nT = u >= 2 ? perTopMove * st.nMove : static_cast<std::int64_t>(st.nMove);
      const int k = static_cast<int>(std::min<std::int64_t>(nTop, std::max<std::int64_t>(1, std::min<std::int64_t>(64, nT >> 16))));
      std::vector<int> bound{0};
      {
        std::int64_t done = 0;
        for (int t = 0; t < nTop; ++t) {
          done += u >= 2 ? static_cast<std::int64_t>(topMoves[t].size()) * perTopMove : nT;
          if (done * k >= nT * static_cast<std::int64_t>(bound.size()) && static_cast<int>(bound.size()) < k) {
            bound.push_back(t + 1);
          }
        }
        bound.resize(static_cast<std::size_t>(k) + 1, nTop);
        bound.back() = nTop;
      }
      // Only the first nTo * B entries of the targets are read and written.
      Real* nxt = nxtBuf.reserve(st.nTo * B);
      const Real* cur = curBuf.data();
      std::vector<Real> chunkTop(static_cast<std::size_t>(k), Real(0));
      std::vector<char> chunkUnder(static_cast<std::size_t>(k), 0);
      const std::int32_t* from0 = st.from0.data();
      const std::int32_t* to0 = st.to0.data();
      const std::int32_t* win0 = st.window0.data();
      const int nMove = st.nMove;
      const auto stepChunk = [&](int c) {
        std::feclearexcept(FE_UNDERFLOW);
        std::fill(nxt + bound[c] * slab, nxt + bound[c + 1] * slab, Real(0));
        for (int t = bound[c]; t < bound[c + 1]; ++t) {
          const std::vector<int> all{0};
          const std::vector<int>& tops = u >= 2 ? topMoves[t] : all;
          for (const int m : tops) {
            const std::int64_t rEnd = u >= 2 ? (m + 1) * st.upPerTop : 1;
            for (std::int64_t r = u >= 2 ? m * st.upPerTop : 0; r < rEnd; ++r) {
              const std::int64_t fb = st.fromUp[r], tb = st.toUp[r], wb = st.windowUp[r];
              if (B == 1) {
                for (int i = 0; i < nMove; ++i) nxt[tb + to0[i]] += cur[fb + from0[i]] * F[wb + win0[i]];
              } else if (B == 2) {
                for (int i = 0; i < nMove; ++i) {
                  const std::int64_t w = wb + win0[i];
                  const Real g = F[w];
                  const Real* in = &cur[static_cast<std::size_t>(fb + from0[i]) * 2];
                  Real* into = &nxt[static_cast<std::size_t>(tb + to0[i]) * 2];
                  if (mask[w] == 0) {
                    into[0] += in[0] * g;
                    into[1] += in[1] * g;
                  } else {
                    into[1] += (in[0] + in[1]) * g;
                  }
                }
              } else {
                for (int i = 0; i < nMove; ++i) {
                  const std::int64_t w = wb + win0[i];
                  const Real g = F[w];
                  const std::uint32_t mw = mask[w];
                  const Real* in = &cur[static_cast<std::size_t>(fb + from0[i]) * B];
                  Real* into = &nxt[static_cast<std::size_t>(tb + to0[i]) * B];
                  if (B == 4) {
                    for (int b = 0; b < 4; ++b) into[b | mw] += in[b] * g;
                  } else {
                    for (std::int64_t b = 0; b < B; ++b) into[b | mw] += in[b] * g;
                  }
                }
              }
            }
          }
        }
        Real top = 0;
        for (std::int64_t i = bound[c] * slab; i < bound[c + 1] * slab; ++i) top = std::max(top, nxt[i]);
        chunkTop[c] = top;
        chunkUnder[c] = std::fetestexcept(FE_UNDERFLOW) != 0;
      };
      runChunks(k, stepChunk);
      Real top = 0;
      for (const Real v : chunkTop) top = std::max(top, v);
      if (top == 0) return negInfinity;
      // A largest state within 2^(+-64) stays in the states, its log
      // carried into the next step's factors, or the result at the end
      // (a pass over the states saved); else the states are divided by it.
      const double logTop = static_cast<double>(std::log(top));
      if (j + 1 < nA && std::fabs(logTop) < 64 * std::log(2.0)) {
        logCarried = logTop;
      } else {
        const auto scaleChunk = [&](int c) {
          std::feclearexcept(FE_UNDERFLOW);
          for (std::int64_t i = bound[c] * slab; i < bound[c + 1] * slab; ++i) nxt[i] /= top;
          chunkUnder[c] = chunkUnder[c] || std::fetestexcept(FE_UNDERFLOW) != 0;
        };
        runChunks(k, scaleChunk);
        logScale += logTop;
      }
      if (sizeof(Real) == sizeof(double) &&
          std::find(chunkUnder.begin(), chunkUnder.end(), 1) != chunkUnder.end()) {
        return belowRange();
      }
      curBuf.swap(nxtBuf);
    }

    // After the last step the frontier is empty again: every contributor
    // with both copies placed is the state of all digits 2; (1 - p) for
    // each replicate without a drop-in.
    std::int64_t done = 0;
    for (int c = 0; c < u; ++c) done += 2 * powerOf(3, c);
    Real total = 0;
    for (std::int64_t b = 0; b < B; ++b) {
      const Real v = curBuf.data()[done * B + b];
      if (v == 0) continue;
      int clear = nR;
      for (int k = 0; k < nClass; ++k) clear -= ((b >> k) & 1) * classSize[k];
      total += p > 0 ? v * std::pow(static_cast<Real>(1 - p), clear) : v;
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
