#!/usr/bin/env bash
# Saving and opening a session folder beside the shell tools doing the same work on the
# same files, whole process against whole process:
#   - saving MB megabytes (2048 by default) of stereo audio that exists only in memory
#     into a new session folder, against `cp -r` of that folder and `sync -f` on it;
#     the copy reads the folder warm (just written, in the page cache: its input is in
#     memory like ours) and cold (caches dropped first). The save's line is the save
#     alone, timed inside the tool; making the audio in memory is left out;
#   - opening the saved session (decoding every file to 32-bit float with waveform
#     peaks) against one sox process decoding the same files to `-t f32 /dev/null`,
#     cold, rotated and pinned to the same cores (see rotate in compare_lib.sh).
# Each line gives wall time, CPU time (the whole process tree) and peak memory.
#   bench/files/save_compare.sh <build folder> [MB]
set -euo pipefail
. "$(dirname "$0")/../compare_lib.sh"
build=${1:?build folder}
mb=${2:-2048}
tool="$build/bench/files/save_tool"
# $WORK keeps the saved session between runs: a folder that holds one is only opened.
if [ -n "${WORK:-}" ]; then work=$WORK; mkdir -p "$work"; else
  work=$(mktemp -d "${TMPDIR:-/tmp}/save-compare.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

report_rate() {  # name, file written by /usr/bin/time: wall user sys peak
  read -r wall user sys peak <"$2"
  awk -v n="$1" -v w="$wall" -v u="$user" -v s="$sys" -v m="$peak" -v mb="$mb" 'BEGIN {
    printf "%-22s %8.2f s wall %8.2f s CPU %9.0f KiB peak %8.0f MB/s\n", n, w, u + s, m, mb / w }'
}

if [ ! -f "$work/ours/S.rirav" ]; then
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/t0" "$tool" save "$work/ours" "$mb" >"$work/save"
  read -r wall cpu written <"$work/save"
  read -r _ _ _ peak <"$work/t0"
  awk -v w="$wall" -v c="$cpu" -v m="$peak" -v mb="$mb" -v n="$written" 'BEGIN {
    printf "%-22s %8.2f s wall %8.2f s CPU %9.0f KiB peak %8.0f MB/s (%d files)\n", "ours save", w, c, m, mb / w, n }'

  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/t1" bash -c 'cp -r "$1" "$2" && sync -f "$2"' _ "$work/ours" "$work/warm"
  report_rate "cp -r + sync (warm)" "$work/t1"
  rm -rf "$work/warm"
  drop_caches
  /usr/bin/time -f "%e %U %S %M" -o "$work/t2" bash -c 'cp -r "$1" "$2" && sync -f "$2"' _ "$work/ours" "$work/cold"
  report_rate "cp -r + sync (cold)" "$work/t2"
  rm -rf "$work/cold"
fi

# The open beside sox, rotated and pinned (compare_lib.sh's rotate), with the bare first
# touch of the open's peak memory; $BEFORE names a folder holding an earlier build's
# save_tool to run beside them.
files=("$work/ours/Audio Files"/*.wav)
jobs=("sox -t f32=sox -V1 $(printf '%q ' "${files[@]}") -t f32 /dev/null"
      "ours open=$tool open $(printf '%q' "$work/ours/S.rirav")")
[ -n "${BEFORE:-}" ] && jobs+=("before open=$BEFORE/save_tool open $(printf '%q' "$work/ours/S.rirav")")
echo "open, cold, ratios to sox:"
rotate 0 "${jobs[@]}"
touch_beside "$build/bench/base/touch_tool" "ours open"
