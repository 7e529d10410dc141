#!/bin/sh
# The level controls in a real window with Mesa's software renderer on one core, beside
# the same count of the facade's plain widgets and the empty window (the baseline the
# renderer costs at that size).
# usage: levels_window.sh <build folder> [core] [frames]
set -e
build=${1:?build folder}
core=${2:-2}
frames=${3:-300}
exe="$build/bench/ui/look/levels_window"
for mode in empty plain levels; do
  LP_NUM_THREADS=0 xvfb-run -a -s "-screen 0 1920x1080x24" taskset -c "$core" "$exe" "$mode" "$frames"
done
