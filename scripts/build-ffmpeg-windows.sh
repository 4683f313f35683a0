#!/usr/bin/env bash
# Cross-builds FFmpeg for Windows (x86_64, shared DLLs) from Debian's own
# source package, with only the parts the recorder and its tests use that
# FFmpeg provides itself (no libx264: Debian has no Windows build of it).
#   scripts/build-ffmpeg-windows.sh BUILD_DIR
# Installs into BUILD_DIR/ffmpeg-install; when that holds a finished build of
# the same configuration, does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build_dir="$(realpath -m "${1:?build folder}")"
install_dir="$build_dir/ffmpeg-install"
src_parent="$build_dir/ffmpeg-src"

COMPONENTS=(
  --enable-protocol=file,pipe,udp,tcp,http,hls,data
  --enable-demuxer=mpegts,hls,mov,matroska,mp3,aac,h264,hevc,mpegps,mpegvideo,wav,flv,ac3
  --enable-muxer=mpegts,mpeg1system,mpeg2vob,mp4,mov,ipod,hls,matroska,adts,mp3,flv,null,segment,h264,wav
  --enable-parser=h264,hevc,aac,aac_latm,mpegaudio,mpegvideo,mpeg4video,ac3
  --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb,aac_adtstoasc,extract_extradata,dump_extradata,null
  --enable-decoder=h264,hevc,aac,aac_latm,mp3,mp3float,mp2,mp2float,mpeg2video,mpeg1video,mpeg4,ac3,pcm_s16le
  --enable-encoder=mpeg4,mpeg2video,aac,mp2,ac3,pcm_s16le
  --enable-filter=buffer,buffersink,abuffer,abuffersink,format,aformat,scale,aresample,volume,hflip,null,anull,setpts,asetpts,fps,copy,acopy
)
CONFIGURE=(
  --enable-cross-compile --target-os=mingw32 --arch=x86_64
  --cross-prefix=x86_64-w64-mingw32- --prefix="$install_dir"
  --enable-shared --disable-static --disable-programs --disable-doc
  --disable-autodetect --enable-w32threads --disable-x86asm
  --disable-avdevice --disable-postproc --disable-debug
  --disable-everything "${COMPONENTS[@]}"
)
stamp="$install_dir/.configuration"
wanted="$(printf '%s\n' "${CONFIGURE[@]}")"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  echo "FFmpeg for Windows: cached in $install_dir"
  exit 0
fi

mkdir -p "$src_parent"
src="$(find "$src_parent" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -n 1)"
if [ -z "$src" ]; then
  # The deb-src entry is written by scripts/install-deps.sh windows.
  (cd "$src_parent" && apt-get source -qq ffmpeg)
  src="$(find "$src_parent" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -n 1)"
fi
version="$(sed -n 's/^Version: //p' "$src_parent"/ffmpeg_*.dsc | head -n 1)"
case "$version" in
  5.1.*|*:5.1.*) ;;
  *) echo "Debian's ffmpeg source is $version, not 5.1" >&2; exit 1 ;;
esac

obj="$build_dir/ffmpeg-obj"
rm -rf "$obj" "$install_dir"
mkdir -p "$obj"
start=$(date +%s)
cd "$obj"
"$src/configure" "${CONFIGURE[@]}" >configure.log 2>&1 || { tail -n 30 ffbuild/config.log >&2; exit 1; }
jobs="${VORN_JOBS:-$(nproc)}"
make -j"$jobs" >make.log 2>&1 || { tail -n 40 make.log >&2; exit 1; }
make install >install.log 2>&1
printf '%s\n' "$wanted" >"$stamp"
echo "FFmpeg for Windows built in $(( $(date +%s) - start )) s into $install_dir"
cd "$root"
