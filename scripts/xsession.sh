# shellcheck shell=bash
# A virtual X session for the x11 and e2e tiers: Xvfb with a compositor, as the tests expect the desktop.
# Source this file, then:
#   xsession_start [--no-compositor] [WIDTHxHEIGHT]   starts Xvfb (3840x1080 by default) and picom, exports DISPLAY
#   xsession_start_no_compositor [WIDTHxHEIGHT]        the same without picom (ARGB windows are then opaque)
#   xsession_stop                                      stops what xsession_start started, restores DISPLAY
# Quiet when all is well; on failure it says what went wrong and shows the server's or compositor's log.
# Safe under `set -euo pipefail` in the caller, and xsession_stop is safe to call when nothing runs.

# Sourcing the file again keeps a running session's state, so xsession_stop still finds it.
XSESSION_DISPLAY=${XSESSION_DISPLAY:-}
XSESSION_XVFB_PID=${XSESSION_XVFB_PID:-}
XSESSION_COMPOSITOR_PID=${XSESSION_COMPOSITOR_PID:-}
XSESSION_LOG_DIR=${XSESSION_LOG_DIR:-}
XSESSION_SAVED_DISPLAY=${XSESSION_SAVED_DISPLAY:-}
XSESSION_HAD_DISPLAY=${XSESSION_HAD_DISPLAY:-}

# First display number tried; numbers in use (a lock file whose server is alive) are skipped.
XSESSION_FIRST_DISPLAY=${XSESSION_FIRST_DISPLAY:-90}

_xsession_fail() {
  echo "xsession: $*" >&2
}

_xsession_show_log() {  # _xsession_show_log FILE TITLE
  if [[ -s "$1" ]]; then
    echo "---- $2 ----" >&2
    tail -n 40 "$1" >&2
    echo "----" >&2
  fi
}

# True when a compositing manager owns _NET_WM_CM_S0 on $1. Asks the server directly through libX11;
# without python3 it falls back to looking for picom's registration window.
_xsession_compositor_owns_selection() {
  if command -v python3 >/dev/null 2>&1; then
    DISPLAY="$1" python3 - <<'EOF' 2>/dev/null
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
owner = x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0))
x.XCloseDisplay(d)
sys.exit(0 if owner else 1)
EOF
  else
    xwininfo -display "$1" -root -children 2>/dev/null | grep -q '"picom"'
  fi
}

