#!/usr/bin/env bash
# Installs every Debian package that building, running and testing needs,
# and generates the decimal-comma locale some tests run under.
# Safe to run twice; works as root or through sudo.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libpugixml-dev libboost-dev libboost-regex-dev
  googletest libgtest-dev libgmock-dev
  socat procps locales fonts-dejavu-core
  clang libclang-rt-dev
)
# Keep in step with VIREON_COMMA_LOCALE in CMakeLists.txt.
comma_locale=de_DE.UTF-8
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# locale -a lists "de_DE.utf8" for de_DE.UTF-8.
if ! locale -a 2>/dev/null | grep -qx 'de_DE\.utf8'; then
  $SUDO localedef -i de_DE -f UTF-8 "$comma_locale"
fi
