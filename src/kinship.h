// The genotype prior of a related unknown, split into the parts that every
// evaluator and the cost model take one by one.
#ifndef PEAKGAMMA_KINSHIP_H
#define PEAKGAMMA_KINSHIP_H

#include <vector>

namespace peakgamma {

// How many of the relative's alleles are identical by descent with its
// reference's: none (an ordinary unknown), both (the reference's genotype),
// or one (the shared allele, the other drawn from the population).
enum class ibdShare { none, both, one };

struct relativePart {
  double weight;      // the part's probability
  ibdShare kind;
  int sharedAllele;   // with `one`: the reference's allele shared, else -1
};

// The parts of a relative whose reference carries alleles r1 and r2, with
// identity-by-descent probabilities kappa (kappa0, kappa1, kappa2): kappa0
// none, kappa2 both, and kappa1 split evenly between the reference's two
// alleles (whole on one allele for a homozygous reference).  Parts of
// probability 0 are left out.
inline std::vector<relativePart> relativeParts(const double kappa[3], int r1, int r2) {
  std::vector<relativePart> parts;
  if (kappa[0] > 0) parts.push_back({kappa[0], ibdShare::none, -1});
  if (kappa[2] > 0) parts.push_back({kappa[2], ibdShare::both, -1});
  if (kappa[1] > 0) {
    for (const int ibd : {r1, r2}) {
      parts.push_back({r1 == r2 ? kappa[1] : kappa[1] / 2, ibdShare::one, ibd});
      if (r1 == r2) break;
    }
  }
  return parts;
}

}  // namespace peakgamma

#endif
