#!/usr/bin/env bash
# Builds bench_<NAME> and runs it in a virtual X server with a compositor and two 1920x1080 monitors:
#
#   bench/in-x.sh highlight | capture | input | frames
set -euo pipefail
name=${1:?usage: bench/in-x.sh NAME (highlight, capture, input, frames)}
cd "$(dirname "$0")/.."
scripts/setup.sh
[[ -f build/default/CMakeCache.txt ]] || cmake --preset default >/dev/null
cmake -S . -B build/default -DHALOPOINT_BENCH=ON >/dev/null
cmake --build build/default --target "bench_$name" >/dev/null
# shellcheck source=scripts/xsession.sh
source scripts/xsession.sh
trap xsession_stop EXIT
xsession_start
export XDG_CACHE_HOME="${XDG_CACHE_HOME:-$(mktemp -d)}"
xrandr --setmonitor '*HP-L' 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor HP-R 1920/508x1080/286+1920+0 none >/dev/null
"build/default/bin/bench_$name"
