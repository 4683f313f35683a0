#!/usr/bin/env bash
# Installs every Debian 12 package the recorder needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

PACKAGES=(
  build-essential cmake pkg-config git ccache
  locales  # the locale tests build de_DE/sv_SE with localedef and its charmaps
  libavformat-dev libavcodec-dev libavutil-dev libavfilter-dev
  libswresample-dev libswscale-dev libavdevice-dev
  libboost-dev libfmt-dev libsystemd-dev
  libgtest-dev libgmock-dev googletest
  ffmpeg curl faketime python3 python3-pytest fontconfig fonts-dejavu-core
  chromium prometheus
  clang libclang-rt-14-dev  # scripts/fuzz.sh: libFuzzer with ASan + UBSan
  # The unit's sandbox: systemd-analyze, the system call filter of its tests,
  # and the plain-user test runs (setpriv, useradd).
  systemd python3-seccomp util-linux passwd
)
# npm fetches the player page's hls.js; the machine's own Node.js is used when
# there is one.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
