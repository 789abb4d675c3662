#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it stands on its own: relative
# RUNPATHs, versioned sonames, no path of the build in what was installed, and the installed
# host, with no --library and no library path from outside, registers the installed library,
# says "ready" and answers a picture's JPEG_SM URL with 200.
#
#   install_test.sh BUILD_DIR PICTURE
set -euo pipefail
build=$1
picture=$2
work=$(mktemp -d)
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" --component Runtime >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
prefix=$work/prefix
host=$prefix/bin/haulserv-host
[ -x "$host" ] || fail "no bin/haulserv-host under the prefix"
library=$(find "$prefix" -name 'libhaulserv.so.*' -type f | head -n 1)
[ -n "$library" ] || fail "no libhaulserv.so.N under the prefix"
libdir=$(dirname "$library")

readelf -d "$host" | grep -q 'R.*PATH.*\[\$ORIGIN/' || fail "the host's RUNPATH is not relative: $(readelf -d "$host" | grep PATH)"
for lib in "$libdir"/lib*.so.*; do
  [ -L "$lib" ] && continue
  soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname =~ \.so\.[0-9]+$ ]] || fail "$lib has the soname '$soname', without a version"
  [ -e "$libdir/$soname" ] || fail "no $soname beside $lib"
done
# What the programs use of their texts and their search paths, not the debugging data.
built=$(cd "$build" && pwd)
for f in "$host" "$libdir"/lib*.so.*; do
  [ -L "$f" ] && continue
  if { readelf -d "$f"; readelf -p .rodata "$f"; } 2>/dev/null | grep -qF "$built"; then
    fail "$f holds the build folder's path $built"
  fi
done
# Every library the host needs is the installed one.
env -u LD_LIBRARY_PATH ldd "$host" | grep -F haulcompat | grep -vF "$prefix/" && fail "a library comes from outside the prefix"

mkdir -p "$work/media" "$work/registry" "$work/config"
cp "$picture" "$work/media/picture.jpg"
touch -d '-1 minute' "$work/media/picture.jpg"
env -u LD_LIBRARY_PATH HAULSERV_REGISTRY="$work/registry" XDG_CONFIG_HOME="$work/config" \
  "$host" "$work/media" >"$work/out" 2>"$work/err" &
host_pid=$!
for _ in $(seq 600); do
  grep -qx ready "$work/out" && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
grep -qx ready "$work/out" || fail "the installed host never said ready: $(cat "$work/err")"
url=$(grep -F 'picture.jpg' "$work/out" | grep -F 'DLNA.ORG_PN=JPEG_SM' | grep -F '/t/' | cut -f1 | head -n 1)
[ -n "$url" ] || fail "no JPEG_SM URL in: $(cat "$work/out")"
[[ $url == http://127.0.0.1:* ]] || fail "not on 127.0.0.1: $url"
status=$(curl -s -o "$work/small.jpg" -w '%{http_code}' --max-time 120 "$url")
[ "$status" = 200 ] || fail "GET $url answered $status"
[ "$(head -c 2 "$work/small.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "the answer is not a JPEG"
grep -rqF "sz:\"$prefix/" "$work/registry" || fail "the registry does not name the installed library"
echo "install test: passed ($prefix)"
