#!/usr/bin/env bash
# Builds and runs the coverage-guided fuzzer over loglikgammaC (clang 14's
# libFuzzer with AddressSanitizer and UBSan), linked with an embedded R.
#   tools/libfuzzer.sh [seconds]      (default 120; corpus in out/libfuzzer)
set -euo pipefail
cd "$(dirname "$0")/.."
if ! [ -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y -qq clang-14 libclang-rt-14-dev >/dev/null
  else echo "needs clang-14 and libclang-rt-14-dev"; exit 1; fi
fi
out="$PWD/out/libfuzzer"
mkdir -p "$out/corpus"
inc=$(Rscript -e 'd <- vapply(c("Rcpp", "RcppArmadillo", "BH"), function(p) system.file("include", package = p), ""); cat(paste0("-I", d[nzchar(d)]))')
flags="-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -I/usr/share/R/include $inc"
clang++-14 $flags -fsanitize=fuzzer -o "$out/harness" tools/libfuzzer/harness.cpp \
  src/loglikgammaC.cpp src/model_point.cpp src/arg_checks.cpp src/marker_errors.cpp \
  src/call_arrays.cpp src/recurseClassStutterRep.cpp src/sweep.cpp \
  -L/usr/lib/R/lib -lR -llapack -lblas -Wl,-rpath,/usr/lib/R/lib
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
"$out/harness" -max_total_time="${1:-120}" -max_len=512 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" >"$out/run.log" 2>&1 || { tail -60 "$out/run.log"; exit 1; }
grep -E "^#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss" "$out/run.log" | tail -3
