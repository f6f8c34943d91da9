// One marker as the enumeration engine takes it, and its likelihood by
// enumeration at a parameter point, a related unknown's parts included.
#ifndef PEAKGAMMA_ENUMERATION_H
#define PEAKGAMMA_ENUMERATION_H

#include "arma_setup.h"
#include "combination_record.h"
#include "model_point.h"

#include <vector>

namespace peakgamma {

// The marker's slices of a call's arrays, with its counts and its row of
// known genotypes.  The pointers are views: the engine reads them where they
// lie and only changes the coancestry counters, which it puts back.
struct enumerationMarker {
  int m = 0;                           // the marker's index in its call (0-based), for messages
  int nC = 0;                          // contributors
  int nR = 0;                          // replicates
  int nA = 0;                          // alleles of the marker
  int nG = 0;                          // genotypes of the marker
  int* nPeak = nullptr;                // nR: observed peaks in each replicate
  double* peakHeight = nullptr;        // the peaks' heights, replicate after replicate
  unsigned int* peakAllele = nullptr;  // the peaks' alleles (0-based), in the same order
  unsigned int* genoAllele = nullptr;  // nG x 2, column-major: the two alleles of each genotype
  double* genoProb = nullptr;          // nG: genotype probabilities without coancestry
  double* alleleFreq = nullptr;        // nA: population frequencies
  unsigned int* stutterIdx = nullptr;  // nA: 1-based allele receiving the stutter, 0 for none
  // The other stutter types (peak_model.h), from the packed list only:
  // 3 per allele, 1-based targets of forward, double back and half back
  // stutter (0 for none), and nStutterTypes per allele, the expectation that
  // scales each type's proportion at the allele.  Null: none, and 1.
  const unsigned int* stutterTargets = nullptr;
  const double* stutterExpect = nullptr;
  double* alleleSize = nullptr;        // nA: fragment sizes, the degradation covariate
  int* alleleCount = nullptr;          // nA: coancestry counts of alleles already seen
  int* nAlleleCount = nullptr;         // their total
  double threshold = 0;                // the marker's detection threshold
  // Per replicate, where they differ: its threshold at the marker and
  // whether it typed the marker (empty: every replicate typed it, at
  // `threshold`).
  std::vector<double> repThreshold;
  std::vector<char> repTyped;
  arma::Row<int> knownGeno;            // nC: each contributor's genotype row, negative if unknown
  // A related unknown (kinship.h): contributor relContrib (an unknown one)
  // is a relative, with identity-by-descent probabilities relKappa, of a
  // typed reference whose genotype row is relRefRow; -1 for none.
  int relContrib = -1;
  int relRefRow = -1;
  double relKappa[3] = {1, 0, 0};
};

// A marker's likelihood and its natural log; the log stays finite where the
// likelihood itself is below the smallest double.
struct markerSum {
  double likelihood;
  double logLikelihood;
};

// Likelihood of the marker by enumeration at `point` (its proportions and
// peak-height parameters; the threshold is the marker's own).  With a
// related unknown, the weighted sum of one enumeration per part of its
// genotype prior.  `record`, if given, receives every combination and its
// term.  Errors name the marker.  The caller has checked the marker's
// counts (and, where it can, its slices).
markerSum enumerateMarker(const modelPoint& point, const enumerationMarker& marker,
                          combinationRecord* record = nullptr);

}  // namespace peakgamma

#endif
