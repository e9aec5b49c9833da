// The x11 tier's own tools, proven against the test server before other tests lean on them: XTest input,
// probe windows, screen captures (with the compositor's blending in them), monitors defined by the test.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/Monitors.h"
#include "support/ProbeWindow.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"
#include "support/TestDisplay.h"
#include "support/XTestClient.h"

namespace {

using testsupport::captureScreen;
using testsupport::colourNear;
using testsupport::describePixel;
using testsupport::Image;
using testsupport::MonitorSpec;
using testsupport::ProbeWindow;
using testsupport::XTestClient;

// Cap in milliseconds for each wait in these tests. A wait that passes returns as soon as its
// condition holds, so the whole span is only used up on a failure.
constexpr int kWait = 2000;  // ms; generous for two shared cores, and only spent when something is wrong

// Each test gets a fresh XTestClient. Its display connection is also the one the tests create
// windows on and query, so the synthetic input and the windows share one request stream.
class X11Support : public ::testing::Test {
 protected:
  void SetUp() override {
    HP_REQUIRE_DISPLAY();
    input_ = std::make_unique<XTestClient>();
  }

  // Valid only after SetUp has made input_. It hands back the client's connection rather than
  // opening another one.
  Display* dpy() const { return input_->display(); }

  std::unique_ptr<XTestClient> input_;
};

// Raw XInput motion is what the input listener hears, and a pointer warp produces none: moveTo must be
// real motion, and it must land exactly where it was asked to.
TEST_F(X11Support, XTestMotionLandsOnExactCoordinatesAndIsRawMotion) {
  // opcode receives XInput's major opcode. The loop further down compares each cookie's extension
  // field against it, to tell XI events apart from other GenericEvents.
  int opcode = 0, event = 0, error = 0;
  ASSERT_TRUE(XQueryExtension(dpy(), "XInputExtension", &opcode, &event, &error)) << "no XInput on the server";
  // The pair goes in as the version this client speaks and comes back as what the server agreed
  // to. Anything other than Success stops the test before any raw-motion selection is made.
  int major = 2, minor = 2;
  ASSERT_EQ(XIQueryVersion(dpy(), &major, &minor), Success) << "the server lacks XInput 2.2";

  // A listener of its own, as the program would be.
  Display* listener = XOpenDisplay(nullptr);
  ASSERT_NE(listener, nullptr);
  // The listener's connection declares its own XI2 version before it selects events, because the
  // server keys XI2 behaviour to the version each client announced.
  int listenerMajor = 2, listenerMinor = 2;
  XIQueryVersion(listener, &listenerMajor, &listenerMinor);
  // The mask holds one bit per XI event type, sized up to XI_LASTEVENT. Only XI_RawMotion is set.
  // Selecting it on the root for XIAllMasterDevices reports raw motion from any master pointer,
  // whatever window the pointer is over.
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {0};
  XISetMask(mask, XI_RawMotion);
  XIEventMask events{XIAllMasterDevices, static_cast<int>(sizeof(mask)), mask};
  XISelectEvents(listener, XDefaultRootWindow(listener), &events, 1);
  // The selection must reach the server before the first moveTo. Otherwise the motion could come
  // before the listener asked for it, and the wait below would find nothing.
  XSync(listener, False);

  // These points fall on both sides of x 1920 and out at x 3839. A clamped or rounded column would
  // show up as a mismatch, because each point must read back exactly.
  const std::pair<int, int> targets[] = {{10, 20}, {1919, 1079}, {1920, 0}, {3839, 540}, {0, 0}};
  for (const auto& [x, y] : targets) {
    input_->moveTo(x, y);
    // Each move is checked straight after it is made, so a later move cannot hide an earlier miss.
    EXPECT_EQ(input_->pointer(), std::make_pair(x, y)) << "after moveTo(" << x << ", " << y << ")";
  }

  // The lambda is polled for up to kWait ms. Each call drains the whole queue and returns true at
  // the first raw-motion cookie, so other events are read and thrown away.
  const bool sawRawMotion = testsupport::waitUntil(
      [&] {
        while (XPending(listener)) {
          XEvent e;
          XNextEvent(listener, &e);
          // The cookie header already carries the extension opcode and evtype. That is enough to
          // recognise the event, so the payload is never fetched with XGetEventData.
          if (e.xcookie.type == GenericEvent && e.xcookie.extension == opcode && e.xcookie.evtype == XI_RawMotion) {
            return true;
          }
        }
        return false;
      },
      kWait);
  EXPECT_TRUE(sawRawMotion) << "XTest motion should produce XI_RawMotion for a listener on the root";
  XCloseDisplay(listener);
}

TEST_F(X11Support, ProbeWindowReceivesClickWheelAndKey) {
  // Start outside, so entering the probe is a crossing from the root.
  input_->moveTo(0, 0);
  // The probe covers x 200..499 and y 150..349. The move to (260,190) lands 60 right and 40 down
  // from its origin.
  ProbeWindow probe(dpy(), 200, 150, 300, 200, 0x3366CC);
  input_->moveTo(260, 190);
  ASSERT_TRUE(probe.waitFor(EnterNotify, NotifyAncestor, kWait)) << "the pointer should enter the probe";
  // Clearing drops the EnterNotify and any motion events. The counts and events().front() below
  // then see only what the click produced.
  probe.clear();

  input_->click(Button1);
  ASSERT_TRUE(probe.waitFor(ButtonRelease, Button1, kWait)) << "left click should reach the probe";
  ASSERT_EQ(probe.count(ButtonPress, Button1), 1);
  // front() is the press: the log was emptied after the enter, and a press is queued before its
  // release.
  const testsupport::ProbeEvent& press = probe.events().front();
  EXPECT_EQ(press.type, ButtonPress);
  // (260,190) minus the probe's origin (200,150) gives (60,40) in window coordinates.
  EXPECT_EQ(std::make_pair(press.x, press.y), std::make_pair(60, 40)) << "window coordinates of the click";
  EXPECT_EQ(std::make_pair(press.rootX, press.rootY), std::make_pair(260, 190)) << "root coordinates of the click";

  probe.clear();
  // X reports a wheel step as a press and release of button 4 for up or button 5 for down. One
  // step up and two steps down should give one pair on button 4 and two pairs on button 5.
  input_->wheel(1);
  input_->wheel(-2);
  // The wait can return at the first Button5 release, before the second pair arrives. pump(50)
  // keeps reading for 50 ms so the counts below are complete.
  ASSERT_TRUE(probe.waitFor(ButtonRelease, Button5, kWait));
  probe.pump(50);
  EXPECT_EQ(probe.count(ButtonPress, Button4), 1) << "one step up is one button 4 press";
  EXPECT_EQ(probe.count(ButtonRelease, Button4), 1);
  EXPECT_EQ(probe.count(ButtonPress, Button5), 2) << "two steps down are two button 5 presses";
  EXPECT_EQ(probe.count(ButtonRelease, Button5), 2);
  // Counting by type alone adds up every press: 1 + 2 = 3 means no stray Button1 or other button
  // crept in.
  EXPECT_EQ(probe.count(ButtonPress), 3) << "the wheel presses nothing else";

  // focus() comes before clear(), so whatever events focusing causes are not in the log that the
  // key checks read.
  probe.focus();
  probe.clear();
  input_->tapKey(XK_a);
  // For key events waitFor matches on the keycode, so the keysym is first mapped through the
  // server's keymap.
  ASSERT_TRUE(probe.waitFor(KeyRelease, XKeysymToKeycode(dpy(), XK_a), kWait)) << "the focused probe gets keys";
  ASSERT_EQ(probe.count(KeyPress), 1);
  EXPECT_EQ(probe.events().front().keysym, static_cast<KeySym>(XK_a));
}

// The left probe spans x 100..299 and the right spans x 300..499, both over y 100..199. They touch
// at x 299/300.
TEST_F(X11Support, ScreenshotShowsAProbeWindowsColour) {
  ProbeWindow left(dpy(), 100, 100, 200, 100, 0xFF8000);
  ProbeWindow right(dpy(), 300, 100, 200, 100, 0x00A0FF);
  // The compositor paints asynchronously: wait until both colours are on screen.
  Image shot;
  const bool shown = testsupport::waitUntil(
      [&] {
        // The capture starts at (90,90) and is 420x120, covering x 90..509 and y 90..209. Pixel
        // (10,10) is screen (100,100), the left probe's top-left. Pixel (409,109) is screen
        // (499,199), the right probe's bottom-right. Tolerance 0 demands the exact colour.
        shot = captureScreen(dpy(), 90, 90, 420, 120);
        return colourNear(shot.pixel(10, 10), 0xFF8000, 0) && colourNear(shot.pixel(409, 109), 0x00A0FF, 0);
      },
      kWait, 20);
  ASSERT_TRUE(shown) << "top-left of the probes " << describePixel(shot.pixel(10, 10)) << ", bottom-right "
                     << describePixel(shot.pixel(409, 109));
  EXPECT_EQ(shot.width, 420);
  EXPECT_EQ(shot.height, 120);
  // Capture column 209 is screen x 299, the left probe's last column. Column 210 is x 300, the
  // right probe's first. pixel() gives R, G, B, A, with alpha 255 for opaque.
  EXPECT_EQ(shot.pixel(209, 60), (std::array<uint8_t, 4>{0xFF, 0x80, 0x00, 0xFF})) << "last column of the left probe";
  EXPECT_EQ(shot.pixel(210, 60), (std::array<uint8_t, 4>{0x00, 0xA0, 0xFF, 0xFF})) << "first column of the right";
  // Capture (5,5) is screen (95,95), which lies outside both probes.
  EXPECT_FALSE(colourNear(shot.pixel(5, 5), 0xFF8000, 8)) << "outside the probes: " << describePixel(shot.pixel(5, 5));
}

// With the compositor running, a screen capture shows what the user sees: a translucent ARGB window
// (premultiplied, as compositors read it) blended over the window beneath.
TEST_F(X11Support, ScreenshotShowsCompositedTranslucency) {
  ASSERT_TRUE(testsupport::compositorRunning(dpy()))
      << "no compositor owns _NET_WM_CM_S0: start the session with xsession_start (not the no-compositor variant)";
  // The blue probe covers x 600..799 and y 300..499. The capture below starts at its origin.
  ProbeWindow below(dpy(), 600, 300, 200, 200, 0x0000FF);

  XVisualInfo argb{};
  // A depth-32 TrueColor visual carries an alpha channel for the compositor to read.
  ASSERT_TRUE(XMatchVisualInfo(dpy(), XDefaultScreen(dpy()), 32, TrueColor, &argb)) << "no depth-32 visual";
  XSetWindowAttributes attributes{};
  // override_redirect stops a window manager from placing or decorating the window, so it appears
  // exactly at (650,350).
  attributes.override_redirect = True;
  // A window whose visual differs from its parent's needs its own colormap and an explicit border
  // pixel, otherwise XCreateWindow fails with BadMatch.
  attributes.colormap = XCreateColormap(dpy(), XDefaultRootWindow(dpy()), argb.visual, AllocNone);
  attributes.border_pixel = 0;
  // Green at half coverage, premultiplied: alpha 0x80, green 0x80.
  attributes.background_pixel = 0x80008000;
  // The veil covers x 650..749 and y 350..449, inside the blue probe. Capture (100,100) is screen
  // (700,400), its centre. Capture (20,20) is screen (620,320), on bare blue.
  const Window veil = XCreateWindow(dpy(), XDefaultRootWindow(dpy()), 650, 350, 100, 100, 0, 32, InputOutput,
                                    argb.visual, CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel,
                                    &attributes);
  XMapRaised(dpy(), veil);
  XSync(dpy(), False);

  // Blue 255 under green 128 at alpha 128/255: (0, 128, 255 * 127/255) = (0, 128, 127).
  Image shot;
  const bool blended = testsupport::waitUntil(
      [&] {
        shot = captureScreen(dpy(), 600, 300, 200, 200);
        // Tolerance 2 leaves room for the compositor's rounding around the computed (0, 128, 127).
        return colourNear(shot.pixel(100, 100), 0x00807F, 2);
      },
      kWait, 20);
  EXPECT_TRUE(blended) << "centre of the translucent window " << describePixel(shot.pixel(100, 100))
                       << ", expected about (0, 128, 127); opaque green (0, 128, 0) means nothing composites";
  EXPECT_TRUE(colourNear(shot.pixel(20, 20), 0x0000FF, 0)) << "beside it the probe stays blue, got "
                                                           << describePixel(shot.pixel(20, 20));
  XDestroyWindow(dpy(), veil);
  XFreeColormap(dpy(), attributes.colormap);
  XSync(dpy(), False);
}

class X11Monitors : public X11Support {
 protected:
  // input_ is null when SetUp stopped before making it, and then there is no connection to reset
  // through.
  void TearDown() override {
    // The server keeps monitors after the test's connection closes: leave the default for the next test.
    if (input_) testsupport::resetMonitors(dpy());
  }

