// The .Call entry behind deconvolution.
#ifndef PEAKGAMMA_COMBINATIONS_H
#define PEAKGAMMA_COMBINATIONS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

// args: the 29 arguments of loglikgammaC as a named list; marker: 1-based.
// Returns list(genotypes = nComb x nC matrix of 0-based genotype rows,
// terms = the term of each combination, likelihood = their sum).
extern "C" SEXP peakgamma_marker_combinations(SEXP args, SEXP marker);

#endif
