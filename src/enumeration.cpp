// A marker's likelihood by the enumeration engine, a related unknown's parts
// included.
#include "enumeration.h"

#include "kinship.h"
#include "log_sum.h"
#include "marker_errors.h"
#include "recurseClassStutterRep.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace peakgamma {

namespace {

[[noreturn]] void fail(int m, const std::string& message) {
  throw std::invalid_argument(markerPrefix(m) + message);
}

// One enumeration of the marker as it is: the relative, if any, as the
// known or unknown contributor the marker's row says.
markerSum enumerateOnce(const modelPoint& point, const enumerationMarker& marker,
                        combinationRecord* record) {
  try {
    const auto engine = std::make_unique<recurseClassStutterRep>(point, marker, record);
    return markerSum{engine->likelihood, engine->logLikelihood};
  } catch (const std::exception& e) {
    throw std::runtime_error(markerPrefix(marker.m) + explainError(e.what()));
  }
}

// The parts of relativeParts(), each an ordinary enumeration with the
// relative an unknown (none shared), known with the reference's genotype
// (both), or known as {i, x} for the shared allele i and every allele x,
// weighted by x's draw probability (one).  The sequential sampling of the
// coancestry model does not depend on the order of the draws, so x may be
// drawn first: with probability (n_x fst + (1 - fst) f_x) / ((n - 1) fst +
// 1) from the starting counts, which it then joins for the other unknowns.
// The shared copy is no draw.
markerSum enumerateRelative(const modelPoint& point, const enumerationMarker& marker,
                            combinationRecord* record) {
  const int m = marker.m, na = marker.nA, ng = marker.nG;
  const unsigned int* geno = marker.genoAllele;
  std::vector<int> rowOf(static_cast<std::size_t>(na) * na, -1);
  for (int g = 0; g < ng; ++g) {
    const int i = static_cast<int>(geno[g]), j = static_cast<int>(geno[g + ng]);
    if (i < 0 || j < 0 || i >= na || j >= na) fail(m, "genotype allele outside the marker");
    rowOf[i * na + j] = rowOf[j * na + i] = g;
  }
  enumerationMarker part = marker;
  part.relContrib = -1;
  logSum total;
  double plain = 0;
  std::map<std::vector<int>, double> merged;
  const int nContrib = marker.nC;
  auto add = [&](double weight, int row) {
    part.knownGeno(marker.relContrib) = row;
    combinationRecord parts;
    const markerSum s = enumerateOnce(point, part, record != nullptr ? &parts : nullptr);
    total.add(std::log(weight) + s.logLikelihood);
    plain += weight * s.likelihood;
    for (std::size_t t = 0; t < parts.terms.size(); ++t) {
      const auto first = parts.genotypes.begin() + static_cast<std::ptrdiff_t>(t * nContrib);
      merged[std::vector<int>(first, first + nContrib)] += weight * parts.terms[t];
    }
  };
  const int refRow = marker.relRefRow;
  const int r1 = static_cast<int>(geno[refRow]), r2 = static_cast<int>(geno[refRow + ng]);
  const double phi = point.fst;
  for (const relativePart& rel : relativeParts(marker.relKappa, r1, r2)) {
    if (rel.kind == ibdShare::none) {
      add(rel.weight, -1);
      continue;
    }
    if (rel.kind == ibdShare::both) {
      add(rel.weight, refRow);
      continue;
    }
    for (int x = 0; x < na; ++x) {
      const double f = marker.alleleFreq[x];
      const double q = phi > 0 ? (marker.alleleCount[x] * phi + (1 - phi) * f) /
                                     ((static_cast<double>(*marker.nAlleleCount) - 1) * phi + 1)
                               : f;
      if (q == 0) continue;
      const int row = rowOf[rel.sharedAllele * na + x];
      if (row < 0) fail(m, "the genotype table has no row for a genotype of the relative");
      if (phi > 0) {
        // x joins the counts for the draws after it; undone however the
        // enumeration ends.
        struct drawn {
          int& count;
          int& total;
          drawn(int& c, int& t) : count(c), total(t) { ++count; ++total; }
          ~drawn() { --count; --total; }
        } guard(marker.alleleCount[x], *marker.nAlleleCount);
        add(rel.weight * q, row);
      } else {
        add(rel.weight * q, row);
      }
    }
  }
  if (record != nullptr) {
    for (const auto& [genotypes, term] : merged) {
      record->genotypes.insert(record->genotypes.end(), genotypes.begin(), genotypes.end());
      record->terms.push_back(term);
    }
  }
  return markerSum{plain, total.log()};
}

}  // namespace

markerSum enumerateMarker(const modelPoint& point, const enumerationMarker& marker,
                          combinationRecord* record) {
  if (marker.relContrib >= 0) return enumerateRelative(point, marker, record);
  return enumerateOnce(point, marker, record);
}

}  // namespace peakgamma
