#!/usr/bin/env bash
# Installs every Debian package that the program, its tests, benchmarks and
# fuzz targets use. Quick when everything is already present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-16 libclang-rt-16-dev libfuzzer-16-dev
  # libraries
  nlohmann-json3-dev libfmt-dev
  libavformat-dev libavcodec-dev libavutil-dev libflac-dev
  libfftw3-dev libturbojpeg0-dev libpng-dev
  # the audio device facility (ALSA, PulseAudio, JACK; ALSA's own error lines are routed to
  # our log); tests run their own dummy JACK server
  librtaudio-dev libasound2-dev libjack-jackd2-dev jackd2
  # the GUI facade: Dear ImGui 1.86 (static, with its backends) on SDL2 and OpenGL
  # (Mesa), FreeType glyphs, the built-in DejaVu faces
  libimgui-dev libsdl2-dev libgl1-mesa-dri libfreetype-dev fonts-dejavu-core
  # XXH3, the hash that finds what changed on a window between two frames
  libxxhash-dev
  # the system faces the program looks for (bold, oblique and Hangul), Symbola for the
  # built-in symbol face (cut at build time by hb-subset, of libharfbuzz-bin below),
  # fc-query for tests
  fonts-dejavu-extra fonts-noto-cjk fonts-symbola fontconfig
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ffmpeg x264 flac sox libsox-fmt-all sndfile-programs midicsv jq time strace
  libebur128-dev libsoxr-dev rubberband-cli aubio-tools python3 ecasound
  # numbers to check drawn curves and waveforms against
  python3-numpy python3-scipy
  # score checks: an XML parser, a MusicXML reader and an SVG renderer
  libxml2-utils lilypond librsvg2-bin
  # the Unicode character database behind the file-name character table
  unicode-data
  # window tests: an X server of their own, captures and glyph advances to compare with,
  # the window's properties, and the keyboard map (keys of their own for characters typed)
  xvfb xauth imagemagick xdotool libharfbuzz-bin x11-utils x11-xserver-utils
  # a window manager for the window tests that maximise, resize, move and cover windows
  openbox
  # VST 3 editors: a top-level X11 window of ours holds the plug-in's view; the window's
  # display probe and title properties
  libx11-dev
  # file dialogs through the desktop portal on the session bus; tests run a private bus
  # with a stand-in portal written in python3
  libdbus-1-dev dbus-daemon python3-dbus python3-gi
  # a PNG checker for the control channel's screenshots
  pngcheck
  # links in the credits open with the desktop's handler
  xdg-utils
  # the command palette's benchmark peer (a line filter ranking the same lines)
  fzf
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