  // What XRRGetMonitors says directly, from a connection that played no part in setting the monitors.
  static std::vector<MonitorSpec> monitorsSeenElsewhere(bool& anyAutomatic) {
    // If no second connection can be opened, the result is an empty list, which fails any
    // comparison with the non-empty expectations.
    std::vector<MonitorSpec> result;
    Display* other = XOpenDisplay(nullptr);
    if (!other) return result;
    int count = 0;
    // The True argument asks for active monitors only.
    XRRMonitorInfo* monitors = XRRGetMonitors(other, XDefaultRootWindow(other), True, &count);
    anyAutomatic = false;
    for (int i = 0; i < count; ++i) {
      // XGetAtomName returns a server-side name copy. It is freed right after the spec has been
      // built from it.
      char* name = XGetAtomName(other, monitors[i].name);
      result.push_back({name, monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height,
                        monitors[i].primary != 0});
      XFree(name);
      // The server sets automatic on monitors it made from outputs. Monitors defined by a client
      // have it false, so any true value means a server-made monitor survived.
      anyAutomatic = anyAutomatic || monitors[i].automatic;
    }
    XRRFreeMonitors(monitors);
    XCloseDisplay(other);
    return result;
  }
};

TEST_F(X11Monitors, SetMonitorsGivesExactlyTheListAndResetRestoresOne) {
  const std::vector<MonitorSpec> primaryLeft = {{"HP-L", 0, 0, 1920, 1080, true},
                                                {"HP-R", 1920, 0, 1920, 900, false}};
  testsupport::setMonitors(dpy(), primaryLeft);
  bool automatic = true;
  // currentMonitors reads through the test's own connection, and monitorsSeenElsewhere through a
  // fresh one. Both must match, so the change is not local to one client.
  EXPECT_EQ(testsupport::currentMonitors(dpy()), primaryLeft)
      << testsupport::describeMonitors(testsupport::currentMonitors(dpy()));
  EXPECT_EQ(monitorsSeenElsewhere(automatic), primaryLeft);
  EXPECT_FALSE(automatic) << "the server's own monitor of its output should be gone";

  // The primary comes first in the server's list whatever the order it was given in.
  testsupport::setMonitors(dpy(), {{"HP-L", 0, 0, 1920, 1080, false}, {"HP-R", 1920, 180, 1920, 900, true}});
  const std::vector<MonitorSpec> primaryRight = {{"HP-R", 1920, 180, 1920, 900, true},
                                                 {"HP-L", 0, 0, 1920, 1080, false}};
  EXPECT_EQ(monitorsSeenElsewhere(automatic), primaryRight)
      << testsupport::describeMonitors(testsupport::currentMonitors(dpy()));
  EXPECT_FALSE(automatic);

  // Reset should leave exactly one automatic monitor, spanning the full screen size reported by
  // the server.
  testsupport::resetMonitors(dpy());
  const std::vector<MonitorSpec> after = monitorsSeenElsewhere(automatic);
  ASSERT_EQ(after.size(), 1u) << testsupport::describeMonitors(after);
  EXPECT_TRUE(automatic) << "after a reset the server's own monitor is back";
  EXPECT_EQ(std::make_tuple(after[0].x, after[0].y, after[0].width, after[0].height),
            std::make_tuple(0, 0, XDisplayWidth(dpy(), XDefaultScreen(dpy())),
                            XDisplayHeight(dpy(), XDefaultScreen(dpy()))))
      << "the single monitor covers the screen";
}

TEST_F(X11Monitors, ThreeMonitorsWithNoPrimaryAndRefusedNames) {
  const std::vector<MonitorSpec> three = {{"HP-1", 0, 0, 1280, 1024, false},
                                          {"HP-2", 1280, 0, 1280, 720, false},
                                          {"HP-3", 2560, 100, 1280, 980, false}};
  testsupport::setMonitors(dpy(), three);
  bool automatic = true;
  EXPECT_EQ(monitorsSeenElsewhere(automatic), three);
  EXPECT_FALSE(automatic);

  // An output's name can't be a monitor's: the server refuses, and the helper says so.
  EXPECT_THROW(testsupport::setMonitors(dpy(), {{"screen", 0, 0, 100, 100, true}}), std::runtime_error);
  EXPECT_THROW(testsupport::setMonitors(dpy(), {{"HP-X", 0, 0, 10, 10, false}, {"HP-X", 10, 0, 10, 10, false}}),
               std::invalid_argument);
}

// The PNG writer, checked by an independent decoder (Python's zlib and the format's own unfiltering)
// rather than by reading our own bytes, at every pixel.
TEST(ImagePng, SavedFileDecodesToTheSamePixels) {
  Image image;
  // Large enough that the pixel data spans several deflate blocks and rows of every filter type.
  image.width = 201;
  image.height = 103;
  image.rgba.resize(static_cast<size_t>(image.width * image.height * 4));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      uint8_t* p = &image.rgba[static_cast<size_t>((y * image.width + x) * 4)];
      // R = x (0..200), G = y (0..102) and B = x ^ y all fit in a byte. Alpha = 255 - y runs from
      // 255 down to 153, so only row 0 is opaque and every other row checks the translucent path.
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = static_cast<uint8_t>(255 - y);
    }
  }
  testsupport::TempDir dir;
  const std::string path = dir.file("image.png");
  ASSERT_TRUE(image.savePng(path));

  const std::string script = dir.file("decode.py");
  // The script checks the signature and every chunk's CRC and joins split chunks of one kind. It
  // inflates IDAT, undoes filter types 0 to 4 row by row, and compares each pixel with the pattern
  // above. It prints the header fields, the largest colour error for opaque and for translucent
  // pixels, and whether IEND was seen.
  testsupport::writeFile(script, R"(import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
at, chunks = 8, {}
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    crc = struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]
    assert zlib.crc32(kind + body) == crc, "crc of " + kind.decode()
    chunks.setdefault(kind, b"")
    chunks[kind] += body
    at += 12 + length
