#!/bin/sh
# Thumbnails of every frame of a 1080p movie (ProRes 422, Motion JPEG, all-intra H.264),
# 64 pixels high: the decode thread's worker (thumbs_tool) against ffmpeg on one thread
# making the same pictures, whole process against whole process on the same file, with
# the peak memory of each.
# usage: thumbs_compare.sh <build folder> [frames]
set -e
build=${1:?build folder}
frames=${2:-100}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
src="testsrc2=size=1920x1080:rate=25"
ffmpeg -nostdin -v error -f lavfi -i "$src" -frames:v "$frames" -c:v prores_ks -profile:v 2 "$dir/prores.mov"
ffmpeg -nostdin -v error -f lavfi -i "$src" -frames:v "$frames" -c:v mjpeg -q:v 3 -pix_fmt yuvj422p "$dir/mjpeg.mov"
ffmpeg -nostdin -v error -f lavfi -i "$src" -frames:v "$frames" -c:v libx264 -g 1 -pix_fmt yuv420p "$dir/h264.mp4"
for m in prores.mov mjpeg.mov h264.mp4; do
  echo "== $m"
  /usr/bin/time -f "thumbs_tool: %e s, peak %M KiB" "$build/bench/ui/views/video/thumbs_tool" "$dir/$m" 64
  /usr/bin/time -f "ffmpeg -threads 1: %e s, peak %M KiB" ffmpeg -nostdin -v error -threads 1 -i "$dir/$m" \
    -vf scale=-2:64:flags=bilinear -pix_fmt rgba -f rawvideo -y /dev/null
done
