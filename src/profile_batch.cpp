// Several parameter points of one profile in one call.  A finite-difference
// gradient asks for a dozen or more points at a time; evaluated one by one,
// each point's markers leave threads idle while its largest marker runs.
// Here every (point, marker) pair is a task of one run of the pool.
#include "profile_batch.h"

#include "call_interrupts.h"
#include "profile_point.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace peakgamma;

SEXP profileLoglikBatch(SEXP argsSexp, SEXP paramsSexp, SEXP modeSexp, SEXP threadsSexp) {
  const engineMode mode = engineModeOf(Rcpp::as<int>(modeSexp));
  const int nThreads = threadCount(Rcpp::as<int>(threadsSexp));
  if (TYPEOF(paramsSexp) != REALSXP || !Rf_isMatrix(paramsSexp)) {
    throw std::invalid_argument("the parameter points must be a double matrix, one point per column");
  }
  const Rcpp::NumericMatrix params(paramsSexp);
  const int nPoint = params.ncol();
  const R_xlen_t nParam = params.nrow();

  // The arguments are read and checked once, with the first point, before
  // any is evaluated: a fault in them stops the call before the threads
  // start.  The markers the first point sums are planned at the others by
  // their tasks.
  std::vector<std::unique_ptr<profilePoint>> points;
  for (int k = 0; k < nPoint; ++k) {
    points.push_back(k == 0 ? std::make_unique<profilePoint>(argsSexp, mode, &params(0, k), nParam)
                            : std::make_unique<profilePoint>(*points[0], &params(0, k), nParam));
  }
  const int nMarker = nPoint > 0 ? points[0]->nMarker() : 0;
  std::vector<parallelTask> tasks;
  for (int k = 0; k < nPoint; ++k) {
    if (points[k]->valid()) points[k]->addTasks(tasks, k * nMarker);
  }
  const int nUsed = runProfileTasks(tasks, nThreads, nMarker, [&] {
    for (const auto& point : points) {
      if (point->valid()) point->enumerate();
    }
  });
  Rcpp::NumericMatrix loglik(nMarker, nPoint);
  Rcpp::LogicalVector valid(nPoint);
  for (int k = 0; k < nPoint; ++k) {
    profilePoint& point = *points[k];
    if (point.valid()) point.recheck();
    valid[k] = point.valid();
    std::copy(point.loglik.begin(), point.loglik.end(), loglik.begin() + static_cast<R_xlen_t>(k) * nMarker);
  }
  return Rcpp::List::create(Rcpp::Named("loglik") = loglik, Rcpp::Named("valid") = valid,
                            Rcpp::Named("threads") = nUsed);
}

}  // namespace

extern "C" SEXP peakgamma_profile_loglik_batch(SEXP argsSexp, SEXP paramsSexp, SEXP modeSexp,
                                               SEXP threadsSexp) {
  BEGIN_RCPP
  return interruptible(
      [&] { return profileLoglikBatch(argsSexp, paramsSexp, modeSexp, threadsSexp); });
  END_RCPP
}
