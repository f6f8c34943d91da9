// Reading and checking the 29 arguments of a call passed as an R list.
#include "packed_args.h"

#include "arg_checks.h"
#include "check_layout.h"
#include "marker_errors.h"

#include <algorithm>
#include <cmath>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace peakgamma {

namespace {

// Turns an R list into typed vectors, refusing it with an invalid_argument exception at the first
// fault found. The constructor covers what can be judged for the whole call: types, single values,
// counts and the lengths that follow from them. Offsets into the allele, genotype and peak vectors
// are judged per marker by checkMarker(), which has to pass before pointers into a marker's slices
// are used. markerAt() runs that check itself, then adds thresholds, stutter types and the
// relative to the slice it hands to enumeration.
[[noreturn]] void fail(const std::string& message) { throw std::invalid_argument(message); }

// An element that is present but NULL fails like an absent one. The optional readers test for the
// name first, so an optional element set to NULL is an error, not a way of leaving it out.
SEXP element(const Rcpp::List& args, const char* name) {
  const SEXP value = args.containsElementNamed(name) ? SEXP(args[name]) : R_NilValue;
  if (value == R_NilValue) fail(std::string("argument '") + name + "' is missing");
  return value;
}

// No silent coercion: a double where an index is expected would be truncated,
// and a string would turn into NA with a warning.
Rcpp::IntegerVector integers(const Rcpp::List& args, const char* name) {
  const SEXP value = element(args, name);
  if (TYPEOF(value) != INTSXP) fail(std::string("'") + name + "' must be an integer vector");
  return Rcpp::IntegerVector(value);
}

// Integer vectors are refused too. With the type already right, the Rcpp vector shares R's memory
// instead of converting into a copy.
Rcpp::NumericVector doubles(const Rcpp::List& args, const char* name) {
  const SEXP value = element(args, name);
  if (TYPEOF(value) != REALSXP) fail(std::string("'") + name + "' must be a double vector");
  return Rcpp::NumericVector(value);
}

// Refuses empty vectors as well as long ones, so the [0] reads of these arguments have an entry to
// read.
template <typename Vector>
void single(const char* name, const Vector& v) {
  if (v.size() != 1) fail(std::string("'") + name + "' must be a single value");
}

}  // namespace

