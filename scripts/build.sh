#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [release|sanitize|tsan|windows] [extra cmake args...]
# The build goes to build/ (release), build-sanitize/, build-tsan/ or
# build-windows/ (cross-compiled for 64-bit Windows with mingw-w64, with
# FFmpeg built from Debian's source package into build-windows/ffmpeg-install
# on the first run; needs `scripts/install-deps.sh windows`).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
shift || true
case "$flavour" in
  release)  dir=build;          args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) dir=build-sanitize; args=(-DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON) ;;
  tsan)     dir=build-tsan;     args=(-DCMAKE_BUILD_TYPE=Debug -DVORN_TSAN=ON) ;;
  windows)  dir=build-windows;  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
                                      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake") ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
if [ "${CI:-}" = "true" ] || [ "${VORN_WERROR:-}" = "1" ]; then
  args+=(-DVORN_WERROR=ON)
fi
# ccache keeps rebuilds after a branch switch or in a second worktree short.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}"
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ "$flavour" = windows ]; then
  nice -n 10 bash scripts/build-ffmpeg-windows.sh "$dir"
  # pkg-config finds only the Windows FFmpeg, never the host's libraries.
  export PKG_CONFIG_LIBDIR="$PWD/$dir/ffmpeg-install/lib/pkgconfig"
  export PKG_CONFIG_PATH=
fi
cmake -S . -B "$dir" "${args[@]}" "$@" >/dev/null
if [ "$flavour" = windows ]; then
  # The programs and the unit tests of every folder, which run under Wine
  # (scripts/test-windows.sh).
  cmake --build "$dir" -j"$(nproc)" --target vorn-recorder mailslot-listen vorn_base_tests \
    vorn_common_tests vorn_calendar_tests vorn_platform_tests vorn_ipc_tests vorn_http_tests \
    vorn_media_tests vorn_recording_tests vorn_streaming_tests vorn_service_tests service-control
  # What cmake --install puts beside the programs besides the build: the
  # player's script (pinned in assets/player) and Beep.mp3.
  player=assets/player
  [ -f "$player/node_modules/hls.js/dist/hls.min.js" ] ||
    (cd "$player" && npm ci --silent --no-audit --no-fund >/dev/null)
  [ -f "$dir/Beep.mp3" ] ||
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=1000:duration=0.5" \
      -c:a libmp3lame -b:a 64k "$dir/Beep.mp3"
else
  cmake --build "$dir" -j"$(nproc)"
fi
