// The evaluated genotype combinations of a marker with their terms, in the
// order of evaluation: what a deconvolution reads.
#ifndef PEAKGAMMA_COMBINATION_RECORD_H
#define PEAKGAMMA_COMBINATION_RECORD_H

#include <vector>

namespace peakgamma {

struct combinationRecord {
  std::vector<int> genotypes;  // nC genotype rows per combination
  std::vector<double> terms;   // genotype probability x peak-height likelihood
};

}  // namespace peakgamma

#endif
