// How an error met while a marker is evaluated reaches the user.
#ifndef PEAKGAMMA_MARKER_ERRORS_H
#define PEAKGAMMA_MARKER_ERRORS_H

#include <string>

namespace peakgamma {

// "marker <m + 1>: ", the prefix of every error about marker m.
std::string markerPrefix(int m);

// The message of an error raised while a marker is evaluated, with a word of
// explanation where the library's own text would not tell the user much.
std::string explainError(const std::string& what);

}  // namespace peakgamma

#endif