packedArgs::packedArgs(SEXP list) {
  if (TYPEOF(list) != VECSXP) fail("the arguments must be a list");
  const Rcpp::List args(list);
  // In calling order, so that the first fault named is the first argument's.
  loglik = doubles(args, "loglik");
  // decodeParameters() overwrites param in place; without the clone it would write into the
  // caller's own R vector.
  param = Rcpp::clone(doubles(args, "param"));
  nParam = integers(args, "nParam");
  nC = integers(args, "nC");
  nCond = integers(args, "nCond");
  nM = integers(args, "nM");
  nR = integers(args, "nR");
  nPeak = integers(args, "nPeak");
  peakHeight = doubles(args, "peakHeight");
  peakAllele = integers(args, "peakAllele");
  peakStart = integers(args, "peakStart");
  stutterIdx = integers(args, "stutterIdx");
  nA = integers(args, "nA");
  alleleStart = integers(args, "alleleStart");
  genoAllele = integers(args, "genoAllele");
  nG = integers(args, "nG");
  genoProbStart = integers(args, "genoProbStart");
  genoStart = integers(args, "genoStart");
  genoProb = doubles(args, "genoProb");
  alleleFreq = doubles(args, "alleleFreq");
  dropInProb = doubles(args, "dropInProb");
  knownGeno = integers(args, "knownGeno");
  threshold = doubles(args, "threshold");
  fst = doubles(args, "fst");
  alleleCount = Rcpp::clone(integers(args, "alleleCount"));
  nAlleleCount = Rcpp::clone(integers(args, "nAlleleCount"));
  dropInRate = doubles(args, "dropInRate");
  alleleSize = doubles(args, "alleleSize");
  transformed = integers(args, "transformed");

  single("loglik", loglik);
  single("nParam", nParam);
  single("nC", nC);
  single("nCond", nCond);
  single("nM", nM);
  single("nR", nR);
  single("dropInProb", dropInProb);
  single("fst", fst);
  single("dropInRate", dropInRate);
  single("transformed", transformed);

  checkCounts(nC[0], nCond[0], nR[0]);
  if (nM[0] < 0) {
    fail("the number of markers nM must not be negative, got " + countText(nM[0]));
  }
  // Labs set thresholds per dye, hence per marker.
  if (threshold.size() != 1 && (nM[0] < 2 || threshold.size() != nM[0])) {
    // With nM below 2 the length has to be exactly 1, so thresholdOf() can tell the two forms
    // apart by length alone.
    fail("'threshold' must be a single value or one per marker (nM = " + std::to_string(nM[0]) +
         "), has " + std::to_string(threshold.size()));
  }
  // Widened to 64 bits so that the products below do not overflow an int: 100000 markers times
  // 50000 replicates is already 5e9.
  const std::int64_t nContrib = nC[0], nMarkers = nM[0], nReps = nR[0];
  const auto has = [](R_xlen_t n) { return ", has " + std::to_string(n); };
  // Decoding reads up to param[nC + 2]. With nC = 2 that is one proportion at 0 and four
  // peak-height parameters at 1 to 4, hence 5 entries. More are allowed, since
  // readStutterProportions() looks for its values behind them.
  if (param.size() < nContrib + 3) {
    fail("'param' needs nC + 3 entries (" + std::to_string(nContrib + 3) + ")" +
         has(param.size()));
  }
  if (knownGeno.size() < nMarkers * nContrib) {
    fail("'knownGeno' needs nM * nC entries (" + std::to_string(nMarkers * nContrib) + ")" +
         has(knownGeno.size()));
  }
  // These are minimum lengths, for vectors indexed by marker or by marker and replicate; surplus
  // entries are accepted.
  const struct {
    const char* name;
    R_xlen_t size;
    std::int64_t need;
  } perMarker[] = {{"nPeak", nPeak.size(), nMarkers * nReps},
                   {"peakStart", peakStart.size(), nMarkers * nReps},
                   {"nA", nA.size(), nMarkers},
                   {"alleleStart", alleleStart.size(), nMarkers},
                   {"nG", nG.size(), nMarkers},
                   {"genoProbStart", genoProbStart.size(), nMarkers},
                   {"genoStart", genoStart.size(), nMarkers},
                   {"nAlleleCount", nAlleleCount.size(), nMarkers}};
  for (const auto& v : perMarker) {
    if (v.size < v.need) {
      fail(std::string("the per-marker vectors are shorter than nM: '") + v.name + "' has " +
           std::to_string(v.size) + " entries, the call needs " + std::to_string(v.need));
    }
  }
  // The optional elements come last because their checks compare against nC, nM and nR, which have
  // to be known good by then.
  readRelative(args);
  readStutterTypes(args);
  readReplicates(args);
}

// Lengths are left to checkMarker(), as they depend on each marker's allele offset. An absent
// element leaves its vector empty, which the accessors report as null.
void packedArgs::readStutterTypes(const Rcpp::List& args) {
  if (args.containsElementNamed("stutterTargets")) stutterTargets = integers(args, "stutterTargets");
  if (args.containsElementNamed("stutterExpect")) stutterExpect = doubles(args, "stutterExpect");
}

void packedArgs::readStutterProportions(modelPoint& point) const {
  // Index of the back stutter proportion, the last entry decodeParameters() handles. Each later
  // entry is tested on its own: with nC = 2 and 6 entries, param[5] is read for the first type and
  // the other two get 0.
  const R_xlen_t first = static_cast<R_xlen_t>(nC[0]) + 2;
  for (int t = 0; t < 3; ++t) {
    point.otherStutterProp[t] = param.size() > first + 1 + t ? param[first + 1 + t] : 0.0;
  }
}

void packedArgs::readReplicates(const Rcpp::List& args) {
  const std::int64_t nReps = nR[0], nMarkers = nM[0];
  if (args.containsElementNamed("repParam")) {
    repParam = doubles(args, "repParam");
    // The length must match exactly: nR = 3 needs 6 entries, and nR = 1 needs none, which leaves
    // hasReplicateParam() false. The maximum keeps the requirement from going negative when nR is
    // 0.
    if (repParam.size() != 3 * std::max<std::int64_t>(nReps - 1, 0)) {
      fail("'repParam' needs the mean, cv and stutter of replicates 2 to nR, 3 * (nR - 1) entries (" +
           std::to_string(3 * std::max<std::int64_t>(nReps - 1, 0)) + "), has " +
           std::to_string(repParam.size()));
    }
  }
  if (args.containsElementNamed("repThreshold")) {
    repThreshold = doubles(args, "repThreshold");
    if (repThreshold.size() != nMarkers * nReps) {
      fail("'repThreshold' needs one threshold per marker and replicate, nM * nR entries (" +
           std::to_string(nMarkers * nReps) + "), has " + std::to_string(repThreshold.size()));
    }
  }
  if (args.containsElementNamed("repTyped")) {
    repTyped = integers(args, "repTyped");
    if (repTyped.size() != nMarkers * nReps) {
      fail("'repTyped' needs one flag per marker and replicate, nM * nR entries (" +
           std::to_string(nMarkers * nReps) + "), has " + std::to_string(repTyped.size()));
    }
  }
}

