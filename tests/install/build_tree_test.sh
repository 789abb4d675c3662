#!/usr/bin/env bash
# The build's own files load nothing from the folder a program is started in: no ELF file under
# the build has an empty or relative RUNPATH entry, and the host, started from a folder that
# holds look-alikes of libgif and then of every library the build loads, says "ready" without
# loading one.
#
#   build_tree_test.sh BUILD_DIR HOST_PROGRAM DECOY_LIBRARY
set -euo pipefail
build=$(cd "$1" && pwd)
host=$2
decoy=$3
fail() { echo "build tree test: $*" >&2; exit 1; }
. "$(dirname "$0")/elf_checks.sh"

check_runpaths build "$build/bin"

mkdir -p "$work/media" "$work/registry" "$work/config"
echo "not a picture" >"$work/media/note.txt"
mapfile -t names < <(needed_names "$build/bin")
# libgif alone first, which the host still runs beside if it is taken (its constructor leaves
# the marker); then every library the build's files load.
for planted in libgif.so.7 "${names[*]}"; do
  rm -rf "$work/start" "$work/decoy-loaded"
  mkdir "$work/start"
  read -ra these <<<"$planted"
  plant_decoys "$decoy" "$work/start" "${these[@]}"
  start_host "$work/out" "$work/err" "$work/start" env HAULSERV_REGISTRY="$work/registry" \
    XDG_CONFIG_HOME="$work/config" HAULSERV_TEST_DECOY_MARKER="$work/decoy-loaded" "$host" "$work/media"
  stop_host
  [ ! -e "$work/decoy-loaded" ] || fail "the host loaded from the folder it was started in: $(cat "$work/decoy-loaded")"
done
echo "build tree test: passed"
