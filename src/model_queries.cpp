// The model's rules, answered for R.
#include "model_queries.h"

#include "model_point.h"

// Applies the model's own degradation rule to each slope, giving a logical vector of the same
// length; integer input is refused rather than converted.
extern "C" SEXP peakgamma_uses_degradation(SEXP slope) {
  if (TYPEOF(slope) != REALSXP) Rf_error("'slope' must be a double vector");
  const R_xlen_t n = XLENGTH(slope);
  SEXP out = PROTECT(Rf_allocVector(LGLSXP, n));
  const double* s = REAL(slope);
  int* o = LOGICAL(out);
  for (R_xlen_t i = 0; i < n; ++i) {
    o[i] = peakgamma::usesDegradation(s[i]);
  }
  UNPROTECT(1);
  return out;
}
