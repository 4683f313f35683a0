#!/usr/bin/env bash
# Runs the unit test cases that need a plain user (named "*AsPlainUser"):
# unwritable folders, unreadable files, rights of created files. Root passes
# every permission check, so under root these cases would prove nothing;
# here they run as the unprivileged account vorn-test, which this script
# creates, on a copy of the test programs in a folder that account can read
# (the build may sit under a home folder only its owner enters).
#   tests/plain_user.sh BIN_DIR
set -euo pipefail
BIN_DIR=$1
FILTER='*AsPlainUser*'
ACCOUNT=vorn-test

run_as() { "$@"; }
work=$(mktemp -d /tmp/vorn-plain-user.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
if [ "$(id -u)" -eq 0 ]; then
  if ! id -u "$ACCOUNT" >/dev/null 2>&1; then
    # A second run creating it at the same moment is fine.
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      --user-group "$ACCOUNT" || id -u "$ACCOUNT" >/dev/null
  fi
  run_as() {
    setpriv --reuid="$ACCOUNT" --regid="$ACCOUNT" --init-groups -- \
      env HOME="$work/tmp" TMPDIR="$work/tmp" "$@"
  }
fi
mkdir -p "$work/tmp"
[ "$(id -u)" -eq 0 ] && chown "$ACCOUNT:$ACCOUNT" "$work/tmp"

status=0
ran=0
for test_bin in "$BIN_DIR"/vorn_*_tests; do
  cases=$("$test_bin" --gtest_list_tests --gtest_filter="$FILTER" | grep -c '^  ' || true)
  [ "$cases" -gt 0 ] || continue
  copy="$work/$(basename "$test_bin")"
  install -m 0755 "$test_bin" "$copy"
  out=$(cd "$work/tmp" && run_as "$copy" --gtest_filter="$FILTER" 2>&1) || status=1
  echo "$out"
  if grep -q '^\[  SKIPPED \]' <<<"$out"; then
    echo "plain_user: $(basename "$test_bin") skipped cases that must run as a plain user"
    status=1
  fi
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' <<<"$out")
  if [ "${passed:-0}" -ne "$cases" ]; then
    echo "plain_user: $(basename "$test_bin") passed ${passed:-0} of $cases cases"
    status=1
  fi
  ran=$((ran + cases))
done
if [ "$ran" -eq 0 ]; then
  echo "plain_user: no case matched $FILTER"
  status=1
fi
echo "plain_user: $ran cases as $(run_as id -un)"
exit $status
