// Unit tests of the enumeration engine that need direct access to its
// inputs: the caller's coancestry counters after an error inside the
// recursion.
#include "call_arrays.h"

#include <testthat.h>

#include <stdexcept>
#include <string>
#include <vector>

context("enumeration engine") {
  test_that("an error in the recursion leaves the caller's counters as they were") {
    // One marker, two unknown contributors; genotype row 1 names allele 5 of
    // a 3-allele marker, so the error is raised at level 1 while level 0 has
    // already added its alleles to the counters.
    double loglik = 0;
    double param[5] = {0.6, 1, 1, 1, 0};  // decoded: scale, shape, slope, stutter
    int nParam = 5, nC = 2, nCond = 0, nM = 1, nR = 0, nA = 3, nG = 2, nAlleleCount = 7;
    int alleleStart = 0, genoProbStart = 0, genoStart = 0, peakStart = 0, transformed = 0;
    int nPeak = 0;
    double peakHeight = 0;
    unsigned int peakAllele = 0;
    std::vector<unsigned int> genoAllele = {0, 1, 1, 5};  // rows (0,1), (1,5)
    std::vector<double> genoProb = {0.5, 0.5};
    std::vector<double> alleleFreq = {0.2, 0.3, 0.5};
    std::vector<unsigned int> stutterIdx = {0, 0, 0};
    std::vector<double> alleleSize = {0, 0, 0};
    std::vector<int> alleleCount = {2, 1, 4};
    std::vector<int> knownGeno = {-1, -1};
    const std::vector<int> startCounts = alleleCount;
    double dropInProb = 0, threshold = 50, fst = 0.1, dropInRate = 0;
    const peakgamma::callArrays call{
        &loglik,        param,          &nParam,           &nC,
        &nCond,         &nM,            &nR,               &nPeak,
        &peakHeight,    &peakAllele,    &peakStart,        stutterIdx.data(),
        &nA,            &alleleStart,   genoAllele.data(), &nG,
        &genoProbStart, &genoStart,     genoProb.data(),   alleleFreq.data(),
        &dropInProb,    knownGeno.data(), &threshold,      &fst,
        alleleCount.data(), &nAlleleCount, &dropInRate,    alleleSize.data(),
        &transformed};
    arma::Col<double> mixProp = {0.6, 0.4};

    std::string message;
    try {
      peakgamma::enumerateMarker(call, 0, mixProp);
    } catch (const std::exception& e) {
      message = e.what();
    }
    expect_true(message.find("marker 1: Mat::elem(): index out of bounds") == 0);
    expect_true(alleleCount == startCounts);
    expect_true(nAlleleCount == 7);
  }
}
