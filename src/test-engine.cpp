// Unit tests of the marker engine that need direct access to its inputs:
// the caller's coancestry counters after an error inside the recursion.
#include "recurseClassStutterRep.h"

#include <testthat.h>

#include <stdexcept>
#include <vector>

context("marker engine") {
  test_that("an error in the recursion leaves the caller's counters as they were") {
    // Two unknown contributors; genotype row 1 names allele 5 of a 3-allele
    // marker, so the error is raised at level 1 while level 0 has already
    // added its alleles to the counters.
    int nR = 0, nC = 2, nA = 3, nG = 2, nAlleleCount = 7;
    std::vector<int> nPeak;
    std::vector<unsigned int> peakAllele;
    std::vector<double> peakHeight;
    std::vector<unsigned int> genoAllele = {0, 1, 1, 5};  // rows (0,1), (1,5)
    std::vector<double> genoProb = {0.5, 0.5};
    std::vector<double> alleleFreq = {0.2, 0.3, 0.5};
    std::vector<unsigned int> stutterIdx = {0, 0, 0};
    std::vector<double> alleleSize = {0, 0, 0};
    std::vector<int> alleleCount = {2, 1, 4};
    const std::vector<int> startCounts = alleleCount;
    double heightParam[4] = {1, 1, 1, 0};
    double dropInProb = 0, threshold = 50, fst = 0.1, dropInRate = 0;
    arma::Col<double> mixProp = {0.6, 0.4};
    arma::Row<int> known = {-1, -1};

    bool threw = false;
    try {
      recurseClassStutterRep engine(
          &nR, &dropInProb, genoProb.data(), alleleFreq.data(), known,
          peakAllele.data(), peakHeight.data(), genoAllele.data(), &nC,
          nPeak.data(), &nA, &nG, &mixProp, stutterIdx.data(), heightParam,
          &threshold, &fst, alleleCount.data(), &nAlleleCount, &dropInRate,
          alleleSize.data());
    } catch (const std::out_of_range&) {
      threw = true;
    }
    expect_true(threw);
    expect_true(alleleCount == startCounts);
    expect_true(nAlleleCount == 7);
  }
}
