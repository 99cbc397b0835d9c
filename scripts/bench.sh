#!/usr/bin/env bash
# Builds Release and prints, in one run, every performance figure beside its
# goal and its anchor (a figure of the same run that the first is compared
# with). Takes a few minutes; the machine should be otherwise quiet.
#
#   bash scripts/bench.sh            # everything
#   VIREON_BENCH_QUICK=1 bash scripts/bench.sh   # fewer requests, shorter runs
#   VIREON_BENCH_BIN=DIR bash scripts/bench.sh    # the programs of DIR, no build
#                                                 # (to compare another build)
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen

bin=${VIREON_BENCH_BIN:-}
if [ -z "$bin" ]; then
  jobs=$(nproc)
  [ "$jobs" -gt 4 ] && jobs=4
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j "$jobs" --target qmtser vireon-send vireon-listen vireon-qmtsim vireon-load-test \
    bench-postoffice vireon-bench-serial >/dev/null
  bin=build/bin
fi

requests=1000 paced_requests=48 idle_seconds=10 startup_runs=9 queued_requests=1000 flood_seconds=20
if [ "${VIREON_BENCH_QUICK:-0}" = "1" ]; then
  requests=200 paced_requests=8 idle_seconds=4 startup_runs=5 queued_requests=200 flood_seconds=5
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
step() { echo "... $1" >&2; }

step "32 clients x $requests requests, 6/13/14/15, 32 listeners"
"$bin/vireon-load-test" --requests "$requests" --listeners 32 >"$out/load" 2>&1 || true
step "the same without message 15"
"$bin/vireon-load-test" --requests "$requests" --mix 6,13,14 >"$out/load-no15" 2>&1 || true
step "250 clients x 64 spectrum requests waiting, $queued_requests cheap requests timed"
"$bin/vireon-load-test" --queued 64 --requests "$queued_requests" >"$out/queued" 2>&1 || true
step "40 connections flooding message 6 for $flood_seconds s, message 6 timed every 50 ms, 3 runs"
for run in 1 2 3; do
  "$bin/vireon-load-test" --flood 40 --seconds "$flood_seconds" >"$out/flood$run" 2>&1 || true
done
step "200 connections flooding 256-KiB frames for $flood_seconds s, message 6 timed every 50 ms, 3 runs"
for run in 1 2 3; do
  "$bin/vireon-load-test" --flood 200 --block 262144 --seconds "$flood_seconds" >"$out/large$run" 2>&1 || true
done
step "8 clients x $paced_requests requests, the simulator paced at the line rate"
"$bin/vireon-load-test" --clients 8 --requests "$paced_requests" --paced >"$out/load-paced" 2>&1 || true
step "idle CPU, $idle_seconds s, not paced and paced"
"$bin/vireon-load-test" --idle-cpu "$idle_seconds" >"$out/idle" 2>&1 || true
"$bin/vireon-load-test" --idle-cpu "$idle_seconds" --paced >"$out/idle-paced" 2>&1 || true
step "serial ReadString latency"
"$bin/vireon-bench-serial" >"$out/serial" 2>&1 || true
step "post office round trips"
"$bin/bench-postoffice" >"$out/po" 2>&1 || true
step "start-up"
"$bin/vireon-load-test" --startup "$startup_runs" >"$out/startup" 2>&1 || true

# field FILE PATTERN N: the Nth blank-separated word of the first line that
# matches PATTERN, or "?".
field() { awk -v n="$3" "/$2/ { print \$n; found = 1; exit } END { if (!found) print \"?\" }" "$1"; }
errors() { field "$1" "^errors" 2; }
# beside FILE PATTERN WORD K: in the first line that matches PATTERN, the
# word K places after WORD (before it when K is negative).
beside() { awk -v w="$3" -v k="$4" "/$2/ { for (i = 1; i <= NF; ++i) if (\$i == w) print \$(i + k); exit }" "$1"; }

