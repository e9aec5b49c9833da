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
xsession_start
export WEBKIT_DISABLE_DMABUF_RENDERER=1
"$program" "$@" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; xsession_stop' EXIT

# The program listens on its port once its launch is complete.
if [[ -n "${XDG_RUNTIME_DIR:-}" && -d "$XDG_RUNTIME_DIR" && -O "$XDG_RUNTIME_DIR" ]]; then
  port="$XDG_RUNTIME_DIR/Pallux"
else
  port="/tmp/halopoint-$(id -u)/Pallux"
fi
knock() {  # knock [MESSAGE]: connects to the port, sends MESSAGE if given; true when the program answered
  python3 - "$port" "${1:-}" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
except OSError:
    sys.exit(1)
if sys.argv[2]:
    s.sendall(sys.argv[2].encode())
s.close()
PY
}
screenshot() {  # screenshot NAME: the whole virtual screen as NAME.png, as the compositor shows it
  python3 - "$shots/$1.png" <<'PY'
import ctypes, struct, sys, zlib
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]
x.XGetImage.restype = ctypes.POINTER(XImage)
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
d = x.XOpenDisplay(None)
w, h = x.XDisplayWidth(d, 0), x.XDisplayHeight(d, 0)
image = x.XGetImage(d, x.XDefaultRootWindow(d), 0, 0, w, h, 0xFFFFFFFF, 2).contents  # ZPixmap
if image.bits_per_pixel != 32:
    sys.exit("screenshot: unexpected %d bits per pixel" % image.bits_per_pixel)
raw = ctypes.string_at(image.data, image.bytes_per_line * h)
rows = bytearray()
for y in range(h):
    line = raw[y * image.bytes_per_line:y * image.bytes_per_line + 4 * w]
    rgb = bytearray(3 * w)
    rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]  # B, G, R, pad
    rows += b"\0" + rgb
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
PY
}

for _ in $(seq 200); do knock && break; kill -0 "$pid" 2>/dev/null || exit 1; sleep 0.1; done
shots="$here/halopoint-screenshots"
mkdir -p "$shots"
# The main gesture, played through XTest: a middle click shows the veil around the pointer, the pointer
# moves it, Escape fades it. (xdotool's mousemove is a warp: the veil follows on the next real motion.)
sleep 1.5
screenshot 1-launched
xdotool mousemove 1200 500 click 2
sleep 1
screenshot 2-veil
xdotool mousemove_relative 300 150 mousemove_relative -- -1 0
sleep 0.5
screenshot 3-veil-moved
xdotool key Escape
sleep 1
screenshot 4-faded
echo "run: screenshots are in $shots"
# Quit through the port, as another program would; the normal termination runs.
knock quit || kill -TERM "$pid"
wait "$pid" || true