// Compares thresholds exactly with replicate 0's; a single untyped replicate is enough by itself
// to make the answer true.
bool packedArgs::replicatesDifferAt(int m) const {
  for (int r = 0; r < nRep(); ++r) {
    if (!typedAt(m, r) || thresholdOf(m, r) != thresholdOf(m, 0)) return true;
  }
  return false;
}

// Must follow decodeModelPoint(), because replicate 0's entry is copied from the values already
// decoded in the point. Without repParam, point.replicates is left as it was.
void packedArgs::decodeReplicates(modelPoint& point) const {
  if (hasReplicateParam()) setReplicateHeights(repParam.begin(), nRep(), point);
}

void packedArgs::readRelative(const Rcpp::List& args) {
  if (!args.containsElementNamed("relContrib")) return;
  const Rcpp::IntegerVector who = integers(args, "relContrib");
  single("relContrib", who);
  // Returning here leaves relKappa and relGeno unread, so a call without a relative need not
  // supply them.
  if (who[0] == NA_INTEGER || who[0] < 0) return;  // no relative
  if (who[0] >= nC[0]) {
    fail("'relContrib' must be a contributor (0 to nC - 1), got " + std::to_string(who[0]));
  }
  const Rcpp::NumericVector kappa = doubles(args, "relKappa");
  if (kappa.size() != 3) fail("'relKappa' must hold three probabilities (kappa0, kappa1, kappa2)");
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    // Written as a negated range test so that NaN, for which every comparison is false, is refused
    // too.
    if (!(kappa[k] >= 0 && kappa[k] <= 1)) fail("'relKappa' must hold probabilities in [0, 1]");
    sum += kappa[k];
  }
  // The tolerance admits rounding in values such as three thirds.
  if (!(std::fabs(sum - 1) <= 1e-9)) fail("'relKappa' must sum to 1");
  relGeno = integers(args, "relGeno");
  if (relGeno.size() < nM[0]) {
    fail("'relGeno' needs one genotype row per marker (nM = " + std::to_string(nM[0]) + "), has " +
         std::to_string(relGeno.size()));
  }
  relContrib = who[0];
  for (int k = 0; k < 3; ++k) relKappa[k] = kappa[k];
}

int packedArgs::checkMarker(int m) const {
  const int na = nA[m], ng = nG[m], a0 = alleleStart[m];
  // The sizes are checked first because the slice lengths below are built from them.
  checkMarkerSizes(m, na, ng);
  checkSlice("stutterIdx", m, a0, na, stutterIdx.size());
  checkSlice("alleleFreq", m, a0, na, alleleFreq.size());
  checkSlice("alleleCount", m, a0, na, alleleCount.size());
  checkSlice("alleleSize", m, a0, na, alleleSize.size());
  checkSlice("genoProb", m, genoProbStart[m], ng, genoProb.size());
  checkSlice("genoAllele", m, genoStart[m], 2 * static_cast<std::int64_t>(ng),
             genoAllele.size());
  const std::int64_t o = static_cast<std::int64_t>(m) * nRep();
  const std::int64_t total = checkPeakTotal(m, nRep(), nPeak.begin() + o);
  // A marker's peaks are treated as one contiguous run over its replicates, so the first
  // replicate's start and the total count describe the whole slice. With no replicates there is no
  // start to read.
  const int firstPeak = nRep() > 0 ? peakStart[o] : 0;
  checkSlice("peakHeight", m, firstPeak, total, peakHeight.size());
  checkSlice("peakAllele", m, firstPeak, total, peakAllele.size());
  checkStutterTargets(m, na, stutterOf(m));
  if (stutterTargets.size() > 0) {
    // Three targets per allele, so offset and length both scale by 3: alleles 10 to 13 occupy
    // entries 30 to 41. The slice is checked before its contents are read.
    checkSlice("stutterTargets", m, 3 * std::int64_t{a0}, 3 * std::int64_t{na}, stutterTargets.size());
    checkStutterTargets(m, na, stutterTargetsOf(m), 3);
  }
  if (stutterExpect.size() > 0) {
    checkSlice("stutterExpect", m, nStutterTypes * std::int64_t{a0},
               nStutterTypes * std::int64_t{na}, stutterExpect.size());
    const double* e = stutterExpectOf(m);
    for (int i = 0; i < nStutterTypes * na; ++i) {
      // The negated comparison catches NaN and negative values, and isfinite() catches infinity.
      if (!(e[i] >= 0 && std::isfinite(e[i]))) {
        fail(markerPrefix(m) + "the stutter expectations 'stutterExpect' must be finite and not negative");
      }
    }
  }
  if (relativeAt(m)) {
    // relativeAt() has already established that the row is not negative, so the upper bound is
    // what remains.
    if (relGeno[m] >= ng) fail(markerPrefix(m) + "the relative's reference genotype 'relGeno' is outside the genotype table");
    // knownGeno is stored contributor by contributor: with 5 markers, marker 2 of contributor 1 is
    // entry 7. A row of 0 or more means the genotype is given, which contradicts a related
    // unknown.
    if (knownGeno[m + static_cast<std::int64_t>(nMarker()) * relContrib] >= 0) {
      fail(markerPrefix(m) + "the related contributor 'relContrib' must be an unknown one");
    }
  }
  return firstPeak;
}