p99_local=$(field "$out/load" "^  all but 15" 6)
p50_local=$(field "$out/load" "^  all but 15" 5)
p99_15=$(field "$out/load" "^  15 " 4)
p99_no15=$(field "$out/load-no15" "^  all but 15" 6)
q14_p50=$(field "$out/queued" "^  queued 14 " 4)
q14_max=$(field "$out/queued" "^  queued 14 " 6)
q6_p50=$(field "$out/queued" "^  queued 6 " 4)
q6_max=$(field "$out/queued" "^  queued 6 " 6)
# flood_median PATTERN N [RUNS]: the median of field N over the three runs
# (flood, or large for the large frames).
flood_median() { for run in 1 2 3; do field "$out/${3:-flood}$run" "$1" "$2"; done | sort -g | sed -n 2p; }
flood_max=$(flood_median "^  flood 6 " 6)
flood_p99=$(flood_median "^  flood 6 " 5)
flood_p50=$(flood_median "^  flood 6 " 4)
flood_rate=$(flood_median "^flooded" 2)
flood_errors=$(for run in 1 2 3; do errors "$out/flood$run"; done | paste -sd+ -)
large_max=$(flood_median "^  flood 6 " 6 large)
large_p50=$(flood_median "^  flood 6 " 4 large)
large_rate=$(flood_median "^flooded" 2 large)
large_errors=$(for run in 1 2 3; do errors "$out/large$run"; done | paste -sd+ -)
p99_paced=$(field "$out/load-paced" "^  all but 15" 6)
p99_paced15=$(field "$out/load-paced" "^  15 " 4)
wire_paced=$(beside "$out/load-paced" "^line" per -2)
wire=$(beside "$out/load" "^line" per -2)
idle=$(field "$out/idle" "^idle  " 2)
idle_paced=$(field "$out/idle-paced" "^idle  " 2)
idle_line=$(field "$out/idle" "^idle line" 3)
serial65=$(field "$out/serial" "65-byte reply" 4)
serial5=$(field "$out/serial" "5-byte reply" 4)
po_x=$(field "$out/po" "^1 " 7)
po_bare=$(field "$out/po" "^1 " 5)
po_p50=$(field "$out/po" "^1 " 3)
startup=$(field "$out/startup" "^start-up" 11)
fanout=$(beside "$out/load" "^fan-out" spread 1)
fanout_n=$(field "$out/load" "^fan-out" 5)
fanout_first=$(beside "$out/load" "^fan-out" first 1)
rss=$(field "$out/load" "^server RSS" 7)
rss_peak=$(beside "$out/load" "^server RSS" peak 1)

echo
printf '%-58s %-22s %-20s %s\n' "figure" "this run" "goal" "anchor (same run)"
row() { printf '%-58s %-22s %-20s %s\n' "$1" "$2" "$3" "$4"; }
row "32x$requests requests, 6/13/14 p99 (p50)" "$p99_local ms ($p50_local)" "< 2 ms, 0 lost" \
  "errors $(errors "$out/load"); 15: p99 $p99_15 ms"
row "same without message 15, p99" "$p99_no15 ms" "(shows the wait)" "errors $(errors "$out/load-no15")"
row "250x64 spectra waiting: message 14 p50 (max)" "$q14_p50 ms ($q14_max)" "< 1 ms (< 10 ms)" \
  "message 6: p50 $q6_p50 ms, max $q6_max ms; errors $(errors "$out/queued")"
row "40 connections flooding: another's 6, max (p99, p50)" \
  "$flood_max ms ($flood_p99, $flood_p50)" "< 100 ms" \
  "median of 3 runs of $flood_seconds s; $flood_rate flooded requests/s; errors $flood_errors"
row "200 connections flooding 256-KiB frames: another's 6, max (p50)" "$large_max ms ($large_p50)" "< 100 ms" \
  "median of 3 runs of $flood_seconds s; $large_rate flooded requests/s; errors $large_errors"
row "paced at 9600 baud, 8x$paced_requests, 6/13/14 p99" "$p99_paced ms" "< 2 ms, 0 lost" \
  "15: p99 $p99_paced15 ms; line time $wire_paced ms per 15; errors $(errors "$out/load-paced")"
row "idle server on the simulator, CPU" "$idle % of a core" "< 0.1 %" \
  "paced: $idle_paced %; line $idle_line bytes/s"
row "serial reply of 65 bytes, last byte to ReadString, median" "$serial65 us" "< 60 us" \
  "5-byte reply: $serial5 us"
row "message 6 round trip, 1 client, p50 ratio" "${po_x}x ($po_p50 us)" "< 1.3x" "bare Unix socket $po_bare us"
row "start-up to the first answer of message 6 (-S)" "$startup ms" "< 100 ms" "median of $startup_runs"
row "notice 43 fan-out to $fanout_n registered clients, spread" "$fanout ms" "-" \
  "first $fanout_first ms after the measurement (poll once a second)"
row "server resident memory after the load (peak)" "$rss kB ($rss_peak)" "-" "line time per 15 unpaced: $wire ms"
echo
echo "Full outputs:"
for f in load load-no15 queued flood1 flood2 flood3 large1 large2 large3 load-paced idle idle-paced serial po startup; do
  echo "--- $f"
  cat "$out/$f"
done
