#!/usr/bin/env bash
# H.264 movies through the movie object beside ffmpeg, whole process against whole process
# on the same file, one thread, the best of three runs of user plus system time and the
# peak resident memory:
#   - 600 frames of 1080p High profile CABAC (x264 medium, CRF 20, 250-frame groups) played
#     in order as RGBA, against ffmpeg -threads 1 -pix_fmt rgba -f null;
#   - the worst jump in the first group (the frame of its last sample, a fresh process),
#     against ffmpeg -threads 1 -ss T -frames:v 1;
#   - 100 thumbnails at size 90 of a movie with a sync sample every 6 frames, against
#     ffmpeg -threads 1 -skip_frame nokey -vf scale=-2:90.
# Then runs the in-process benchmark. BEFORE=<another build's movie_play> adds its rows,
# to put a change beside the code it replaces in the same run.
#   bench/video/movie/compare.sh <build folder>
set -euo pipefail
build=$(realpath "${1:?build folder}")
dir="$build/bench-movie"
mkdir -p "$dir/movie"
cd "$dir"
make_movie() {  # name, keyint
  [ -f "movie/$1" ] && return
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 600 -c:v libx264 -preset medium \
    -crf 20 -pix_fmt yuv420p -x264-params "keyint=$2:min-keyint=$2:scenecut=0" "movie/tmp.$1"
  mv "movie/tmp.$1" "movie/$1"
}
make_movie play1080.mp4 250 &
make_movie thumbs1080.mp4 6 &
wait

play="$build/bench/video/movie/movie_play"
best() {  # command: prints "seconds peak_kB" of the best of three runs
  local best=999999 rss=0 t
  for _ in 1 2 3; do
    /usr/bin/time -o time.txt -f "%U %S %M" "$@" >/dev/null 2>err.txt || { cat err.txt >&2; exit 1; }
    t=$(awk '{print $1 + $2}' time.txt)
    if awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; rss=$(awk '{print $3}' time.txt); fi
  done
  echo "$best $rss"
}
row() {  # case, who, command...
  local c=$1 who=$2
  shift 2
  read -r t m < <(best "$@")
  printf "%-12s %-36s %9s %9s\n" "$c" "$who" "$t" "$m"
}
# The worst jump: the frame of the group's last sample (decode order) and its time.
read -r target time < <(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 movie/play1080.mp4 |
  awk 'NR <= 250 { t[NR - 1] = $1 } END { n = 0; for (i = 0; i < 250; ++i) if (t[i] < t[249]) ++n; print n, t[249] }')
printf "%-12s %-36s %9s %9s\n" case who seconds "peak kB"
row play ours "$play" play movie/play1080.mp4
[ -n "${BEFORE:-}" ] && row play "ours before" "$BEFORE" play movie/play1080.mp4
row play "ffmpeg -threads 1 rgba" ffmpeg -nostdin -v error -threads 1 -i movie/play1080.mp4 -pix_fmt rgba -f null -
row "jump $target" ours "$play" jump movie/play1080.mp4 "$target"
[ -n "${BEFORE:-}" ] && row "jump $target" "ours before" "$BEFORE" jump movie/play1080.mp4 "$target"
row "jump $target" "ffmpeg -threads 1 -ss $time" ffmpeg -nostdin -v error -threads 1 -ss "$time" -i movie/play1080.mp4 -frames:v 1 -f null -
row thumbs ours "$play" thumbs movie/thumbs1080.mp4 90
[ -n "${BEFORE:-}" ] && row thumbs "ours before" "$BEFORE" thumbs movie/thumbs1080.mp4 90
row thumbs "ffmpeg -threads 1 -skip_frame nokey" ffmpeg -nostdin -v error -threads 1 -skip_frame nokey -i movie/thumbs1080.mp4 -vf scale=-2:90 -f null -
ZADOZIV_BENCH_TMP="$dir" "$build/bench/video/movie/bench_video_movie"
