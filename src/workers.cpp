// The worker pool and the scheduler of workers.h.
#include "workers.h"

#include "interrupts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace peakgamma {

namespace {

// One processor-friendly pause in a spin loop.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Where an idle thread waits for a change another thread announces with
// notify(): it spins for `spin` (with a pause per round and, every few tens
// of microseconds, one yield of its core to any other thread that wants
// it), then sleeps.  A helper of a running task spins through the pauses
// between the task's loops, so that a loop opened finds it at once without
// a system call; spinning on std::this_thread::yield() alone cost a system
// call per round, a large share of a busy profile's time, and waking a
// sleeping thread costs the thread that wakes it some microseconds.  A
// sleeper wakes at least every few milliseconds, so that R's thread keeps
// asking R about Ctrl-C and every thread sees an interrupt or a stop soon.
class waitPoint {
public:
  template <class Ready>
  void wait(const Ready& ready, std::chrono::microseconds spin) {
    if (ready()) return;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto nextYield = start + std::chrono::microseconds(20);
    for (int round = 1;; ++round) {
      cpuRelax();
      if (ready()) return;
      if (round % 32 == 0) {
        detail::pollInterrupt();
        const auto now = clock::now();
        if (now - start > spin) break;
        if (now > nextYield) {
          std::this_thread::yield();
          nextYield = now + std::chrono::microseconds(20);
        }
      }
    }
    std::unique_lock<std::mutex> l(lock_);
    sleepers_.fetch_add(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (!ready()) {
      cv_.wait_for(l, std::chrono::milliseconds(5));
      l.unlock();
      detail::pollInterrupt();
      l.lock();
    }
    sleepers_.fetch_sub(1);
  }

  // After the change is made: wakes the sleepers (a sleeper checks under
  // the lock, so none can miss it).
  void notify() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleepers_.load() == 0) return;
    { const std::lock_guard<std::mutex> l(lock_); }
    cv_.notify_all();
  }

private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::atomic<int> sleepers_{0};
};

// How long a thread with a running task to help (or whose loop's last
// chunks run elsewhere) spins before it sleeps: longer than the usual pause
// between two loops of a task.
constexpr std::chrono::microseconds helperSpin{1000};

// A loop that its owner thread has opened for helpers: its chunks are claimed
// one by one through `state`, which packs a generation number (so that a
// stale claim fails), the number of chunks and the next unclaimed chunk.
// A slot fills a cache line of its own: its owner writes it at every chunk,
// and a neighbour's slot on the same line would be slowed by that.
struct alignas(64) helpSlot {
  std::atomic<std::uint64_t> state{0};
  std::atomic<int> done{0};
  const std::function<void(int)>* body = nullptr;
  std::uint64_t generation = 0;  // owner only
  std::atomic<bool> busy{false};  // its owner is running a task
  std::atomic<int> helpers{0};    // threads that have joined that task
  std::atomic<int> opened{0};     // loops opened so far in that task
  // Written by the owner before it sets `busy`: about how much work the
  // task is and how many loops it opens.
  double cost = 0;
  int loops = 1;
  std::mutex errorLock;
  std::exception_ptr error;
  // Its helpers wait here for a loop or the task's end, its owner for the
  // last chunks of a loop.
  waitPoint changed;
};

// Claims and runs one chunk of the slot's open loop; false when none is left.
bool runChunk(helpSlot& slot) {
  std::uint64_t st = slot.state.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t nextChunk = st & 0xFFFFF, count = (st >> 20) & 0xFFFFF;
    if (nextChunk >= count) return false;
    if (slot.state.compare_exchange_weak(st, st + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
      try {
        (*slot.body)(static_cast<int>(nextChunk));
      } catch (...) {
        const std::lock_guard<std::mutex> lock(slot.errorLock);
        if (!slot.error) slot.error = std::current_exception();
      }
      if (slot.done.fetch_add(1, std::memory_order_acq_rel) + 1 == static_cast<int>(count)) {
        slot.changed.notify();
      }
      return true;
    }
  }
}

