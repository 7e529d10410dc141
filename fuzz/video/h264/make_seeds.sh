#!/usr/bin/env bash
# Makes a small seed corpus for fuzz_h264_decoder from Debian tools: intra-only CAVLC
# streams and CAVLC streams with P and B pictures (direct modes, weights, partitions),
# and CABAC streams of the Main and High profiles (I_PCM, 8x8 transform, slices),
# as Annex B inputs marked by a leading even byte; given a release build folder, also
# random CABAC streams of the test writer (cabac_init_idc 0 to 2, every mb_type):
#   fuzz/video/h264/make_seeds.sh <folder> [<build folder>]
set -euo pipefail
out=${1:?folder}
build=${2:-}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -y -f lavfi -i "testsrc2=size=48x32:rate=25,noise=alls=30:allf=t" -frames:v 6 -pix_fmt yuv420p "$tmp/src.y4m"
n=0
seed() {
  x264 --quiet --threads 1 "$@" -o "$tmp/s.264" "$tmp/src.y4m" 2>/dev/null
  { printf '\0'; cat "$tmp/s.264"; } > "$out/seed$n.bin"
  n=$((n + 1))
}
seed --keyint 1 --no-cabac
seed --keyint 1 --no-cabac --profile baseline
seed --keyint 1 --no-cabac --8x8dct --cqm jvt
seed --keyint 1 --no-cabac --constrained-intra --slices 2
seed --keyint 1 --no-cabac --deblock -3:4 --chroma-qp-offset 6
seed --keyint 1 --no-cabac --qp 1 --no-psy --subme 9
seed --keyint 1 --no-cabac --qp 51
seed --no-cabac --bframes 1 --keyint 3
seed --no-cabac --profile baseline --keyint 3
seed --no-cabac --bframes 3 --b-pyramid normal --ref 4 --direct temporal --weightb --keyint 6
seed --no-cabac --bframes 2 --direct spatial --partitions all --8x8dct --keyint 6
seed --no-cabac --weightp 2 --ref 3 --bframes 0 --keyint 6
seed --no-cabac --bframes 2 --subme 0 --me dia --merange 64 --keyint 6
seed --keyint 1
seed --keyint 1 --qp 1 --no-psy --subme 9
seed --profile main --bframes 2 --keyint 6
seed --bframes 3 --b-pyramid normal --ref 4 --direct temporal --weightb --8x8dct --partitions all --keyint 6
seed --weightp 2 --ref 3 --slices 2 --cqm jvt --keyint 6
if [ -n "$build" ]; then
  for s in 1 2 3 4 5 6 7 8; do
    { printf '\0'; "$build/tests/video/h264/h264_random_cabac" "$s" $((1 + s % 4)) $((1 + s % 3)); } > "$out/random$s.bin"
  done
fi
