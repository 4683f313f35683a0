#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [release|sanitize|tsan] [extra cmake args...]
# The build goes to build/ (release), build-sanitize/ or build-tsan/.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
shift || true
case "$flavour" in
  release)  dir=build;          args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) dir=build-sanitize; args=(-DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON) ;;
  tsan)     dir=build-tsan;     args=(-DCMAKE_BUILD_TYPE=Debug -DVORN_TSAN=ON) ;;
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
cmake -S . -B "$dir" "${args[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
