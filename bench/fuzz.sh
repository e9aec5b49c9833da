#!/usr/bin/env bash
# Every libFuzzer harness for a fixed number of executions (default one million each), one after the
# other, on a scratch copy of its seed corpus: executions, coverage and findings per parser. Builds the
# fuzz preset first; fails when any harness finds anything (see scripts/fuzz.sh).
#
#   bench/fuzz.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000000}
[[ $runs =~ ^[0-9]+$ && $runs -ge 1 ]] || { echo "usage: bench/fuzz.sh [RUNS]" >&2; exit 2; }
started=$SECONDS
status=0
scripts/fuzz.sh --runs "$runs" || status=$?
echo "== bench/fuzz: $runs executions per harness in $((SECONDS - started)) s"
exit $status
