#!/usr/bin/env bash
# Runs every benchmark beside its anchor (the ffmpeg tool, nginx, Icecast) and
# writes a markdown table of the figures to stdout and bench/results.md, with
# each benchmark's full output below it.
#   scripts/bench-all.sh            (root or sudo: installs the anchors)
# The anchors are installed here, not in the test path: nginx-light,
# icecast2 and wrk from Debian.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
anchors=(nginx-light icecast2 wrk)
missing=()
for p in "${anchors[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ -f build/CMakeCache.txt ] || bash scripts/build.sh release
cpp_benches=(ingest_bench live_fanout_bench timeshift_bench output_adapter_bench transcode_bench retention_bench)
present=()
for b in "${cpp_benches[@]}"; do
  [ -f "bench/$b.cc" ] && present+=("$b")
done
cmake --build build -j2 --target vorn-recorder mailslot-listen slow_disk_shim "${present[@]}" >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() {  # run NAME COMMAND...: keeps the output, never stops the others
  local name="$1" start=$SECONDS
  shift
  echo "--- $name" >&2
  if ! "$@" >"$out/$name.txt" 2>&1; then
    echo "(failed with status $?)" >>"$out/$name.txt"
  fi
  echo "$name: $((SECONDS - start)) s" >>"$out/times.txt"
}

for b in "${present[@]}"; do
  run "$b" "build/bin/$b"
done
run icecast_bench /usr/bin/python3 bench/icecast_bench.py 50 200
run memory_bench /usr/bin/python3 bench/memory_bench.py 200 20
run hls_bench /usr/bin/python3 bench/hls_bench.py 10 32
run cold_range_bench /usr/bin/python3 bench/cold_range_bench.py 500 30
run operations_bench /usr/bin/python3 bench/operations_bench.py 1000 200

{
  echo "# Benchmark results"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r); each figure beside its"
  echo "anchor from the same run (ratio = ours / anchor)."
  echo
  echo "| benchmark | figure | vorn-recorder | anchor | ratio |"
  echo "|---|---|---|---|---|"
  for f in "$out"/*_bench.txt; do
    name=$(basename "$f" .txt)
    grep '^RESULT|' "$f" | while IFS='|' read -r _ what ours anchor ratio; do
      echo "| $name | $what | $ours | $anchor | $ratio |"
    done || true
  done
  echo
  echo "Benchmarks without RESULT lines print their own side-by-side figures below."
  echo
  echo "## Run times"
  echo
  sed 's/^/    /' "$out/times.txt"
  for f in "$out"/*_bench.txt; do
    echo
    echo "## $(basename "$f" .txt)"
    echo
    sed 's/^/    /' "$f"
  done
} | tee bench/results.md
