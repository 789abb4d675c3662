#!/usr/bin/env bash
# Configures one of the project's build folders, the one way every script configures it, so that
# scripts/run.sh and scripts/test.sh share build/ and neither rebuilds what the other built.
#
#   scripts/configure.sh normal|asan|tsan    (build/, build-asan/, build-tsan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

case ${1:-} in
  normal) dir=build options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) dir=build-asan options=(-DCMAKE_BUILD_TYPE=Debug -DHAULSERV_SANITIZE=ON) ;;
  tsan) dir=build-tsan options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHAULSERV_SANITIZE=thread) ;;
  *) echo "usage: scripts/configure.sh normal|asan|tsan" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${options[@]}" -DHAULSERV_WARNINGS_AS_ERRORS=ON
