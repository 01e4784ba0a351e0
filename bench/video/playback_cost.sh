#!/usr/bin/env bash
# Playback cost of two tessaro builds (and mpv / ffplay as references), run one after the other
# on the same clip, several rounds, then the presenter's own CPU and fragments per frame.
# usage: bench/video/playback_cost.sh CLIP BEFORE-BUILD-DIR AFTER-BUILD-DIR [ROUNDS [SECONDS]]
#   a build dir holds bin/tessaro and bin/presenter_cost; CLIP as the header of
#   /work/shared/tools/playback-compare.sh shows how to make (every frame distinct in the centre).
# Needs an X display and PulseAudio (scripts/services.sh). On a loaded machine the player's CPU
# per minute follows how many frames it manages to show, so CPU ms per distinct frame is printed
# as well; treat ratios between players as approximate there. presenter_cost's figures are
# process CPU time per frame and fragments counted by the GL driver, which load barely moves.
# BEFORE-BUILD-DIR "-" leaves the before build out. Every player shows the picture at 885 x 546
# (tessaro's window, which sizes itself to the video, is resized to that). PLAYBACK_FULLSCREEN=1
# plays every player at full screen (tessaro switched by its Enter key, as a user would); that
# needs a window manager on the display (openbox is enough: Xvfb alone has none, and without one
# no player goes full screen), which the script starts when none runs and openbox is installed.
set -u
clip=$1 before=$2 after=$3 rounds=${4:-3} secs=${5:-24}
compare=${PLAYBACK_COMPARE:-/work/shared/tools/playback-compare.sh}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
players=()
if [[ ${PLAYBACK_FULLSCREEN:-0} == 1 ]]; then
  wm=""
  if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; then
    if ! command -v openbox >/dev/null; then
      echo "full screen needs a window manager (openbox)" >&2
      exit 2
    fi
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 1
  fi
  [[ $before != - ]] && players+=("before:$here/tessaro_window.sh $before/bin/tessaro fullscreen")
  players+=("after:$here/tessaro_window.sh $after/bin/tessaro fullscreen")
  command -v mpv >/dev/null && players+=("mpv:mpv --vo=gpu --gpu-sw --fs --no-config")
  command -v ffplay >/dev/null && players+=("ffplay:ffplay -fs -loglevel quiet")
else
  [[ $before != - ]] && players+=("before:$here/tessaro_window.sh $before/bin/tessaro 885x546")
  players+=("after:$here/tessaro_window.sh $after/bin/tessaro 885x546")
  command -v mpv >/dev/null && players+=("mpv:mpv --vo=gpu --gpu-sw --geometry=885x546 --no-config")
  command -v ffplay >/dev/null && players+=("ffplay:ffplay -x 885 -y 546 -loglevel quiet")
fi
echo "player       cpu-s/min  peak-MiB  distinct/10s  cpu-ms/distinct-frame"
for r in $(seq 1 "$rounds"); do
  for p in "${players[@]}"; do
    name=${p%%:*} cmd=${p#*:}
    # shellcheck disable=SC2086  # the command is split into its words on purpose
    read -r cpu mib frames < <("$compare" "$out/$name-$r" "$secs" "$clip" -- $cmd)
    per=$(python3 -c "c,f='$cpu','$frames'
print('nan' if 'nan' in (c, f) or float(f) == 0 else f'{float(c) * 1000 / (float(f) * 6):.1f}')")
    printf "%-12s %9s %9s %13s %22s\n" "$name#$r" "$cpu" "$mib" "$frames" "$per"
  done
done
for b in before after; do
  dir=$before; [ $b = after ] && dir=$after
  [[ $dir == - ]] && continue
  echo "presenter_cost $b (window frame adjustment cpu-ms/frame fragments/frame; -1: not counted)"
  "$dir/bin/presenter_cost" 30 2>/dev/null
done
[[ -n ${wm:-} ]] && kill "$wm"
rm -rf "$out"
