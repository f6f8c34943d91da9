// Coverage-guided fuzzing of loglikgammaC (libFuzzer, with AddressSanitizer
// and UndefinedBehaviorSanitizer).  The fuzzer's bytes are decoded into a
// call whose arrays are each a heap block of exactly the length that the
// counts require, so that any read or write outside them is caught; the
// counts, indices and doubles themselves take any value the bytes give.
// R is embedded so that the entry point runs as it does under .C: its R
// errors are caught by R_ToplevelExec.  A call must leave every array other
// than loglik and param as it was, and give the same result twice; otherwise
// the harness aborts, which libFuzzer reports with the input.
#include <Rembedded.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" void loglikgammaC(double*, double*, int*, int*, int*, int*, int*, int*,
                             double*, unsigned int*, int*, unsigned int*, int*, int*,
                             unsigned int*, int*, int*, int*, double*, double*, double*,
                             int*, double*, double*, int*, int*, double*, double*, int*);

namespace {

// Reads the fuzzer's bytes as small choices, integers and doubles.
class ByteReader {
public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int upTo(int n) { return n <= 0 ? 0 : byte() % (n + 1); }
  int anyInt() {
    const uint8_t kind = byte();
    if (kind < 200) return static_cast<int>(kind % 16) - 4;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return static_cast<int>(v);
  }
  double anyDouble(double typical) {
    const uint8_t kind = byte();
    if (kind < 160) return typical * (kind + 1) / 64.0;
    static const double special[] = {0.0, -0.0, 1.0, -1.0, NAN, INFINITY, -INFINITY,
                                     1e308, -1e308, 5e-324, 1e-300, 1 + 1e-5, 0.5};
    if (kind < 240) return special[kind % (sizeof special / sizeof special[0])];
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// An array on the heap with exactly n entries; an empty one is passed as a
// null pointer, so that any read of it is caught as well.
template <typename T> struct Exact {
  std::vector<T> v;
  explicit Exact(size_t n) : v(n) {}
  T* ptr() { return v.empty() ? nullptr : v.data(); }
};

struct Call {
  std::vector<std::vector<double>> d;  // the double arrays, in argument order
  std::vector<std::vector<int>> i;     // the integer arrays, in argument order
};

// Argument order of loglikgammaC, by kind: D double, I integer.
//  0 loglik D  1 param D  2 nParam I  3 nC I  4 nCond I  5 nM I  6 nR I
//  7 nPeak I  8 peakHeight D  9 peakAllele I  10 peakStart I  11 stutterIdx I
// 12 nA I  13 alleleStart I  14 genoAllele I  15 nG I  16 genoProbStart I
// 17 genoStart I  18 genoProb D  19 alleleFreq D  20 dropInProb D
// 21 knownGeno I  22 threshold D  23 fst D  24 alleleCount I
// 25 nAlleleCount I  26 dropInRate D  27 alleleSize D  28 transformed I
const char kinds[] = "DDIIIIIIDIIIIIIIIIDDDIDDIIDDI";
constexpr int nArgs = 29;

Call decode(ByteReader& b) {
  const int nC = 1 + b.upTo(2);
  const int nM = b.upTo(2);
  const int nR = b.upTo(3);
  std::vector<int> nA(nM), nG(nM), nPeak(nM * nR);
  std::vector<int> peakStart(nM * nR);
  int alleles = 0, genos = 0, peaks = 0;
  std::vector<int> alleleStart(nM), genoStart(nM), genoProbStart(nM);
  for (int m = 0; m < nM; ++m) {
    nA[m] = b.upTo(4);
    nG[m] = b.upTo(6);
    alleleStart[m] = alleles;
    genoProbStart[m] = genos;
    genoStart[m] = 2 * genos;
    alleles += nA[m];
    genos += nG[m];
    for (int r = 0; r < nR; ++r) {
      nPeak[m * nR + r] = b.upTo(4);
      peakStart[m * nR + r] = peaks;
      peaks += nPeak[m * nR + r];
    }
  }
  Call c;
  c.d.resize(nArgs);
  c.i.resize(nArgs);
  auto doubles = [&](int k, size_t n, double typical) {
    c.d[k].resize(n);
    for (auto& x : c.d[k]) x = b.anyDouble(typical);
  };
  auto ints = [&](int k, size_t n, int top) {
    c.i[k].resize(n);
    for (auto& x : c.i[k]) {
      x = b.byte() < 230 ? b.upTo(top) : b.anyInt();
    }
  };
  doubles(0, 1, 0);
  doubles(1, nC + 3, 0.5);
  c.i[2] = {nC + 3 - b.upTo(1)};
  c.i[3] = {nC};
  c.i[4] = {b.upTo(nC)};
  c.i[5] = {nM};
  c.i[6] = {nR};
  c.i[7] = nPeak;
  doubles(8, peaks, 200);
  ints(9, peaks, 4);
  c.i[10] = peakStart;
  ints(11, alleles, 4);
  c.i[12] = nA;
  c.i[13] = alleleStart;
  ints(14, 2 * genos, 4);
  c.i[15] = nG;
  c.i[16] = genoProbStart;
  c.i[17] = genoStart;
  doubles(18, genos, 0.3);
  doubles(19, alleles, 0.3);
  doubles(20, 1, 0.05);
  ints(21, nM * nC, 6);
  for (auto& k : c.i[21]) k -= 1;  // -1: unknown
  doubles(22, 1, 50);
  doubles(23, 1, 0.02);
  ints(24, alleles, 4);
  c.i[25].resize(nM);
  for (auto& x : c.i[25]) x = b.upTo(8);
  doubles(26, 1, 0.01);
  doubles(27, alleles, 200);
  c.i[28] = {b.upTo(1)};
  // Counts and scalars that keep the layout but may become invalid: only
  // shrink, go to zero, or turn negative.
  const int tweaks = b.upTo(3);
  for (int t = 0; t < tweaks; ++t) {
    const int which = b.upTo(7);
    const int v = b.anyInt();
    switch (which) {
      case 0: c.i[2][0] = v; break;                          // nParam
      case 1: c.i[4][0] = v; break;                          // nCond
      case 2: c.i[28][0] = v; break;                         // transformed
      case 3: if (v < nC) c.i[3][0] = v; break;              // nC
      case 4: if (v <= 0) c.i[6][0] = v; break;              // nR
      case 5: if (nM && v < nA[0]) c.i[12][0] = v; break;    // nA
      case 6: if (nM && v < nG[0]) c.i[15][0] = v; break;    // nG
      case 7: if (!nPeak.empty() && v < nPeak[0]) c.i[7][0] = v; break;
    }
  }
  return c;
}

struct Args {
  std::vector<Exact<double>> d;
  std::vector<Exact<int>> i;
};

struct Run {
  Args* args;
};

void runCall(void* p) {
  auto* run = static_cast<Run*>(p);
  auto& a = *run->args;
  auto D = [&](int k) { return a.d[k].ptr(); };
  auto I = [&](int k) { return a.i[k].ptr(); };
  auto U = [&](int k) { return reinterpret_cast<unsigned int*>(a.i[k].ptr()); };
  loglikgammaC(D(0), D(1), I(2), I(3), I(4), I(5), I(6), I(7), D(8), U(9), I(10),
               U(11), I(12), I(13), U(14), I(15), I(16), I(17), D(18), D(19), D(20),
               I(21), D(22), D(23), I(24), I(25), D(26), D(27), I(28));
}

// One evaluation on fresh exact-size copies; returns whether it succeeded
// and leaves the arrays afterwards in `out`.
bool evaluate(Call& c, Args& out) {
  out.d.clear();
  out.i.clear();
  for (int k = 0; k < nArgs; ++k) {
    out.d.emplace_back(c.d[k].size());
    std::copy(c.d[k].begin(), c.d[k].end(), out.d.back().v.begin());
    out.i.emplace_back(c.i[k].size());
    std::copy(c.i[k].begin(), c.i[k].end(), out.i.back().v.begin());
  }
  Run run{&out};
  return R_ToplevelExec(runCall, &run);
}

bool sameBits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() &&
         (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("R_HOME", "/usr/lib/R", 0);
  char arg0[] = "R", arg1[] = "--vanilla", arg2[] = "--silent", arg3[] = "--no-echo";
  char* argv[] = {arg0, arg1, arg2, arg3};
  Rf_initEmbeddedR(4, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader b(data, size);
  Call c = decode(b);
  Args first, second;
  const bool ok1 = evaluate(c, first);
  const bool ok2 = evaluate(c, second);
  if (ok1 != ok2) std::abort();
  for (int k = 0; k < nArgs; ++k) {
    if (kinds[k] == 'I' && first.i[k].v != c.i[k]) std::abort();  // an input changed
    if (kinds[k] == 'D' && k > 1 && !sameBits(first.d[k].v, c.d[k])) std::abort();
  }
  if (ok1 && (!sameBits(first.d[0].v, second.d[0].v) || !sameBits(first.d[1].v, second.d[1].v))) {
    std::abort();  // not deterministic
  }
  return 0;
}
