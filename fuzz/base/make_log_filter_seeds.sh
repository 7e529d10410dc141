#!/usr/bin/env bash
# Makes a seed corpus for fuzz_log_filter: filter texts of every form the variable takes.
#   fuzz/base/make_log_filter_seeds.sh <folder>
set -euo pipefail
out=${1:?folder}
mkdir -p "$out"
i=0
while IFS= read -r line; do
  printf '%s' "$line" >"$out/filter$i.txt"
  i=$((i + 1))
done <<'TEXTS'
warn,zadoziv*=info
trace
off
zadoziv::mix=debug,zadoziv::engine=off,error
 info , zadoziv::audio*=TRACE ,,
zadoziv=warn,zadoziv::mix::bus=trace,zadoziv::mix*=info
=debug,zadoziv::x=,*=info
zadoziv::caf\u00e9=info
TEXTS
printf 'warn,\xff\xfe=info' >"$out/not_utf8.txt"
