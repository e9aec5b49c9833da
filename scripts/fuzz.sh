#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer harness in turn, each on a scratch copy of its seed
# corpus (fuzz/corpus/<name>; what the fuzzer adds is thrown away) with its dictionary
# (fuzz/dict/<name>.dict), and prints per harness the
# executions, the coverage (cov: edges, ft: features) and the findings. Any crash, leak, timeout,
# out-of-memory or undefined behaviour fails the run; its input is kept in build/fuzz/findings/<name>/.
#
#   scripts/fuzz.sh [SECONDS]        each harness for SECONDS (default 20)
#   scripts/fuzz.sh --runs N         each harness for N executions instead (what bench/fuzz.sh does)
#   scripts/fuzz.sh --ci             each harness for the same 100,000 executions from a fixed seed (at most
#                                    60 s): what the test command runs, so a run fails only for an input
#                                    every run tries, never at random
#   FUZZ_ONLY=<name> scripts/fuzz.sh ...   one harness only (manifest, operations, bridge, ...)
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

limit=(-max_total_time=20)
case "${1:-}" in
  "") ;;
  --runs) [[ ${2:-} =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS] | --runs N | --ci" >&2; exit 2; }
          limit=(-runs="$2") ;;
  --ci) limit=(-seed=1 -runs=100000 -max_total_time=60) ;;
  *) [[ $1 =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS] | --runs N | --ci" >&2; exit 2; }
     limit=(-max_total_time="$1") ;;
esac

harnesses=(manifest operations bridge analytics_data user_defaults host_probes port)
[[ -n ${FUZZ_ONLY:-} ]] && harnesses=("$FUZZ_ONLY")

echo "== build: fuzz"
scripts/build.sh fuzz >/dev/null || { echo "fuzz: the build failed" >&2; exit 1; }

# Every execution writes a file (most parsers read from a path): keep that off the disk when we can.
base=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && base=/dev/shm
scratch=$(mktemp -d "$base/halopoint-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
findings_dir="$here/build/fuzz/findings"

status=0
report=()
for name in "${harnesses[@]}"; do
  program="build/fuzz/fuzz/fuzz_$name"
  seeds="fuzz/corpus/$name"
  [[ -x $program && -d $seeds ]] || { echo "fuzz: no harness or corpus for '$name'" >&2; status=1; continue; }
  work="$scratch/$name"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  cp -r "$seeds/." "$work/corpus/"
  log="$work/log"
  dict=()
  [[ -f fuzz/dict/$name.dict ]] && dict=(-dict="fuzz/dict/$name.dict")
  echo "== fuzz: $name (${limit[*]})"
  # -timeout: one input taking this long is a hang. -rss_limit_mb: libFuzzer's default, stated.
  # detect_leaks is on by default with ASan; UBSan aborts at the first report (-fno-sanitize-recover).
  TMPDIR="$work/tmp" ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$program" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1
  rc=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  artifacts=$(find "$work/artifacts" -type f | wc -l)
  findings=$artifacts
  if [[ $rc -ne 0 && $artifacts -eq 0 ]]; then findings=1; fi
  report+=("$(printf '%-16s %12s  %-22s %s' "$name" "${runs:-?}" "${cov:-cov: ? ft: ?}" "$findings")")

  if [[ $rc -ne 0 || $artifacts -ne 0 ]]; then
    status=1
    echo "!! fuzz: $name FAILED (exit $rc)" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|fuzz harness|.*Test unit written)' "$log" | head -20 >&2
    sed -n '/^==[0-9]*==ERROR/,/^SUMMARY/p' "$log" | head -60 >&2
    mkdir -p "$findings_dir/$name"
    cp "$log" "$findings_dir/$name/log"
    [[ $artifacts -ne 0 ]] && cp "$work"/artifacts/* "$findings_dir/$name/"
    echo "!! fuzz: the input and the log are in $findings_dir/$name/" >&2
  fi
done

echo "== fuzz results"
printf '%-16s %12s  %-22s %s\n' harness executions coverage findings
printf '%s\n' "${report[@]}"
[[ $status -eq 0 ]] && echo "== fuzz: no findings" || echo "== fuzz: FAILED" >&2
exit $status
