#!/usr/bin/env bash
# Sets up, builds and starts the host program on a media folder (by default the sample folder the
# build writes into build/samples).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

# Without a folder (no arguments, or options only) the sample folder is served.
if [ $# -eq 0 ] || [[ $1 == -* ]]; then
  set -- "$root/build/samples" "$@"
fi
exec build/bin/haulserv-host "$@"
