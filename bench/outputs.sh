#!/usr/bin/env bash
# The veil on two 1920x1080 outputs, on X11 (Xvfb with the picom compositor) and on Wayland (a headless
# sway), back to back in one run, measured by the same program: draws per second, move-to-frame latency
# and the program's CPU.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
[[ -f build/default/CMakeCache.txt ]] || cmake --preset default >/dev/null
cmake -S . -B build/default -DHALOPOINT_BENCH=ON >/dev/null
cmake --build build/default --target bench_outputs halopoint-wl-pointer >/dev/null
scratch=$(mktemp -d)
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache XDG_DATA_HOME=$scratch/data
# shellcheck source=scripts/xsession.sh
source scripts/xsession.sh
# shellcheck source=scripts/waysession.sh
source scripts/waysession.sh
trap 'xsession_stop; waysession_stop; rm -rf "$scratch"' EXIT

xsession_start
xrandr --setmonitor '*HP-L' 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor HP-R 1920/508x1080/286+1920+0 none >/dev/null
build/default/bin/bench_outputs 2>&1 | grep -v -e '^halopoint\[' -e 'dbus' -e '^$' || true
xsession_stop

waysession_start 1920x1080
build/default/bin/bench_outputs 2>&1 | grep -v -e '^halopoint\[' -e 'dbus' -e '^$' || true
