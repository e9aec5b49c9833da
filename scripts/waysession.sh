# shellcheck shell=bash
# A headless Wayland session for benchmarks and trying the program by hand: sway with its headless
# backend and software renderer, two outputs side by side, no input devices (the test mouse,
# build/default/bin/halopoint-wl-pointer, stands in for one). sway refuses to run as root: as root it runs
# as the unprivileged user "nobody" with a runtime folder of its own, and root's clients connect to it.
# Source this file, then:
#   waysession_start [WIDTHxHEIGHT]   starts sway with two outputs of that size (1920x1080 by default);
#                                     exports WAYLAND_DISPLAY, XDG_RUNTIME_DIR and SWAYSOCK, unsets DISPLAY
#   waysession_stop                   stops it and restores the environment
# Quiet when all is well; on failure it says what it waited for and shows sway's log.

WAYSESSION_PID=${WAYSESSION_PID:-}
WAYSESSION_DIR=${WAYSESSION_DIR:-}
WAYSESSION_SAVED=${WAYSESSION_SAVED:-}

_waysession_fail() {
  echo "waysession: $*" >&2
  if [[ -n "$WAYSESSION_DIR" && -s "$WAYSESSION_DIR/sway.log" ]]; then
    echo "---- sway's log ----" >&2
    tail -n 30 "$WAYSESSION_DIR/sway.log" >&2
    echo "----" >&2
  fi
}

waysession_start() {
  local size=${1:-1920x1080} width height i socket="" ipc=""
  if [[ ! "$size" =~ ^([1-9][0-9]*)x([1-9][0-9]*)$ ]]; then
    _waysession_fail "a size is WIDTHxHEIGHT, not $size"
    return 1
  fi
  width=${BASH_REMATCH[1]}
  height=${BASH_REMATCH[2]}
  command -v sway >/dev/null || { _waysession_fail "sway is not installed (scripts/setup.sh installs it)"; return 1; }
  WAYSESSION_DIR=$(mktemp -d /tmp/halopoint-wayland.XXXXXX)
  chmod 755 "$WAYSESSION_DIR"
  mkdir -p "$WAYSESSION_DIR/runtime" "$WAYSESSION_DIR/home"
  chmod 700 "$WAYSESSION_DIR/runtime"
  cat > "$WAYSESSION_DIR/config" <<CONFIG
xwayland disable
default_border none
output HEADLESS-1 resolution ${width}x${height} position 0 0
output HEADLESS-2 resolution ${width}x${height} position ${width} 0
CONFIG
  chmod 644 "$WAYSESSION_DIR/config"
  local run=()
  if [[ $(id -u) -eq 0 ]]; then
    chown -R nobody:nogroup "$WAYSESSION_DIR/runtime" "$WAYSESSION_DIR/home"
    run=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  "${run[@]}" env -i PATH=/usr/bin:/bin HOME="$WAYSESSION_DIR/home" XDG_RUNTIME_DIR="$WAYSESSION_DIR/runtime" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=2 \
    sway -c "$WAYSESSION_DIR/config" >"$WAYSESSION_DIR/sway.log" 2>&1 &
  WAYSESSION_PID=$!
  # The sockets, and both outputs at their places: at most 10 s.
  for ((i = 0; i < 100; i++)); do
    kill -0 "$WAYSESSION_PID" 2>/dev/null || { _waysession_fail "sway ended at its start"; WAYSESSION_PID=""; return 1; }
    socket=$(cd "$WAYSESSION_DIR/runtime" && ls wayland-[0-9] 2>/dev/null | head -1 || true)
    ipc=$(ls "$WAYSESSION_DIR"/runtime/sway-ipc.*.sock 2>/dev/null | head -1 || true)
    if [[ -n "$socket" && -n "$ipc" ]] &&
       [[ $(SWAYSOCK=$ipc swaymsg -t get_outputs 2>/dev/null | grep -c '"active": true') -eq 2 ]]; then
      break
    fi
    sleep 0.1
  done
  if [[ -z "$socket" || -z "$ipc" ]]; then
    _waysession_fail "sway offered no socket within 10 s"
    waysession_stop
    return 1
  fi
  WAYSESSION_SAVED=$(declare -p WAYLAND_DISPLAY XDG_RUNTIME_DIR SWAYSOCK DISPLAY 2>/dev/null || true)
  export WAYLAND_DISPLAY=$socket XDG_RUNTIME_DIR=$WAYSESSION_DIR/runtime SWAYSOCK=$ipc
  unset DISPLAY
}

waysession_stop() {
  local i
  if [[ -n "$WAYSESSION_PID" ]]; then
    kill -TERM "$WAYSESSION_PID" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
      kill -0 "$WAYSESSION_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$WAYSESSION_PID" 2>/dev/null || true
    wait "$WAYSESSION_PID" 2>/dev/null || true
    WAYSESSION_PID=""
  fi
  if [[ -n "$WAYSESSION_SAVED" ]]; then
    unset WAYLAND_DISPLAY SWAYSOCK
    eval "$WAYSESSION_SAVED"
    WAYSESSION_SAVED=""
  fi
  [[ -n "$WAYSESSION_DIR" ]] && rm -rf "$WAYSESSION_DIR"
  WAYSESSION_DIR=""
}
