#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each from its seed corpus for FUZZ_SECONDS (default 60), or until it has
# tried FUZZ_RUNS inputs when that is set and comes first. FUZZ_JOBS targets run at
# a time (default 1); FUZZ_TARGETS picks some (default all). Reports runs, exec/s and
# findings per target, and fails when any target found something: the inputs are
# kept in build/fuzz/findings, to be added to the corpus once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-2}"
FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
FUZZ_RUNS="${FUZZ_RUNS:-}"
FUZZ_JOBS="${FUZZ_JOBS:-1}"
FUZZ_TARGETS="${FUZZ_TARGETS:-$(ls tests/fuzz/corpus)}"

bash scripts/install-deps.sh native
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$JOBS" >/dev/null

bin=build/fuzz/tests/fuzz
findings=build/fuzz/findings
logs=build/fuzz/logs
mkdir -p "$findings" "$logs"

run_target() {
  local t="$1"
  mkdir -p "build/fuzz/work/$t"
  local args=(-max_total_time="$FUZZ_SECONDS" -max_len=1024 -timeout=10 -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$findings/$t-")
  if [ -n "$FUZZ_RUNS" ]; then args+=(-runs="$FUZZ_RUNS"); fi
  "$bin/$t" "${args[@]}" "build/fuzz/work/$t" "tests/fuzz/corpus/$t" >"$logs/$t.log" 2>&1 || true
}

count_findings() { find "$findings" -maxdepth 1 -name "$1-*" | wc -l; }

declare -A before
for t in $FUZZ_TARGETS; do before[$t]=$(count_findings "$t"); done

echo "== fuzzing: ${FUZZ_SECONDS} s per target${FUZZ_RUNS:+ or $FUZZ_RUNS runs}, $FUZZ_JOBS at a time"
for t in $FUZZ_TARGETS; do
  while [ "$(jobs -rp | wc -l)" -ge "$FUZZ_JOBS" ]; do wait -n || true; done
  run_target "$t" &
done
wait

failed=0
printf '%-20s %12s %9s %8s %9s\n' target runs exec/s seconds findings
for t in $FUZZ_TARGETS; do
  log="$logs/$t.log"
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log" | tail -1)
  seconds=$(sed -n 's/.*Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  found=$(( $(count_findings "$t") - ${before[$t]} ))
  if [ -z "$runs" ]; then found=$(( found > 0 ? found : 1 )); fi  # stopped before its statistics
  printf '%-20s %12s %9s %8s %9s\n' "$t" "${runs:--}" "${rate:--}" "${seconds:--}" "$found"
  if [ "$found" -gt 0 ]; then
    failed=1
    grep -E 'check failed|ERROR|SUMMARY|Test unit written' "$log" | head -5 | sed 's/^/    /'
  fi
done
exit "$failed"
