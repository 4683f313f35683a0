#!/usr/bin/env bash
# Lays out a program folder: the executable and the listener, Services/,
# Index.html with its player script (hls.js, pinned in assets/player) and a
# Beep.mp3 for time-shift requests that find nothing.
#   scripts/make-program-folder.sh BIN_DIR DEST
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$1
DEST=$2
mkdir -p "$DEST/Services"
install -m 0755 "$BIN/vorn-recorder" "$DEST/vorn-recorder"
install -m 0755 "$BIN/mailslot-listen" "$DEST/mailslot-listen"
install -m 0644 assets/Index.html "$DEST/Index.html"

if [ ! -f "$DEST/hls.min.js" ]; then
  # The exact version of assets/player/package-lock.json, installed once.
  player=assets/player
  [ -f "$player/node_modules/hls.js/dist/hls.min.js" ] ||
    (cd "$player" && npm ci --silent --no-audit --no-fund >/dev/null)
  install -m 0644 "$player/node_modules/hls.js/dist/hls.min.js" "$DEST/hls.min.js"
fi

if [ ! -f "$DEST/Beep.mp3" ]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=1000:duration=0.5" \
    -c:a libmp3lame -b:a 64k "$DEST/Beep.mp3"
fi
