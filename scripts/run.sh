#!/usr/bin/env bash
# Installs what is missing, builds the server and the programs it starts,
# and starts the server.
#
# When the user ini names no instrument port, the server is started against
# the QMT simulator on a pseudo-terminal (a simulated spectrophotometer), with
# its settings in a temporary folder so that the user's own stay untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
# The server, its language files and the programs this script starts or
# names; scripts/test.sh builds the rest.
cmake --build build -j "$(nproc)" --target qmtser vireon_data vireon-qmtsim vireon-send vireon-listen

bin=build/bin
user_ini="${XDG_CONFIG_HOME:-$HOME/.config}/vireon/QMTSER.ini"
if [ -f "$user_ini" ] && grep -qiE '^[[:space:]]*Port[[:space:]]*=[[:space:]]*[0-9]' "$user_ini"; then
  exec "$bin/qmtser" "$@"
fi

demo=$(mktemp -d)
mkfifo "$demo/control"
"$bin/vireon-qmtsim" <"$demo/control" >"$demo/simulator.out" &
sim=$!
exec 3>"$demo/control"   # keeps the simulator's control input open
cleanup() { kill "$sim" 2>/dev/null || true; rm -rf "$demo"; }
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$demo/simulator.out" ] && break; sleep 0.05; done
device=$(head -n 1 "$demo/simulator.out")
mkdir -p "$demo/config/vireon"
printf '[Settings]\nPort=0\nBaudrate=9600\n\n[SerialDevices]\nCOM1=%s\n' "$device" >"$demo/config/vireon/QMTSER.ini"

cat <<MSG
Simulated instrument on $device; the server connects to it as COM1.
Ask it from another terminal:
  $bin/vireon-send --decode c,S 14      # instrument name
  $bin/vireon-send 28                   # take a measurement
  $bin/vireon-send --decode c,36f,uc 15 i:9 i:0   # the last spectrum: status, 36 floats, 0
  $bin/vireon-listen --register 45,47   # notices: 44 (device state) at once, 43 per measurement
Notice 43 comes for a measurement taken at the instrument, not for message 28.
Press the simulated instrument's key from a third terminal (the simulator's
control input also takes "key", "hangup", "silent on|off"):
  echo measure > $demo/control
Stop the server with Ctrl+C.
MSG
XDG_CONFIG_HOME="$demo/config" "$bin/qmtser" "$@"
