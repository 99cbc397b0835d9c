#!/usr/bin/env bash
# The HOME check (scripts/home-check.sh) against a HOME of its own, in a
# temporary folder that it removes again: an entry a run deletes, adds or
# changes in a watched place is named so, and the checkout the script
# belongs to is left out wherever it lies (in HOME, or in an XDG folder),
# whatever the run does inside it.
# Usage: home-check-test.sh PATH-OF-home-check.sh
set -uo pipefail
script=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/home_check_test.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
root=$(cd "$root" && pwd -P)

export HOME=$root/home TMPDIR=$root/tmp XDG_RUNTIME_DIR=$root/runtime
# The configuration folder elsewhere, as its variable may put it; the others
# at their defaults under HOME.
export XDG_CONFIG_HOME=$root/config
unset XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME CCACHE_DIR
mkdir -p "$HOME/.config/vireon" "$HOME/.local/state/vireon" "$HOME/.local/share" "$HOME/.cache" \
  "$XDG_CONFIG_HOME/vireon" "$TMPDIR" "$XDG_RUNTIME_DIR"

failed=0

# checkout DIR: a checkout at DIR, with a build folder, whose copy of the
# script finds it as the real one finds its own.
checkout() {
  mkdir -p "$1/scripts" "$1/build/tests"
  cp "$script" "$1/scripts/home-check.sh"
  echo "project(vireon)" >"$1/CMakeLists.txt"
  echo "cache" >"$1/build/CMakeCache.txt"
  echo "old" >"$1/build/tests/platform_test"
}

# run NAME CHECKOUT CHANGE EXPECTED: lists with the checkout's script, runs
# the function CHANGE, compares, and wants exactly the lines EXPECTED about
# this test's folders (the machine's own runtime folders may change meanwhile).
run() {
  local name=$1 dir=$2 change=$3 expected=$4 before got
  before=$root/before
  if ! bash "$dir/scripts/home-check.sh" list >"$before"; then
    echo "FAIL $name: the listing failed"
    failed=1
    return
  fi
  "$change"
  got=$(bash "$dir/scripts/home-check.sh" compare "$before" | grep -F " $root/" | sort)
  expected=$(printf '%s' "$expected" | sort)
  if [ "$got" != "$expected" ]; then
    printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$name" "$expected" "$got"
    failed=1
  fi
}

# Outside HOME: every kind of difference in the watched places is named.
echo "gone" >"$HOME/.config/vireon/deleted.ini"
echo "a" >"$HOME/.local/state/vireon/QMTSER.log"
echo "kept" >"$XDG_CONFIG_HOME/vireon/QMTSER.ini"
echo "note" >"$HOME/notes.txt"
checkout "$root/elsewhere"
differences() {
  rm "$HOME/.config/vireon/deleted.ini" "$XDG_CONFIG_HOME/vireon/QMTSER.ini"
  echo "longer" >"$HOME/.local/state/vireon/QMTSER.log"
  mkdir "$HOME/.cache/qmtser"
  echo "relative" >"$HOME/out.txt"
  rm "$HOME/notes.txt"
}
run "differences" "$root/elsewhere" differences "deleted $HOME/.config/vireon/deleted.ini
deleted $HOME/notes.txt
deleted $XDG_CONFIG_HOME/vireon/QMTSER.ini
changed $HOME/.local/state/vireon/QMTSER.log
new $HOME/.cache/qmtser
new $HOME/out.txt"

# A checkout's own work: a build, an edited and a deleted file. Beside it the
# run also deletes a watched file, which must still be named.
build_in() {
  echo "object" >"$1/build/new.o"
  echo "newer, longer" >"$1/build/tests/platform_test"
  rm "$1/CMakeLists.txt"
  mkdir "$1/build/tests/vireon"
}

# A clone in HOME under the program's name, which HOME's entries bear.
checkout "$HOME/vireon"
echo "watched" >"$HOME/.config/vireon/settings.ini"
in_home() {
  build_in "$HOME/vireon"
  rm "$HOME/.config/vireon/settings.ini"
}
run "checkout in HOME" "$HOME/vireon" in_home "deleted $HOME/.config/vireon/settings.ini"

# A clone in the default data folder and one where the configuration
# variable points, each under the program's name.
for dir in "$HOME/.local/share/vireon" "$XDG_CONFIG_HOME/vireon-src"; do
  checkout "$dir"
  echo "watched" >"$HOME/.local/state/vireon/QMTSER.log.1"
  in_xdg() {
    build_in "$dir"
    rm "$HOME/.local/state/vireon/QMTSER.log.1"
  }
  run "checkout at $dir" "$dir" in_xdg "deleted $HOME/.local/state/vireon/QMTSER.log.1"
done

exit $failed
