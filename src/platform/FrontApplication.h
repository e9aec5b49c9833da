#pragma once
// The application in front of the desktop, as the foreground monitor sees it: which application it is,
// a notification when another one comes to the front, and the page title shown by a web browser.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Bundle identifiers of the browsers whose page titles are read.
inline constexpr const char* kChromeBundleIdentifier = "com.google.Chrome";
inline constexpr const char* kSafariBundleIdentifier = "com.apple.Safari";
inline constexpr const char* kFirefoxBundleIdentifier = "org.mozilla.firefox";

// One running application.
struct RunningApplication {
  // "com.google.Chrome" and "org.mozilla.firefox" for the browsers we know; for any other application
  // an identifier of our own making (its window class), never one of the browsers'.
  std::string bundleIdentifier;
  // The name a user knows the application by (its desktop entry's name in the user's language).
  std::string localizedName;
  int32_t processIdentifier = 0;  // 0 when the application does not say

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

class FrontApplication {
 public:
  virtual ~FrontApplication() = default;

  // The application in front now; absent when no application window is active.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;

  using ObserverId = uint64_t;
  // Called on the main thread after another application came to the front. A change of window within
  // the same application, or the desktop itself taking the focus, is not a switch.
  virtual ObserverId addSwitchObserver(std::function<void()> observer) = 0;
  // Removing an observer twice, or one that was never added, does nothing.
  virtual void removeSwitchObserver(ObserverId id) = 0;

  // The title of the page in the browser's front window, without the browser's own name. Absent when
  // the browser has no window any more or its window has no title. Synchronous; main thread only.
  virtual std::optional<std::string> activeTabTitle(const RunningApplication& browser) = 0;
};

// The source the running platform installed, or null when there is none (the monitor then sees no
// application). The program installs the X11 one; unit tests install a scripted one.
FrontApplication* frontApplication();
// Installs `source` (may be null) and returns the one installed before, for restoring it.
FrontApplication* setFrontApplication(FrontApplication* source);

}  // namespace platform
