#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
# Exits non-zero on any failure. "--asan" runs the suite under the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=release
[ "${1:-}" = "--asan" ] && preset=asan
scripts/install-deps.sh
jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
