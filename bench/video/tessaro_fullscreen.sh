#!/usr/bin/env bash
# Starts tessaro (the first argument is its path; the rest are its own) and, once its window
# shows, switches it to full screen with Enter as a user would: for measuring playback at full
# screen from the outside. The player keeps this script's process id.
bin=$1
shift
(
  for _ in $(seq 1 100); do
    # The main window is the largest of the program's visible windows.
    w=$(for id in $(xdotool search --onlyvisible --pid $$ 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id")"
      echo "$((WIDTH * HEIGHT)) $id"
    done | sort -n | tail -n 1 | cut -d' ' -f2)
    if [[ -n $w ]]; then
      sleep 0.5
      xdotool windowfocus --sync "$w" key Return
      exit 0
    fi
    sleep 0.1
  done
) &
exec "$bin" "$@"
