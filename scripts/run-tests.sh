#!/usr/bin/env bash
# Installs what is missing, builds the Windows and the native targets, runs every test.
# Ends with CTest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-2}"

bash scripts/install-deps.sh all

echo "== Windows build (mingw-w64, i686)"
cmake --preset mingw32 >/dev/null
cmake --build --preset mingw32 -j"$JOBS"

echo "== native build (AddressSanitizer, UndefinedBehaviorSanitizer; warnings are errors)"
cmake --preset native-asan -DTALLERIN_WINDOWS_BIN_DIR="$PWD/build/mingw32" \
  -DTALLERIN_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset native-asan -j"$JOBS"

echo "== fuzz targets (clang, libFuzzer), a few seconds each from their seed corpora"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$JOBS"
ctest --preset fuzz -j"$JOBS" --timeout 300

echo "== tests"
ctest --preset native-asan -j"$JOBS" --timeout 600
