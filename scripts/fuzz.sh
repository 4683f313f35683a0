#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang (ASan, UBSan) into
# build-fuzz/ and runs each for a bounded time (fuzz/CMakeLists.txt chooses
# which files get the coverage feedback).
#   scripts/fuzz.sh [seconds per target, default 15] [target...]
# New inputs go to build-fuzz/corpus/<target>/; the committed seeds in
# fuzz/corpus/<target>/ are only read. A crash leaves its input in
# build-fuzz/artifacts/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(stream_request ini_file index_line range_header request_time calendar)

# Boost 1.74 only detects co_await support on g++; clang 14 has it in C++20.
flags="-fsanitize=address -fno-sanitize-recover=undefined -fno-omit-frame-pointer -DBOOST_ASIO_HAS_CO_AWAIT=1"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVORN_TESTS=OFF -DVORN_FUZZ=ON >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]/%/_fuzz}"

mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "fuzz/corpus/$t"
  echo "=== fuzz: $t (${seconds}s)"
  if ! "build-fuzz/bin/${t}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/${t}-" \
      "build-fuzz/corpus/$t" "fuzz/corpus/$t" 2>"build-fuzz/$t.log"; then
    tail -n 60 "build-fuzz/$t.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "build-fuzz/$t.log" || true
  fi
done
exit $status
