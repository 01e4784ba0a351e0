#!/usr/bin/env bash
# Installs every Debian package the build, the player and the tests need. Idempotent: when all
# are present it only asks dpkg and returns within a second or two.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config ninja-build lld
  # UI toolkit (Qt 6 Widgets, Gui, OpenGL, OpenGLWidgets, Network, DBus, Test, Svg) and its X11 plugin
  qt6-base-dev libqt6opengl6-dev qt6-qpa-plugins qt6-svg-dev
  # demux and decode
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  # audio output
  libpulse-dev
  # OpenGL through Mesa (llvmpipe under Xvfb)
  libgl1-mesa-dri libglx-mesa0 libegl1 libgl-dev libegl-dev
  # media information, loaded at run time
  libmediainfo0v5 libmediainfo-dev
  # displays
  libx11-dev libxcb1-dev libxrandr-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev xvfb xauth pulseaudio
  pulseaudio-utils ffmpeg python3
  # a private session bus for the media-control and inhibitor tests (dbus-daemon, dbus-monitor);
  # XTEST presses the media keys in the key-grab tests
  dbus-daemon dbus-bin libxtst-dev
  # the desktop's own tools that judge the file associations (xdg-mime, gio, desktop-file-validate)
  # and refresh its caches
  xdg-utils desktop-file-utils libglib2.0-bin shared-mime-info
  # the update check: the system's certificate authorities; openssl makes the tests' certificate
  ca-certificates openssl
  # checks: clang with its sanitizer and libFuzzer runtimes, clang-tidy
  clang libclang-rt-14-dev clang-tidy
  # fonts close to the original ones
  fonts-crosextra-carlito fonts-dejavu fonts-liberation2
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
