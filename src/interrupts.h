// Ctrl-C during a long evaluation.
//
// Only R's main thread may ask R whether the user has interrupted; it does so
// at `interruptPoint()`s, at most every few tens of milliseconds, and then
// raises a flag that every thread reads at its own interrupt points.  An
// interrupt leaves the computation as the C++ exception `interrupted`, so
// that every object on the way is released; the entry point that R called
// turns it into R's interrupt once nothing of the call is left.
//
// The same question can end in an error of R's instead: a time limit set by
// setTimeLimit() is checked there.  It stops the call the same way, and the
// entry point then raises R's own condition object, so that the caller's
// tryCatch(error = ) sees what R code would have given.
#ifndef PEAKGAMMA_INTERRUPTS_H
#define PEAKGAMMA_INTERRUPTS_H

#include <atomic>
#include <cstdint>

namespace peakgamma {

// Thrown at an interrupt point once the user has interrupted.  Not a
// std::exception: no handler of errors may mistake it for one.
struct interrupted {};

namespace detail {
extern std::atomic<bool> stopFlag;
void pollInterrupt();
inline std::uint32_t& interruptTicks() {
  thread_local std::uint32_t ticks = 0;
  return ticks;
}
}  // namespace detail

// Marks the extent of one call from R: the calling thread is the one that
// may ask R, and the flag is down when the call starts and after it ends.
// Not nested.
class interruptScope {
public:
  interruptScope();
  ~interruptScope();
  interruptScope(const interruptScope&) = delete;
  interruptScope& operator=(const interruptScope&) = delete;
};

// True once the current call has been interrupted.
inline bool interruptRequested() {
  return detail::stopFlag.load(std::memory_order_relaxed);
}

// The weight of an interrupt point that asks R at once (if it was not asked
// in the last few milliseconds).
constexpr std::uint32_t interruptNow = 4096;

// Throws `interrupted` when the call has been interrupted.  `weight` is about
// how much work (in units of one genotype combination) was done since the
// last interrupt point; R is asked after some thousands of such units.
inline void interruptPoint(std::uint32_t weight = 1) {
  std::uint32_t& ticks = detail::interruptTicks();
  ticks += weight;
  if (ticks < interruptNow) return;
  ticks = 0;
  detail::pollInterrupt();
  if (interruptRequested()) throw interrupted();
}

// Asks R now (on R's thread) and throws `interrupted` if the user has
// interrupted; for the places where a thread waits for others.
void checkInterruptNow();

// True when what stopped the call is an error that R raised while it was
// asked (a time limit reached), not the user's interrupt.
bool stoppedByError();

// Hands what stopped the call to R (its thread only): R's error as R raised
// it, else R's interrupt.  R then unwinds to where it is caught, skipping C++
// frames, so the caller has released everything of the call before this.
[[noreturn]] void raiseInterrupt();

}  // namespace peakgamma

#endif
