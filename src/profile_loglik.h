// The .Call entry that evaluates every marker of a packed profile, choosing
// the engine per marker.
#ifndef PEAKGAMMA_PROFILE_LOGLIK_H
#define PEAKGAMMA_PROFILE_LOGLIK_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

// args: the 29 arguments of loglikgammaC as a named list.  mode: 0 chooses
// the cheaper engine per marker, 1 takes the allele-wise sum wherever it
// applies.  threads: number of threads, 0 for all cores.  Returns
// list(loglik = the markers' log-likelihoods, engine = 1 for the allele-wise
// sum, 0 for enumeration, reason = why a marker was enumerated, valid =
// FALSE when the parameter point breaks a constraint of the proportions,
// threads = number of threads that ran; small profiles use fewer threads
// than asked).
extern "C" SEXP peakgamma_profile_loglik(SEXP args, SEXP mode, SEXP threads);

#endif
