#!/usr/bin/env bash
# Installs what is needed, builds twice (release with warnings as errors, and
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export VORN_WERROR=1

status=0
for flavour in release sanitize; do
  echo "=== build: $flavour"
  bash scripts/build.sh "$flavour"
  dir=build; [ "$flavour" = sanitize ] && dir=build-sanitize
  echo "=== tests: $flavour"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  if ! ctest --test-dir "$dir" --output-on-failure -j2 --timeout 2400; then
    status=1
  fi
done
exit $status