width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
assert interlace == 0, "interlaced"
raw = zlib.decompress(chunks[b"IDAT"])
row = width * 4
assert len(raw) == (row + 1) * height, "size"
rows, above = [], bytearray(row)
for y in range(height):
    kind, line = raw[y * (row + 1)], bytearray(raw[y * (row + 1) + 1:(y + 1) * (row + 1)])
    for i in range(row):
        a = line[i - 4] if i >= 4 else 0
        b, c = above[i], above[i - 4] if i >= 4 else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        else: assert kind == 0, "filter %d" % kind
    rows.append(line)
    above = line
opaque = translucent = 0
for y in range(height):
    for x in range(width):
        r, g, b, alpha = rows[y][4 * x:4 * x + 4]
        assert alpha == 255 - y, "alpha at %d,%d" % (x, y)
        off = max(abs(r - x), abs(g - y), abs(b - (x ^ y)))
        if alpha == 255: opaque = max(opaque, off)
        else: translucent = max(translucent, off)
print(width, height, depth, colour, opaque, translucent, "IEND" in [k.decode() for k in chunks])
)");
  // 2>&1 sends python's error output down the same pipe, so a failed assertion in the script shows
  // up in the message below.
  FILE* pipe = popen(("python3 " + script + " " + path + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr) << "python3 is needed to decode the PNG independently";
  char line[512] = {0};
  // Only the first line is read. pclose waits for python to exit and gives its exit status.
  const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
  const int status = pclose(pipe);
  ASSERT_TRUE(read);
  ASSERT_EQ(status, 0) << "python3's decoder rejected the file: " << line;
  int width = 0, height = 0, depth = 0, colour = 0, opaqueOff = -1, translucentOff = -1;
  // end has room for seven characters plus the terminator, matching %7s. The script prints True or
  // False there.
  char end[8] = {0};
  ASSERT_EQ(std::sscanf(line, "%d %d %d %d %d %d %7s", &width, &height, &depth, &colour, &opaqueOff, &translucentOff,
                        end),
            7)
      << line;
  // Bit depth 8 with colour type 6 is PNG's 8-bit RGBA.
  EXPECT_EQ(std::make_tuple(width, height, depth, colour), std::make_tuple(201, 103, 8, 6)) << "8-bit RGBA";
  EXPECT_EQ(opaqueOff, 0) << "opaque pixels come back exactly";
  EXPECT_LE(translucentOff, 1) << "translucent ones within the step that premultiplied alpha costs";
  EXPECT_STREQ(end, "True") << "the file ends with IEND";
}

}  // namespace
