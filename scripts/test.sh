#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test tier: unit, gl, x11, e2e, wayland and package in the
# default preset, then unit and gl again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# threaded parts under ThreadSanitizer, and every parser of outside bytes under libFuzzer. The x11 and
# e2e tiers run in a virtual X server with a compositor that this script starts and stops.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
scripts/setup.sh || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS

echo "== build: default"
scripts/build.sh default || exit 1
echo "== build: asan (unit and gl tiers)"
scripts/build.sh asan unit_tests gl_tests || exit 1
echo "== build: tsan (the threaded parts)"
scripts/build.sh tsan unit_tests x11_tests || exit 1

# Tests never touch the real home: every XDG folder is a fresh temporary one.
scratch=$(mktemp -d /tmp/halopoint-tests.XXXXXX)
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset HALOPOINT_ROOT

# shellcheck source=scripts/xsession.sh
source scripts/xsession.sh
cleanup() { xsession_stop; rm -rf "$scratch"; }
trap cleanup EXIT
xsession_start || exit 1

passed=0
failed=0
status=0
run_ctest() {  # run_ctest LABEL BUILD_DIR PARALLEL [NAME_REGEX]
  local label=$1 dir=$2 parallel=$3 names=${4:-} log
  log="$scratch/ctest-$label-$(basename "$dir").log"
  echo "== tests: $label ($(basename "$dir"))${names:+ matching $names}"
  ctest --test-dir "$dir" -L "^$label\$" ${names:+-R "$names"} -j "$parallel" --output-on-failure --timeout 300 2>&1 | tee "$log"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [[ -z "$line" ]]; then
    echo "== $label: no tests ran" >&2
    status=1
    return
  fi
  bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

# intercept_tls_get_addr=0: this compiler's sanitizer runtime takes some of the thread-local blocks that
# Mesa's driver (loaded with dlopen) allocates for blocks with an old glibc's header, reads a bogus range
# from before them, and LeakSanitizer's tracer dies at exit ("Tracer caught signal 11") after a passing
# test: 12 such deaths in 6 runs of the asan gl tier, none in 10 with the interceptor off and no leak
# reported either.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_ctest unit build/default "$jobs"
run_ctest gl build/default "$jobs"
# x11 and e2e tests share the pointer and the screen: one at a time.
run_ctest x11 build/default 1
run_ctest e2e build/default 1
# The wayland tier starts a headless sway of its own in every test (as nobody when root): one at a time.
run_ctest wayland build/default 1
# The Debian package (installed with apt when root) and the self-update between two builds.
package_started=$SECONDS
run_ctest package build/default 1
echo "== package tier: $((SECONDS - package_started)) s"
run_ctest unit build/asan "$jobs"
run_ctest gl build/asan "$jobs"
# The code that crosses threads, under ThreadSanitizer.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
tsan_tests='GLibMainQueue|InputListener|HighlightManager'
run_ctest unit build/tsan "$jobs" "$tsan_tests"
run_ctest x11 build/tsan 1 "InputListenerX11Test"

# Every parser of outside bytes under libFuzzer, on its seed corpus: the same 100,000 executions from a
# fixed seed at every run, so that a red run is an input anyone can replay, not bad luck. Open-ended
# fuzzing is scripts/fuzz.sh SECONDS and bench/fuzz.sh.
echo "== fuzz (100,000 executions per parser)"
scripts/fuzz.sh --ci || status=1

echo "== all tiers done in $((SECONDS - started)) s"
echo "$passed passed, $failed failed"
exit $status