_xsession_kill() {  # _xsession_kill PID: TERM, then KILL if it has not gone within 5 s
  local pid=$1 i
  [[ -n "$pid" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

xsession_start() {
  local compositor=1 size=3840x1080
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --no-compositor) compositor=0 ;;
      *)
        if [[ "$1" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]]; then
          size=$1
          shift
          continue
        fi
        _xsession_fail "unknown argument '$1' (expected --no-compositor or WIDTHxHEIGHT)"
        return 2
        ;;
    esac
    shift
  done
  if [[ -n "$XSESSION_XVFB_PID" ]]; then
    _xsession_fail "a session is already running on $XSESSION_DISPLAY; call xsession_stop first"
    return 1
  fi
  local tool
  for tool in Xvfb xdpyinfo; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      _xsession_fail "$tool is not installed (run scripts/setup.sh)"
      return 1
    fi
  done
  if [[ $compositor -eq 1 ]] && ! command -v picom >/dev/null 2>&1; then
    _xsession_fail "picom is not installed (run scripts/setup.sh)"
    return 1
  fi

  XSESSION_LOG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/halopoint-xsession.XXXXXX") || return 1
  local number=$XSESSION_FIRST_DISPLAY last=$((XSESSION_FIRST_DISPLAY + 60)) pid="" log i answered
  # Another session may take the same free number at the same moment: Xvfb then exits at once because it
  # can't take the lock, and the next number is tried.
  while [[ $number -le $last ]]; do
    if _xsession_number_taken "$number"; then
      number=$((number + 1))
      continue
    fi
    log="$XSESSION_LOG_DIR/xvfb.log"
    Xvfb ":$number" -screen 0 "${size}x24" -noreset -nolisten tcp \
      +extension GLX +extension RANDR +extension COMPOSITE >"$log" 2>&1 &
    pid=$!
    answered=0
    for ((i = 0; i < 100; i++)); do
      if ! kill -0 "$pid" 2>/dev/null; then
        break
      fi
      if xdpyinfo -display ":$number" >/dev/null 2>&1; then
        answered=1
        break
      fi
      sleep 0.1
    done
    # Still alive after answering: the answer came from our server, not from one that won the number.
    if [[ $answered -eq 1 ]] && kill -0 "$pid" 2>/dev/null; then
      break
    fi
    if [[ $answered -eq 0 ]] && kill -0 "$pid" 2>/dev/null; then
      # Alive but silent for 10 s: something is wrong with this machine, not with the number.
      _xsession_fail "Xvfb :$number started but did not answer within 10 s"
      _xsession_show_log "$log" "Xvfb log"
      _xsession_kill "$pid"
      rm -rf "$XSESSION_LOG_DIR"
      XSESSION_LOG_DIR=""
      return 1
    fi
    wait "$pid" 2>/dev/null || true
    if ! grep -q -E 'Server is already active|Cannot establish any listening sockets' "$log"; then
      _xsession_fail "Xvfb :$number exited at start"
      _xsession_show_log "$log" "Xvfb log"
      rm -rf "$XSESSION_LOG_DIR"
      XSESSION_LOG_DIR=""
      return 1
    fi
    pid=""
    number=$((number + 1))
  done
  if [[ -z "$pid" ]]; then
    _xsession_fail "no free display number between :$XSESSION_FIRST_DISPLAY and :$last"
    rm -rf "$XSESSION_LOG_DIR"
    XSESSION_LOG_DIR=""
    return 1
  fi

  XSESSION_XVFB_PID=$pid
  XSESSION_DISPLAY=":$number"
  if [[ -n "${DISPLAY+set}" ]]; then
    XSESSION_HAD_DISPLAY=1
    XSESSION_SAVED_DISPLAY=$DISPLAY
  else
    XSESSION_HAD_DISPLAY=""
    XSESSION_SAVED_DISPLAY=""
  fi
  export DISPLAY=$XSESSION_DISPLAY

  if [[ $compositor -eq 1 ]]; then
    log="$XSESSION_LOG_DIR/picom.log"
    picom --backend xrender --config /dev/null >"$log" 2>&1 &
    XSESSION_COMPOSITOR_PID=$!
    answered=0
    for ((i = 0; i < 100; i++)); do
      if ! kill -0 "$XSESSION_COMPOSITOR_PID" 2>/dev/null; then
        break
      fi
      if _xsession_compositor_owns_selection "$XSESSION_DISPLAY"; then
        answered=1
        break
      fi
      sleep 0.1
    done
    if [[ $answered -ne 1 ]]; then
      if kill -0 "$XSESSION_COMPOSITOR_PID" 2>/dev/null; then
        _xsession_fail "picom did not take the _NET_WM_CM_S0 selection on $XSESSION_DISPLAY within 10 s"
      else
        _xsession_fail "picom exited at start on $XSESSION_DISPLAY"
      fi
      _xsession_show_log "$log" "picom log"
      xsession_stop
      return 1
    fi
  fi
  return 0
}

xsession_start_no_compositor() {
  xsession_start --no-compositor "$@"
}

# A lock file names its server's pid. A server that was killed leaves its lock behind; Xvfb takes such a
# number over itself, so only a live holder makes a number taken.
_xsession_number_taken() {
  local lock=/tmp/.X$1-lock holder
  [[ -e $lock ]] || return 1
  holder=$(tr -d ' \n' <"$lock" 2>/dev/null)
  [[ $holder =~ ^[0-9]+$ && -d /proc/$holder ]] || [[ ! -r $lock ]]
}

xsession_stop() {
  _xsession_kill "$XSESSION_COMPOSITOR_PID"
  _xsession_kill "$XSESSION_XVFB_PID"
  if [[ -n "$XSESSION_XVFB_PID" ]]; then
    if [[ -n "$XSESSION_HAD_DISPLAY" ]]; then
      export DISPLAY=$XSESSION_SAVED_DISPLAY
    else
      unset DISPLAY
    fi
  fi
  # Only the logs this session wrote; the server removes its own socket and lock file when it exits.
  if [[ -n "$XSESSION_LOG_DIR" ]]; then
    rm -rf "$XSESSION_LOG_DIR"
  fi
  XSESSION_COMPOSITOR_PID=""
  XSESSION_XVFB_PID=""
  XSESSION_DISPLAY=""
  XSESSION_LOG_DIR=""
  return 0
}
