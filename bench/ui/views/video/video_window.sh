#!/bin/sh
# The big session with video tracks in a real window with Mesa's software renderer on one
# core (the decode thread shares it), while thumbnails of a 320 × 240 Motion JPEG movie
# arrive.
# usage: video_window.sh <build folder> [core] [frames]
set -e
build=${1:?build folder}
core=${2:-0}
frames=${3:-200}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 250 -c:v mjpeg -q:v 3 \
  -pix_fmt yuvj422p "$dir/m.mov"
LP_NUM_THREADS=0 xvfb-run -a -s "-screen 0 1920x8100x24" taskset -c "$core" \
  "$build/bench/ui/views/video/video_window" "$dir/m.mov" "$frames"
LP_NUM_THREADS=0 xvfb-run -a -s "-screen 0 1920x1080x24" taskset -c "$core" \
  "$build/bench/ui/views/video/video_window" "$dir/m.mov" "$frames" 1080
