#!/usr/bin/env bash
# Runs the unit tests of the Windows build (scripts/build.sh windows) under
# Wine. The Wine prefix lives in the build folder; preparing it downloads
# nothing (Mono and Gecko are switched off). Part of scripts/test.sh.
#   scripts/test-windows.sh [test executable names without .exe...]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build-windows/bin"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
export WINEPREFIX="$PWD/build-windows/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="${WINEDEBUG:--all}"
# An English locale gives the ANSI code page 1252 that the tests expect.
export LANG=en_US.UTF-8 LC_ALL=
# The media tests make their samples and read their outputs back with the
# host's ffmpeg and ffprobe (the Windows FFmpeg is built without its
# programs): Wine starts host programs found on WINEPATH.
host_tools=""
for tool in ffmpeg ffprobe; do
  path="$(command -v "$tool" || true)"
  [ -n "$path" ] && host_tools="$host_tools;Z:$(dirname "$path" | tr / '\\')"
done
export WINEPATH="${host_tools#;}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 || true
fi
if [ "$#" -gt 0 ]; then
  tests=("$@")
else
  tests=()
  for exe in "$bin"/vorn_*_tests.exe; do tests+=("$(basename "$exe" .exe)"); done
fi
failed=()
cd "$bin"
for t in "${tests[@]}"; do
  start=$(date +%s)
  if "$wine" "$t.exe" --gtest_brief=1 >"$t.log" 2>&1; then
    echo "PASS $t ($(( $(date +%s) - start )) s): $(grep -E '^\[  PASSED  \]' "$t.log")" \
      "$(grep -E '^\[  SKIPPED \] [0-9]' "$t.log" || true)"
    # Each skipped case with its reason: what could not be checked here.
    tr -d '\r' <"$t.log" | grep -A1 -E ': Skipped$' | grep -vE ': Skipped$|^--$' | sort |
      uniq -c | sed 's/^ */  skipped: /' || true
  else
    echo "FAIL $t ($(( $(date +%s) - start )) s), see $bin/$t.log"
    grep -E '^\[  FAILED  \]' "$t.log" || tail -n 5 "$t.log"
    failed+=("$t")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed under Wine: ${failed[*]}"
  exit 1
fi
