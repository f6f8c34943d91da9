// Unit tests of the scheduler: every task runs once whatever the number of
// threads, and a failure on any thread comes back to the caller.
#include "workers.h"

#include <testthat.h>

#include <chrono>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using peakgamma::chunkRunner;
using peakgamma::parallelTask;
using peakgamma::runTasks;

const double workPerThread = 1.0;  // every task below is worth cutting up

// Tasks that sum 1..n in chunks through their runner, each chunk into its
// own slot, so that the result does not depend on who ran which chunk.
// Task `failing` (if any) throws from its chunk 3.
std::vector<parallelTask> summingTasks(std::vector<double>& out, int failing = -1) {
  std::vector<parallelTask> tasks(12);
  for (int i = 0; i < 12; ++i) {
    tasks[i].id = i;
    tasks[i].cost = 10.0 + i % 3;
    tasks[i].loops = 4;
    tasks[i].run = [&out, i, failing](const chunkRunner* runner) {
      const int n = 20000 + 1000 * i;
      for (int loop = 0; loop < 4; ++loop) {
        std::vector<double> part(16, 0.0);
        auto body = [&](int c) {
          if (i == failing && c == 3) throw std::runtime_error("chunk failed");
          for (int x = n * c / 16; x < n * (c + 1) / 16; ++x) part[c] += x + 1;
        };
        if (runner != nullptr) {
          runner->run(16, body);
        } else {
          for (int c = 0; c < 16; ++c) body(c);
        }
        out[i] = std::accumulate(part.begin(), part.end(), 0.0);
      }
    };
  }
  return tasks;
}

}  // namespace

context("parallel tasks") {
  test_that("every task runs once, with the same result for any number of threads") {
    std::vector<double> one(12), many(12);
    std::vector<parallelTask> a = summingTasks(one), b = summingTasks(many);
    expect_true(runTasks(a, 1, workPerThread, [] {}) == 1);
    expect_true(runTasks(b, 4, workPerThread, [] {}) == 4);
    expect_true(one == many);
    for (int i = 0; i < 12; ++i) {
      const double n = 20000 + 1000 * i;
      expect_true(one[i] == n * (n + 1) / 2);
    }
  }

  test_that("a chunk that throws marks its task, and the others finish") {
    std::vector<double> out(12, 0.0);
    std::vector<parallelTask> tasks = summingTasks(out, 5);
    runTasks(tasks, 4, workPerThread, [] {});
    for (const parallelTask& t : tasks) {
      expect_true((t.failure != nullptr) == (t.id == 5));
      if (t.id != 5) {
        const double n = 20000 + 1000 * t.id;
        expect_true(out[t.id] == n * (n + 1) / 2);
      }
    }
  }

  test_that("a chunk that throws while helpers run the task's loops marks that task alone") {
    // One large task with helpers (the small ones end first) whose chunk 3
    // of every loop throws.
    std::vector<double> out(12, 0.0);
    std::vector<parallelTask> tasks = summingTasks(out, 0);
    tasks[0].cost = 1000.0;
    runTasks(tasks, 4, workPerThread, [] {});
    for (const parallelTask& t : tasks) {
      expect_true((t.failure != nullptr) == (t.id == 0));
      if (t.id != 0) {
        const double n = 20000 + 1000 * t.id;
        expect_true(out[t.id] == n * (n + 1) / 2);
      }
    }
  }

  test_that("a failure of the calling thread's own work leaves runTasks") {
    std::vector<double> out(12, 0.0);
    std::vector<parallelTask> tasks = summingTasks(out);
    bool threw = false;
    try {
      runTasks(tasks, 4, workPerThread, [] { throw std::runtime_error("first failed"); });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    expect_true(threw);
    // The pool is free again afterwards.
    std::vector<double> again(12, 0.0);
    std::vector<parallelTask> next = summingTasks(again);
    expect_true(runTasks(next, 4, workPerThread, [] {}) == 4);
  }

  test_that("helpers asleep between the loops of a task wake for its next loop") {
    // One large task and a small one: the small one's thread helps the large
    // one, whose owner pauses longer than a helper spins before each loop,
    // so that the helpers fall asleep and must be woken by the next loop.
    std::vector<int> hits(8 * 16, 0);
    std::vector<parallelTask> tasks(2);
    for (int i = 0; i < 2; ++i) {
      tasks[i].id = i;
      tasks[i].cost = i == 0 ? 100.0 : 2.0;
      tasks[i].loops = 8;
    }
    tasks[0].run = [&hits](const chunkRunner* runner) {
      for (int loop = 0; loop < 8; ++loop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        auto body = [&](int c) { hits[loop * 16 + c] += 1; };
        if (runner != nullptr) {
          runner->run(16, body);
        } else {
          for (int c = 0; c < 16; ++c) body(c);
        }
      }
    };
    tasks[1].run = [](const chunkRunner*) {};
    expect_true(runTasks(tasks, 4, workPerThread, [] {}) == 4);
    for (int h : hits) expect_true(h == 1);
    expect_true(tasks[0].failure == nullptr);
  }

  test_that("the pool's threads take every call, back to back or after a pause, whatever its size") {
    // Calls of 4, 2 and 8 threads, back to back and after a pause in which
    // the threads fall asleep: every task runs once, and a call never uses
    // more threads than asked.
    for (const int pauseMs : {0, 12}) {
      for (const int threads : {4, 2, 8, 4}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        std::vector<double> out(12, 0.0);
        std::vector<parallelTask> tasks = summingTasks(out);
        expect_true(runTasks(tasks, threads, workPerThread, [] {}) == threads);
        for (int i = 0; i < 12; ++i) {
          const double n = 20000 + 1000 * i;
          expect_true(out[i] == n * (n + 1) / 2);
          expect_true(tasks[i].failure == nullptr);
        }
      }
    }
  }
}
