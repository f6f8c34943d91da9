// Interrupts: R is asked only from the thread that called the library.
#include "interrupts.h"

#include <R_ext/Boolean.h>
#include <Rinternals.h>

// R's own routine for a pending interrupt, as Rcpp's entry macros use it.
extern "C" void Rf_onintr(void);

#include <chrono>
#include <cstring>
#include <thread>

namespace peakgamma {

namespace detail {

std::atomic<bool> stopFlag{false};

namespace {

// The thread of the running call (R's), and when R was last asked.
std::atomic<std::thread::id> callThread{};
std::chrono::steady_clock::time_point lastPoll{};

// The condition of an error that R raised while it was asked, preserved from
// R's garbage collector until it is raised; nullptr when there is none.  Only
// R's thread touches it.
SEXP pendingError = nullptr;

void dropPendingError() {
  if (pendingError == nullptr) return;
  R_ReleaseObject(pendingError);
  pendingError = nullptr;
}

SEXP checkUserInterrupt(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

// Its call is the one R_tryCatchError() evaluated, not the user's: dropped,
// as R drops it for an error at top level.
void dropCall(SEXP condition) {
  if (TYPEOF(condition) != VECSXP) return;
  const SEXP names = Rf_getAttrib(condition, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return;
  for (R_xlen_t i = 0; i < XLENGTH(condition) && i < XLENGTH(names); ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), "call") == 0) SET_VECTOR_ELT(condition, i, R_NilValue);
  }
}

SEXP keepError(SEXP condition, void*) {
  dropPendingError();
  dropCall(condition);
  R_PreserveObject(condition);
  pendingError = condition;
  return R_NilValue;
}

// R_CheckUserInterrupt() jumps out of its caller on an interrupt; under
// R_ToplevelExec() that jump ends here, and is seen as a FALSE return.  The
// time limits are checked in the same place and raise an R error (not an
// interrupt), which R_tryCatchError() keeps for the entry point to raise.
void askR(void*) { R_tryCatchError(checkUserInterrupt, nullptr, keepError, nullptr); }

}  // namespace

void pollInterrupt() {
  if (stopFlag.load(std::memory_order_relaxed)) return;
  if (std::this_thread::get_id() != callThread.load(std::memory_order_relaxed)) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPoll < std::chrono::milliseconds(20)) return;
  lastPoll = now;
  if (R_ToplevelExec(askR, nullptr) == FALSE || pendingError != nullptr) stopFlag.store(true);
}

}  // namespace detail

interruptScope::interruptScope() {
  // An error of an earlier call that was never raised is not this call's.
  detail::dropPendingError();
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

bool stoppedByError() { return detail::pendingError != nullptr; }

void raiseInterrupt() {
  if (detail::pendingError != nullptr) {
    // R's own condition, raised as R code raises one: stop(condition).
    const SEXP condition = PROTECT(detail::pendingError);
    detail::dropPendingError();
    const SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), condition));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(2);  // not reached: stop() does not return
  }
  Rf_onintr();
  // Rf_onintr() returns only while interrupts are suspended; then the
  // call ends as an error instead of a result that was never computed.
  Rf_error("the evaluation was interrupted");
}

}  // namespace peakgamma
