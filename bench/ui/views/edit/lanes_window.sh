#!/bin/sh
# The big session's lanes in a real window with Mesa's software renderer on one core,
# beside the empty window of the same size (what the renderer costs alone): a window tall
# enough for all 500 lanes, and one of 1080 points (65 lanes in view).
# usage: lanes_window.sh <build folder> [core] [frames]
set -e
build=${1:?build folder}
core=${2:-2}
frames=${3:-200}
exe="$build/bench/ui/views/edit/lanes_window"
for mode in empty lanes; do
  LP_NUM_THREADS=0 xvfb-run -a -s "-screen 0 1920x8100x24" taskset -c "$core" "$exe" "$mode" "$frames"
  LP_NUM_THREADS=0 xvfb-run -a -s "-screen 0 1920x1080x24" taskset -c "$core" "$exe" "$mode" "$frames" 1080
done
