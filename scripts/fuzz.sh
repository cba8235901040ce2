#!/usr/bin/env bash
# Builds the libFuzzer harnesses (tests/fuzz) with clang and runs each in
# turn, starting from the checked-in seed corpus and what earlier runs here
# added to it (build-fuzz/corpus). A crash, a sanitizer report, a hang or a
# broken promise is a finding: its input is kept in build-fuzz/findings/TIME,
# and the script ends with status 1.
#
#   bash scripts/fuzz.sh [SECONDS] [HARNESS...]
#
# SECONDS per harness, 600 unless given (CI runs 30); HARNESS among table,
# service_map, host_names and log, all four unless given.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then harnesses=(table service_map host_names log); fi

bash scripts/setup.sh cmake ninja-build clang libclang-rt-dev llvm
cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=()
for harness in "${harnesses[@]}"; do targets+=("fuzz_$harness"); done
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

# The largest input each harness is given: the table at any size (a little
# past its full 480000 bytes), the maps at their sizes, the log at a few
# dozen records.
declare -A max_len=([table]=480200 [service_map]=167141 [host_names]=35129 [log]=8192)

findings=build-fuzz/findings/$(date +%Y%m%dT%H%M%S)
mkdir -p "$findings"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
failed=0
printf '%-12s %10s %10s %8s\n' harness executions "per second" findings > build-fuzz/summary.txt
for harness in "${harnesses[@]}"; do
  corpus=build-fuzz/corpus/$harness
  mkdir -p "$corpus"
  log=build-fuzz/$harness.log
  status=0
  "build-fuzz/bin/fuzz_$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$harness]}" -print_final_stats=1 -artifact_prefix="$findings/$harness-" \
    "$corpus" "tests/fuzz/corpus/$harness" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  found=$(find "$findings" -name "$harness-*" | wc -l)
  printf '%-12s %10s %10s %8s\n' "$harness" "${executions:-?}" "${rate:-?}" "$found" >> build-fuzz/summary.txt
  if ((status != 0 || found != 0)); then
    failed=1
    tail -n 60 "$log"
  fi
done
cat build-fuzz/summary.txt
exit "$failed"
