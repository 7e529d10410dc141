#!/bin/sh
# The edit window's frame in a real window (the probe's "--window" page: the program's own
# edit window) with Mesa's software renderer on one core, drawing frame after frame, over
# 500 tracks of 200 stereo clips with every edit column shown, at 1920 × 1080; prints the
# median and 90th percentile of the frames' times from the frame trace (the first 5 frames
# left out), beside the window drawing one row of plain controls (the renderer alone).
# usage: window_frames.sh <build folder> [core] [seconds]
set -e
build=${1:?build folder}
core=${2:-2}
seconds=${3:-20}
exe="$build/tests/app/zadoziv_probe"
for run in "baseline:--rows 1" "edit window, 500 x 200, 46-point rows:--window --big 500 200 --row-height 46"; do
  name=${run%%:*}
  LP_NUM_THREADS=0 ZADOZIV_NO_PREFS=1 ZADOZIV_LOG="warn,zadoziv::frame=trace" \
    timeout -s INT "$seconds" xvfb-run -a -s "-screen 0 1920x1080x24" \
    taskset -c "$core" "$exe" ${run#*:} --busy --size 1920 1080 2>&1 >/dev/null |
    NAME="$name" python3 -c '
import os, re, statistics, sys
t = sorted([float(m[1]) for m in (re.search(r"frame \d+: ([0-9.]+) ms", l) for l in sys.stdin) if m][5:])
if t:
    name = os.environ["NAME"]
    print(f"{name}: {len(t)} frames, median {statistics.median(t):.1f} ms, 90th percentile {t[int(len(t) * 0.9)]:.1f} ms")
' || true
done
