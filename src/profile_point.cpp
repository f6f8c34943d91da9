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
    : a_(argsSexp) {
  // Checked working copies; nothing here writes to the caller's list.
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
    return;
  }
  valid_ = true;
  a_.readStutterProportions(p_);
  a_.decodeReplicates(p_);
  const std::string common = modelProblem(p_);

  // Prepare every marker on this thread: checks, copies, choice of engine.
  for (int m = 0; m < nMarker; ++m) {
    const markerView v = viewMarker(a_, m, p_);
    markerPlan plan = planMarker(a_, v, p_, common, mode);
    if (!plan.summed) {
      reason[m] = plan.reason;
      enumerated_.push_back(m);
      continue;
    }
    engine[m] = 1;
    summedMarker sum{m, plan.cost, {}};
    for (plannedPart& part : plan.parts) {
      sum.parts.push_back({part.weight, std::move(part.data), layoutFor(part.nUnknown, v.anyStutter && !v.typedStutter)});
    }
    sums_.push_back(std::move(sum));
  }
}

void profilePoint::addTasks(std::vector<parallelTask>& tasks, int offset) {
  for (const summedMarker& s : sums_) {
    parallelTask t;
    t.id = offset + s.m;
    t.cost = s.cost;
    // Three loops per allele and programme.
    t.loops = 3 * std::max(1, s.parts.front().data.nA) * static_cast<int>(s.parts.size());
    t.run = [this, &s](const chunkRunner* runner) {
      // The parts at the same point, added on the log scale.
      logSum total;
      bool nan = false;
      for (const sumPart& part : s.parts) {
        const double ll = alleleSumLogLik(part.data, *part.layout, runner);
        nan = nan || std::isnan(ll);
        total.add(std::log(part.weight) + ll);
      }
      loglik[s.m] = nan ? std::numeric_limits<double>::quiet_NaN() : total.log();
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
  for (const summedMarker& s : sums_) {
    if (!std::isnan(loglik[s.m])) continue;
    const markerView v = viewMarker(a_, s.m, p_);
    if (std::pow(static_cast<double>(v.nG), v.nUnknown) > maxRecheckCombinations) continue;
    const double enumerated = enumerateMarker(p_, a_.markerAt(s.m)).logLikelihood;
    if (enumerated == loglik[s.m]) continue;  // a marker of likelihood 0: the sum stands
    loglik[s.m] = enumerated;
    engine[s.m] = 0;
    reason[s.m] = "the allele-wise sum gave no finite value; enumerated";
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
