// Marker likelihood by an allele-wise sum.
//
// For the usual marker (a genotype table of every unordered allele pair,
// Hardy-Weinberg or coancestry genotype probabilities, stutter chains: each
// allele the target of at most one other) each term of the sum over the
// unknown contributors' genotypes is a product over alleles of factors that
// depend on the doses at that allele and at its stutter source only.  The sum
// is then a dynamic programme over the alleles, visited chain by chain so that
// every source comes right after its target: its state holds, per unknown
// contributor, the copies placed so far (and the previous allele's dose when
// stutter needs it), plus the pattern of replicates that have seen a drop-in
// (replicates whose possible drop-ins coincide share one bit, and only the
// patterns that can occur are carried).
//
// Everything here is plain C++: no R API, so a marker can be evaluated on any
// thread.
#ifndef PEAKGAMMA_ALLELESUM_H
#define PEAKGAMMA_ALLELESUM_H

#include "workers.h"

#include <cstdint>
#include <string>
#include <vector>

namespace peakgamma {

// One marker at one parameter point, copied out of the call's arrays and
// reduced to what the allele-wise sum reads.
struct alleleSumMarker {
  int nA = 0;
  int nR = 0;
  std::vector<double> unknownProp;  // proportions of the unknown contributors
  std::vector<double> knownDose;    // per allele: sum of known doses x proportions
  std::vector<double> shapePerDose; // per allele: degradation factor or shape factor
  std::vector<int> order;           // the alleles in the programme's visiting order
  std::vector<char> hasTarget;      // per allele: stutters onto the allele visited
                                    // just before it (all 0 without stutter)
  double stutterProp = 0;
  double gammaScale = 1;
  double threshold = 1;
  double dropInProb = 0;
  double dropInRate = 0;
  std::vector<double> height;  // nA x nR, column-major; 0 where no peak
  // Replicates (columns of `height`) with their own peak-height parameters
  // or threshold, in groups that share them; the values above are the first
  // group's.  Empty when every replicate shares those above.  A replicate
  // that did not type the marker has no column.
  struct replicateGroup {
    std::vector<int> columns;
    double gammaScale = 1, threshold = 1, stutterProp = 0, shapeFactor = 1;
    std::vector<double> shapePerDose;  // per allele, as shapePerDose above
  };
  std::vector<replicateGroup> groups;
  // The threshold of column r.
  double thresholdOf(int r) const {
    if (groups.empty()) return threshold;
    for (const replicateGroup& g : groups) {
      for (const int c : g.columns) {
        if (c == r) return g.threshold;
      }
    }
    return threshold;
  }
  std::vector<double> freq;
  bool coancestry = false;
  double fst = 0;
  std::vector<int> startCount;  // coancestry starting counts per allele
  int startTotal = 0;
  // Stutter of several types, or ratios that vary by allele
  // (allelesum_typed.cpp): per allele and type (nA x nStutterTypes,
  // allele-major) the 0-based target, -1 for none, and its ratio.  Empty for
  // the chain programme of this file.
  std::vector<int> typeTarget;
  std::vector<double> typeRatio;
  // Per allele the back type's expectation: a group of replicates with its
  // own stutter proportion has back ratio that proportion times it.
  std::vector<double> backExpect;
  // An unknown contributor (index into unknownProp) with one copy placed
  // before the first allele, or -1: a relative that shares one allele with
  // a reference identical by descent.  That copy is in knownDose; the other
  // is a draw whose prior is f_x (or the coancestry factor) without the
  // heterozygote factor 2.
  int halfKnown = -1;
};

// The transitions of the programme for a number of unknown contributors, with
// or without the previous allele's doses in the state.  Shared read-only by
// every marker of a call with the same layout.
//
// States and factor indices are numbers in base `radix` whose digit c
// belongs to unknown contributor c (least significant first).  Contributor
// 0's moves follow a fixed pattern, so only the upper digits are tabulated:
// the target states of block b are b * radix + j, j = 0 .. radix - 1, and
// entries comboStart[b] .. comboStart[b + 1] - 1 give, for each way of
// reaching block b in the upper digits, the source state and factor index
// with digit 0 cleared.  A tenth of the memory of a table of every
// transition, and read in order.
struct alleleSumLayout {
  int nUnknown = 0;
  bool stutter = false;
  int radix = 3;             // per-contributor states: 6 with stutter, 3 without
  std::int64_t nState = 1;   // states without the drop-in patterns
  std::int64_t nFactor = 1;  // dose vectors (pairs of them with stutter)
  std::int64_t nBlock = 1;   // nState / radix
  std::vector<std::int32_t> comboFrom, comboFactor;
  std::vector<std::int64_t> comboStart;
  std::vector<std::int32_t> finalState;        // states with every copy placed
  std::vector<std::int32_t> finalFactor;       // with stutter: factor index (prev, 0)
  // Per factor index and unknown contributor: dose at the allele, and (with
  // stutter) at the next allele.
  std::vector<std::int8_t> dose, nextDose;
  // Per factor index: the doses at the allele alone, as a number in base 3
  // (the index itself without stutter).  An allele that receives no stutter
  // from the next one has one factor per dose code.
  std::int64_t nDoseCode = 1;
  std::vector<std::int32_t> doseCode;
};

alleleSumLayout makeAlleleSumLayout(int nUnknown, bool stutter);

// The visiting order of a marker's alleles under stutter: the chains of the
// stutter relation one after another, each from the allele without a target
// (chains taken in the order of those alleles) through source after source.
// `stutterIdx` holds the 1-based targets, 0 for none, each at most nA; a null
// `stutterIdx` (no stutter) gives the alleles in list order.  Fills
// `order` and `hasTarget` (as in alleleSumMarker) and returns ""; when the
// relation is not a set of chains, returns why and leaves both unspecified.
std::string stutterChainOrder(const unsigned int* stutterIdx, int nA, std::vector<int>& order,
                              std::vector<char>& hasTarget);

// Sizes of the programme, for choosing between it and enumeration.
std::int64_t alleleSumStates(int nUnknown, bool stutter);
std::int64_t alleleSumTransitions(int nUnknown, bool stutter);

// Number of drop-in patterns the programme carries for the marker: 1
// without drop-in, at most 2^nR.  `stutter` as in the layout.
std::int64_t alleleSumPatterns(const alleleSumMarker& marker, bool stutter);

// The programme under several stutter types (allelesum_typed.cpp) in a
// visiting order, for a number of unknowns: the widest frontier (alleles
// whose doses a state carries) and the largest step's states, transitions
// and windows, the largest position's factor configurations, their totals
// over the steps, all without the drop-in patterns, the patterns (2^nR
// with drop-in, else 1), and the memory the programme holds.
struct typedSumSize {
  int window = 0;
  std::int64_t states = 1, transitions = 1, windows = 1, factors = 1, patterns = 1;
  std::int64_t totalTransitions = 0, totalWindows = 0, totalFactors = 0;
  // Memory the programme holds with the patterns (its buffers grow to the
  // largest step's), in bytes: in doubles, and in the extended precision
  // the programme is redone in where doubles underflow.
  double bytes = 0, extendedBytes = 0;
};
// `patterns`, where given (>= 1), replaces the bound 2^nR.
typedSumSize typedSumSizes(const std::vector<int>& typeTarget, const std::vector<int>& order, int nUnknown,
                           int nR, bool dropIn, std::int64_t patterns = 0);
// The drop-in patterns the programme carries for the marker: 2 to the
// number of classes of replicates whose peaks can be drop-ins.
std::int64_t typedSumPatterns(const alleleSumMarker& marker);
// The visiting order of the programme under several stutter types for
// nUnknown unknowns into `order` (the candidate of least work), and its
// widest frontier.
int typedSumOrder(const std::vector<int>& typeTarget, int nA, int nUnknown, std::vector<int>& order);

// Natural log of the likelihood of a marker with typeTarget set, for
// nUnknown unknown contributors; -Inf when it is 0, NaN when a factor is.
// Idle threads of `runner` take chunks of the steps; the result does not
// depend on it.
double typedStutterLogLik(const alleleSumMarker& marker, int nUnknown, const chunkRunner* runner = nullptr);

// out[i] = e^(lv[i] - best) for i < n, the factor tables' entries from their
// logs (lv[i] <= best), in the lanes where they can be; below e^-700 in
// extended precision first, so that a subnormal keeps what it can.
void expTable(const double* lv, double best, double* out, std::int64_t n);

// Natural log of the marker likelihood; kept on a running log scale, so a
// likelihood far below the smallest double is still finite.  -Inf when the
// likelihood is exactly 0.  The result does not depend on `runner`.
double alleleSumLogLik(const alleleSumMarker& marker, const alleleSumLayout& layout,
                       const chunkRunner* runner = nullptr);

}  // namespace peakgamma

#endif
