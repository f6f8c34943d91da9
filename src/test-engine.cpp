// Unit tests of the enumeration engine that need direct access to its
// inputs: the caller's coancestry counters after an error inside the
// recursion, and the constructor of the native interface's pointers.
#include "call_arrays.h"
#include "recurseClassStutterRep.h"

#include <testthat.h>

#include <stdexcept>
#include <string>
#include <vector>

context("enumeration engine") {
  // The counters are handed over by pointer and the engine updates them in place, so the test
  // compares them with a copy taken beforehand, once the exception has been caught.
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
    // Stored by column: the first nG = 2 entries are the first alleles, the next two the second
    // alleles, so row g is (entry g, entry g + nG).
    std::vector<unsigned int> genoAllele = {0, 1, 1, 5};  // rows (0,1), (1,5)
    std::vector<double> genoProb = {0.5, 0.5};
    std::vector<double> alleleFreq = {0.2, 0.3, 0.5};
    std::vector<unsigned int> stutterIdx = {0, 0, 0};
    std::vector<double> alleleSize = {0, 0, 0};
    // The counts add up to nAlleleCount, 2 + 1 + 4 = 7; the two have to be changed together.
    std::vector<int> alleleCount = {2, 1, 4};
    std::vector<int> knownGeno = {-1, -1};
    // A real copy, made before the call; `call` points into alleleCount itself.
    const std::vector<int> startCounts = alleleCount;
    double dropInProb = 0, threshold = 50, fst = 0.1, dropInRate = 0;
    // Initialised by position, so the order must follow the members of callArrays. It holds the
    // addresses of these locals, which must outlive the enumeration.
    const peakgamma::callArrays call{
        &loglik,        param,          &nParam,           &nC,
        &nCond,         &nM,            &nR,               &nPeak,
        &peakHeight,    &peakAllele,    &peakStart,        stutterIdx.data(),
        &nA,            &alleleStart,   genoAllele.data(), &nG,
        &genoProbStart, &genoStart,     genoProb.data(),   alleleFreq.data(),
        &dropInProb,    knownGeno.data(), &threshold,      &fst,
        alleleCount.data(), &nAlleleCount, &dropInRate,    alleleSize.data(),
        &transformed};
    peakgamma::modelPoint point;
    // The second share is the remainder, 1 - param[0] = 0.4.
    point.mixProp = {0.6, 0.4};
    point.gammaScale = param[1];
    point.shapeFactor = param[2];
    point.degradSlope = param[3];
    point.stutterProp = param[4];
    point.threshold = threshold;
    point.fst = fst;

    // Stays empty if nothing is thrown, and the prefix check below then fails, so a missing error
    // cannot pass unnoticed.
    std::string message;
    try {
      peakgamma::enumerateMarker(point, peakgamma::sliceMarker(call, 0));
    } catch (const std::exception& e) {
      message = e.what();
    }
    // A result of 0 means the message starts with this text. The marker is numbered from 1 here,
    // although sliceMarker was given index 0.
    expect_true(message.find("marker 1: Mat::elem(): index out of bounds") == 0);
    expect_true(alleleCount == startCounts);
    expect_true(nAlleleCount == 7);
  }

  test_that("the constructor of 21 pointers evaluates as the model point and marker do") {
    // One marker, a known and an unknown contributor, two replicates, stutter
    // and degradation on, drop-in on.
    double param[5] = {0.7, 20, 10, 0.99, 0.1};  // decoded: scale, shape, slope, stutter
    int nC = 2, nR = 2, nA = 3, nG = 6, nAlleleCount = 0;
    std::vector<int> nPeak = {3, 2};
    // Replicates follow one another: the first three heights belong to replicate 0, the last two
    // to replicate 1, where allele 2 has no peak.
    std::vector<double> peakHeight = {300, 120, 40, 280, 150};
    std::vector<unsigned int> peakAllele = {0, 1, 2, 0, 1};
    std::vector<unsigned int> genoAllele = {0, 0, 0, 1, 1, 2, 0, 1, 2, 1, 2, 2};
    std::vector<double> alleleFreq = {0.2, 0.3, 0.5};
    std::vector<double> genoProb;
    // Genotype frequencies without coancestry: f1 * f2 for a homozygote, doubled for a
    // heterozygote. Row 0, (0, 0), gives 0.2 * 0.2 = 0.04; row 4, (1, 2), gives 2 * 0.3 * 0.5 =
    // 0.3. The six rows sum to 1.
    for (int g = 0; g < nG; ++g) {
      const double f1 = alleleFreq[genoAllele[g]], f2 = alleleFreq[genoAllele[g + nG]];
      genoProb.push_back(genoAllele[g] == genoAllele[g + nG] ? f1 * f2 : 2 * f1 * f2);
    }
    std::vector<unsigned int> stutterIdx = {0, 1, 2};
    std::vector<double> alleleSize = {100, 104, 108};
    std::vector<int> alleleCount = {0, 0, 0};
    double dropInProb = 0.05, threshold = 30, fst = 0, dropInRate = 0.01;
    arma::Col<double> mixProp = {0.7, 0.3};

    peakgamma::modelPoint point;
    point.mixProp = mixProp;
    point.gammaScale = param[1];
    point.shapeFactor = param[2];
    point.degradSlope = param[3];
    point.stutterProp = param[4];
    // The flag is set by hand here, whereas the constructor of pointers receives only the slope,
    // so both routes must reach the same decision from 0.99.
    point.useDegrad = peakgamma::usesDegradation(param[3]);
    point.threshold = threshold;
    point.dropInProb = dropInProb;
    point.dropInRate = dropInRate;
    peakgamma::enumerationMarker marker;
    marker.nC = nC;
    marker.nR = nR;
    marker.nA = nA;
    marker.nG = nG;
    marker.nPeak = nPeak.data();
    marker.peakHeight = peakHeight.data();
    marker.peakAllele = peakAllele.data();
    marker.genoAllele = genoAllele.data();
    marker.genoProb = genoProb.data();
    marker.alleleFreq = alleleFreq.data();
    marker.stutterIdx = stutterIdx.data();
    marker.alleleSize = alleleSize.data();
    marker.alleleCount = alleleCount.data();
    // The marker keeps addresses, not copies, of the counters, and byPointers below is given the
    // same ones.
    marker.nAlleleCount = &nAlleleCount;
    marker.threshold = threshold;
    marker.knownGeno = {3, -1};  // the known contributor is (0, 1)

    const peakgamma::recurseClassStutterRep byPoint(point, marker);
    // `param + 1` skips the mixture proportion, which goes in separately as mixProp, so the
    // constructor sees the scale first.
    const peakgamma::recurseClassStutterRep byPointers(
        &nR, &dropInProb, genoProb.data(), alleleFreq.data(), arma::Row<int>{3, -1},
        peakAllele.data(), peakHeight.data(), genoAllele.data(), &nC, nPeak.data(), &nA, &nG,
        &mixProp, stutterIdx.data(), param + 1, &threshold, &fst, alleleCount.data(),
        &nAlleleCount, &dropInRate, alleleSize.data());
    // Guards the comparisons below: two likelihoods of zero would also be equal.
    expect_true(byPoint.likelihood > 0);
    // Exact equality, with no tolerance: both constructors get the same values and are expected to
    // run the same arithmetic on them.
    expect_true(byPointers.likelihood == byPoint.likelihood);
    expect_true(byPointers.logLikelihood == byPoint.logLikelihood);
  }
}
