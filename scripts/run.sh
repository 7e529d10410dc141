#!/usr/bin/env bash
# Installs what is needed, builds the program in release form and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

# Whether DISPLAY or WAYLAND_DISPLAY names a display whose socket is there, or that xprop
# reaches (a display on another host counts; the program itself checks that it answers).
display_present() {
  if [[ -n ${DISPLAY:-} ]]; then
    if [[ $DISPLAY =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]]; then
      [[ -S /tmp/.X11-unix/X${BASH_REMATCH[2]} ]] && return 0
      command -v xprop >/dev/null && xprop -root _NET_SUPPORTED >/dev/null 2>&1 && return 0
    else
      return 0
    fi
  fi
  if [[ -n ${WAYLAND_DISPLAY:-} ]]; then
    local socket=$WAYLAND_DISPLAY
    [[ $socket == /* ]] || socket=${XDG_RUNTIME_DIR:-/nonexistent}/$socket
    [[ -S $socket ]] && return 0
  fi
  return 1
}

# The window needs a display (the version switch does not): say so before building.
wants_window=1
for arg in "$@"; do
  [[ $arg == --version || $arg == -V ]] && wants_window=0
done
if ((wants_window)) && ! display_present; then
  echo "no display: set DISPLAY, or run under xvfb-run" >&2
  exit 1
fi

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zadoziv
exec build/release/zadoziv "$@"
