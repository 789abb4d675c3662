#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it stands on its own: RUNPATHs from each
# file's own folder only, the compat modules in the project's own folder under the library
# folder, versioned sonames, no path of the build in what was installed; and the installed host,
# with no --library and no library path from outside, started from a folder that holds
# look-alikes of every library it loads and with the build and source folders out of sight,
# registers the installed library, says "ready", answers a picture's JPEG_SM URL with 200 and
# loads none of the look-alikes.
#
#   install_test.sh BUILD_DIR PICTURE DECOY_LIBRARY SOURCE_DIR LIBDIR PRIVATE_LIBDIR
# (the last two as configured, under the prefix)
set -euo pipefail
build=$(cd "$1" && pwd)
picture=$2
decoy=$3
source=$(cd "$4" && pwd)
fail() { echo "install test: $*" >&2; exit 1; }
. "$(dirname "$0")/elf_checks.sh"

cmake --install "$build" --prefix "$work/prefix" --component Runtime >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
prefix=$work/prefix
host=$prefix/bin/haulserv-host
[ -x "$host" ] || fail "no bin/haulserv-host under the prefix"
libdir=$prefix/$5
private=$prefix/$6
library=$(find "$libdir" -maxdepth 1 -name 'libhaulserv.so.*' -type f | head -n 1)
[ -n "$library" ] || fail "no libhaulserv.so.N in $libdir"
[ -n "$(find "$private" -maxdepth 1 -name 'libhaulcompat_*.so.*' 2>/dev/null)" ] ||
  fail "no compat module in $private"
stray=$(find "$prefix" -name 'libhaulcompat_*' ! -path "$private/*")
[ -z "$stray" ] || fail "compat modules outside $private: $stray"

check_runpaths installed "$prefix"
for lib in "$libdir"/lib*.so.* "$private"/lib*.so.*; do
  [ -L "$lib" ] && continue
  soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname =~ \.so\.[0-9]+$ ]] || fail "$lib has the soname '$soname', without a version"
  [ -e "$(dirname "$lib")/$soname" ] || fail "no $soname beside $lib"
done
# What the programs use of their texts and their search paths, not the debugging data.
for f in "$host" "$libdir"/lib*.so.* "$private"/lib*.so.*; do
  [ -L "$f" ] && continue
  if { readelf -d "$f"; readelf -p .rodata "$f"; } 2>/dev/null | grep -qF "$build"; then
    fail "$f holds the build folder's path $build"
  fi
done
# Every library of the project that the host and libhaulserv load is the installed one.
for f in "$host" "$library"; do
  outside=$(env -u LD_LIBRARY_PATH ldd "$f" | grep -e haulcompat -e haulserv | grep -vF "$prefix/" || true)
  [ -z "$outside" ] || fail "$f loads from outside the prefix: $outside"
done

mkdir -p "$work/media" "$work/registry" "$work/config" "$work/start"
cp "$picture" "$work/media/picture.jpg"
touch -d '-1 minute' "$work/media/picture.jpg"
# The build and the source folder out of sight, where this system lets a test hide them.
run=(env HAULSERV_REGISTRY="$work/registry" XDG_CONFIG_HOME="$work/config"
  HAULSERV_TEST_DECOY_MARKER="$work/decoy-loaded" "$host" "$work/media")
hide='mount -t tmpfs none "$1" && { [ ! -d "$2" ] || mount -t tmpfs none "$2"; } && shift 2 && exec "$@"'
if unshare -rm true 2>/dev/null; then
  run=(unshare -rm sh -c "$hide" hide "$build" "$source" "${run[@]}")
else
  echo "install test: cannot hide the build folder here; the host runs beside it" >&2
fi
# Beside a libgif look-alike, which the host would still run with if it took it.
plant_decoys "$decoy" "$work/start" libgif.so.7
start_host "$work/out" "$work/err" "$work/start" "${run[@]}"
url=$(grep -F 'picture.jpg' "$work/out" | grep -F 'DLNA.ORG_PN=JPEG_SM' | grep -F '/t/' | cut -f1 | head -n 1)
[ -n "$url" ] || fail "no JPEG_SM URL in: $(cat "$work/out")"
[[ $url == http://127.0.0.1:* ]] || fail "not on 127.0.0.1: $url"
status=$(curl -s -o "$work/small.jpg" -w '%{http_code}' --max-time 120 "$url")
[ "$status" = 200 ] || fail "GET $url answered $status"
[ "$(head -c 2 "$work/small.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "the answer is not a JPEG"
grep -rqF "sz:\"$prefix/" "$work/registry" || fail "the registry does not name the installed library"
stop_host
[ ! -e "$work/decoy-loaded" ] || fail "the host loaded from the folder it was started in: $(cat "$work/decoy-loaded")"

# Then beside a look-alike of every library the installed files load.
mapfile -t names < <(needed_names "$prefix")
printf '%s\n' "${names[@]}" | grep -qx 'libgif.so.7' || fail "the installed files do not load libgif.so.7: ${names[*]}"
plant_decoys "$decoy" "$work/start" "${names[@]}"
start_host "$work/out" "$work/err" "$work/start" "${run[@]}"
stop_host
[ ! -e "$work/decoy-loaded" ] || fail "the host loaded from the folder it was started in: $(cat "$work/decoy-loaded")"
echo "install test: passed ($prefix)"
