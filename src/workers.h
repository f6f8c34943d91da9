// Independent tasks (a profile's markers) run in parallel threads, with idle
// threads joining the inner loops of a task still running: a pool of worker
// threads kept from call to call, and the scheduler over it.
#ifndef PEAKGAMMA_WORKERS_H
#define PEAKGAMMA_WORKERS_H

#include <exception>
#include <functional>
#include <vector>

namespace peakgamma {

// Runs body(0), ..., body(n - 1) in any order, possibly on several threads,
// and returns when all have run.  Lets idle threads help with a large marker.
class chunkRunner {
public:
  virtual ~chunkRunner() = default;
  virtual int chunks() const = 0;  // how many pieces a loop is cut into
  virtual void run(int n, const std::function<void(int)>& body) const = 0;
};

struct parallelTask {
  int id = 0;       // the caller's name for it
  double cost = 0;  // estimated work, in the caller's units
  int loops = 1;    // about how many loops it opens through its runner
  // Runs the task; with a runner, idle threads may run chunks of its loops.
  std::function<void(const chunkRunner*)> run;
  std::exception_ptr failure;  // what run threw, if anything
};

// Runs every task once, largest first (the vector is sorted so), on up to
// `threads` threads: fewer when there is less than `workPerThread` of work
// per thread.  Threads beyond the number of tasks join the running tasks'
// loops.  Only tasks that cost more than `workPerThread`, and that by their
// costs would still run once a thread has run out of tasks, are given a
// runner.  `first` runs on the calling thread
// before it takes tasks; if it throws, the other threads stop and the
// exception leaves once they have.  Returns the number of threads that ran.
int runTasks(std::vector<parallelTask>& tasks, int threads, double workPerThread,
             const std::function<void()>& first);

// Ends the pool's threads; for when the library is unloaded.
void stopWorkers();

}  // namespace peakgamma

#endif
