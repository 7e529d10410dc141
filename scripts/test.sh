#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
# Exits non-zero on any failure. "--asan" runs the suite under the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=release
[ "${1:-}" = "--asan" ] && preset=asan
scripts/install-deps.sh
jobs=$(nproc)
# CI leaves the benchmark programs out (ZADOZIV_BENCH=OFF from .ci/run): they run no test,
# and on two cores they would take a sixth of its build time.
bench=()
[ "$preset" = release ] && bench=(-DZADOZIV_BENCH="${ZADOZIV_BENCH:-ON}")
cmake --preset "$preset" "${bench[@]}" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
# One test more than there are cores: the program tests spend much of their time waiting
# on their X servers, on frames and on the program's idle timers, and the spare job
# keeps the cores busy meanwhile (on two cores the suite runs in four fifths of the time).
ctest --preset "$preset" -j "$((jobs + 1))"
