#!/usr/bin/env bash
# A verb's round trip, from process start to the answer, against the program's own --version (which
# starts no connection), measured alternately in the same run on the real program in a virtual X
# session. Medians, and the ratio.
#
#   bench/verbs.sh [BUILD_DIR] [RUNS]     (default build/default, 60 runs of each)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
runs=${2:-60}
[[ -x "$build/bin/halopoint" ]] || { echo "verbs: build $build first (cmake --build $build --target halopoint)" >&2; exit 1; }
program="$(cd "$build/bin" && pwd)/halopoint"

# shellcheck source=scripts/xsession.sh
source scripts/xsession.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/halopoint-verbs.XXXXXX")
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT
xsession_start

mkdir -p "$work/config/halopoint" "$work/data" "$work/cache" "$work/run"
chmod 700 "$work/run"
# No update server: the check fails at once on a closed port; the analytics question is answered.
printf '[halopoint]\nupdateURL=http://127.0.0.1:9/none.json\nanalyticsEndpoint=http://127.0.0.1:9/ingest\nanalyticsPrompt=1\nanalyticsOptIn=0\n' \
  >"$work/config/halopoint/defaults"
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" WEBKIT_DISABLE_DMABUF_RENDERER=1

"$program" 2>"$work/program.log" &
pid=$!
for _ in $(seq 200); do "$program" --status >/dev/null 2>&1 && break; sleep 0.05; done
"$program" --status >/dev/null || { echo "verbs: the program did not become ready" >&2; cat "$work/program.log" >&2; exit 1; }

python3 - "$program" "$runs" <<'PY'
import statistics, subprocess, sys, time
program, runs = sys.argv[1], int(sys.argv[2])
kinds = {"--version": [], "--status": [], "--grow": [], "--shrink": []}
def once(option):
    began = time.perf_counter()
    done = subprocess.run([program, option], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (option, done.stderr.decode()))
    return (time.perf_counter() - began) * 1000
for i in range(runs):
    for option in kinds:  # alternated, so that the machine's noise falls on every kind alike
        kinds[option].append(once(option))
base = statistics.median(kinds["--version"])
print("%-10s %9s %9s %9s %8s" % ("option", "median", "p10", "p90", "ratio"))
for option, times in kinds.items():
    times.sort()
    med = statistics.median(times)
    print("%-10s %7.2fms %7.2fms %7.2fms %7.2fx" % (option, med, times[len(times) // 10], times[len(times) * 9 // 10], med / base))
PY
"$program" --quit
pid=""
