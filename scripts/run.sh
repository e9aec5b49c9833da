#!/usr/bin/env bash
# Sets up what is missing, builds, and runs Halopoint. With no X display (a server, a container) it
# starts a virtual one with a compositor and runs the program inside it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
scripts/setup.sh
scripts/build.sh default halopoint >/dev/null
program="$here/build/default/bin/halopoint"

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$program" "$@"
fi

echo "run: no X display here; starting a virtual one (Xvfb with a compositor)"
# shellcheck source=scripts/xsession.sh
source scripts/xsession.sh
trap xsession_stop EXIT
xsession_start
# The program cannot show its effect yet, so there is nothing to screenshot: it reports the virtual
# screens it sees and exits.
"$program" "$@"
