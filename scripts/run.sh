#!/usr/bin/env bash
# Installs what is needed, builds the program in release form and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zadoziv
exec build/release/zadoziv "$@"
