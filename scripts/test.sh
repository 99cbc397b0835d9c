#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#  - the plain pass: a Release build and CTest;
#  - the sanitizer pass: a build with AddressSanitizer and
#    UndefinedBehaviorSanitizer in build-asan and CTest; every process of the
#    run (tests, servers, simulators, tools) writes its sanitizer reports into
#    build-asan/sanitizer-logs, and any report there fails the pass;
#  - the fuzz step: every fuzz target for VIREON_FUZZ_SECONDS (at least 20),
#    several at once (scripts/fuzz.sh);
#  - the HOME check: the tests left the places where they could write
#    outside their private folders as they were (scripts/home-check.sh).
# Under CI=true every step runs and a step that does not run fails the run.
# Elsewhere VIREON_SKIP_SANITIZERS=1 and VIREON_SKIP_FUZZ=1 skip a step, and
# VIREON_SKIP_HOME_CHECK=1 the check. The run ends with one result line per
# pass and step; its exit status is 1 when a step failed, or under CI=true
# was skipped.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
ci=false
if [ "${CI:-}" = "true" ]; then ci=true; fi
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

results=()
status=0
# result NAME OUTCOME [DETAIL]: OUTCOME is passed, failed or skipped.
result() {
  local line="$1: $2"
  if [ -n "${3:-}" ]; then line+=" ($3)"; fi
  results+=("$line")
  if [ "$2" = failed ]; then status=1; fi
  if [ "$2" = skipped ] && [ "$ci" = true ]; then status=1; fi
}
# skip_wanted VARIABLE: the developer asked to skip (refused under CI).
skip_wanted() {
  [ "${!1:-0}" = "1" ]
}
skip_reason() {
  if [ "$ci" = true ]; then echo "$1=1, which CI does not allow"; else echo "$1=1"; fi
}
phase_start=$SECONDS
phases=()
phase() {  # phase NAME: the time since the last phase ended
  phases+=("$1 $((SECONDS - phase_start)) s")
  phase_start=$SECONDS
}

# The HOME check around each pass and the fuzz step: home_listing lists the
# places where the tests could write outside their private folders into
# home_before, home_after appends what is new, changed or deleted there since.
home_before=$(mktemp)
home_changes=$(mktemp)
trap 'rm -f "$home_before" "$home_changes"' EXIT
home_listing() {
  bash scripts/home-check.sh list >"$home_before"
}
home_after() {
  bash scripts/home-check.sh compare "$home_before" >>"$home_changes"
}

# ctest_pass DIR: CTest in DIR, its output in DIR/ctest.out.
ctest_pass() {
  (cd "$1" && ctest --output-on-failure --no-tests=error -j "$jobs" 2>&1 | tee ctest.out)
}
ctest_summary() {
  grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1/ctest.out" || echo "no CTest summary"
}

if bash scripts/setup.sh; then
  result setup passed
else
  result setup failed "scripts/setup.sh"
fi
phase setup

# The plain pass.
if cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build -j "$jobs"; then
  phase "plain build"
  home_listing
  if ctest_pass build; then
    result "plain pass" passed "$(ctest_summary build)"
  else
    result "plain pass" failed "$(ctest_summary build)"
  fi
  home_after
  phase "plain tests"
else
  result "plain pass" failed "the build failed"
  phase "plain build"
fi

# The sanitizer pass.
if skip_wanted VIREON_SKIP_SANITIZERS; then
  result "sanitizer pass" skipped "$(skip_reason VIREON_SKIP_SANITIZERS)"
elif cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DVIREON_SANITIZE=ON \
    >/dev/null && cmake --build build-asan -j "$jobs"; then
  phase "sanitizer build"
  logs=$PWD/build-asan/sanitizer-logs
  rm -rf "$logs" && mkdir -p "$logs"
  # Every process started from here inherits these: a report lands in
  # $logs/<sanitizer>.<pid> whichever process made it. Leak checking is off:
  # Qt and the libraries it loads keep memory until the process ends.
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$logs/asan"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
  home_listing
  ctest_pass build-asan
  ctest_status=$?
  home_after
  unset ASAN_OPTIONS UBSAN_OPTIONS
  reports=$(find "$logs" -type f | sort)
  if [ -n "$reports" ]; then
    for report in $reports; do
      echo "===== sanitizer report $report"
      cat "$report"
    done
  fi
  count=$(printf '%s' "$reports" | grep -c . || true)
  if [ "$ctest_status" -ne 0 ]; then
    result "sanitizer pass" failed "$(ctest_summary build-asan); $count sanitizer reports in $logs"
  elif [ "$count" -gt 0 ]; then
    result "sanitizer pass" failed "$count sanitizer reports in $logs"
  else
    result "sanitizer pass" passed "$(ctest_summary build-asan); no sanitizer report"
  fi
  phase "sanitizer tests"
else
  result "sanitizer pass" failed "the build failed"
  phase "sanitizer build"
fi

# The fuzz step.
fuzz_seconds=${VIREON_FUZZ_SECONDS:-20}
if [ "$ci" = true ] && [ "$fuzz_seconds" -lt 20 ]; then fuzz_seconds=20; fi
if skip_wanted VIREON_SKIP_FUZZ; then
  result "fuzz step" skipped "$(skip_reason VIREON_SKIP_FUZZ)"
else
  home_listing
  if bash scripts/fuzz.sh "$fuzz_seconds"; then
    result "fuzz step" passed "every target ${fuzz_seconds} s, no crash"
  else
    result "fuzz step" failed "scripts/fuzz.sh"
  fi
  home_after
  phase "fuzz step"
fi

# The HOME check, over the two passes and the fuzz runs.
if skip_wanted VIREON_SKIP_HOME_CHECK; then
  result "HOME check" skipped "$(skip_reason VIREON_SKIP_HOME_CHECK)"
elif [ -s "$home_changes" ]; then
  echo "===== new, changed or deleted where the tests could write while they ran:"
  sort -u "$home_changes"
  result "HOME check" failed "$(sort -u "$home_changes" | wc -l) entries new, changed or deleted, listed above"
else
  result "HOME check" passed "nothing new, changed or deleted where the tests could write"
fi

# The results last, for whoever reads the end of the run.
echo
echo "Time: ${phases[*]/%/;} ${SECONDS} s in all."
for line in "${results[@]}"; do echo "$line"; done
exit "$status"
