#!/usr/bin/env bash
# Plays the demo clip on a private X server and saves a PNG of the main window:
#   scripts/screenshot.sh [OUTPUT.png] [SECONDS_OF_PLAY]
# Uses the release build (TESSARO_BUILD to choose another) and a throw-away settings folder, so
# the user's own settings neither shape nor receive anything.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TESSARO_BUILD:-build/release}
out=${1:-$build/main_window.png}
play=${2:-4}
[[ -x $build/bin/tessaro && -f $build/bin/demo.mkv ]] ||
  { echo "build the player and its demo clip first (targets tessaro, tessaro_demo)" >&2; exit 1; }

source scripts/services.sh
start_services
config=$(mktemp -d)
pid=''
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$config"
  stop_services
}
trap cleanup EXIT

XDG_CONFIG_HOME=$config "$build/bin/tessaro" "$build/bin/demo.mkv" >"$config/run.log" 2>&1 &
pid=$!
# The title becomes the clip's name once it has opened.
for _ in $(seq 1 200); do
  xwininfo -name demo.mkv >/dev/null 2>&1 && break
  sleep 0.1
done
xwininfo -name demo.mkv >/dev/null 2>&1 || { cat "$config/run.log" >&2; echo "no window" >&2; exit 1; }
sleep "$play"  # let the picture and the seek bar move on
info=$(xwininfo -name demo.mkv)
field() { awk -F: -v k="$1" '$1 ~ k {gsub(/ /, "", $2); print $2}' <<<"$info"; }
x=$(field "Absolute upper-left X") y=$(field "Absolute upper-left Y")
w=$(field "Width") h=$(field "Height")
mkdir -p "$(dirname "$out")"
ffmpeg -nostdin -v error -y -f x11grab -video_size "${w}x${h}" -i "$DISPLAY+$x,$y" -frames:v 1 "$out"
echo "$out (${w}x${h})"
