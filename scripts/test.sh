#!/usr/bin/env bash
# Installs what is needed, builds twice (release with warnings as errors, and
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export VORN_WERROR=1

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
TSAN_FOLDERS=(ipc http streaming recording media platform)
tsan_tests() {
  local rc=0 f
  for f in "${TSAN_FOLDERS[@]}"; do
    TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
      "build-tsan/bin/vorn_${f}_tests" --gtest_brief=1 || { echo "TSan: vorn_${f}_tests failed"; rc=1; }
  done
  return $rc
}
phase "build: tsan" bash scripts/build.sh tsan
phase "tests: tsan" tsan_tests

# Fuzzers: a bounded run of each target (scripts/fuzz.sh 600 for a longer one).
phase "fuzz" bash scripts/fuzz.sh "${VORN_FUZZ_SECONDS:-15}"

echo "=== phase times"
printf '%s\n' "${timings[@]}"
exit $status
