#!/usr/bin/env bash
# The decoder beside ffmpeg on 1080p CAVLC streams: all-intra (x264 --keyint 1 --no-cabac
# --crf 20, 300 pictures of testsrc2 and of testsrc2 with noise) and with P and B pictures
# (x264 --no-cabac --preset medium --crf 20 and --profile baseline, 600 pictures of
# testsrc2), and High profile CABAC (x264 --preset medium --crf 20, 600 pictures of
# testsrc2 and of testsrc2 with noise): whole process against whole process on the same file, one thread, the best
# of three runs of user plus system time, and the peak resident memory; ffmpeg with its
# SIMD code and with -cpuflags 0. Ours (h264_framemd5 --decode-only) takes the pictures as
# the movie player does, sharing the decoded frames' rows, as ffmpeg's null output copies
# nothing either. Then runs our benchmark.
#   bench/video/h264/compare.sh <build folder>
set -euo pipefail
build=$(realpath "${1:?build folder}")
dir="$build/bench-h264"
mkdir -p "$dir"
cd "$dir"
make_stream() {  # name, extra filter, pictures, x264 options
  [ -f "$1.264" ] && return
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25$2" -frames:v "$3" -pix_fmt yuv420p \
    -f yuv4mpegpipe - | x264 --quiet --threads 1 $4 --crf 20 --demuxer y4m -o "$1.tmp.264" - 2>/dev/null
  mv "$1.tmp.264" "$1.264"
}
make_named() {
  case $1 in
    testsrc2) make_stream testsrc2 "" 300 "--keyint 1 --no-cabac" ;;
    noisy) make_stream noisy ",noise=alls=12:allf=t" 300 "--keyint 1 --no-cabac" ;;
    medium) make_stream medium "" 600 "--no-cabac --preset medium" ;;
    baseline) make_stream baseline "" 600 "--profile baseline --preset medium" ;;
    cabac) make_stream cabac "" 600 "--preset medium" ;;
    cabac_noisy) make_stream cabac_noisy ",noise=alls=12:allf=t" 600 "--preset medium" ;;
  esac
}
# Only the streams asked for (STREAMS="medium cabac" for the 1080p CAVLC and CABAC pair).
streams=${STREAMS:-testsrc2 noisy medium baseline cabac cabac_noisy}
for s in $streams; do make_named "$s" & done
wait

ours="$build/tests/video/h264/h264_framemd5"
best() {  # pictures, command: prints "seconds peak_kB fps" of the best of three runs
  local pictures=$1 best=999999 rss=0 t
  shift
  for _ in 1 2 3; do
    /usr/bin/time -o time.txt -f "%U %S %M" "$@" >/dev/null 2>&1
    t=$(awk '{print $1 + $2}' time.txt)
    if awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; rss=$(awk '{print $3}' time.txt); fi
  done
  echo "$best $rss $(awk -v t="$best" -v n="$pictures" 'BEGIN{printf "%.1f", n / t}')"
}
printf "%-10s %-26s %9s %9s %8s\n" stream decoder seconds "peak kB" fps
for s in $streams; do
  n=300; case $s in medium|baseline|cabac*) n=600 ;; esac
  read -r t m f < <(best $n "$ours" --decode-only "$s.264"); printf "%-10s %-26s %9s %9s %8s\n" "$s" ours "$t" "$m" "$f"
  read -r t m f < <(best $n ffmpeg -nostdin -v error -threads 1 -i "$s.264" -f null -)
  printf "%-10s %-26s %9s %9s %8s\n" "$s" "ffmpeg -threads 1" "$t" "$m" "$f"
  read -r t m f < <(best $n ffmpeg -nostdin -v error -cpuflags 0 -threads 1 -i "$s.264" -f null -)
  printf "%-10s %-26s %9s %9s %8s\n" "$s" "ffmpeg -threads 1 C only" "$t" "$m" "$f"
done
ZADOZIV_BENCH_TMP="$dir" "$build/bench/video/h264/bench_h264" --benchmark_filter="Decode(Intra|Inter|Cabac)|CabacBins"
