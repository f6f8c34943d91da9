// Where the engine of each marker is chosen: whether the allele-wise sum
// applies to a marker at a parameter point, what it and enumeration would
// cost, and what the sum then reads.  Runs on R's thread, before any marker
// is evaluated.
#ifndef PEAKGAMMA_MARKER_PLAN_H
#define PEAKGAMMA_MARKER_PLAN_H

#include "allelesum.h"
#include "model_point.h"
#include "packed_args.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace peakgamma {

// How the engine of a marker is chosen.  R passes it as an integer: 0, 1, 2.
enum class engineMode {
  cheaper = 0,      // the allele-wise sum where it applies and costs less
  alleleSum = 1,    // the allele-wise sum wherever it applies
  enumeration = 2,  // enumeration throughout, as the .C entry
};

// The mode R passed (0, 1 or 2); any other value is an error.
engineMode engineModeOf(int mode);

// Largest enumeration that checks a marker the allele-wise sum gave no
// finite value for (some seconds).
constexpr double maxRecheckCombinations = 2e8;

// Rough running time of enumerating one marker (arbitrary units, those of
// markerPlan::cost).
double enumerationCost(int nG, int nUnknown, int nA, int nR);

// Rough running time of the allele-wise sum on one marker, in the units of
// enumerationCost(); `patterns`: the drop-in patterns the programme carries
// (alleleSumPatterns).
double alleleSumCost(int nUnknown, bool stutter, int nA, int nR, std::int64_t patterns);

// The counts the programme under several stutter types works through
// (typedSumSizes()): factor configurations, transitions times drop-in
// patterns, and windows; typedSumCost() weighs them.
std::array<double, 3> typedSumTerms(const typedSumSize& z);

// The same for the programme under several stutter types (typedSumSizes()).
double typedSumCost(const typedSumSize& z, int nA, int nR);

// Why no marker can be summed at this point ("" when the sum applies).
std::string modelProblem(const modelPoint& p);

// One marker of the call, located in the packed arrays.
struct markerView {
  int m = 0, nA = 0, nG = 0, alleleStart = 0, firstPeak = 0;
  double threshold = 0;             // the marker's detection threshold
  std::int64_t totalPeaks = 0;
  const int* geno = nullptr;        // nG x 2 allele indices
  const double* genoProb = nullptr;
  const double* freq = nullptr;
  const unsigned int* stutter = nullptr;
  const int* peakAllele = nullptr;
  const double* peakHeight = nullptr;
  std::vector<int> known;           // per contributor: genotype row, or < 0
  int nUnknown = 0;
  int relative = -1;                // the related unknown, among the unknowns
  int refRow = -1;                  // its reference's genotype row
  bool anyStutter = false;          // some allele stutters (with xi > 0)
  bool typedStutter = false;        // stutter types other than back, or ratios that vary by allele
  // With typedStutter: per allele and type the 0-based target (-1 for none)
  // and ratio (alleleSumMarker), and the programme's window.
  std::vector<int> typeTarget;
  std::vector<double> typeRatio;
  std::vector<double> backExpect;  // per allele, the back type's expectation
  std::vector<int> typeOrder;  // the programme's visiting order (typedSumOrder())
  int window = 0;
};

// Marker m of `a` (checked) at point `p`.
markerView viewMarker(const packedArgs& a, int m, const modelPoint& p);

// One programme of a marker's sum: its weight, input and unknowns.
struct plannedPart {
  double weight;
  alleleSumMarker data;
  int nUnknown;
};

// How a marker is evaluated at a point, and what that costs.
struct markerPlan {
  bool summed = false;     // by the allele-wise sum, else by enumeration
  std::string reason;      // why it is enumerated
  double cost = 0;         // estimated work of that engine (enumerationCost()'s units)
  double combinations = 0; // genotype combinations enumeration visits
  std::vector<plannedPart> parts;  // what the allele-wise sum reads, where it applies
  // Under several stutter types, typedSumTerms() summed over the parts
  // (for fitting typedSumCost()'s constants, bench/stutter-cost.R).
  std::array<double, 3> typedTerms = {0, 0, 0};
};

// The plan of marker `v` under `mode`; `common` is modelProblem() of the
// point.
markerPlan planMarker(const packedArgs& a, const markerView& v, const modelPoint& p,
                      const std::string& common, engineMode mode);

// The programme's layout for a number of unknowns, with or without stutter:
// built once per process on R's thread, only read after.
const alleleSumLayout* layoutFor(int nUnknown, bool stutter);
// The same where it has been built, else null; any thread, while R's thread
// builds none.
const alleleSumLayout* existingLayout(int nUnknown, bool stutter);

}  // namespace peakgamma

#endif
