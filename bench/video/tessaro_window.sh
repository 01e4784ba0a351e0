#!/usr/bin/env bash
# usage: tessaro_window.sh BIN fullscreen|WIDTHxHEIGHT [ARGS...]
# Starts tessaro (BIN) with ARGS and, once its window shows, either switches it to full screen
# with Enter, as a user would, or resizes it so that its picture area is WIDTH x HEIGHT (the
# window sizes itself to the video otherwise): for measuring playback from the outside at the
# same picture size as other players. The player keeps this script's process id.
bin=$1 mode=$2
shift 2
(
  for _ in $(seq 1 100); do
    # The main window is the largest of the program's visible windows.
    w=$(for id in $(xdotool search --onlyvisible --pid $$ 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id")"
      echo "$((WIDTH * HEIGHT)) $id"
    done | sort -n | tail -n 1 | cut -d' ' -f2)
    if [[ -n $w ]]; then
      sleep 0.5
      if [[ $mode == fullscreen ]]; then
        xdotool windowfocus --sync "$w" key Return
      else
        # The picture is the window's first child; the control panel takes the rest.
        eval "$(xdotool getwindowgeometry --shell "$w")"
        outer=$HEIGHT
        child=$(xwininfo -children -id "$w" | awk '/^ +0x/ {print $1; exit}')
        eval "$(xdotool getwindowgeometry --shell "$child")"
        xdotool windowsize "$w" "${mode%x*}" $((${mode#*x} + outer - HEIGHT))
      fi
      exit 0
    fi
    sleep 0.1
  done
) &
exec "$bin" "$@"
