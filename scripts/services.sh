#!/usr/bin/env bash
# Starts the services the tests need: an X server (Xvfb) and a PulseAudio server whose default
# sink is a null sink. Source it: `source scripts/services.sh; start_services; ...; stop_services`.

start_services() {
  TESSARO_SVC_DIR=$(mktemp -d /tmp/tessaro-svc.XXXXXX)
  export XDG_RUNTIME_DIR=$TESSARO_SVC_DIR
  chmod 700 "$TESSARO_SVC_DIR"

  # Xvfb picks a free display itself and reports it, so runs side by side never collide.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$TESSARO_SVC_DIR/display" \
    >"$TESSARO_SVC_DIR/xvfb.log" 2>&1 &
  TESSARO_XVFB_PID=$!
  local display=""
  for _ in $(seq 1 100); do
    display=$(tr -d '[:space:]' 2>/dev/null <"$TESSARO_SVC_DIR/display")
    [[ -n $display ]] && break
    sleep 0.1
  done
  export DISPLAY=":$display"

  local sock="$TESSARO_SVC_DIR/pulse.sock"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=stderr \
    -L "module-native-protocol-unix socket=$sock auth-anonymous=1" \
    -L "module-null-sink sink_name=tessaro_null rate=48000" \
    >"$TESSARO_SVC_DIR/pulse.log" 2>&1 &
  TESSARO_PULSE_PID=$!
  export PULSE_SERVER="unix:$sock"

  for _ in $(seq 1 100); do
    if [[ -n $display && -e /tmp/.X11-unix/X$display ]] && pactl info >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "services did not start; logs in $TESSARO_SVC_DIR" >&2
  cat "$TESSARO_SVC_DIR"/*.log >&2 || true
  return 1
}

stop_services() {
  [[ -n ${TESSARO_PULSE_PID:-} ]] && kill "$TESSARO_PULSE_PID" 2>/dev/null && wait "$TESSARO_PULSE_PID" 2>/dev/null
  [[ -n ${TESSARO_XVFB_PID:-} ]] && kill "$TESSARO_XVFB_PID" 2>/dev/null && wait "$TESSARO_XVFB_PID" 2>/dev/null
  [[ -n ${TESSARO_SVC_DIR:-} ]] && rm -rf "$TESSARO_SVC_DIR"
  TESSARO_PULSE_PID='' TESSARO_XVFB_PID='' TESSARO_SVC_DIR=''
  return 0
}
