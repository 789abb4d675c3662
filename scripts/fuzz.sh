#!/usr/bin/env bash
# Builds the fuzz programs (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)
# in build-fuzz, replays every earlier finding kept under fuzz/regressions/<program>/, then
# fuzzes each program for a fixed time, from the generated seeds and the findings.
#
#   scripts/fuzz.sh                  every program; all of them together in about
#                                    FUZZ_TOTAL_SECONDS (default 240) of wall-clock time
#   scripts/fuzz.sh SECONDS [NAME..] the named programs (default: all), SECONDS each
#
# Programs run side by side, HAULSERV_JOBS (at most 8) at a time. A new crash is written to
# build-fuzz/findings/<program>/; once it is mended, keep that file in
# fuzz/regressions/<program>/ so every later run replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=${HAULSERV_JOBS:-$(nproc)}
# Each program may take up to its memory limit; no more than 8 run at once.
fuzz_jobs=$(( jobs < 8 ? jobs : 8 ))
build=build-fuzz
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== fuzz build (clang, libFuzzer, address, undefined)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DHAULSERV_FUZZ=ON -DHAULSERV_TESTS=OFF \
  -DHAULSERV_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$jobs"

# "program seed-folder" lines, written by fuzz/CMakeLists.txt.
declare -A seeds=()
all=()
while read -r name corpus; do
  [ -n "$name" ] || continue
  seeds[$name]=$corpus
  all+=("$name")
done <"$build/fuzzers.txt"

if [ $# -gt 0 ]; then
  seconds=$1
  shift
  chosen=("$@")
  [ ${#chosen[@]} -gt 0 ] || chosen=("${all[@]}")
else
  chosen=("${all[@]}")
  total=${FUZZ_TOTAL_SECONDS:-240}
  rounds=$(( (${#chosen[@]} + fuzz_jobs - 1) / fuzz_jobs ))
  seconds=$(( total / rounds ))
fi
for name in "${chosen[@]}"; do
  if [ -z "${seeds[$name]+x}" ]; then
    echo "fuzz: no program named $name (have: ${all[*]})" >&2
    exit 2
  fi
done

# No single allocation may pass 512 MB: the largest bitmap a decode may make is below it.
limits="-rss_limit_mb=2048 -malloc_limit_mb=512"
logs="$build/fuzz-logs"
mkdir -p "$logs"
passed=0
failed=0
failures=()

echo "== replaying earlier findings"
for name in "${chosen[@]}"; do
  dir=fuzz/regressions/$name
  [ -d "$dir" ] || continue
  files=("$dir"/*)
  [ -e "${files[0]}" ] || continue
  if "$build/bin/$name" $limits "${files[@]}" >"$logs/$name.replay.log" 2>&1; then
    echo "replay $name: ${#files[@]} inputs, no failure"
  else
    echo "replay $name: FAILED"
    tail -n 40 "$logs/$name.replay.log"
    failures+=("$name (replay)")
  fi
done

echo "== fuzzing ${#chosen[@]} programs, ${seconds}s each, $fuzz_jobs at a time"
fuzz_one() {
  local name=$1
  local corpus="$build/fuzz-corpus/$name" findings="$build/findings/$name"
  local extra=()
  mkdir -p "$corpus" "$findings"
  [ -d "fuzz/regressions/$name" ] && extra+=("fuzz/regressions/$name")
  # New inputs go to the first folder only: the seeds and the findings stay as they are.
  local rc=0
  "$build/bin/$name" -max_total_time="$seconds" -timeout=20 $limits -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$build/fuzz-seeds/${seeds[$name]}" "${extra[@]}" \
    >"$logs/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$logs/$name.rc"
}

for name in "${chosen[@]}"; do
  rm -f "$logs/$name.rc"
  while [ "$(jobs -rp | wc -l)" -ge "$fuzz_jobs" ]; do wait -n || true; done
  fuzz_one "$name" &
done
wait
for name in "${chosen[@]}"; do
  if [ "$(cat "$logs/$name.rc" 2>/dev/null)" = 0 ]; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz $name: ${runs} runs, no failure"
    passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED (input in $build/findings/$name/)"
    grep -E -A 30 'ERROR|broken promise|runtime error' "$logs/$name.log" | head -n 60 || tail -n 40 "$logs/$name.log"
    failures+=("$name")
  fi
done

failed=${#failures[@]}
[ $failed -eq 0 ] || echo "failed: ${failures[*]}"
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
