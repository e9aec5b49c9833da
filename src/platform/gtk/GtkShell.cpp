/*
 * Puts the shell on a GTK desktop. IndicatorStatusItem builds an AppIndicator with one menu whose
 * opening, or a middle click, runs the click action, while its labelled entries run their own
 * actions. WebKitWindow wraps a toplevel window around a WebKit view that hides instead of
 * closing, navigates only to pages below its base folder, and answers script dialogs itself.
 * GtkShell makes both, keeps the first view so later views share its web process, opens links with
 * the default application through GIO, and hands the message port to the GIO port in the folder
 * messagePortDirectory gives.
 */
#include "platform/gtk/GtkShell.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <string_view>
#include <vector>

#include "platform/Log.h"
#include "platform/Privileged.h"
#include "platform/gio/GioMessagePort.h"

// GLib's signal and type macros are C casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace platform::gtk {
namespace {

constexpr char kIndicatorId[] = "halopoint";
constexpr char kIndicatorTitle[] = "Halopoint";
constexpr gint64 kSelfOpenQuietMicroseconds = 500'000;

// Everything before the last slash: "/usr/share/icons/hp.png" gives "/usr/share/icons"; a name
// without a slash gives an empty string.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The last path part without its extension: "/a/tray.icon.png" gives "tray.icon"; a name such as
// ".png" is kept whole because the dot must be past position 0.
std::string stem(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// ---------------------------------------------------------------------------------------------
// Tray

class IndicatorStatusItem final : public StatusItem {
 public:
  explicit IndicatorStatusItem(const std::string& iconPath) {
    // A theme path and an icon name work both for a StatusNotifier host and for the XEmbed fallback.
    const bool isFile = iconPath.find('/') != std::string::npos;
    const std::string iconName = isFile ? stem(iconPath) : iconPath;
    indicator_ = app_indicator_new(kIndicatorId, iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (isFile) app_indicator_set_icon_theme_path(indicator_, directoryOf(iconPath).c_str());
    app_indicator_set_title(indicator_, kIndicatorTitle);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    menu_ = gtk_menu_new();
    // Sinks the floating reference so the item owns the menu; the destructor's final unref
    // releases it.
    g_object_ref_sink(menu_);
    // A click on the indicator opens its menu: that is the click.
    g_signal_connect_after(menu_, "show", G_CALLBACK(&IndicatorStatusItem::onMenuShown), this);
    g_signal_connect(menu_, "hide", G_CALLBACK(&IndicatorStatusItem::onMenuHidden), this);
    // A middle click on the indicator is the other click a tray host reports: it activates this item,
    // which the menu never shows.
    clickItem_ = gtk_menu_item_new_with_label(kIndicatorTitle);
    g_signal_connect(clickItem_, "activate", G_CALLBACK(&IndicatorStatusItem::onSecondaryActivate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), clickItem_);
    // clickItem_ is appended but never shown, so it serves only as the secondary-activate target.
    app_indicator_set_secondary_activate_target(indicator_, clickItem_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  }

  ~IndicatorStatusItem() override {
    // Handlers are disconnected first so that destroying the menu, which may hide it, calls
    // nothing on this half-destroyed item.
    g_signal_handlers_disconnect_by_data(menu_, this);
    g_signal_handlers_disconnect_by_data(clickItem_, this);
    for (GtkWidget* item : items_) g_signal_handlers_disconnect_by_data(item, this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  IndicatorStatusItem(const IndicatorStatusItem&) = delete;
  IndicatorStatusItem& operator=(const IndicatorStatusItem&) = delete;

  void setMenu(std::vector<MenuEntry> entries) override {
    // Only the old entry items are destroyed, not the menu, so the click item and the menu's show
    // and hide handlers survive a rebuild.
    for (GtkWidget* item : items_) gtk_widget_destroy(item);
    items_.clear();
    entries_ = std::move(entries);
    for (size_t i = 0; i < entries_.size(); ++i) {
      // An empty label makes a separator, which gets no activate handler.
      GtkWidget* item = entries_[i].label.empty() ? gtk_separator_menu_item_new()
                                                  : gtk_menu_item_new_with_label(entries_[i].label.c_str());
      // The entry's position is stored plus one, so that the 0 read back from an item without this
      // data never names an entry: entry 0 is stored as 1.
      g_object_set_data(G_OBJECT(item), "halopoint-entry", reinterpret_cast<gpointer>(i + 1));
      if (!entries_[i].label.empty()) {
        g_signal_connect(item, "activate", G_CALLBACK(&IndicatorStatusItem::onActivate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
      gtk_widget_show(item);
      items_.push_back(item);
    }
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  }

  void setClickAction(std::function<void()> action) override { click_ = std::move(action); }

  void showMenu() override {
    // A menu already open is left as it is, with no second popup and no quiet spell.
    if (gtk_widget_get_visible(menu_)) return;
    // Below the pointer, where the click on the icon was: the icon's own position is the host's secret.
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a pointer device there is no place to show the menu, so nothing happens.
    if (pointer == nullptr) return;
    GdkScreen* screen = nullptr;
    // A 1 by 1 rectangle at the pointer; the menu's top-left corner is placed at its bottom
    // middle.
    GdkRectangle at{0, 0, 1, 1};
    gdk_device_get_position(pointer, &screen, &at.x, &at.y);
    // This opening answers a click already reported: it must not report one itself. GTK may show the
    // menu again while it settles its grab, so the quiet spell lasts a moment rather than one signal.
    quietUntil_ = g_get_monotonic_time() + kSelfOpenQuietMicroseconds;
    gtk_menu_popup_at_rect(GTK_MENU(menu_), gdk_get_default_root_window(), &at, GDK_GRAVITY_SOUTH,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  }

  AppIndicator* indicator() const { return indicator_; }
  GtkWidget* menu() const { return menu_; }

 private:
  // The menu opening (the host's click) runs the click action, once per opening: GTK may show a menu
  // more than once while it positions it.
  static void onMenuShown(GtkWidget*, gpointer self) {
    auto* item = static_cast<IndicatorStatusItem*>(self);
    // Two guards: menuOpen_ stops repeat show signals of one opening until the hide handler clears
    // it, and quietUntil_ stops openings that showMenu made itself within 500 ms of its call.
    if (item->menuOpen_ || g_get_monotonic_time() < item->quietUntil_) return;
    item->menuOpen_ = true;
    if (item->click_) item->click_();
  }
  static void onMenuHidden(GtkWidget*, gpointer self) { static_cast<IndicatorStatusItem*>(self)->menuOpen_ = false; }
  static void onSecondaryActivate(GtkMenuItem*, gpointer self) {
    auto* item = static_cast<IndicatorStatusItem*>(self);
    if (item->click_) item->click_();
  }
  static void onActivate(GtkMenuItem* widget, gpointer self) {
    auto* item = static_cast<IndicatorStatusItem*>(self);
    // Reads back the position plus one stored by setMenu; 0, or a number past the current entries,
    // runs nothing.
    const auto index = reinterpret_cast<size_t>(g_object_get_data(G_OBJECT(widget), "halopoint-entry"));
    if (index == 0 || index > item->entries_.size()) return;
    // Copied: the action may replace the menu or end the program.
    const std::function<void()> action = item->entries_[index - 1].action;
    if (action) action();
  }

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* clickItem_ = nullptr;
  // True from the first counted show signal of an opening until the menu hides.
  bool menuOpen_ = false;
  // Monotonic time in microseconds before which a show signal is not taken as a click.
  gint64 quietUntil_ = 0;
  std::vector<GtkWidget*> items_;
  // Parallel to items_: items_[i] was made from entries_[i].
  std::vector<MenuEntry> entries_;
  std::function<void()> click_;
};

// ---------------------------------------------------------------------------------------------
// Web windows

class WebKitWindow final : public WebWindow {
 public:
  // The shell is held by reference, so it must outlive the window.
  WebKitWindow(const Shell::WindowSpec& spec, WebKitWebView* related, GtkShell& shell) : shell_(shell) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    // Closing keeps the window: it is made once and shown again later.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WebKitWindow::onDelete), this);

    view_ = related != nullptr ? WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related))
                               : WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&WebKitWindow::onScriptDialog), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitWindow::onDecidePolicy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&WebKitWindow::onContextMenu), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
  }

  ~WebKitWindow() override {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }

  WebKitWindow(const WebKitWindow&) = delete;
  WebKitWindow& operator=(const WebKitWindow&) = delete;

  void setBackgroundColor(RGBAColor color) override {
    const GdkRGBA rgba{color.red, color.green, color.blue, color.alpha};
    // The view paints this until the page has painted, so the window never flashes white.
    webkit_web_view_set_background_color(view_, &rgba);
    // The same colour goes to the window through CSS in 0 to 255 channels: a red of 0.5 becomes
    // 0.5 × 255 + 0.5 = 128 after truncation, while alpha stays a fraction printed to three
    // places.
    GtkCssProvider* css = gtk_css_provider_new();
    gchar* text = g_strdup_printf("window { background-color: rgba(%d,%d,%d,%.3f); }",
                                  static_cast<int>(color.red * 255.0f + 0.5f), static_cast<int>(color.green * 255.0f + 0.5f),
                                  static_cast<int>(color.blue * 255.0f + 0.5f), static_cast<double>(color.alpha));
    gtk_css_provider_load_from_data(css, text, -1, nullptr);
    g_free(text);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider, so the local one is dropped.
    g_object_unref(css);
  }

  void loadHTML(const std::string& html, const std::string& baseDirectory) override {
    // g_filename_to_uri accepts only absolute paths, so a relative base folder, like any failed
    // conversion, logs and loads nothing.
    gchar* uri = g_filename_to_uri(baseDirectory.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
      HPLog("Unable to obtain path to resource");
      return;
    }
    baseURI_ = std::string(uri) + "/";
    g_free(uri);
    webkit_web_view_load_html(view_, html.c_str(), baseURI_.c_str());
  }

  void show() override {
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
  void hide() override { gtk_widget_hide(window_); }
  bool isVisible() const override { return gtk_widget_get_visible(window_) != FALSE; }
  void setPromptHandler(PromptHandler handler) override { handler_ = std::move(handler); }

  GtkWidget* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  // Our pages, and nothing else, live below the base folder.
  bool isOurs(const char* uri) const {
    // Before any loadHTML the base is empty, so no URI is ours.
    if (uri == nullptr || baseURI_.empty()) return false;
    const std::string_view text(uri);
    // substr clamps to the text's length, so a URI shorter than the base simply fails to match.
    return text.substr(0, baseURI_.size()) == baseURI_;
  }

  static gboolean onDelete(GtkWidget* widget, GdkEvent*, gpointer) {
    // Returning TRUE stops the default handling, which would destroy the widget.
    gtk_widget_hide(widget);
    return TRUE;
  }

  static gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self) {
    auto* window = static_cast<WebKitWindow*>(self);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      // A prompt starts from the page's default text, or empty if it has none, and goes to the
      // handler only for our own pages; any other page gets its default back.
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        const char* message = webkit_script_dialog_get_message(dialog);
        const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
        std::string answer = defaultText != nullptr ? defaultText : "";
        if (window->handler_ && window->isOurs(webkit_web_view_get_uri(view))) {
          answer = window->handler_(message != nullptr ? message : "", answer);
        }
        webkit_script_dialog_prompt_set_text(dialog, answer.c_str());
        break;
      }
      // Confirmations are always answered with no, and alerts are dropped unseen.
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        break;
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    // Handled, always: otherwise WebKit shows its own dialog with the raw request.
    return TRUE;
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    auto* window = static_cast<WebKitWindow*>(self);
    // Responses keep WebKit's default handling; only requests are judged below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // Only a plain navigation to our own pages goes ahead; a request for a new window is refused
    // even for our pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && window->isOurs(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    // A link the user followed opens in their browser; anything else a page tries is simply refused.
    const bool byUser = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                        webkit_navigation_action_is_user_gesture(action);
    // Other schemes, such as file: or javascript:, are never passed on, even on a click.
    if (byUser && uri != nullptr &&
        (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "mailto:"))) {
      window->shell_.openURL(uri);
    }
    return TRUE;
  }

  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no Reload or Inspect in a settings window
  }

  GtkShell& shell_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string baseURI_;
  PromptHandler handler_;
};

}  // namespace

GtkShell::GtkShell() = default;

// Drops the reference taken on the first view in createWebWindow.
GtkShell::~GtkShell() {
  if (firstView_ != nullptr) g_object_unref(firstView_);
}

std::unique_ptr<StatusItem> GtkShell::createStatusItem(const std::string& iconPath) {
  return std::make_unique<IndicatorStatusItem>(iconPath);
}

std::unique_ptr<WebWindow> GtkShell::createWebWindow(const WindowSpec& spec) {
  auto window = std::make_unique<WebKitWindow>(spec, firstView_, *this);
  // The first window's view gets its own reference so it outlives that window; every later window
  // is made related to it.
  if (firstView_ == nullptr) firstView_ = WEBKIT_WEB_VIEW(g_object_ref(window->view()));
  return window;
}

bool GtkShell::openURL(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // Without a GError, the failure is logged as having no application.
    HPLogf("Cannot open %s: %s", url.c_str(), error != nullptr ? error->message : "no application for it");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  return true;
}

bool GtkShell::isMessagePortTaken(const std::string& name) {
  std::string error;
  const std::string directory = platform::messagePortDirectory(true, error);
  // An empty directory counts as not taken, and whatever error messagePortDirectory wrote is
  // discarded.
  return !directory.empty() && platform::portAnswers(directory + "/" + name);
}

Shell::PortResult GtkShell::createMessagePort(const std::string& name, PortHandlers handlers,
                                              std::unique_ptr<MessagePort>& port, std::string& error) {
  const std::string directory = platform::messagePortDirectory(true, error);
  // The caller gets the error written by messagePortDirectory.
  if (directory.empty()) return PortResult::Failed;
  return gio::openMessagePort(directory, name, std::move(handlers), port, error);
}

// Valid only for objects made by GtkShell's create methods, since the casts are not checked.
AppIndicator* indicatorOf(StatusItem& item) { return static_cast<IndicatorStatusItem&>(item).indicator(); }
GtkWidget* menuOf(StatusItem& item) { return static_cast<IndicatorStatusItem&>(item).menu(); }
GtkWidget* windowOf(WebWindow& window) { return static_cast<WebKitWindow&>(window).window(); }
WebKitWebView* webViewOf(WebWindow& window) { return static_cast<WebKitWindow&>(window).view(); }

}  // namespace platform::gtk
