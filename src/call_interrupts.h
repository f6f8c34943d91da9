// Ctrl-C in the package's .Call entries.
#ifndef PEAKGAMMA_CALL_INTERRUPTS_H
#define PEAKGAMMA_CALL_INTERRUPTS_H

#include "arma_setup.h"
#include "interrupts.h"

namespace peakgamma {

// Runs `body`, the work of one .Call entry, so that Ctrl-C stops it: the
// interrupt leaves `body` as `interrupted`, releasing everything on its way,
// and reaches R through Rcpp's entry macros (END_RCPP raises it in R).  An
// error that R raised while it was asked (a time limit) takes the same way:
// it is raised under R_UnwindProtect(), whose jump leaves as Rcpp's
// LongjumpException and is resumed by END_RCPP once the C++ frames are gone.
template <class Body>
SEXP interruptible(Body&& body) {
  try {
    const interruptScope scope;
    return body();
  } catch (const interrupted&) {
    if (stoppedByError()) return Rcpp::unwindProtect([]() -> SEXP { raiseInterrupt(); });
    throw Rcpp::internal::InterruptedException();
  }
}

}  // namespace peakgamma

#endif
