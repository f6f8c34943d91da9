// One parameter point of a packed profile, evaluated in steps, so that the
// markers of several points can share one run of the worker pool: prepare
// the markers (R's thread), run the allele-wise sums as pool tasks while R's
// thread enumerates the other markers, then check what the sums gave
// (profile_point.cpp).
#ifndef PEAKGAMMA_PROFILE_POINT_H
#define PEAKGAMMA_PROFILE_POINT_H

#include "allelesum.h"
#include "arma_setup.h"
#include "marker_plan.h"
#include "model_point.h"
#include "packed_args.h"
#include "workers.h"

#include <functional>
#include <string>
#include <vector>

namespace peakgamma {

class profilePoint {
public:
  // Reads and checks `args` (the 29 arguments as a named list), takes
  // `param` (`nParam` entries, as many as the list's own) in place of the
  // list's param when it is not null, decodes the point and prepares every
  // marker: checks, copies, choice of engine (marker_plan.h).  R's thread.
  profilePoint(SEXP args, engineMode mode, const double* param = nullptr, R_xlen_t nParam = 0);
  profilePoint(const profilePoint&) = delete;
  profilePoint& operator=(const profilePoint&) = delete;

  // False when the point breaks a constraint of the proportions: nothing
  // is evaluated and every log-likelihood is -Inf.
  bool valid() const { return valid_; }
  int nMarker() const { return static_cast<int>(loglik.size()); }

  // Appends one task per marker of the allele-wise sum, with id `offset` +
  // marker.  The tasks refer to this object, which must outlive them.
  void addTasks(std::vector<parallelTask>& tasks, int offset);
  // Enumerates the other markers; on R's thread, while the tasks run.
  void enumerate();
  // After the tasks have run without failing: the summed markers that gave
  // NaN (a factor table that could not be formed) are enumerated instead,
  // where that is not too long.
  void recheck();

  std::vector<double> loglik;       // per marker
  std::vector<int> engine;          // 1 = allele-wise sum, 0 = enumeration
  std::vector<std::string> reason;  // why a marker was enumerated

private:
  // A marker's likelihood is a weighted sum of programmes: one, or with a
  // related unknown one per way its alleles can be identical by descent.
  struct sumPart {
    double weight;
    alleleSumMarker data;
    const alleleSumLayout* layout;
  };
  struct summedMarker {
    int m;
    double cost;
    std::vector<sumPart> parts;
  };
  packedArgs a_;
  modelPoint p_;
  bool valid_ = false;
  std::vector<summedMarker> sums_;
  std::vector<int> enumerated_;
};

// The number of threads asked for, all cores for 0 or less.
int threadCount(int threads);

// Runs the tasks of profile points on up to `threads` threads, `first` on
// R's thread before it joins them.  An interrupt leaves as `interrupted`;
// otherwise the failure of the task with the smallest id leaves as an error
// about its marker (id modulo nMarker).  Returns the number of threads that
// ran.
int runProfileTasks(std::vector<parallelTask>& tasks, int threads, int nMarker,
                    const std::function<void()>& first);

}  // namespace peakgamma

#endif
