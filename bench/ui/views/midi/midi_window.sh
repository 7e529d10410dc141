#!/bin/sh
# The MIDI windows in a real window with Mesa's software renderer on one core, beside the
# empty window of the same size (what the renderer costs alone).
# usage: midi_window.sh <build folder> [core] [frames]
set -e
build=${1:?build folder}
core=${2:-2}
frames=${3:-200}
exe="$build/bench/ui/views/midi/midi_window"
for mode in empty windows; do
  LP_NUM_THREADS=0 xvfb-run -a -s "-screen 0 1920x1080x24" taskset -c "$core" "$exe" "$mode" "$frames"
done
