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
  // A further point of the arguments `first` read, at `param` (as many
  // entries as first's): the arguments are not read again, and each marker
  // that `first` sums is planned at this point by its own task, on the
  // pool's threads, so that a batch of points is not planned one by one on
  // R's thread.  `first` must outlive this point's tasks.  R's thread.
  profilePoint(const profilePoint& first, const double* param, R_xlen_t nParam);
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
  // After the tasks have run without failing: the markers whose task found
  // that they are not summed at this point after all are evaluated here;
  // the summed markers that gave NaN (a factor table that could not be
  // formed) are enumerated instead, where that is not too long.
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
  // Reads the point at `param` (when not null) and decodes it; false when
  // it breaks a constraint of the proportions.
  bool decode(const double* param, R_xlen_t nParam);
  // Plans marker m at this point: true when the allele-wise sum takes it,
  // its programmes then in `sum`; the plan's reason (empty when summed) in
  // `why`.  With `makeLayouts` false (off R's thread) also false where a
  // programme's layout has not been made yet.
  bool planSum(int m, summedMarker& sum, std::string& why, bool makeLayouts) const;
  // Marker s's log-likelihood by its programmes, added on the log scale.
  static double sumLogLik(const summedMarker& s, const chunkRunner* runner);
  // Plans marker m on R's thread: a summed marker into sums_, else into
  // enumerated_.
  void prepare(int m);

  packedArgs a_;
  modelPoint p_;
  engineMode mode_;
  std::string common_;  // modelProblem() of the point
  bool valid_ = false;
  std::vector<summedMarker> sums_;
  std::vector<int> enumerated_;
  // A further point: the first point, whose summed markers this point's
  // tasks plan; and per marker, whether its task left it to recheck() (a
  // plan unlike the first point's).
  const profilePoint* first_ = nullptr;
  std::vector<char> late_;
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
