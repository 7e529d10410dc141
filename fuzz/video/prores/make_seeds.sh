#!/usr/bin/env bash
# Makes a seed corpus for fuzz_video_prores: single ProRes frames of every profile, with
# and without alpha, progressive and interlaced, encoded by ffmpeg.
#   fuzz/video/prores/make_seeds.sh <folder>
set -euo pipefail
out=${1:?folder}
mkdir -p "$out"
frame() {
  local name=$1
  shift
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x32:rate=25 -frames:v 1 "$@" -f rawvideo "$out/$name.prores"
}
for p in 0 1 2 3; do frame "ks_profile$p" -c:v prores_ks -profile:v $p -pix_fmt yuv422p10le; done
frame ks_4444 -c:v prores_ks -profile:v 4 -pix_fmt yuv444p10le
frame ks_4444_alpha -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le
frame ks_xq -c:v prores_ks -profile:v 5 -pix_fmt yuv444p10le
frame ks_interlaced -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le -flags +ildct -top 1
frame aw_hq -c:v prores_aw -profile:v 3 -pix_fmt yuv422p10le
frame aw_odd -c:v prores_aw -profile:v 1 -pix_fmt yuv422p10le -vf scale=50:18
