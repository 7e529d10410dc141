#!/usr/bin/env bash
# Makes a seed corpus for fuzz_video_movie_requests: small H.264 movies made by ffmpeg with
# x264 (B pictures, open groups, slices, fragments), each followed by a request script
# (frames in order, jumps backwards, thumbnails) and the script's length byte.
#   fuzz/video/movie/make_request_seeds.sh <folder>
set -euo pipefail
out=${1:?folder}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=(-f lavfi -i testsrc2=size=48x32:rate=10)
x=(-c:v libx264 -preset veryfast -pix_fmt yuv420p)
ff() {
  local name=$1
  shift
  ffmpeg -nostdin -v error -y "${src[@]}" -frames:v 24 "${x[@]}" "$@" "$tmp/$name"
}
ff ibbp.mp4 -x264-params bframes=2:keyint=8
ff pyramid_cavlc.mov -x264-params bframes=3:b-pyramid=normal:cabac=0:keyint=12
ff open_gop.mp4 -x264-params open-gop=1:bframes=3:keyint=6:min-keyint=6:scenecut=0
ff slices.mp4 -x264-params slices=2:bframes=1
ff frag.mp4 -x264-params bframes=2:keyint=6 -movflags frag_keyframe+empty_moov
# Frames 0 to 9 in order, a jump to 20 and back to 3, thumbnails, frame 23, frame 0.
script='\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x14\x03\x80\xa0\xc5\x17\x00'
for f in "$tmp"/*; do
  { cat "$f"; printf "$script"; printf '\x11'; } >"$out/$(basename "$f").seed"
done
