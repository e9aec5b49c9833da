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
  PortResult createMessagePort(const std::string& name, PortHandlers handlers, std::unique_ptr<MessagePort>& port,
                               std::string& error) override;

 private:
  // The first view made; later views share its web process.
  WebKitWebView* firstView_ = nullptr;
};

// Test access to what the desktop sees.
AppIndicator* indicatorOf(StatusItem& item);
GtkWidget* menuOf(StatusItem& item);
GtkWidget* windowOf(WebWindow& window);
WebKitWebView* webViewOf(WebWindow& window);

}  // namespace platform::gtk
