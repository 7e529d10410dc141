#!/usr/bin/env bash
# Makes a seed corpus for fuzz_video_movie: small QuickTime and MP4 movies in the codecs
# the movie layer chooses between (H.264, ProRes, Motion JPEG, one it refuses), with and
# without sound, and a lone JPEG picture, all made by ffmpeg.
#   fuzz/video/movie/make_seeds.sh <folder>
set -euo pipefail
out=${1:?folder}
mkdir -p "$out"
src=(-f lavfi -i testsrc2=size=32x16:rate=5)
snd=(-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.6)
ff() {
  local dst=${*: -1}
  ffmpeg -nostdin -v error -y "${@:1:$#-1}" -frames:v 3 "$dst"
}
ff "${src[@]}" -c:v libx264 -pix_fmt yuv420p -g 2 "$out/h264.mp4"
ff "${src[@]}" "${snd[@]}" -c:v libx264 -pix_fmt yuv420p -bf 2 -c:a aac -shortest "$out/h264_sound.mov"
ff "${src[@]}" -c:v prores_ks -profile:v 1 "$out/prores.mov"
ff "${src[@]}" -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le "$out/prores_alpha.mov"
ff "${src[@]}" -c:v mjpeg -pix_fmt yuvj422p "$out/mjpeg.mov"
ff "${src[@]}" -c:v mjpeg -pix_fmt yuvj420p -vf setsar=4/3 "$out/mjpeg_sar.mp4"
ff "${src[@]}" -c:v mpeg4 "$out/mpeg4.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=24x8 -frames:v 1 -pix_fmt yuvj444p "$out/picture.jpg"
