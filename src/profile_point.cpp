// One parameter point of a packed profile in steps: the markers planned,
// the allele-wise sums as pool tasks, enumeration on R's thread, and the
// check of what the sums gave.
#include "profile_point.h"

#include "interrupts.h"
#include "log_sum.h"
#include "marker_errors.h"
#include "marker_plan.h"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace peakgamma {

namespace {

// Work (in the units of markerPlan::cost) below which another thread costs
// more than it saves.
const double workPerThread = 4e5;

}  // namespace

profilePoint::profilePoint(SEXP argsSexp, engineMode mode, const double* param, R_xlen_t nParam)
    : a_(argsSexp), mode_(mode) {
  // Checked working copies; nothing here writes to the caller's list.
  if (!decode(param, nParam)) return;
  // Prepare every marker on this thread: checks, copies, choice of engine.
  for (int m = 0; m < nMarker(); ++m) prepare(m);
}

profilePoint::profilePoint(const profilePoint& first, const double* param, R_xlen_t nParam)
    : a_(first.a_), mode_(first.mode_), first_(&first) {
  // The point's own working copies: R's thread enumerates one point while
  // the tasks of others read theirs.
  a_.param = Rcpp::clone(a_.param);
  a_.alleleCount = Rcpp::clone(a_.alleleCount);
  a_.nAlleleCount = Rcpp::clone(a_.nAlleleCount);
  if (!decode(param, nParam)) return;
  late_.assign(static_cast<std::size_t>(nMarker()), 0);
  std::vector<char> summedFirst(static_cast<std::size_t>(nMarker()), 0);
  for (const summedMarker& s : first.sums_) summedFirst[s.m] = 1;
  // The markers the first point enumerates are planned here, the others by
  // their tasks (addTasks()).
  for (int m = 0; m < nMarker(); ++m) {
    if (!summedFirst[m]) prepare(m);
  }
}

bool profilePoint::decode(const double* param, R_xlen_t nParam) {
  const int nContrib = a_.nContrib();
  const int nMarker = a_.nMarker();
  if (param != nullptr) {
    if (nParam != a_.param.size()) {
      throw std::invalid_argument("a parameter point needs " + std::to_string(a_.param.size()) +
                                  " entries, as many as 'param', has " + std::to_string(nParam));
    }
    std::copy(param, param + nParam, a_.param.begin());
  }
  loglik.assign(static_cast<std::size_t>(nMarker), 0.0);
  engine.assign(static_cast<std::size_t>(nMarker), 0);
  reason.assign(static_cast<std::size_t>(nMarker), "");

  if (!decodeModelPoint(a_.param.begin(), a_.nParam[0], nContrib, a_.nCond[0], a_.transformed[0],
                        a_.threshold[0], a_.dropInProb[0], a_.dropInRate[0], a_.fst[0], p_)) {
    std::fill(loglik.begin(), loglik.end(), -std::numeric_limits<double>::infinity());
    return false;
  }
  valid_ = true;
  a_.readStutterProportions(p_);
  a_.decodeReplicates(p_);
  common_ = modelProblem(p_);
  return true;
}

void profilePoint::prepare(int m) {
  summedMarker sum;
  if (!planSum(m, sum, reason[m], true)) {
    enumerated_.push_back(m);
    return;
  }
  engine[m] = 1;
  sums_.push_back(std::move(sum));
}

bool profilePoint::planSum(int m, summedMarker& sum, std::string& why, bool makeLayouts) const {
  const markerView v = viewMarker(a_, m, p_);
  markerPlan plan = planMarker(a_, v, p_, common_, mode_);
  why = plan.reason;
  if (!plan.summed) return false;
  sum.m = m;
  sum.cost = plan.cost;
  const bool stutter = v.anyStutter && !v.typedStutter;
  for (plannedPart& part : plan.parts) {
    const alleleSumLayout* layout = makeLayouts ? layoutFor(part.nUnknown, stutter)
                                                : existingLayout(part.nUnknown, stutter);
    if (layout == nullptr) return false;
    sum.parts.push_back({part.weight, std::move(part.data), layout});
  }
  return true;
}

double profilePoint::sumLogLik(const summedMarker& s, const chunkRunner* runner) {
  // The parts at the same point, added on the log scale.
  logSum total;
  bool nan = false;
  for (const sumPart& part : s.parts) {
    const double ll = alleleSumLogLik(part.data, *part.layout, runner);
    nan = nan || std::isnan(ll);
    total.add(std::log(part.weight) + ll);
  }
  return nan ? std::numeric_limits<double>::quiet_NaN() : total.log();
}