class helpingRunner : public chunkRunner {
public:
  helpingRunner(helpSlot& slot, int chunks) : slot_(slot), chunks_(chunks) {}
  int chunks() const override { return chunks_; }
  void run(int n, const std::function<void(int)>& body) const override {
    slot_.body = &body;
    slot_.error = nullptr;
    slot_.done.store(0, std::memory_order_relaxed);
    ++slot_.generation;
    slot_.opened.fetch_add(1, std::memory_order_relaxed);
    slot_.state.store(((slot_.generation & 0xFFFFFF) << 40) | (static_cast<std::uint64_t>(n) << 20),
                      std::memory_order_release);
    slot_.changed.notify();
    while (runChunk(slot_)) {
    }
    // The chunks still running elsewhere end at their next interrupt point
    // once the call is interrupted; meanwhile R's thread keeps asking R.
    slot_.changed.wait([&] { return slot_.done.load(std::memory_order_acquire) >= n; }, helperSpin);
    if (slot_.error) std::rethrow_exception(slot_.error);
  }

private:
  helpSlot& slot_;
  int chunks_;
};

// Worker threads kept from call to call.  Creating a thread costs tens of
// microseconds, and a new thread can wait milliseconds before the scheduler
// gives it an idle core: per call, that held back the last tasks to start.
class workerPool {
public:
  ~workerPool() {
    {
      const std::lock_guard<std::mutex> l(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Runs job(1) .. job(k - 1) on pool threads and job(0) on this thread,
  // k <= n as many as could be had, and returns k once all have returned.
  // The pool's jobs must not throw; job(0) may, after the others are done.
  int run(int n, const std::function<void(int)>& job) {
    const std::lock_guard<std::mutex> one(runLock_);
    while (static_cast<int>(threads_.size()) < n - 1) {
      try {
        const int index = static_cast<int>(threads_.size()) + 1;
        threads_.emplace_back([this, index] { loop(index); });
      } catch (const std::system_error&) {
        break;  // fewer threads: the others share the work
      }
    }
    const int k = std::min(n, 1 + static_cast<int>(threads_.size()));
    {
      const std::lock_guard<std::mutex> l(lock_);
      job_ = &job;
      wanted_ = k;
      pending_ = k - 1;
      ++generation_;
    }
    if (k > 1) wake_.notify_all();
    struct waitOthers {
      workerPool& pool;
      ~waitOthers() {
        std::unique_lock<std::mutex> l(pool.lock_);
        pool.done_.wait(l, [this] { return pool.pending_ == 0; });
      }
    } wait{*this};
    job(0);
    return k;
  }

private:
  void loop(int index) {
    std::uint64_t seen = 0;
    for (;;) {
      std::unique_lock<std::mutex> l(lock_);
      wake_.wait(l, [&] { return quit_ || (generation_ != seen && index < wanted_); });
      if (quit_) return;
      seen = generation_;
      const std::function<void(int)>* job = job_;
      l.unlock();
      (*job)(index);
      l.lock();
      if (--pending_ == 0) done_.notify_all();
    }
  }

  std::mutex runLock_, lock_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(int)>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  int wanted_ = 0, pending_ = 0;
  bool quit_ = false;
};

// The process's pool.  A child forked from R (parallel's mclapply) has none
// of its parent's threads: it starts its own and leaves the copy alone.
std::unique_ptr<workerPool>& poolSlot() {
  static std::unique_ptr<workerPool> pool;
  return pool;
}
workerPool& processPool() {
  static pid_t owner = 0;
  std::unique_ptr<workerPool>& pool = poolSlot();
  if (pool && owner != getpid()) (void)pool.release();  // its threads are not ours
  if (!pool) {
    pool = std::make_unique<workerPool>();
    owner = getpid();
  }
  return *pool;
}

// Which of the tasks (sorted largest first) threads would be idle to help
// with: those that, taken in order by the first free of `threads` threads,
// still run for a good part of their cost after the first thread has run out
// of tasks (a large marker, the last ones of a profile).  The others run
// without a runner.  Where every thread has tasks until about the end,
// helpers gain nothing: a helper runs only chunks of loops that the owner
// opens, so the owner's own pace bounds the task, while the helpers' waits
// between loops and the moves of the task's data between caches cost CPU
// (a tenth more per call for 15 equal markers on 15 threads).
std::vector<char> helpedTasks(const std::vector<parallelTask>& tasks, int threads) {
  std::priority_queue<double, std::vector<double>, std::greater<double>> free;
  for (int t = 0; t < threads; ++t) free.push(0);
  std::vector<double> end(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    end[i] = free.top() + tasks[i].cost;
    free.pop();
    free.push(end[i]);
  }
  const double firstIdle = free.top();
  std::vector<char> helped(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    helped[i] = end[i] - firstIdle >= 0.25 * tasks[i].cost;
  }
  return helped;
}

}  // namespace

int runTasks(std::vector<parallelTask>& tasks, int threads, double workPerThread,
             const std::function<void()>& first) {
  // Largest first, so that the threads finish together.
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const parallelTask& x, const parallelTask& y) { return x.cost > y.cost; });
  double totalCost = 0;
  for (const parallelTask& t : tasks) totalCost += t.cost;
  const double byWork = std::max(1.0, std::floor(totalCost / workPerThread));
  // More threads than tasks when the work allows: the threads without a task
  // of their own help with the loops of the running ones (one large marker,
  // or the last of a profile).
  const int planned = std::max(1, static_cast<int>(std::min<double>(
      {static_cast<double>(threads), tasks.empty() ? 1.0 : byWork})));

