#!/bin/sh
# The mix window over 500 tracks of 200 clips with every section shown and the meters
# moving, drawn frame after frame in a real window with Mesa's software renderer on one
# core; prints the frame times the program's frame trace reports (median and 95th
# percentile, the first 60 frames left out) and the process's CPU time per frame over the
# whole run (start-up included, so an upper bound; it holds on a loaded machine, where the
# wall-clock times also count the waits for the core). ARGS replaces the probe's
# arguments. Runs on $DISPLAY when set, else under xvfb-run.
# usage: mix_window.sh <build folder> [core] [seconds]
set -e
build=${1:?build folder}
core=${2:-0}
seconds=${3:-8}
exe="$build/tests/app/zadoziv_mix_probe"
log=$(mktemp)
cpu=$(mktemp)
run() {
  if [ -n "$DISPLAY" ]; then "$@"; else xvfb-run -a -s "-screen 0 1920x1200x24" "$@"; fi
}
LP_NUM_THREADS=0 ZADOZIV_NO_PREFS= HOME=$(mktemp -d) ZADOZIV_LOG="warn,zadoziv::frame=trace" \
  run /usr/bin/time -o "$cpu" -f "%U %S" timeout "$seconds" taskset -c "$core" "$exe" ${ARGS:---big 500 200 --size 1920 1080} --busy \
  >/dev/null 2>"$log" || true
python3 - "$log" "$cpu" <<'PY'
import re, statistics, sys
took = [float(m[1]) for m in re.finditer(r"frame \d+: ([0-9.]+) ms", open(sys.argv[1]).read())]
times = open(sys.argv[2]).read().split()
cpu_ms = 1000 * (float(times[-2]) + float(times[-1])) / max(len(took), 1)
took = sorted(took[60:] if len(took) > 120 else took)
if not took:
    sys.exit("no frames traced")
print(f"{len(took)} frames: median {statistics.median(took):.2f} ms, 95th percentile "
      f"{took[int(0.95 * (len(took) - 1))]:.2f} ms; CPU {cpu_ms:.1f} ms a frame")
PY
rm -f "$log" "$cpu"
