#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for the given number
# of seconds (default 60), several at once. Inputs that found new paths stay in
# build-fuzz/corpus/<target>; an input that crashes a target is written to
# build-fuzz/crashes/<target>/ and the script ends with status 1. Keep such an
# input in fuzz/regressions/<target>/ once the fault is mended: the replay
# test of the normal build feeds it to the target again.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVIREON_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
if ! cmake --build build-fuzz -j "$jobs" --target vireon-fuzz-targets >build-fuzz/build.log 2>&1; then
  tail -n 40 build-fuzz/build.log
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
run_one() {
  local target=$1 name=${1#fuzz-}
  local corpus=build-fuzz/corpus/$name crashes=build-fuzz/crashes/$name
  mkdir -p "$corpus" "$crashes"
  local seeds=()
  for dir in fuzz/corpus/$name fuzz/regressions/$name; do
    if [ -d "$dir" ]; then seeds+=("$dir"); fi
  done
  if build-fuzz/bin/"$target" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$crashes/" >"build-fuzz/$name.log" 2>&1; then
    echo "$name: $(grep -Eo 'Done [0-9]+ runs' "build-fuzz/$name.log" || echo done)"
  else
    echo "$name: FAILED (build-fuzz/$name.log, input in $crashes/)"
    tail -n 30 "build-fuzz/$name.log"
    return 1
  fi
}
export -f run_one
export seconds
targets=$(cd build-fuzz/bin && ls fuzz-*)
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {}'
