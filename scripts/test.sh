#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal
# build, once more under AddressSanitizer and UndefinedBehaviorSanitizer
# (skipped with VIREON_SKIP_SANITIZERS=1, or when the first pass took so long
# that the whole run would not stay within its time budget), and then every
# fuzz target for a few seconds (scripts/fuzz.sh; skipped with
# VIREON_SKIP_FUZZ=1).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" 2>&1 | tee ctest.out)
summaries=(build/ctest.out)

budget=${VIREON_TEST_BUDGET_SECONDS:-960}
if [ "${VIREON_SKIP_SANITIZERS:-0}" = "1" ]; then
  echo "Sanitizer pass skipped (VIREON_SKIP_SANITIZERS=1)."
  grep -E "tests passed" build/ctest.out
elif [ $((SECONDS * 2)) -gt "$budget" ]; then
  echo "Sanitizer pass skipped: the first pass took ${SECONDS} s of a ${budget} s budget."
  grep -E "tests passed" build/ctest.out
else
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DVIREON_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-asan && ctest --output-on-failure -j "$jobs" 2>&1 | tee ctest.out)
  summaries+=(build-asan/ctest.out)
fi

# The fuzz step (build included) takes about three minutes; it runs only when
# it still ends within the budget.
if [ "${VIREON_SKIP_FUZZ:-0}" = "1" ]; then
  echo "Fuzz step skipped (VIREON_SKIP_FUZZ=1)."
elif [ $((SECONDS + 180)) -gt "$budget" ]; then
  echo "Fuzz step skipped: ${SECONDS} s of the run are gone."
else
  bash scripts/fuzz.sh "${VIREON_FUZZ_SECONDS:-5}"
fi

# The summaries last, for whoever reads the end of the run.
for out in "${summaries[@]}"; do
  echo "${out%%/*}: $(grep -E "tests passed" "$out")"
done