  const std::vector<char> helped = helpedTasks(tasks, planned);

  std::atomic<std::size_t> next{0};
  std::atomic<int> running{0};
  std::atomic<bool> stop{false};
  // One slot per thread, through which the others help with its task.
  const auto slots = std::make_unique<helpSlot[]>(static_cast<std::size_t>(planned));
  const int chunks = std::min(64, 4 * planned);
  // Threads without a task to help with wait here for a large task to
  // start, for the last task to end, or for a stop.
  waitPoint taskChanged;
  auto canHelp = [&](int self) {
    for (int t = 0; t < planned; ++t) {
      if (t != self && slots[t].busy.load()) return true;
    }
    return false;
  };
  auto unclaimed = [](const helpSlot& slot) {
    const std::uint64_t st = slot.state.load(std::memory_order_acquire);
    return (st & 0xFFFFF) < ((st >> 20) & 0xFFFFF);
  };

  auto work = [&](int self) {
    const helpingRunner runner(slots[self], chunks);
    for (;;) {
      if (stop.load() || interruptRequested()) return;
      running.fetch_add(1);
      const std::size_t i = next.fetch_add(1);
      if (i >= tasks.size()) {
        running.fetch_sub(1);
        break;
      }
      // Only tasks large enough to be worth cutting up, and that threads
      // would be idle to help with.
      const bool big = planned > 1 && tasks[i].cost > workPerThread && helped[i];
      slots[self].cost = tasks[i].cost;
      slots[self].loops = std::max(1, tasks[i].loops);
      slots[self].opened.store(0);
      slots[self].busy.store(big);
      if (big) taskChanged.notify();
      try {
        tasks[i].run(big ? &runner : nullptr);
      } catch (...) {
        tasks[i].failure = std::current_exception();
      }
      slots[self].busy.store(false);
      if (big) slots[self].changed.notify();
      running.fetch_sub(1);
      taskChanged.notify();
    }
    // Nothing left to start: join the running task with the most work left
    // per thread on it, and stay with it until it is done.  A task's loops
    // may read all of its data (the allele-wise sum's steps do), so a helper
    // that went from task to task would spend its time fetching data into
    // its cache.
    while (running.load() > 0 && !stop.load()) {
      detail::pollInterrupt();
      if (interruptRequested()) return;
      int pick = -1;
      double most = 0;
      for (int t = 0; t < planned; ++t) {
        const helpSlot& slot = slots[t];
        if (t == self || !slot.busy.load()) continue;
        const double left = slot.cost * std::max(0, slot.loops - slot.opened.load()) / slot.loops;
        const double perThread = left / (1 + slot.helpers.load());
        if (pick < 0 || perThread > most) {
          pick = t;
          most = perThread;
        }
      }
      if (pick < 0) {
        taskChanged.wait([&] {
          return running.load() == 0 || stop.load() || interruptRequested() || canHelp(self);
        }, std::chrono::microseconds(100));
        continue;
      }
      helpSlot& slot = slots[pick];
      slot.helpers.fetch_add(1);
      while (slot.busy.load() && !stop.load() && !interruptRequested()) {
        if (!runChunk(slot)) {
          slot.changed.wait([&] {
            return !slot.busy.load() || stop.load() || interruptRequested() || unclaimed(slot);
          }, helperSpin);
        }
      }
      slot.helpers.fetch_sub(1);
    }
  };

  const std::function<void(int)> job = [&](int self) {
    if (self == 0) {
      // If `first` fails, the others stop before the error leaves.
      struct stopOnError {
        std::atomic<bool>& stop;
        waitPoint& changed;
        bool ok = false;
        ~stopOnError() {
          if (ok) return;
          stop.store(true);
          changed.notify();
        }
      } guard{stop, taskChanged};
      first();
      work(0);
      guard.ok = true;
    } else {
      work(self);
    }
  };
  if (planned == 1) {
    job(0);
    return 1;
  }
  return processPool().run(planned, job);
}

void stopWorkers() { poolSlot().reset(); }

}  // namespace peakgamma
