#!/usr/bin/env bash
# Launch to ready, and resident memory at idle, of the real program in a virtual X session with a
# compositor, a temporary home and a local update server that offers nothing.
#
#   bench/launch.sh [BUILD_DIR] [RUNS]     (default build/default, 15 runs)
#
# "Ready" is the moment the message port answers: the launch opens it last, after the input listener
# is running. Memory is the resident size of the program and of the web processes it started, read from
# /proc once the program is idle: with the analytics question answered (no web view is made) and with it
# unanswered (the settings window opens at launch).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
runs=${2:-15}
[[ -x "$build/bin/halopoint" ]] || { echo "launch: build $build first (cmake --build $build --target halopoint)" >&2; exit 1; }
program="$(cd "$build/bin" && pwd)/halopoint"

# shellcheck source=scripts/xsession.sh
source scripts/xsession.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/halopoint-launch.XXXXXX")
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT
xsession_start

mkdir -p "$work/www/mac" "$work/config/halopoint" "$work/data" "$work/cache" "$work/run"
chmod 700 "$work/run"
echo '{"type":0,"version":1,"items":[]}' >"$work/www/mac/manifest.json"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/mac/manifest.json" && break; sleep 0.05; done

defaults() {  # defaults ANSWERED(0|1)
  {
    echo "[halopoint]"
    echo "updateURL=http://127.0.0.1:$port/mac/manifest.json"
    echo "analyticsEndpoint=http://127.0.0.1:$port/ingest"
    if [[ $1 -eq 1 ]]; then echo "analyticsPrompt=1"; echo "analyticsOptIn=0"; fi
  } >"$work/config/halopoint/defaults"
}

export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" WEBKIT_DISABLE_DMABUF_RENDERER=1

# Starts the program, prints seconds until its port answers, leaves its pid in $pid.
launch_and_wait() {
  python3 - "$program" "$work/run/Pallux" "$work/program.log" <<'PY'
import os, socket, subprocess, sys, time
program, port, log = sys.argv[1:4]
began = time.monotonic()
p = subprocess.Popen([program], stderr=open(log, "w"), start_new_session=False)
while True:
    s = socket.socket(socket.AF_UNIX)
    try:
        s.connect(port)
        break
    except OSError:
        if p.poll() is not None:
            sys.exit("the program ended before it was ready")
        time.sleep(0.001)
    finally:
        s.close()
print("%.4f %d" % (time.monotonic() - began, p.pid))
PY
}

quit_program() {  # quit_program PID
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.send(b"q")' "$work/run/Pallux"
  for _ in $(seq 500); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.01; done
  kill -KILL "$1" 2>/dev/null || true
}

# Resident kB of a process and of all its descendants.
rss_tree() {
  local total=0 p kb
  for p in $1 $(pgrep -P "$1" 2>/dev/null || true); do
    kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
    for c in $(pgrep -P "$p" 2>/dev/null || true); do
      [[ "$c" == "$p" ]] && continue
      kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$c/status" 2>/dev/null || echo 0)
      total=$((total + ${kb:-0}))
    done
  done
  echo "$total"
}
own_rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

defaults 1
times=()
for ((i = 0; i < runs; i++)); do
  read -r seconds pid < <(launch_and_wait)
  times+=("$seconds")
  if ((i == runs - 1)); then
    sleep 2
    idle_own=$(own_rss "$pid")
    idle_tree=$(rss_tree "$pid")
    webviews=$(pgrep -c -P "$pid" || true)
  fi
  quit_program "$pid"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')
min=$(printf '%s\n' "${times[@]}" | sort -n | head -1)
max=$(printf '%s\n' "${times[@]}" | sort -n | tail -1)
printf 'launch to ready (consent answered, %d runs): median %.1f ms (min %.1f, max %.1f)\n' "$runs" \
  "$(echo "$median*1000" | bc -l)" "$(echo "$min*1000" | bc -l)" "$(echo "$max*1000" | bc -l)"
printf 'idle, no window yet: program %d kB resident, with child processes %d kB (%d child processes)\n' \
  "$idle_own" "$idle_tree" "$webviews"

defaults 0
read -r seconds pid < <(launch_and_wait)
# The settings window opened at launch; give the web process time to load and paint the page.
sleep 6
printf 'idle, settings window shown: program %d kB resident, with its web processes %d kB (%d child processes)\n' \
  "$(own_rss "$pid")" "$(rss_tree "$pid")" "$(pgrep -c -P "$pid" || true)"
quit_program "$pid"
