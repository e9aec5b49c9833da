#!/usr/bin/env bash
# Sets up what is missing, builds, and runs Halopoint: in your Wayland session or on your X display.
# With neither (a server, a container) it starts a virtual X display with a compositor and runs the
# program inside it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
scripts/setup.sh
scripts/build.sh default halopoint halopoint-screenshot >/dev/null
program="$here/build/default/bin/halopoint"

wayland_socket=${WAYLAND_DISPLAY:-}
[[ -z "$wayland_socket" || "$wayland_socket" == /* ]] || wayland_socket="${XDG_RUNTIME_DIR:-/nonexistent}/$wayland_socket"
if [[ -n "$wayland_socket" && -S "$wayland_socket" ]]; then
  exec "$program" "$@"
fi
if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$program" "$@"
fi

echo "run: no display here; starting a virtual one (Xvfb with a compositor)"
# shellcheck source=scripts/xsession.sh
source scripts/xsession.sh
xsession_start
export WEBKIT_DISABLE_DMABUF_RENDERER=1
"$program" "$@" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; xsession_stop' EXIT

# The program listens on its port once its launch is complete.
if [[ -n "${XDG_RUNTIME_DIR:-}" && -d "$XDG_RUNTIME_DIR" && -O "$XDG_RUNTIME_DIR" ]]; then
  port="$XDG_RUNTIME_DIR/Pallux"
else
  port="/tmp/halopoint-$(id -u)/Pallux"
fi
knock() {  # knock [MESSAGE]: connects to the port, sends MESSAGE if given; true when the program answered
  python3 - "$port" "${1:-}" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
except OSError:
    sys.exit(1)
if sys.argv[2]:
    s.sendall(sys.argv[2].encode())
s.close()
PY
}
screenshot() {  # screenshot NAME: the whole virtual screen as NAME.png, as the compositor shows it
  "$here/build/default/bin/halopoint-screenshot" "$shots/$1.png"
}

for _ in $(seq 200); do knock && break; kill -0 "$pid" 2>/dev/null || exit 1; sleep 0.1; done
shots="$here/halopoint-screenshots"
mkdir -p "$shots"
# The main gesture, played through XTest: a middle click shows the veil around the pointer, the pointer
# moves it, Escape fades it. (xdotool's mousemove is a warp: the veil follows on the next real motion.)
sleep 1.5
screenshot 1-launched
xdotool mousemove 1200 500 click 2
sleep 1
screenshot 2-veil
xdotool mousemove_relative 300 150 mousemove_relative -- -1 0
sleep 0.5
screenshot 3-veil-moved
xdotool key Escape
sleep 1
screenshot 4-faded
echo "run: screenshots are in $shots"
# Quit through the port, as another program would; the normal termination runs.
knock quit || kill -TERM "$pid"
wait "$pid" || true
