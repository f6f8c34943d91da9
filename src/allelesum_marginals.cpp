// Marginal genotype posteriors and the most probable joint combinations of a
// marker's unknown contributors, by allele-wise sums with unknowns fixed.
#include "allelesum_marginals.h"

#include "interrupts.h"
#include "kinship.h"
#include "log_sum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <utility>

namespace peakgamma {

namespace {

constexpr double negInf = -std::numeric_limits<double>::infinity();

// One programme of the marker's sum with some unknowns fixed.  `unknowns`
// gives, per entry of data.unknownProp, the unknown contributor it stands
// for (0-based among the unknowns).
struct clampedPart {
  double logWeight = 0;
  alleleSumMarker data;
  std::vector<int> unknowns;
  ibdShare kind = ibdShare::none;  // of the related unknown's prior, if any
  int relative = -1;               // the related unknown, or -1
  int shared = -1;                 // with `one`: the reference's allele shared
  int ref1 = -1, ref2 = -1;        // the reference's alleles
};

// The parts of the marker's sum, as the planner made them (in the order of
// relativeParts()).
std::vector<clampedPart> rootParts(const packedArgs& a, const markerView& v, markerPlan& plan) {
  std::vector<clampedPart> parts;
  std::vector<relativePart> rel;
  int r1 = -1, r2 = -1;
  if (v.relative >= 0) {
    r1 = v.geno[v.refRow];
    r2 = v.geno[v.refRow + v.nG];
    rel = relativeParts(a.relKappa, r1, r2);
  }
  for (std::size_t i = 0; i < plan.parts.size(); ++i) {
    clampedPart c;
    c.logWeight = std::log(plan.parts[i].weight);
    c.data = std::move(plan.parts[i].data);
    for (int k = 0; k < v.nUnknown; ++k) {
      if (!(v.relative == k && !rel.empty() && rel[i].kind == ibdShare::both)) c.unknowns.push_back(k);
    }
    if (!rel.empty()) {
      c.kind = rel[i].kind;
      c.relative = v.relative;
      c.shared = rel[i].sharedAllele;
      c.ref1 = r1;
      c.ref2 = r2;
    }
    parts.push_back(std::move(c));
  }
  return parts;
}

// Log of the genotype prior's factor of drawing allele x next, and the
// draw added to the coancestry counts.
double drawAllele(alleleSumMarker& d, int x) {
  const double f = d.freq[x];
  if (!d.coancestry) return std::log(f);
  const double num = d.startCount[x] * d.fst + (1 - d.fst) * f;
  const double den = (d.startTotal - 1) * d.fst + 1;
  ++d.startCount[x];
  ++d.startTotal;
  return std::log(num) - std::log(den);
}

// Fixes unknown k to the genotype of alleles i and j in `part`.  False when
// the part has no term with that genotype.
bool clamp(clampedPart& part, int k, int i, int j) {
  alleleSumMarker& d = part.data;
  const auto it = std::find(part.unknowns.begin(), part.unknowns.end(), k);
  if (it == part.unknowns.end()) {
    // The relative holding both of its reference's alleles.
    return (i == part.ref1 && j == part.ref2) || (i == part.ref2 && j == part.ref1);
  }
  const int pos = static_cast<int>(it - part.unknowns.begin());
  const double w = d.unknownProp[pos];
  if (d.halfKnown == pos) {
    // Its shared copy is in the known doses already; the other is drawn,
    // without the heterozygote's factor 2.
    const int x = i == part.shared ? j : j == part.shared ? i : -1;
    if (x < 0) return false;
    part.logWeight += drawAllele(d, x);
    d.knownDose[x] += w;
    d.halfKnown = -1;
  } else {
    part.logWeight += drawAllele(d, i) + drawAllele(d, j);
    if (i != j) part.logWeight += std::log(2.0);
    d.knownDose[i] += w;
    d.knownDose[j] += w;
    if (d.halfKnown > pos) --d.halfKnown;
  }
  d.unknownProp.erase(d.unknownProp.begin() + pos);
  part.unknowns.erase(it);
  return part.logWeight > negInf;
}

// Log of the sum over the parts; NaN when a programme gave none.
double logMass(const std::vector<clampedPart>& parts, bool stutter, double& evaluations) {
  logSum total;
  for (const clampedPart& part : parts) {
    const int u = static_cast<int>(part.unknowns.size());
    const double ll = alleleSumLogLik(part.data, *layoutFor(u, stutter));
    evaluations += 1;
    if (std::isnan(ll)) return ll;
    total.add(part.logWeight + ll);
    interruptPoint(64);
  }
  return total.log();
}

// The parts with unknown k fixed to genotype row g (parts without such a
// term left out).
std::vector<clampedPart> clampAll(const std::vector<clampedPart>& parts, const markerView& v, int k,
                                  int g) {
  std::vector<clampedPart> out;
  for (const clampedPart& part : parts) {
    clampedPart c = part;
    if (clamp(c, k, v.geno[g], v.geno[g + v.nG])) out.push_back(std::move(c));
  }
  return out;
}

// A partial assignment of the unknowns 0 .. rows.size() - 1 in the search.
struct searchNode {
  double logMass;
  std::int64_t seq;  // order of discovery: ties in mass come out first-found first
  std::vector<int> rows;
  bool operator<(const searchNode& o) const {
    return logMass != o.logMass ? logMass < o.logMass : seq > o.seq;
  }
};

}  // namespace

double posteriorCost(const packedArgs& a, const markerView& v, const markerPlan& plan, int top,
                     bool dropIn) {
  const int u = v.nUnknown;
  if (u == 0) return plan.cost;
  // The programmes with one unknown fewer, each part on its own and each
  // priced as the engine prices it (under several stutter types, the
  // typed programme in its order for that many unknowns); an expansion of
  // the search costs nG of them at most.
  double one = 0;
  for (const plannedPart& part : plan.parts) {
    const int fewer = std::max(part.nUnknown - 1, 0);
    if (v.typedStutter) {
      std::vector<int> order;
      typedSumOrder(v.typeTarget, v.nA, fewer, order);
      one += typedSumCost(typedSumSizes(v.typeTarget, order, fewer, a.nRep(), dropIn), v.nA, a.nRep());
      continue;
    }
    one += alleleSumCost(fewer, v.anyStutter, v.nA, a.nRep(), alleleSumPatterns(part.data, v.anyStutter));
  }
  const double expansions = u + static_cast<double>(top) * u;
  return plan.cost + (u + expansions) * v.nG * one;
}

markerPosterior markerPosteriors(const packedArgs& a, const markerView& v, const modelPoint& p,
                                 int top, double maxEvaluations) {
  markerPosterior out;
  out.nUnknown = v.nUnknown;
  out.nG = v.nG;
  markerPlan plan = planMarker(a, v, p, modelProblem(p), engineMode::alleleSum);
  if (!plan.summed) {
    out.reason = plan.reason;
    return out;
  }
  const bool stutter = v.anyStutter && !v.typedStutter;  // the layout of the chain programme
  const int u = v.nUnknown, nG = v.nG;
  const std::vector<clampedPart> root = rootParts(a, v, plan);
  out.logLik = logMass(root, stutter, out.evaluations);
  if (!std::isfinite(out.logLik)) {
    out.reason = "the allele-wise sum gave no finite value";
    return out;
  }

  // Marginals: every unknown fixed to every genotype in turn.
  out.marginal.assign(static_cast<std::size_t>(nG) * u, 0.0);
  std::vector<double> firstLog(static_cast<std::size_t>(nG), negInf);
  for (int k = 0; k < u; ++k) {
    for (int g = 0; g < nG; ++g) {
      const std::vector<clampedPart> parts = clampAll(root, v, k, g);
      const double lm = parts.empty() ? negInf : logMass(parts, stutter, out.evaluations);
      if (std::isnan(lm)) {
        out.reason = "the allele-wise sum gave no finite value with a genotype fixed";
        return out;
      }
      if (k == 0) firstLog[g] = lm;
      out.marginal[static_cast<std::size_t>(k) * nG + g] = std::exp(lm - out.logLik);
    }
  }
  out.summed = true;
  if (u == 0 || top <= 0) {
    if (u == 0 && top > 0) out.topPosterior.push_back(1.0);
    return out;
  }

  // Best-first search: a node's mass bounds every combination below it, so
  // full assignments leave the queue in decreasing order of posterior.  The
  // first level is the first unknown's marginals.
  std::priority_queue<searchNode> queue;
  std::int64_t seq = 0;
  for (int g = 0; g < nG; ++g) {
    if (firstLog[g] > negInf) queue.push({firstLog[g], seq++, {g}});
  }
  const double budget = out.evaluations + maxEvaluations;
  while (!queue.empty() && static_cast<int>(out.topPosterior.size()) < top) {
    searchNode node = queue.top();
    queue.pop();
    if (static_cast<int>(node.rows.size()) == u) {
      out.topRows.insert(out.topRows.end(), node.rows.begin(), node.rows.end());
      out.topPosterior.push_back(std::exp(node.logMass - out.logLik));
      continue;
    }
    // Past the budget, the open nodes in order of mass are completed
    // greedily (each next unknown at its most probable genotype): exact
    // posteriors of combinations that are no longer proven the most probable.
    const bool greedy = out.evaluations >= budget;
    if (greedy) out.complete = false;
    while (static_cast<int>(node.rows.size()) < u) {
      std::vector<clampedPart> parts = root;
      for (int k = 0; k < static_cast<int>(node.rows.size()); ++k) parts = clampAll(parts, v, k, node.rows[k]);
      const int k = static_cast<int>(node.rows.size());
      searchNode bestChild{negInf, 0, {}};
      for (int g = 0; g < nG; ++g) {
        const std::vector<clampedPart> child = clampAll(parts, v, k, g);
        if (child.empty()) continue;
        const double lm = logMass(child, stutter, out.evaluations);
        if (std::isnan(lm)) {
          out.summed = false;
          out.reason = "the allele-wise sum gave no finite value with genotypes fixed";
          return out;
        }
        if (lm == negInf) continue;
        std::vector<int> rows = node.rows;
        rows.push_back(g);
        if (!greedy) {
          queue.push({lm, seq++, std::move(rows)});
        } else if (lm > bestChild.logMass) {
          bestChild = {lm, 0, std::move(rows)};
        }
      }
      if (!greedy || bestChild.rows.empty()) break;
      node = std::move(bestChild);
    }
    if (greedy && static_cast<int>(node.rows.size()) == u) {
      out.topRows.insert(out.topRows.end(), node.rows.begin(), node.rows.end());
      out.topPosterior.push_back(std::exp(node.logMass - out.logLik));
    }
  }
  return out;
}

}  // namespace peakgamma
