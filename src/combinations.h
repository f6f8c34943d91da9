// The .Call entries behind deconvolution.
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

// Per marker of `args`: list(summed, reason, work, combinations): whether
// the allele-wise sum gives the posteriors, why not, the work of that route
// with `top` combinations (else of the listing) and the listing's
// combinations, before anything is evaluated.
extern "C" SEXP peakgamma_deconvolution_plan(SEXP args, SEXP top);

// Marker (1-based) by the allele-wise sum: list(summed = FALSE, reason), or
// list(summed = TRUE, loglik, marginals = nG x nUnknown posteriors per
// genotype row, genotypes = top x nC 0-based rows of the most probable
// combinations, posterior, complete = whether the search finished within
// `budget` programmes, evaluations).
extern "C" SEXP peakgamma_marker_posteriors(SEXP args, SEXP marker, SEXP top, SEXP budget);

#endif