void profilePoint::addTasks(std::vector<parallelTask>& tasks, int offset) {
  // Three loops per allele and programme.
  auto loops = [](const summedMarker& s) {
    return 3 * std::max(1, s.parts.front().data.nA) * static_cast<int>(s.parts.size());
  };
  for (const summedMarker& s : sums_) {
    parallelTask t;
    t.id = offset + s.m;
    t.cost = s.cost;
    t.loops = loops(s);
    t.run = [this, &s](const chunkRunner* runner) { loglik[s.m] = sumLogLik(s, runner); };
    tasks.push_back(std::move(t));
  }
  if (first_ == nullptr) return;
  // The markers the first point sums, planned at this point by their task
  // with the first point's cost.  A plan that does not sum the marker, or
  // a programme whose layout is still to be made, leaves it to recheck().
  for (const summedMarker& f : first_->sums_) {
    parallelTask t;
    t.id = offset + f.m;
    t.cost = f.cost;
    t.loops = loops(f);
    const int m = f.m;
    t.run = [this, m](const chunkRunner* runner) {
      summedMarker sum;
      std::string why;
      if (!planSum(m, sum, why, false)) {
        late_[m] = 1;
        return;
      }
      engine[m] = 1;
      loglik[m] = sumLogLik(sum, runner);
    };
    tasks.push_back(std::move(t));
  }
}

// Enumeration may talk to R's console: R's thread only.
void profilePoint::enumerate() {
  for (const int m : enumerated_) {
    loglik[m] = enumerateMarker(p_, a_.markerAt(m)).logLikelihood;
    interruptPoint(interruptNow);
  }
}

// The allele-wise sum carries each step in doubles, extended precision or
// on the log scale, whichever holds every term, so a likelihood it gives as
// -Inf is exactly 0.  A NaN (a factor table that could not be formed) is
// enumerated instead, which sums by logs, where that is not too long.
void profilePoint::recheck() {
  for (int m = 0; m < static_cast<int>(late_.size()); ++m) {
    if (!late_[m]) continue;
    summedMarker sum;
    if (planSum(m, sum, reason[m], true)) {
      engine[m] = 1;
      loglik[m] = sumLogLik(sum, nullptr);
    } else {
      loglik[m] = enumerateMarker(p_, a_.markerAt(m)).logLikelihood;
    }
    interruptPoint(interruptNow);
  }
  for (int m = 0; m < nMarker(); ++m) {
    if (engine[m] != 1 || !std::isnan(loglik[m])) continue;
    const markerView v = viewMarker(a_, m, p_);
    if (std::pow(static_cast<double>(v.nG), v.nUnknown) > maxRecheckCombinations) continue;
    const double enumerated = enumerateMarker(p_, a_.markerAt(m)).logLikelihood;
    if (enumerated == loglik[m]) continue;  // a marker of likelihood 0: the sum stands
    loglik[m] = enumerated;
    engine[m] = 0;
    reason[m] = "the allele-wise sum gave no finite value; enumerated";
  }
}

int threadCount(int threads) {
  return threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int runProfileTasks(std::vector<parallelTask>& tasks, int threads, int nMarker,
                    const std::function<void()>& first) {
  // Settle the incomplete gamma function's one-time set-up on this thread.
  (void)boost::math::gamma_p(1.5, 0.5);
  // R's thread enumerates (enumeration may talk to R's console), then joins
  // the others in the allele-wise sums.
  const int nUsed = runTasks(tasks, threads, workPerThread, first);

  // An interrupt outranks whatever the stopped markers failed with.
  if (interruptRequested()) throw interrupted();

  // The first failed marker in marker order is the one reported.
  const parallelTask* failed = nullptr;
  for (const parallelTask& t : tasks) {
    if (t.failure && (failed == nullptr || t.id < failed->id)) failed = &t;
  }
  if (failed != nullptr) {
    try {
      std::rethrow_exception(failed->failure);
    } catch (const std::exception& e) {
      throw std::runtime_error(markerPrefix(failed->id % std::max(nMarker, 1)) +
                               explainError(e.what()));
    }
  }
  return nUsed;
}

}  // namespace peakgamma
