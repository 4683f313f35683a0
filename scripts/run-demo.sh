#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a running demo channel:
# installs what is needed, builds, lays out a program folder in demo/prog/,
# starts a test source (a moving test picture with a clock and a tone, sent
# as MPEG-TS to a UDP port on 127.0.0.1) and runs the recorder on it in debug
# mode. Ctrl-C stops everything it started.
#
# Ports can be moved with the environment: DEMO_LIVE_PORT (8081),
# DEMO_MOBILE_PORT (8082), DEMO_HLS_PORT (8080), DEMO_METRICS_PORT (8090),
# DEMO_SOURCE_PORT (5000). DEMO_DIR sets the demo's folder (demo/): the
# program folder prog/, the recorder's working directory www/ (only the
# player's script: the HLS server answers other names from there), the
# recordings rec/, the HLS output hls/ and the mailslots.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

LIVE_PORT=${DEMO_LIVE_PORT:-8081}
MOBILE_PORT=${DEMO_MOBILE_PORT:-8082}
HLS_PORT=${DEMO_HLS_PORT:-8080}
METRICS_PORT=${DEMO_METRICS_PORT:-8090}
SOURCE_PORT=${DEMO_SOURCE_PORT:-5000}
DEMO=${DEMO_DIR:-$ROOT/demo}
BIN=${DEMO_BIN_DIR:-$ROOT/build/bin}
SIZE=${DEMO_SOURCE_SIZE:-1280x720}

if [ "${DEMO_SKIP_SETUP:-}" != "1" ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh release
fi
PROG=$DEMO/prog
WWW=$DEMO/www
bash scripts/make-program-folder.sh "$BIN" "$PROG"
install -d "$WWW" "$DEMO/mailslots"
install -m 0644 "$PROG/hls.min.js" "$WWW/hls.min.js"

cat > "$PROG/Services/OKAL_TV1.ini" <<INI
; The demo channel. Every key is explained in packaging/example/OKAL_TV1.ini.
[OKAL_TV1]
Input=udp://127.0.0.1:$SOURCE_PORT?overrun_nonfatal=1&fifo_size=1000000
Monitoring=$METRICS_PORT

; Output 1: live over HTTP and recorded in hourly files with the index.
[1]
Protocol=1
Stream=$LIVE_PORT
Ext=1
Record=$DEMO/rec/#Date/#TVName/
Codec=-c copy -f mpegts

; Output 2: a low bit rate rendition for mobile clients, live over HTTP.
[2]
Protocol=1
Stream=$MOBILE_PORT
Ext=1
Codec=-c:v libx264 -preset veryfast -b:v 300k -s 480x270 -g 50 -c:a aac -b:a 64k -f mpegts

; Output 3: HLS for the player page.
[3]
Protocol=3
Stream=$HLS_PORT
Record=$DEMO/hls/#TVName/#CodecID/index.m3u8
Codec=-c copy -f hls -hls_time 2 -hls_list_size 6 -hls_flags delete_segments
INI

cat > "$PROG/TConfig.ini" <<INI
[Common]
; A new recording file every hour.
Split=H
; How the stream servers find a day's folder again: must render the date
; exactly as the recorder writes "#Date" (yyyy-mm-dd).
DailyFolder=yyyy-mm-dd
INI

pids=()
cleanup() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  sleep 1
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup INT TERM EXIT

FONT=$(fc-match -f '%{file}' monospace 2>/dev/null || true)
clock="drawtext=text='%{localtime\\:%H\\\\\\:%M\\\\\\:%S}':fontsize=48:fontcolor=white:box=1:boxcolor=black@0.6:x=20:y=20"
[ -n "$FONT" ] && clock="$clock:fontfile=$FONT"
ffmpeg -hide_banner -loglevel error -re \
  -f lavfi -i "testsrc2=size=$SIZE:rate=25,$clock" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:beep_factor=4" \
  -c:v libx264 -preset veryfast -tune zerolatency -g 50 -b:v 2500k -pix_fmt yuv420p \
  -c:a aac -b:a 128k -f mpegts "udp://127.0.0.1:$SOURCE_PORT?pkt_size=1316" &
pids+=($!)

cd "$WWW"
export MAILSLOT_DIR="$DEMO/mailslots"
"$PROG/vorn-recorder" -DEBUG &
pids+=($!)

# Example times a little after the recorder's start, so that the time-shift
# and range examples find recorded seconds once a minute has been recorded.
started=$(date +%s)
at() { date -d "@$((started + $1))" +%Y-%m-%dT%H:%M:%S; }
cat <<MSG

The demo channel OKAL_TV1 is running (program folder: $PROG).
  Live stream:      http://127.0.0.1:$LIVE_PORT/         (ffplay, vlc or mpv this URL)
  Mobile rendition: http://127.0.0.1:$MOBILE_PORT/
  Time-shift:       http://127.0.0.1:$LIVE_PORT/?start=$(at 10)
  Range download:   curl -o range.ts 'http://127.0.0.1:$LIVE_PORT/?start=$(at 10)&end=$(at 70)'
                    (both examples work once the recorder has run for about 75 seconds)
  Player page:      http://127.0.0.1:$HLS_PORT/Index.html
  Metrics:          http://127.0.0.1:$METRICS_PORT/metrics
  Manager messages: MAILSLOT_DIR=$DEMO/mailslots $PROG/mailslot-listen Quorvane
Press Ctrl-C to stop.

MSG
wait -n "${pids[@]}" || true
