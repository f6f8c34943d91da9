// .Call entries through which R code asks the model's rules instead of
// restating them.
#ifndef PEAKGAMMA_MODEL_QUERIES_H
#define PEAKGAMMA_MODEL_QUERIES_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

// Whether each slope of a double vector switches the degradation model on
// (usesDegradation() of model_point.h; NaN counts as none, as in the
// engines).  Returns a logical vector.
extern "C" SEXP peakgamma_uses_degradation(SEXP slope);

#endif
