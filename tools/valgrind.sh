#!/usr/bin/env bash
# Valgrind memcheck over the test suite's calls into the library, and over
# in-process fuzz cases.  R itself is not valgrind-clean (and keeps memory
# until exit), so only reports whose stack passes through the package's
# shared object count: any invalid read or write, use of uninitialised
# values, or definitely/indirectly lost block from the package fails the run,
# as does a failing test.  (Valgrind computes long doubles in double
# precision, so extended-precision special functions can differ slightly.)
#   tools/valgrind.sh   (expects the package installed in ./lib: make install)
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v valgrind >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    apt-get install -y -qq valgrind >/dev/null
  else
    echo "valgrind is not installed"; exit 1
  fi
fi
export R_LIBS="$PWD/lib${R_LIBS:+:$R_LIBS}"
export PEAKGAMMA_FUZZ_CASES="${PEAKGAMMA_FUZZ_CASES:-300}"
log=$(mktemp)
status=0
R --vanilla -d "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect --num-callers=50 --log-file=$log" \
  -f tools/valgrind.R || status=$?
echo "valgrind log: $log"
# One report is a block of lines between blank "==pid==" lines.
awk '
  /^==[0-9]+== *$/ { if (blk ~ /peakgamma\.so/ && blk ~ /(Invalid|uninitialised|Uninitialised|definitely lost|indirectly lost|Mismatched|free\(\)|overlap)/) { n++; print blk } blk = ""; next }
  { blk = blk "\n" $0 }
  END { if (blk ~ /peakgamma\.so/ && blk ~ /(Invalid|uninitialised|definitely lost|indirectly lost)/) { n++; print blk }
        printf("valgrind: %d report(s) from the package\n", n); exit (n > 0) }
' "$log"
grep -E "ERROR SUMMARY|definitely lost:|indirectly lost:" "$log" | head -3
if [ "$status" != 0 ]; then echo "tests or fuzz cases failed under valgrind"; exit "$status"; fi
