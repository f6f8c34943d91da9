// Every routine R can call, registered in one place.  Symbols are not looked
// up dynamically: R reaches the library only through this table.
#include "check_layout.h"
#include "model_queries.h"
#include "combinations.h"
#include "loglikgammaC.h"
#include "profile_batch.h"
#include "profile_loglik.h"
#include "workers.h"

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

// testthat's runner of the C++ unit tests (test-runner.cpp).
extern "C" SEXP run_testthat_tests(SEXP useXml);

namespace {

// A routine as the registration table holds it.  Through void (*)(), which
// any function pointer may be cast to and back from without a warning.
template <typename F>
DL_FUNC routine(F* f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

// .C checks each argument's type against this list before the call, so an
// integer argument passed as a double is an R error, not a misread array.
R_NativePrimitiveArgType loglikTypes[29] = {
    REALSXP, REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,
    REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,
    INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, INTSXP,  REALSXP, REALSXP,
    INTSXP,  INTSXP,  REALSXP, REALSXP, INTSXP};

const R_CMethodDef cMethods[] = {
    {"loglikgammaC", routine(&loglikgammaC), 29, loglikTypes},
    {nullptr, nullptr, 0, nullptr}};

const R_CallMethodDef callMethods[] = {
    {"peakgamma_profile_loglik", routine(&peakgamma_profile_loglik), 3},
    {"peakgamma_profile_loglik_batch", routine(&peakgamma_profile_loglik_batch), 4},
    {"peakgamma_marker_plan", routine(&peakgamma_marker_plan), 2},
    {"peakgamma_marker_combinations", routine(&peakgamma_marker_combinations), 2},
    {"peakgamma_deconvolution_plan", routine(&peakgamma_deconvolution_plan), 2},
    {"peakgamma_marker_posteriors", routine(&peakgamma_marker_posteriors), 4},
    {"peakgamma_check_layout", routine(&peakgamma_check_layout), 1},
    {"peakgamma_uses_degradation", routine(&peakgamma_uses_degradation), 1},
    {"run_testthat_tests", routine(&run_testthat_tests), 1},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_peakgamma(DllInfo* dll) {
  R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}

// Stops the worker threads before the library is unloaded.
extern "C" void R_unload_peakgamma(DllInfo*) { peakgamma::stopWorkers(); }
