// The .Call entry that evaluates every marker of a packed profile, choosing
// the engine per marker.
#ifndef PEAKGAMMA_PROFILE_LOGLIK_H
#define PEAKGAMMA_PROFILE_LOGLIK_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

// args: the 29 arguments of loglikgammaC as a named list.  mode (an
// engineMode, marker_plan.h): 0 chooses the cheaper engine per marker, 1
// takes the allele-wise sum wherever it applies.  threads: number of threads, 0 for all cores.  Returns
// list(loglik = the markers' log-likelihoods, engine = 1 for the allele-wise
// sum, 0 for enumeration, reason = why a marker was enumerated, valid =
// FALSE when the parameter point breaks a constraint of the proportions,
// threads = number of threads that ran; small profiles use fewer threads
// than asked).
extern "C" SEXP peakgamma_profile_loglik(SEXP args, SEXP mode, SEXP threads);

// How peakgamma_profile_loglik() would evaluate each marker of `args`, and
// at what cost, without evaluating any.  mode: as there, or 2 for
// enumeration throughout (the .C entry).  Returns list(engine, reason,
// combinations = genotype combinations that enumeration visits, work = the
// estimated work of the chosen engine in enumerated combinations, valid =
// FALSE when the point breaks a constraint of the proportions and nothing
// would be evaluated).
extern "C" SEXP peakgamma_marker_plan(SEXP args, SEXP mode);

#endif
