// The .Call entry that evaluates a packed profile at several parameter
// points at once, the (point, marker) pairs sharing the threads.
#ifndef PEAKGAMMA_PROFILE_BATCH_H
#define PEAKGAMMA_PROFILE_BATCH_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

// args: the 29 arguments of loglikgammaC as a named list.  params: a double
// matrix with nParam rows, one parameter point per column, each read in
// place of args$param.  mode and threads: as for peakgamma_profile_loglik().
// Returns list(loglik = nM x K matrix of the markers' log-likelihoods, one
// column per point, valid = per point, FALSE when it breaks a constraint of
// the proportions (its column is then -Inf), threads = number of threads
// that ran).  Every column is what peakgamma_profile_loglik() gives at its
// point.
extern "C" SEXP peakgamma_profile_loglik_batch(SEXP args, SEXP params, SEXP mode, SEXP threads);

#endif
