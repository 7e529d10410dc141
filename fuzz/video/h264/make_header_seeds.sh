#!/usr/bin/env bash
# Makes a seed corpus for fuzz_h264_headers: small x264 streams with the header features
# the parsers and the reference lists handle, plus the regression inputs in seeds/.
#   fuzz/video/h264/make_header_seeds.sh <folder>
set -euo pipefail
out=${1:?folder}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=48x32:rate=25 -frames:v 10 -pix_fmt yuv420p \
  -f yuv4mpegpipe "$tmp/in.y4m"
enc() {
  local name=$1
  shift
  x264 --quiet --threads 1 "$@" -o "$out/$name.264" "$tmp/in.y4m" 2>/dev/null
}
enc cabac
enc cavlc_pyramid --no-cabac --bframes 3 --b-pyramid normal --ref 4
enc weightp --weightp 2 --ref 3 --bframes 0 --no-cabac
enc ref16 --ref 16 --bframes 3 --direct temporal --no-cabac
enc open_gop --open-gop --keyint 4 --bframes 3 --no-cabac
enc intra_refresh --intra-refresh --keyint 4 --no-cabac
enc slices --slices 4 --no-cabac --constrained-intra
enc cqm --cqm jvt --8x8dct
enc vui --sar 7:5 --range pc --colorprim bt709 --nal-hrd vbr --vbv-maxrate 500 --vbv-bufsize 500 --no-cabac
enc baseline --profile baseline
enc lossless --qp 0
cp "$here"/seeds/* "$out"/