// The pointers refer to this object's vectors and copy nothing, so they must not outlive it. The
// initialiser is positional: its order has to match the fields of callArrays. The index vectors
// are reinterpreted as unsigned, which would turn a negative entry into a very large index.
callArrays packedArgs::arrays() {
  const auto u = [](Rcpp::IntegerVector& v) { return reinterpret_cast<unsigned int*>(v.begin()); };
  return callArrays{loglik.begin(),     param.begin(),        nParam.begin(),
                    nC.begin(),         nCond.begin(),        nM.begin(),
                    nR.begin(),         nPeak.begin(),        peakHeight.begin(),
                    u(peakAllele),      peakStart.begin(),    u(stutterIdx),
                    nA.begin(),         alleleStart.begin(),  u(genoAllele),
                    nG.begin(),         genoProbStart.begin(), genoStart.begin(),
                    genoProb.begin(),   alleleFreq.begin(),   dropInProb.begin(),
                    knownGeno.begin(),  threshold.begin(),    fst.begin(),
                    alleleCount.begin(), nAlleleCount.begin(), dropInRate.begin(),
                    alleleSize.begin(), transformed.begin()};
}

enumerationMarker packedArgs::markerAt(int m) {
  // Has to come before slicing, which forms pointers from the offsets checked here.
  checkMarker(m);
  enumerationMarker v = sliceMarker(arrays(), m);
  v.threshold = thresholdOf(m);
  v.stutterTargets = stutterTargetsOf(m);
  v.stutterExpect = stutterExpectOf(m);
  // The per-replicate vectors are filled just for markers whose replicates differ; the marker's
  // own threshold then becomes replicate 0's.
  if (replicatesDifferAt(m)) {
    v.repThreshold.resize(static_cast<std::size_t>(nRep()));
    v.repTyped.resize(static_cast<std::size_t>(nRep()));
    for (int r = 0; r < nRep(); ++r) {
      v.repThreshold[r] = thresholdOf(m, r);
      v.repTyped[r] = typedAt(m, r);
    }
    v.threshold = v.repThreshold[0];
  }
  // Where the reference was not typed, the relative's fields stay as sliceMarker() left them.
  if (relativeAt(m)) {
    v.relContrib = relContrib;
    v.relRefRow = relGeno[m];
    for (int k = 0; k < 3; ++k) v.relKappa[k] = relKappa[k];
  }
  return v;
}

}  // namespace peakgamma

extern "C" SEXP peakgamma_check_layout(SEXP argsSexp) {
  // The Rcpp macros turn a thrown fault into an R error, as a C++ exception must not cross into
  // R's C code.
  BEGIN_RCPP
  const peakgamma::packedArgs args(argsSexp);
  // Evaluates nothing: the constructor has checked the call as a whole, and this stops at the
  // first faulty marker. With no markers, passing the constructor is enough.
  for (int m = 0; m < args.nMarker(); ++m) args.checkMarker(m);
  return R_NilValue;
  END_RCPP
}
