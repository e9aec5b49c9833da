#!/usr/bin/env bash
# Runs bench_input in a virtual X server with a compositor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
[[ -f build/default/CMakeCache.txt ]] || cmake --preset default >/dev/null
cmake -S . -B build/default -DHALOPOINT_BENCH=ON >/dev/null
cmake --build build/default --target bench_input >/dev/null
# shellcheck source=scripts/xsession.sh
source scripts/xsession.sh
trap xsession_stop EXIT
xsession_start
export XDG_CACHE_HOME="${XDG_CACHE_HOME:-$(mktemp -d)}"
build/default/bin/bench_input
