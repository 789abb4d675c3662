#!/usr/bin/env bash
# Sets up, builds and starts the host program on a media folder (by default the sample folder the
# build writes into build/samples).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
# The same build/ as scripts/test.sh, configured the same way.
bash scripts/configure.sh normal
cmake --build build -j "${HAULSERV_JOBS:-$(nproc)}"

# Without a folder (no arguments, or options only) the sample folder is served.
if [ $# -eq 0 ] || [[ $1 == -* ]]; then
  set -- "$root/build/samples" "$@"
fi
exec build/bin/haulserv-host "$@"
