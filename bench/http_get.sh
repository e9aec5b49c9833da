#!/usr/bin/env bash
# HttpGetFile against the curl command line: a large file served on 127.0.0.1, each client run five times
# in alternation, median throughput and peak resident memory (VmHWM, sampled every 5 ms while it runs)
# of each, and the ratio ours/curl.
#
#   bench/http_get.sh [build folder] [size in MiB]      defaults: build/default, 512
#
# The file and the downloads live in a fresh folder under /tmp, removed at the end. The server is a few
# lines of Python that answer with sendfile(2), so it keeps up with both clients.
set -euo pipefail

build=${1:-build/default}
size_mib=${2:-512}
program="$build/bin/bench_http_get"
[[ -x $program ]] || { echo "missing $program: configure with -DHALOPOINT_BENCH=ON and build bench_http_get" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/hp-bench-http-XXXXXX)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/big.bin"

cat >"$work/server.py" <<'PY'
import http.server, os, socketserver, sys
root = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        path = os.path.join(root, os.path.basename(self.path))
        try:
            f = open(path, "rb")
        except OSError:
            self.send_error(404); return
        with f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            self.connection.sendfile(f)
        self.close_connection = True
    def log_message(self, *args): pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$work/server.py" "$work" >"$work/port" &
server_pid=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/big.bin"

python3 - "$program" "$url" "$work" "$size_mib" <<'PY'
import os, statistics, subprocess, sys, time
program, url, work, size_mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
expected = size_mib * 1024 * 1024

def peak_kib(pid):
    # VmHWM of the program itself. The rusage peak of a child is no use here: it keeps the peak of the
    # forking Python process from before the exec.
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def run(argv, out):
    if os.path.exists(out): os.unlink(out)
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    peak = 0
    while True:
        # Peek without reaping, so /proc still describes the program while it runs.
        if os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
            break
        peak = max(peak, peak_kib(proc.pid))
        time.sleep(0.005)
    seconds = time.monotonic() - start
    status = proc.wait()
    if status != 0 or os.path.getsize(out) != expected:
        sys.exit(f"{argv[0]} failed (status {status})")
    os.unlink(out)
    return expected / seconds / 1048576, peak / 1024  # MiB/s, MiB

results = {"ours": [], "curl": []}
out = os.path.join(work, "download.bin")
for _ in range(5):
    results["ours"].append(run([program, url, out], out))
    results["curl"].append(run(["curl", "-sS", "-o", out, url], out))
for name, runs in results.items():
    speeds = [s for s, _ in runs]; peaks = [m for _, m in runs]
    print(f"{name:5s} median {statistics.median(speeds):8.1f} MiB/s (runs: {', '.join(f'{s:.0f}' for s in speeds)}), "
          f"peak RSS median {statistics.median(peaks):.1f} MiB, max {max(peaks):.1f} MiB")
ratio = statistics.median(s for s, _ in results["ours"]) / statistics.median(s for s, _ in results["curl"])
print(f"{size_mib} MiB file: throughput ratio ours/curl {ratio:.2f} (goal >= 0.9)")
PY
