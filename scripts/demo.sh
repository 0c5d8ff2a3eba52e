#!/usr/bin/env bash
# make demo: one sale on the simulated printer, end to end under Wine.
# Installs what is missing, builds Tallerin.exe, Kestrell.exe and the simulator,
# then runs tests/wine/kestrell_demo.py (under Xvfb when there is no display), which
# prints the receipt as the simulator printed it and the processed file.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="${JOBS:-2}"

fail() { echo "demo: FAILED: $*" >&2; exit 1; }

echo "== installing what is missing"
bash scripts/install-deps.sh all || fail "could not install the packages"

echo "== building Tallerin.exe and Kestrell.exe (mingw-w64, 32-bit)"
cmake --preset mingw32 >/dev/null || fail "cmake could not configure build/mingw32"
cmake --build build/mingw32 --target Tallerin Kestrell kestrell-drive -j"$JOBS" >/dev/null \
  || fail "the Windows build failed (run: cmake --build build/mingw32)"

echo "== building the fiscal printer simulator"
cmake -S . -B build/demo-sim -DCMAKE_BUILD_TYPE=Release \
  -DTALLERIN_BUILD_SERVER=OFF -DTALLERIN_BUILD_BRIDGE=OFF >/dev/null \
  || fail "cmake could not configure build/demo-sim"
cmake --build build/demo-sim --target fiscal-printer-sim -j"$JOBS" >/dev/null \
  || fail "the simulator build failed"

export TALLERIN_WINDOWS_BIN_DIR="$ROOT/build/mingw32"
export TALLERIN_SIM="$ROOT/build/demo-sim/tools/fiscal_printer_sim/fiscal-printer-sim"
export KESTRELL_ARTIFACTS="$ROOT/build/artifacts"
export PYTHONDONTWRITEBYTECODE=1

echo "== running the sale"
run=(timeout --kill-after=10 170 python3 tests/wine/kestrell_demo.py)
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1024x768x24" "${run[@]}")
fi
if ! "${run[@]}"; then
  fail "the sale did not complete (see the lines above)"
fi
