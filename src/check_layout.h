// The .Call entry that checks a packed argument list.
#ifndef PEAKGAMMA_CHECK_LAYOUT_H
#define PEAKGAMMA_CHECK_LAYOUT_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

// .Call entry: checks a list of the 29 arguments as the .Call entries do,
// every marker included, for callers that go on to .C, which cannot see
// lengths.  Returns NULL.
extern "C" SEXP peakgamma_check_layout(SEXP args);

#endif
