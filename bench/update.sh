#!/usr/bin/env bash
# The self-update at launch against a server on 127.0.0.1, with an installation staged below
# HALOPOINT_ROOT in a fresh folder under /tmp (removed at the end):
#
# 1. a launch that finds nothing to update: wall time of CheckForUpdate (median of 200 runs), with an
#    installed manifest of 40 items that the served one lists unchanged;
# 2. an update with one large item: wall time of CheckForUpdate + PerformUpdate and the peak resident
#    memory (VmHWM) of the process, for a 16 MiB and a <size> MiB item: the peak does not grow with it.
#
#   bench/update.sh [build folder] [size in MiB]      defaults: build/default, 512
set -euo pipefail

build=${1:-build/default}
size_mib=${2:-512}
program="$build/bin/bench_update"
[[ -x $program ]] || { echo "missing $program: configure with -DHALOPOINT_BENCH=ON and build bench_update" >&2; exit 2; }

work=$(mktemp -d /tmp/hp-bench-update-XXXXXX)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/root/opt/halopoint/share" "$work/tmp"
export HALOPOINT_ROOT="$work/root"

python3 -m http.server --bind 127.0.0.1 --directory "$work/www" 0 >"$work/server.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -1)
  [[ -n $port ]] && break
  sleep 0.05
done
[[ -n $port ]] || { echo "the server did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"

python3 - "$work" "$base" <<'PY'
import json, sys
work, base = sys.argv[1], sys.argv[2]
items = [{"type": 3, "location": 4, "name": f"page{i}.html", "version": f"1.{i}.0",
          "url": f"{base}/page{i}.html", "size": 1000} for i in range(40)]
manifest = {"type": 2, "version": 5, "items": items}
for path in (f"{work}/root/opt/halopoint/share/manifest.mac", f"{work}/www/unchanged.json"):
    with open(path, "w") as out:
        json.dump(manifest, out)
PY

read -r median fastest slowest < <("$program" check "$base/unchanged.json" "$work/tmp" 200 2>>"$work/bench.log")
echo "nothing to update: CheckForUpdate median ${median} ms (fastest ${fastest}, slowest ${slowest}; 200 runs, 40 items)"
[[ -z $(ls -A "$work/tmp") ]] || { echo "a work folder was left behind" >&2; exit 1; }

for mib in 16 "$size_mib"; do
  rm -rf "$work/tmp" && mkdir -p "$work/tmp"
  rm -f "$work/www/"big*.bin
  head -c "$((mib * 1024 * 1024))" /dev/zero >"$work/www/big$mib.bin"
  python3 - "$work" "$base" "$mib" <<'PY'
import json, sys
work, base, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
item = {"type": 3, "location": 5, "name": "big.bin", "version": "2", "url": f"{base}/big{mib}.bin",
        "size": mib * 1024 * 1024}
with open(f"{work}/www/big.json", "w") as out:
    json.dump({"type": 1, "version": 6, "items": [item]}, out)
with open(f"{work}/root/opt/halopoint/share/manifest.mac", "w") as out:
    json.dump({"type": 1, "version": 5, "items": []}, out)
PY
  read -r seconds peak < <("$program" prepare "$base/big.json" "$work/tmp" 2>>"$work/bench.log")
  echo "update of one ${mib} MiB item: ${seconds} s, peak resident memory ${peak} KiB"
done
