// Armadillo configuration shared by every unit of the package.
//
// The library's bounds and size checks stay on: they are what turns a bad
// index into an error message instead of a read outside the caller's arrays.
// When a check fails, Armadillo prints "error: <message>" on its error stream
// and throws; that stream is R's console (Rcpp's Rprintf-backed stream), so the
// message shows up where the user is looking.
#ifndef PEAKGAMMA_ARMA_SETUP_H
#define PEAKGAMMA_ARMA_SETUP_H

#define ARMA_CERR_STREAM Rcpp::Rcout
#define ARMA_PRINT_EXCEPTIONS
// 32-bit element counts and indices: the index arrays arrive from R as
// 32-bit integers and are used as Armadillo index vectors directly.
#define ARMA_32BIT_WORD 1
#ifdef ARMA_NO_DEBUG
#undef ARMA_NO_DEBUG
#endif

#include <RcppArmadillo.h>

#endif
