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
set -u
clip=$1 before=$2 after=$3 rounds=${4:-3} secs=${5:-24}
compare=${PLAYBACK_COMPARE:-/work/shared/tools/playback-compare.sh}
out=$(mktemp -d)
players=("before:$before/bin/tessaro" "after:$after/bin/tessaro")
command -v mpv >/dev/null && players+=("mpv:mpv --vo=gpu --gpu-sw --geometry=885x546 --no-config")
command -v ffplay >/dev/null && players+=("ffplay:ffplay -x 885 -y 546 -loglevel quiet")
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
  echo "presenter_cost $b (window frame adjustment cpu-ms/frame fragments/frame; -1: not counted)"
  "$dir/bin/presenter_cost" 30 2>/dev/null
done
rm -rf "$out"
