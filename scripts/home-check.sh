#!/usr/bin/env bash
# The HOME check of scripts/test.sh: lists the places where this program, its
# tools and its tests could write outside their private folders, so that a
# listing taken before a run and one taken after it show what the run left
# behind.
#
#   home-check.sh list            prints the listing
#   home-check.sh compare BEFORE  prints what differs from the listing in the
#                                 file BEFORE, one "new PATH", "changed PATH"
#                                 or "deleted PATH" a line; nothing when the
#                                 places are as they were
#
# The places:
#  - in the user's XDG folders (config, state, data and cache: each where its
#    XDG_* variable points and at its default under HOME), the entries named
#    after this program, its programs or its tests (vireon, qmtser, talvex,
#    *_test, fuzz-*, bench-*), Qt's own settings (QtProject*) and what Qt
#    keeps under these names for a program without an organisation name
#    (in Unknown Organization/), each with everything in it, files with
#    their size and modification time;
#  - the runtime folders where the post office keeps its endpoints:
#    $XDG_RUNTIME_DIR/vireon, /run/user/<uid>/vireon and
#    ${TMPDIR:-/tmp}/vireon-<uid>, with everything in them;
#  - the entries directly in HOME (what a program started in HOME writes
#    under a relative name): those bearing the names above as in the XDG
#    folders, the others new or deleted, by name. The XDG default folders
#    themselves (.config, .cache, .local) are judged by their contents
#    above, and editor and shell leftovers (.*.swp, *~, .#*, *.tmp) and the
#    compiler cache (.ccache) are not counted.
# Left out wherever they are: the checkout this script belongs to (with its
# build folders) and the compiler cache ($CCACHE_DIR, ~/.ccache,
# ~/.cache/ccache). Names with a line break in them are not told apart.
set -uo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd -P)

# The names this program, its tools and its tests (and Qt on their behalf)
# give what they write.
name_tests=(
  -iname '*vireon*' -o -iname '*qmtser*' -o -iname '*talvex*' -o -name '*_test' -o -name '*_test.*'
  -o -name 'fuzz-*' -o -name 'bench-*' -o -name 'QtProject*'
)

# absolute PATH: PATH made absolute and free of symbolic links in its
# folders where they exist, so that the same place has the same name.
absolute() {
  local dir=$1 rest=""
  while [ ! -d "$dir" ] && [ "$dir" != / ]; do
    rest=/$(basename "$dir")$rest
    dir=$(dirname "$dir")
  done
  dir=$(cd "$dir" && pwd -P)
  echo "${dir%/}$rest"
}

# Where the XDG variable VAR points (when absolute, as the program takes it)
# and its default DEFAULT under HOME.
xdg_bases() {
  local value=${!1:-}
  if [ "${value:0:1}" = / ]; then absolute "$value"; fi
  absolute "$HOME/$2"
}

runtime_folders() {
  local uid
  uid=$(id -u)
  local runtime=${XDG_RUNTIME_DIR:-}
  if [ "${runtime:0:1}" = / ]; then absolute "$runtime/vireon"; fi
  absolute "/run/user/$uid/vireon"
  absolute "${TMPDIR:-/tmp}/vireon-$uid"
}

skipped=()
for dir in "$checkout" "${CCACHE_DIR:-}" "$HOME/.ccache" "$HOME/.cache/ccache"; do
  [ -n "$dir" ] && skipped+=("$(absolute "$dir")")
done
prune=(-false)
for dir in "${skipped[@]}"; do prune+=(-o -path "$dir"); done

# tree PATH: PATH and everything in it, but what is left out; files with
# their size and modification time, folders by name (what changes in a
# folder is named itself).
tree() {
  find "$1" -xdev \( "${prune[@]}" \) -prune -o \
    \( -type d -printf '%p\td\n' \) -o -printf '%p\t%y %s %T@\n' 2>/dev/null
}

# named DIR: the entries directly in DIR that bear one of the names above,
# each with everything in it.
named() {
  local entry
  while IFS= read -r -d '' entry; do
    tree "$entry"
  done < <(find "$1" -mindepth 1 -maxdepth 1 \( "${prune[@]}" \) -prune -o \( "${name_tests[@]}" \) -print0 2>/dev/null)
}

listing() {
  local base home
  home=$(absolute "$HOME")
  {
    while IFS= read -r base; do
      [ -d "$base" ] && named "$base"
      # Where Qt keeps what a program without an organisation name writes.
      [ -d "$base/Unknown Organization" ] && named "$base/Unknown Organization"
    done < <({ xdg_bases XDG_CONFIG_HOME .config; xdg_bases XDG_STATE_HOME .local/state
               xdg_bases XDG_DATA_HOME .local/share; xdg_bases XDG_CACHE_HOME .cache; } | sort -u)
    while IFS= read -r base; do
      [ -e "$base" ] && tree "$base"
    done < <(runtime_folders | sort -u)
    named "$home"
    find "$home" -mindepth 1 -maxdepth 1 \( "${name_tests[@]}" \
      -o -name .config -o -name .cache -o -name .local -o -name .ccache \
      -o -name '.*.sw?' -o -name '*~' -o -name '.#*' -o -name '*.tmp' \) -prune -o -printf '%p\t%y\n' 2>/dev/null
  } | sort -u
}

case "${1:-}" in
  list)
    listing
    ;;
  compare)
    [ -r "${2:-}" ] || { echo "home-check.sh: no listing to compare with" >&2; exit 2; }
    listing | awk -F'\t' '
      FILENAME == ARGV[1] { before[$1] = $2; next }
      { now[$1] = $2 }
      END {
        for (p in now) {
          if (!(p in before)) print "new " p
          else if (before[p] != now[p]) print "changed " p
        }
        for (p in before) if (!(p in now)) print "deleted " p
      }' "$2" - | sort -k2
    ;;
  *)
    echo "usage: home-check.sh list | compare BEFORE" >&2
    exit 2
    ;;
esac
