#!/usr/bin/env bash
# Installs what is needed, builds twice (release with warnings as errors, and
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export VORN_WERROR=1
# The player page's script, the browser driver of its test and the dashboard
# schema with its type checker, at the exact versions of their lock files,
# once for every test that needs them.
(cd assets/player && npm ci --silent --no-audit --no-fund)
(cd tests/e2e/player && npm ci --silent --no-audit --no-fund)
(cd tests/packaging/grafana && npm ci --silent --no-audit --no-fund)

status=0
timings=()
phase() {  # phase NAME COMMAND...: runs and times one phase; a failure fails the run
  local name="$1" start=$SECONDS
  shift
  echo "=== $name"
  if ! "$@"; then
    status=1
    echo "=== $name FAILED"
  fi
  timings+=("$(printf '%-28s %5d s' "$name" $((SECONDS - start)))")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for flavour in release sanitize; do
  dir=build; [ "$flavour" = sanitize ] && dir=build-sanitize
  phase "build: $flavour" bash scripts/build.sh "$flavour"
  phase "tests: $flavour" ctest --test-dir "$dir" --output-on-failure -j2 --timeout 2400
done

# ThreadSanitizer over the unit tests of the threaded folders (not the
# end-to-end tests: the program under TSan is too slow to keep a live pace).
# Reports go to log files that scripts/tsan-filter.py judges: races inside
# FFmpeg's uninstrumented libraries alone are passed over, any report with a
# frame of ours fails the phase.
TSAN_FOLDERS=(ipc http streaming recording media platform service)
tsan_tests() {
  local rc=0 f logs
  logs=$(mktemp -d)
  for f in "${TSAN_FOLDERS[@]}"; do
    TSAN_OPTIONS="halt_on_error=0 exitcode=0 second_deadlock_stack=1 log_path=$logs/$f" \
      "build-tsan/bin/vorn_${f}_tests" --gtest_brief=1 || { echo "TSan: vorn_${f}_tests failed"; rc=1; }
    if compgen -G "$logs/$f.*" >/dev/null; then
      python3 scripts/tsan-filter.py "$logs/$f".* || { echo "TSan: vorn_${f}_tests reported races"; rc=1; }
    fi
  done
  # The filter must still see a race on our own buffer that FFmpeg reads.
  TSAN_OPTIONS="halt_on_error=0 exitcode=0 log_path=$logs/planted" build-tsan/bin/tsan_planted_race
  if ! compgen -G "$logs/planted.*" >/dev/null ||
     python3 scripts/tsan-filter.py "$logs"/planted.* >/dev/null; then
    echo "TSan: the planted race on our buffer was not reported"
    rc=1
  else
    echo "TSan: the planted race on our buffer is reported, as it must be"
  fi
  rm -rf "$logs"
  return $rc
}
phase "build: tsan" bash scripts/build.sh tsan
phase "tests: tsan" tsan_tests

# Fuzzers: a bounded run of each target (scripts/fuzz.sh 600 for a longer one).
phase "fuzz" bash scripts/fuzz.sh "${VORN_FUZZ_SECONDS:-15}"

# The Windows build, after the Linux phases: cross-compiled with mingw-w64
# (FFmpeg built from Debian's source on a fresh clone), its unit tests and an
# end-to-end smoke test under Wine. Its time is the sum of the two lines.
windows_build() {
  bash scripts/install-deps.sh windows && bash scripts/build.sh windows
}
phase "build: windows" windows_build
windows_tests() {
  local rc=0
  bash scripts/test-windows.sh || rc=1
  pytest-3 -q -rs -p no:cacheprovider tests/windows/test_wine_smoke.py || rc=1
  return $rc
}
phase "tests: windows (Wine)" windows_tests

# Nothing should skip on a machine set up by install-deps.sh: list any that did.
skipped=$(for d in build build-sanitize; do
  log="$d/Testing/Temporary/LastTest.log"
  [ -f "$log" ] && grep -hE '^SKIPPED \[|\[  SKIPPED \] [A-Za-z_]+\.' "$log" | sed "s|^|$d: |"
done | sort -u || true)
echo "=== skipped tests"
echo "${skipped:-none}"

echo "=== phase times"
printf '%s\n' "${timings[@]}"
exit $status
