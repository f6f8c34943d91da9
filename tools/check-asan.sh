#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer
# (GCC's runtimes) into a library of its own and runs the whole test suite,
# then a fuzz run (tools/fuzz.R with the driver tests/testthat/fuzz-driver.R),
# under it.  R itself is not instrumented: the sanitizer runtime is preloaded,
# and leak detection is off because R keeps much of its memory until exit.
# Any report aborts the R process, which fails the run.
#   tools/check-asan.sh [fuzz cases]
set -euo pipefail
cd "$(dirname "$0")/.."

lib="$PWD/lib/asan"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$lib"

flags="-g -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cat >"$work/Makevars" <<MK
CXX17FLAGS = $flags
CXXFLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
MK
echo "building with: $flags"
R_MAKEVARS_USER="$work/Makevars" MAKEFLAGS=-j4 R CMD INSTALL --preclean --clean --no-multiarch --no-test-load \
  -l "$lib" . >"$lib/install.log" 2>&1 || { cat "$lib/install.log"; exit 1; }
grep -q -- "-fsanitize=address" "$lib/install.log" || { echo "sanitizer flags not used"; exit 1; }

asan_rt=$(gcc -print-file-name=libasan.so)
export LD_PRELOAD="$asan_rt"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:detect_odr_violation=0:print_summary=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export R_LIBS="$lib"

echo "test suite under the sanitizers"
Rscript tools/run-tests.R
echo "fuzz run under the sanitizers"
Rscript tools/fuzz.R "${1:-20000}" 900 7 4
