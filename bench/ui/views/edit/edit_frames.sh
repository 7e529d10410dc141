#!/bin/sh
# The edit window's pieces in a real window (the probe's edit page) with Mesa's software
# renderer on one core, drawing frame after frame: 500 track headers of 16 points on a
# 1920 × 8400 screen, 100 of 94 points, each with every ruler and the overview over
# 500 tracks of 200 clips; prints the median and 90th percentile of the frames' times
# from the frame trace (the first 5 frames left out), beside the window drawing one row of
# plain controls at the same size (what the renderer costs for the screen alone).
# usage: edit_frames.sh <build folder> [core] [seconds]
set -e
build=${1:?build folder}
core=${2:-2}
seconds=${3:-20}
exe="$build/tests/app/zadoziv_probe"
for run in "baseline:--rows 1" "500 rows of 16 points:--edit --big 500 200 --row-height 16" \
            "100 rows of 94 points:--edit --big 100 200 --row-height 94"; do
  name=${run%%:*}
  LP_NUM_THREADS=0 ZADOZIV_NO_PREFS=1 ZADOZIV_LOG="warn,zadoziv::frame=trace" \
    timeout -s INT "$seconds" xvfb-run -a -s "-screen 0 1920x8400x24" \
    taskset -c "$core" "$exe" ${run#*:} --busy --size 1920 8400 2>&1 >/dev/null |
    NAME="$name" python3 -c '
import os, re, statistics, sys
t = sorted([float(m[1]) for m in (re.search(r"frame \d+: ([0-9.]+) ms", l) for l in sys.stdin) if m][5:])
if t:
    print(f"{os.environ[\"NAME\"]}: {len(t)} frames, median {statistics.median(t):.1f} ms, 90th percentile {t[int(len(t) * 0.9)]:.1f} ms")
' || true
done
