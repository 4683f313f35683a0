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

# Opt-in: `install-deps.sh windows` adds the cross toolchain for the Windows
# build (mingw-w64 with POSIX threads for std::thread), Wine to run its tests,
# and a deb-src entry for the Debian mirror already configured, so that
# scripts/build.sh windows can fetch Debian's own FFmpeg source package.
if [ "${1:-}" = "windows" ]; then
  src_list=/etc/apt/sources.list.d/vorn-deb-src.sources
  if [ ! -e "$src_list" ]; then
    # Every deb822 stanza of the Debian archive, repeated as deb-src.
    tmp="$(mktemp)"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*debian\.org\/debian[ \n]/ && /Types:[^\n]*deb/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
    done
    # One-line lists as well (older images keep the mirror there).
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      grep -E '^deb [^ ]*debian\.org/debian ' "$f" | sed 's/^deb /Types: deb-src\n/' |
        awk '{ if ($1 == "Types:") print; else { printf "URIs: %s\nSuites: %s\nComponents:", $1, $2;
               for (i = 3; i <= NF; i++) printf " %s", $i; print "\n" } }' >>"$tmp" || true
    done
    if [ ! -s "$tmp" ]; then
      echo "no Debian archive entry found for deb-src" >&2
      rm -f "$tmp"
      exit 1
    fi
    $SUDO install -m 644 "$tmp" "$src_list"
    rm -f "$tmp"
  fi
  WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev wine64 nasm dpkg-dev
  )
  missing=()
  for p in "${WINDOWS_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi
