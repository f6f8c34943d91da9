// Interrupts: R is asked only from the thread that called the library.
#include "interrupts.h"

#include <R_ext/Boolean.h>
#include <Rinternals.h>

// R's own routine for a pending interrupt, as Rcpp's entry macros use it.
extern "C" void Rf_onintr(void);

#include <chrono>
#include <thread>

namespace peakgamma {

namespace detail {

std::atomic<bool> stopFlag{false};

namespace {

// The thread of the running call (R's), and when R was last asked.
std::atomic<std::thread::id> callThread{};
std::chrono::steady_clock::time_point lastPoll{};

// R_CheckUserInterrupt() jumps out of its caller on an interrupt; under
// R_ToplevelExec() that jump ends here, and is seen as a FALSE return.
void checkUserInterrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

void pollInterrupt() {
  if (stopFlag.load(std::memory_order_relaxed)) return;
  if (std::this_thread::get_id() != callThread.load(std::memory_order_relaxed)) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPoll < std::chrono::milliseconds(20)) return;
  lastPoll = now;
  if (R_ToplevelExec(checkUserInterrupt, nullptr) == FALSE) stopFlag.store(true);
}

}  // namespace detail

interruptScope::interruptScope() {
  detail::stopFlag.store(false);
  detail::callThread.store(std::this_thread::get_id());
  detail::lastPoll = std::chrono::steady_clock::now();
}

// The flag comes down with the call, so that code run outside any call (the
// C++ unit tests) never sees an old interrupt.
interruptScope::~interruptScope() {
  detail::callThread.store(std::thread::id());
  detail::stopFlag.store(false);
}

void checkInterruptNow() {
  detail::pollInterrupt();
  if (interruptRequested()) throw interrupted();
}

void raiseInterrupt() {
  Rf_onintr();
  // Rf_onintr() returns only while interrupts are suspended; then the
  // call ends as an error instead of a result that was never computed.
  Rf_error("the evaluation was interrupted");
}

}  // namespace peakgamma
