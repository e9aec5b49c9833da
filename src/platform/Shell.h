#pragma once
// What the application shell asks of the desktop: a tray icon with a menu, windows that show one of our
// local web pages and answer its requests, the user's browser, and a local message port through which
// another process can make the program quit. The linux implementation lives in platform/gtk (GTK 3,
// AppIndicator, WebKitGTK); unit tests use the recorded one in platform/headless.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct RGBAColor {
  float red = 0, green = 0, blue = 0, alpha = 1;
};

// The tray icon. A click runs the click action; the menu is the one the user sees.
class StatusItem {
 public:
  virtual ~StatusItem() = default;

  struct MenuEntry {
    std::string label;  // empty: a separator
    std::function<void()> action;
  };
  virtual void setMenu(std::vector<MenuEntry> entries) = 0;
  // What a click on the icon does.
  virtual void setClickAction(std::function<void()> action) = 0;
  // Shows the menu below the icon, unless it is already open.
  virtual void showMenu() = 0;
};

// A top-level window filled with a web view. Created once and kept; show() brings it to the front.
class WebWindow {
 public:
  virtual ~WebWindow() = default;

  virtual void setBackgroundColor(RGBAColor color) = 0;
  // Loads `html` with `baseDirectory` (an absolute folder) as its base, so relative references in the
  // page resolve there. Only pages below that folder may use the request bridge.
  virtual void loadHTML(const std::string& html, const std::string& baseDirectory) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool isVisible() const = 0;

  // Answers the page's prompt(message, defaultText) calls. It is called once per prompt, synchronously,
  // and its result is the page's answer. Prompts of pages that are not ours get their default text
  // without reaching the handler.
  using PromptHandler = std::function<std::string(const std::string& message, const std::string& defaultText)>;
  virtual void setPromptHandler(PromptHandler handler) = 0;
};

// The answer to one command on the port: `line` goes back to the sender, then `then` runs (when set).
struct PortReply {
  std::string line;
  std::function<void()> then;
};

// What the port passes on: an old-style message, or one command (the text after the version).
struct PortHandlers {
  std::function<void()> onMessage;
  std::function<PortReply(const std::string& command)> onCommand;
};

// Receives messages for the program. The port is removed from the file system when this is destroyed.
class MessagePort {
 public:
  virtual ~MessagePort() = default;
  // Where the port lives (a socket path on linux).
  virtual std::string address() const = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  struct WindowSpec {
    std::string title;
    int width = 640;
    int height = 480;
  };

  // Null when the desktop offers no tray at all.
  virtual std::unique_ptr<StatusItem> createStatusItem(const std::string& iconPath) = 0;
  virtual std::unique_ptr<WebWindow> createWebWindow(const WindowSpec& spec) = 0;
  // Opens `url` in the user's browser. False (and logged) when nothing could open it.
  virtual bool openURL(const std::string& url) = 0;

  // True when a running program answers on the port `name`; asks without sending a message.
  virtual bool isMessagePortTaken(const std::string& name) = 0;

  enum class PortResult { Opened, TakenByRunningInstance, Failed };
  // Opens the port `name` (its protocol: platform/PortProtocol.h); both handlers run on the main thread.
  // A port left behind by a program that is gone is replaced. `port` is set only when the result is
  // Opened.
  virtual PortResult createMessagePort(const std::string& name, PortHandlers handlers,
                                       std::unique_ptr<MessagePort>& port, std::string& error) = 0;
};

}  // namespace platform
