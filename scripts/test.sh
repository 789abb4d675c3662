#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, then an AddressSanitizer +
# UndefinedBehaviorSanitizer build of the same tests. In CI (CI=true) the fuzz programs then
# replay their earlier findings and run for a few minutes (scripts/fuzz.sh). Warnings are errors
# here (HAULSERV_WARNINGS_AS_ERRORS), not in a plain cmake build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=${HAULSERV_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_build() {
  local kind=$1 dir=$2
  bash scripts/configure.sh "$kind"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}

echo "== normal build"
run_build normal build
echo "== sanitizer build (address, undefined)"
run_build asan build-asan

if [ "${CI:-}" = true ]; then
  echo "== fuzzing"
  bash scripts/fuzz.sh
fi
