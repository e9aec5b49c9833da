#pragma once
// The shell's desktop on linux: an AppIndicator tray icon (it falls back to an XEmbed icon by itself),
// GTK windows holding a WebKitGTK view, the default browser through GIO, and a Unix-socket message port.
// Call gtk_init first; everything runs on the main thread's GLib loop.

#include <functional>
#include <memory>
#include <string>

#include "platform/Shell.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace platform::gtk {

class GtkShell final : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  std::unique_ptr<StatusItem> createStatusItem(const std::string& iconPath) override;
  std::unique_ptr<WebWindow> createWebWindow(const WindowSpec& spec) override;
  bool openURL(const std::string& url) override;
  bool isMessagePortTaken(const std::string& name) override;
  PortResult createMessagePort(const std::string& name, std::function<void()> onMessage,
                               std::unique_ptr<MessagePort>& port, std::string& error) override;

 private:
  // The first view made; later views share its web process.
  WebKitWebView* firstView_ = nullptr;
};

// Opens the Unix stream socket `directory`/`name` (mode 0600); see Shell::createMessagePort. Any byte
// received on a connection is a message; a connection that closes without sending one is only someone
// checking whether we are there.
Shell::PortResult openUnixMessagePort(const std::string& directory, const std::string& name,
                                      std::function<void()> onMessage, std::unique_ptr<MessagePort>& port,
                                      std::string& error);

// True when a program listens at `directory`/`name`.
bool unixMessagePortAnswers(const std::string& directory, const std::string& name);

// Test access to what the desktop sees.
AppIndicator* indicatorOf(StatusItem& item);
GtkWidget* menuOf(StatusItem& item);
GtkWidget* windowOf(WebWindow& window);
WebKitWebView* webViewOf(WebWindow& window);

}  // namespace platform::gtk
