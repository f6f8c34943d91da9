// The enumeration engine: the likelihood of one marker of the gamma
// peak-height model as a sum over every combination of the contributors'
// genotypes.
//
// One object evaluates one marker at one parameter point, entirely inside its
// constructor: it sums, over every combination of the contributors' genotypes
// (known contributors fixed), the population probability of the combination
// times the likelihood of the marker's peak heights in all replicates.  The
// caller reads `likelihood` afterwards and discards the object.  The engine
// reads the point as a modelPoint and the marker as an enumerationMarker;
// the constructor of 21 pointers, the arrays of the native interface, is a
// thin layer that makes those two from them.
#ifndef PEAKGAMMA_RECURSECLASSSTUTTERREP_H
#define PEAKGAMMA_RECURSECLASSSTUTTERREP_H

#include "arma_setup.h"
#include "combination_record.h"
#include "enumeration.h"
#include "model_point.h"
#include "log_sum.h"

#include <memory>
#include <vector>

namespace peakgamma {

class recurseClassStutterRep {
public:
  // Evaluates `marker` at `point`; the related unknown of the marker, if
  // any, is not read (enumerateMarker() splits it into parts).  When
  // `record` is not null, every evaluated combination and its term are
  // appended to it.
  recurseClassStutterRep(const modelPoint& point, const enumerationMarker& marker,
                         combinationRecord* record = nullptr);

  // The same from the marker's slices of the native interface's arrays, the
  // decoded proportions and the four decoded peak-height parameters at
  // `heightParam` (gamma scale, shape factor, degradation slope, stutter
  // proportion).
  recurseClassStutterRep(int* nR, double* dropInProb, double* genoProb,
                         double* alleleFreq, arma::Row<int> knownGeno,
                         unsigned int* peakAllele, double* peakHeight,
                         unsigned int* genoAllele, int* nC, int* nPeak, int* nA,
                         int* nG, arma::Col<double>* mixProp,
                         unsigned int* stutterIdx, double* heightParam,
                         double* threshold, double* fst, int* alleleCount,
                         int* nAlleleCount, double* dropInRate, double* alleleSize,
                         combinationRecord* record = nullptr);

  recurseClassStutterRep(const recurseClassStutterRep&) = delete;
  recurseClassStutterRep& operator=(const recurseClassStutterRep&) = delete;

private:
  // Views over the caller's memory and the owned working tables live only
  // while the constructor runs.  They are held by unique_ptr so that an
  // exception thrown anywhere in the recursion still releases them.
  template <typename T> using owned = std::unique_ptr<T>;

  int nC;
  int nR;
  int nG;
  owned<arma::Col<int>> nPeak;
  int nA;
  owned<arma::Mat<double>> heightMat;
  owned<arma::Col<double>> peakHeight;
  owned<arma::Row<unsigned int>> peakAllele;
  arma::Row<unsigned int> repAllele;
  arma::Col<double> repHeight;
  owned<arma::Mat<unsigned int>> genoAllele;
  owned<arma::Col<double>> genoProb;
  owned<arma::Col<double>> alleleFreq;
  owned<arma::Col<double>> alleleSize;
  double dropInProb;
  double threshold;
  owned<arma::Col<unsigned int>> stutterIdx;
  double dropInRate;
  double fst;
  owned<arma::Col<int>> alleleCount;
  int* nAlleleCount;  // the caller's total, changed and restored
  owned<arma::Col<double>> levelGenoProb;
  const arma::Col<double>* mixProp;  // the point's, read while the constructor runs
  owned<arma::Mat<int>> alleleDose;
  owned<arma::Col<int>> alleleDoseSum;
  arma::Row<int> knownGeno;
  double gammaScale;
  double shapeFactor;
  double degradSlope;
  double stutterProp;
  double logScale;
  double invScale;
  bool useDegrad;
  arma::Col<double> shape;
  arma::Col<double> shapeWork;
  // Replicates with their own parameters, threshold or an untyped marker:
  // per replicate its values (all empty when every replicate shares them).
  bool perReplicate = false;       // some replicate differs
  bool perReplicateShape = false;  // some replicate's cv or stutter differs
  std::vector<replicateHeights> repHeights;
  std::vector<double> repThreshold, repLogScale, repInvScale;
  std::vector<char> repTyped;
  arma::Col<double> doseWork;
  arma::Col<double> degradFactor;
  double logLik;
  double genoProbProd;
  double dropInFactor;

public:
  // The marker's likelihood: the sum of the terms of all genotype combinations.
  double likelihood;
  // Its natural log: log(likelihood) where that sum holds a normal double,
  // otherwise the sum formed again by logs (finite far below the smallest
  // double, -Inf when every term is 0).
  double logLikelihood;

private:
  arma::Col<unsigned int> contribAllele;
  arma::Col<unsigned int> dropOutAllele;
  arma::Col<unsigned int> dropInAllele;
  arma::Col<unsigned int> seenAllele;
  arma::Col<unsigned int> stutterPos;
  arma::Col<unsigned int> stutterTo;
  arma::Col<unsigned int> stutterFrom;
  arma::Col<unsigned int> contribStutter;
  arma::Col<unsigned int> sourceOf;  // per allele: 1 + its stutter source, 0 for none
  // Stutter types beyond back stutter, or ratios that vary by allele: each
  // allele's 0-based target (-1 for none) and ratio per type
  // (nA x nStutterTypes, allele-major), read by positionShapes().
  bool typedStutter = false;
  std::vector<int> typeTarget;
  std::vector<double> typeRatio;
  std::vector<double> backExpect;  // per allele, its back stutter's expectation
  std::vector<char> carriedWork;
  std::vector<double> perDoseWork;
  int rep;
  owned<arma::Col<unsigned int>> repIdx;

  // In the second pass, for a likelihood outside the range of a double,
  // the terms are formed as logs and summed into `scaledSum`.
  bool scaled = false;
  logSum scaledSum;

  // Optional listing of the evaluated combinations, and the genotype row
  // chosen at each level of the recursion for it.
  combinationRecord* record;
  std::vector<int> chosenGeno;

  // Gives contributor `level` each admissible genotype in turn and recurses;
  // at the last level every complete combination is scored.
  void recUpdateXM1(int level);

  // The targets and ratios of every stutter type from the point and the
  // marker (typedStutter), where the marker gives other types or
  // expectations.
  void setStutterTypes(const modelPoint& point, const enumerationMarker& marker);

  // The sum by the incremental sweep; false when it does not apply.
  bool sweep();

  // The sum over the combinations into `likelihood` (by logs into
  // `scaledSum` when `scaled`): by the sweep where it applies, else by the
  // recursion.
  void sumCombinations();

  // Adds the term of the current complete genotype combination to `likelihood`.
  void evaluateCombination();

  // True when the last contributor's genotype leaves a peak strictly above the
  // threshold unexplained; only asked when drop-in and stutter are both off.
  bool rejectsUnexplainedPeak();

  void releaseTables();

  // The shape of every position into `shape` from the weighted doses in
  // `dose`, at shape factor `factor` and (back) stutter proportion `xi`.
  void fillShapes(const arma::Col<double>& dose, bool stutter, double factor, double xi);

  // Gamma shape per unit of weighted dose at allele a (peak_model.h).
  double perDose(arma::uword a) const { return useDegrad ? degradFactor(a) : shapeFactor; }
};

}  // namespace peakgamma

#endif
