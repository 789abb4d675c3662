#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libtiff-dev libgif-dev zlib1g-dev
  libboost-dev libpugixml-dev
  curl ffmpeg  # the end-to-end tests: a real HTTP client, a real media reader
  clang libclang-rt-14-dev llvm  # the fuzz build: libFuzzer and the sanitizer runtimes, the symbolizer
)
# Extra packages a caller may ask for, as arguments or in HAULSERV_EXTRA_PACKAGES
# (e.g. "ffmpeg clang").
packages+=("$@")
if [ -n "${HAULSERV_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<<"$HAULSERV_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# A package with a service (nginx) must not start it on install: it would listen on every
# address. Debian's policy hook says no for the time of the install, unless one is in place.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  trap '$SUDO rm -f "$policy"' EXIT
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
