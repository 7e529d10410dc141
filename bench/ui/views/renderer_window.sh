#!/bin/sh
# The Renderer window with 500 tracks routed as objects on a 9.1.6 main output with its
# meters lit, drawn frame after frame in a real window with Mesa's software renderer on
# one core; prints the frame times the program's frame trace reports (median and 95th
# percentile, the first 60 frames left out). ARGS replaces the probe's arguments (for
# the baselines: "--size 960 600" alone, or the Renderer without objects). Runs on
# $DISPLAY when set, else under xvfb-run.
# usage: renderer_window.sh <build folder> [core] [seconds]
set -e
build=${1:?build folder}
core=${2:-2}
seconds=${3:-6}
exe="$build/tests/app/zadoziv_shell_probe"
log=$(mktemp)
run() {
  if [ -n "$DISPLAY" ]; then "$@"; else xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; fi
}
LP_NUM_THREADS=0 ZADOZIV_NO_PREFS= ZADOZIV_LOG="warn,zadoziv::frame=trace" \
  run timeout "$seconds" taskset -c "$core" "$exe" ${ARGS:---renderer 9.1.6 --objects 500 --levels} --busy \
  >/dev/null 2>"$log" || true
python3 - "$log" <<'PY'
import re, statistics, sys
took = [float(m[1]) for m in re.finditer(r"frame \d+: ([0-9.]+) ms", open(sys.argv[1]).read())]
took = sorted(took[60:] if len(took) > 120 else took)
if not took:
    sys.exit("no frames traced")
print(f"{len(took)} frames: median {statistics.median(took):.2f} ms, 95th percentile {took[int(0.95 * (len(took) - 1))]:.2f} ms")
PY
rm -f "$log"
