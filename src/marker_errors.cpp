// Messages of errors met while a marker is evaluated.
#include "marker_errors.h"

#include <new>

namespace peakgamma {

std::string markerPrefix(int m) { return "marker " + std::to_string(m + 1) + ": "; }

std::string explainError(const std::string& what) {
  // The special-function library names only its own internals.
  if (what.find("boost::math") != std::string::npos) {
    return "the gamma distribution function could not be evaluated at this parameter "
           "point: " + what;
  }
  if (what == std::bad_alloc().what()) {
    return "out of memory while evaluating the marker";
  }
  return what;
}

}  // namespace peakgamma
