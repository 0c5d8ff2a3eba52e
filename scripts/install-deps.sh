#!/usr/bin/env bash
# Installs what the build and the tests need, only when it is missing.
# Safe to run again and again; CI and new machines start from nothing.
set -euo pipefail

need_native=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev python3 locales
             clang libclang-rt-14-dev  # the fuzz targets: clang with libFuzzer and its sanitizers
             libboost-dev nlohmann-json3-dev  # the HTTP door, header-only on both targets
             python3-jsonschema)  # the HTTP answers checked against openapi.json
need_windows=(g++-mingw-w64-i686 mingw-w64-tools wine wine64 libwine-dev xvfb xauth x11-apps imagemagick xdotool wixl msitools
              curl)  # make demo posts a receipt to Kestrell's HTTP door
need_i386=(wine32:i386)

what="${1:-all}"   # native | all
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

missing=()
is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

want=("${need_native[@]}")
if [ "$what" = all ]; then want+=("${need_windows[@]}"); fi
for p in "${want[@]}"; do is_installed "$p" || missing+=("$p"); done

i386_missing=()
if [ "$what" = all ]; then
  for p in "${need_i386[@]}"; do is_installed "$p" || i386_missing+=("$p"); done
fi

# The Bulgarian locale: the tests check that numbers keep "." under its decimal comma.
ensure_locale() {
  locale -a 2>/dev/null | grep -qi '^bg_BG\.utf8$' && return 0
  grep -q '^bg_BG.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'bg_BG.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
}

if [ ${#missing[@]} -gt 0 ] || [ ${#i386_missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ ${#i386_missing[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  echo "install-deps: installing ${missing[*]} ${i386_missing[*]}" >&2
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" "${i386_missing[@]}" >/dev/null
fi
ensure_locale
