#!/usr/bin/env bash
# The palette's ranking against fzf as whole processes on the same 100,000 synthetic lines
# (cold start, reading the lines, ranking, writing every matching line in order), for
# queries of 1 to 8 characters: the best wall time of five runs with its peak memory, and
# the best CPU time; both must find the same number of lines.
#   bench/ui/views/menus/palette_compare.sh <build folder>
set -euo pipefail
build=${1:?build folder}
filter="$build/bench/ui/views/menus/bench_palette_filter"
command -v fzf >/dev/null || { echo "fzf is not installed (scripts/install-deps.sh)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$filter" --lines 100000 >"$dir/lines.txt"
python3 - "$filter" "$dir/lines.txt" <<'PY'
import os, subprocess, sys, time
filter_exe, lines = sys.argv[1], sys.argv[2]


def best(args):
    """The lowest wall time (s) of five runs, its peak memory (KB) and output lines, and
    the lowest CPU time (user and system, s): on a loaded machine the wall time waits."""
    runs = []
    for _ in range(5):
        with open(lines, "rb") as f:
            t0 = time.perf_counter()
            p = subprocess.Popen(args, stdin=f, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            out = p.stdout.read()
            _, status, usage = os.wait4(p.pid, 0)
            runs.append((time.perf_counter() - t0, usage.ru_maxrss, out.count(b"\n"),
                         usage.ru_utime + usage.ru_stime))
            assert status == 0, args
    return min(runs) + (min(r[3] for r in runs),)


print(f"{'query':9} {'matches':>8} {'ours ms (KB)':>16} {'fzf ms (KB)':>16} {'ours/fzf':>9}"
      f" {'ours CPU ms':>12} {'fzf CPU ms':>11} {'ours/fzf':>9}")
for n in range(1, 9):
    q = "editgain"[:n]
    ours, fzf = best([filter_exe, q]), best(["fzf", "--filter", q])
    assert ours[2] == fzf[2], (q, ours[2], fzf[2])
    print(f"{q:9} {ours[2]:8} {ours[0] * 1000:7.1f} ({ours[1]:6}) {fzf[0] * 1000:7.1f} ({fzf[1]:6}) {ours[0] / fzf[0]:9.2f}"
          f" {ours[4] * 1000:12.0f} {fzf[4] * 1000:11.0f} {ours[4] / max(fzf[4], 1e-3):9.2f}")
PY
