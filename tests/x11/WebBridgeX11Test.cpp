// The real settings page in a real WebKitGTK view: its script asks through prompt(), the window's
// handler answers from analytics, and a link opens in the user's browser (a test browser registered for
// http and https in the test's own XDG folders).
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/AnalyticsManager.h"
#include <libayatana-appindicator/app-indicator.h>

#include "platform/Bundle.h"
#include "platform/gtk/GtkShell.h"
#include "platform/linux/LinuxPlatform.h"
#include "shell/MainViewController.h"
#include "shell/PromptViewController.h"
#include "shell/Session.h"
#include "support/TempDir.h"
#include "support/TestDisplay.h"
#include "support/AnalyticsStandIns.h"

#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace {

using testsupport::FixedHost;
using testsupport::NoForeground;

// The shell's view of a real analytics manager.
class ManagerAnalytics final : public shell::Analytics {
 public:
  // Adapts the shell's Analytics interface onto a real AnalyticsManager by forwarding each call.
  explicit ManagerAnalytics(AnalyticsManager& manager) : manager_(manager) {}
  void initialize() override { manager_.initialize(); }
  // Does nothing. The manager's lifetime belongs to the fixture, not to this adapter.
  void uninitialize() override {}
  int32_t getOptIn() override { return manager_.getOptIn(); }
  int32_t setOptIn(int32_t optIn) override { return manager_.setOptIn(optIn); }
  void addLinkEvent(int32_t link) override { manager_.addLinkEvent(link); }
  void addOnboardingEvent() override { manager_.addOnboardingEvent(); }

 private:
  // Held by reference, so the manager must outlive the adapter. The fixture declares manager_
  // before analytics_, which destroys the adapter first.
  AnalyticsManager& manager_;
};

// Runs non-blocking iterations of the default main context about once a millisecond until done()
// holds or the deadline passes. It returns whether done() became true. Given a predicate that is
// always false, it acts as a sleep that keeps GLib and WebKit callbacks running.
bool spinUntil(const std::function<bool()>& done, int milliseconds) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(milliseconds) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

class WebBridgeX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    HP_REQUIRE_DISPLAY();
    // Before anything asks GLib or WebKit for these folders: both keep the first answer.
    setenv("HOME", home_.path().c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const std::string folder = home_.file(name);
      g_mkdir_with_parents(folder.c_str(), 0700);
      setenv(name, folder.c_str(), 1);
    }
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    // This runs after the XDG variables are set, because it writes into the folders they name.
    registerTestBrowser();

    std::string error;
    linux_ = platform::lx::LinuxPlatform::create(error);
    ASSERT_TRUE(linux_) << error;
    // gtk_init_check returns false, rather than aborting, when it cannot open a display.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    AnalyticsManager::Seams seams;
    seams.foreground = &foreground_;
    seams.host = &host_;
    // The post seam is a lambda that sends nothing and returns 1.
    seams.post = [](const std::string&, const char*, int) { return 1; };
    manager_ = std::make_unique<AnalyticsManager>(seams);
    analytics_ = std::make_unique<ManagerAnalytics>(*manager_);
    shell_ = std::make_unique<platform::gtk::GtkShell>();
  }

  // A desktop entry for http and https that writes each URL it is given into a file, named the default
  // browser in mimeapps.list.
  void registerTestBrowser() {
    // Desktop entries are looked up in the applications folder under XDG_DATA_HOME.
    const std::string applications = home_.file("XDG_DATA_HOME") + "/applications";
    g_mkdir_with_parents(applications.c_str(), 0700);
    const std::string browser = home_.file("test-browser");
    // The script appends its first argument, one line per call, to the opened-urls file. The tests
    // read that file to see which URLs were handed to the browser.
    testsupport::writeFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened() + "'\n");
    ::chmod(browser.c_str(), 0700);
    // %u in Exec is replaced by the single URL being opened.
    testsupport::writeFile(applications + "/hp-test-browser.desktop",
                           "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser + " %u\n"
                           "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    // mimeapps.list in XDG_CONFIG_HOME makes the entry above the default handler for both http and
    // https.
    testsupport::writeFile(home_.file("XDG_CONFIG_HOME") + "/mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/http=hp-test-browser.desktop\n"
                           "x-scheme-handler/https=hp-test-browser.desktop\n");
  }
  std::string opened() const { return home_.file("opened-urls"); }

  // Runs `script` in the page and returns its value as text.
  std::string evaluate(WebKitWebView* view, const std::string& script) {
    // The result lives on this stack frame. The completion callback fills it in, and the spin
    // below waits for done.
    struct Result {
      bool done = false;
      std::string text;
    } result;
    // Length -1 means a NUL-terminated script. The null world name, source URI and cancellable run
    // it in the page's default world with no cancelling.
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          auto* r = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
          if (value != nullptr) {
            // jsc_value_to_string gives the JavaScript string form of any value, which is why the
            // tests wrap booleans in String() and compare text.
            gchar* text = jsc_value_to_string(value);
            r->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            // A failed script comes back as text starting with "error: ", so it shows up as a
            // mismatched string in the test's expectation.
            r->text = std::string("error: ") + (error != nullptr ? error->message : "?");
            if (error != nullptr) g_error_free(error);
          }
          r->done = true;
        },
        &result);
    // After 10 s without a result, the failure is recorded and the text returned is empty.
    EXPECT_TRUE(spinUntil([&] { return result.done; }, 10000)) << "no result for " << script;
    return result.text;
  }

  testsupport::TempDir home_;
  std::unique_ptr<platform::lx::LinuxPlatform> linux_;
  NoForeground foreground_;
  FixedHost host_;
  std::unique_ptr<AnalyticsManager> manager_;
  std::unique_ptr<ManagerAnalytics> analytics_;
  std::unique_ptr<platform::gtk::GtkShell> shell_;
};

TEST_F(WebBridgeX11Test, TheSettingsPageAsksThroughPromptAndItsLinksOpenInTheBrowser) {
  if (!linux_) return;
  std::unique_ptr<platform::WebWindow> window = shell_->createWebWindow({"Halopoint", 760, 600});
  const std::string updateFailure = "The update to version 2.0 failed: administrator rights were refused";
  // The lambda supplies the update failure text that the page is expected to show in
  // update-status.
  MainViewController controller(*window, *analytics_, *shell_, [&] { return updateFailure; });
  controller.viewDidLoad();
  window->show();
  WebKitWebView* view = platform::gtk::webViewOf(*window);
  // Both conditions are required: loading has finished, and the page's own script sees the
  // document as complete.
  ASSERT_TRUE(spinUntil([&] { return !webkit_web_view_is_loading(view) && evaluate(view, "document.readyState") == "complete"; }, 20000));

  // Loaded from the resource folder, with its scripts: the page filled in the version itself, and why
  // the last update failed.
  const std::string uri = webkit_web_view_get_uri(view);
  // rfind with position 0 only matches at the start, so this is a starts-with check against the
  // resource folder's app path.
  EXPECT_EQ(uri.rfind("file://" + platform::resourceDirectory() + "/app/", 0), 0u) << uri;
  EXPECT_EQ(evaluate(view, "document.getElementById('version').textContent"), "1.1.2");
  EXPECT_EQ(evaluate(view, "document.getElementById('update-status').textContent"), updateFailure);
  EXPECT_EQ(evaluate(view, "String(document.getElementById('update-status').hidden)"), "false");

  EXPECT_EQ(evaluate(view, "HalopointBridge.settings('getVersion')"), "1.1.2");
  // The third argument is the text to return if the request is refused. -1 is what an unanswered
  // opt-in reads as.
  EXPECT_EQ(evaluate(view, "HalopointBridge.settings('getOptIn', undefined, 'x')"), "-1");
  // Never asked: the question is on screen.
  EXPECT_EQ(evaluate(view, "String(document.getElementById('consent-question').hidden)"), "false");
  // setOptIn answers with the stored value, and the manager itself must then report 1.
  EXPECT_EQ(evaluate(view, "HalopointBridge.settings('setOptIn', {optIn: 1}, 'x')"), "1");
  EXPECT_EQ(manager_->getOptIn(), 1);
  EXPECT_EQ(evaluate(view, "HalopointBridge.settings('getOptIn', undefined, 'x')"), "1");
  // Malformed requests get their default text back.
  EXPECT_EQ(evaluate(view, "prompt('not json', 'fallback')"), "fallback");
  // An optIn that is not a number makes the request malformed, so the default 'kept' comes back
  // instead of a stored value.
  EXPECT_EQ(evaluate(view, "HalopointBridge.settings('setOptIn', {optIn: 'yes'}, 'kept')"), "kept");

  // The feedback link: an analytics record, and the URL in the browser.
  const size_t before = manager_->events().size();
  EXPECT_EQ(evaluate(view, "document.querySelector('[data-link=feedback]').click(); 'clicked'"), "clicked");
  ASSERT_EQ(manager_->events().size(), before + 1);
  EXPECT_EQ(manager_->events().back().value("id", ""), "click") << manager_->events().back().dump();
  EXPECT_EQ(manager_->events().back().value("elemid", ""), "feedback") << manager_->events().back().dump();
  // The browser is launched through the desktop entry in the background. The test waits for its
  // file to appear rather than assuming it has already run.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::readFile(opened()).empty(); }, 10000))
      << "the test browser was not started";
  EXPECT_EQ(testsupport::readFile(opened()), feedbackUrl + "\n");
}

// The permission page explains the session the program describes: on Wayland the binding that starts the
// veil, or what does not work where the compositor cannot show it; on X11 its own reasons.
TEST_F(WebBridgeX11Test, ThePermissionPageExplainsTheSessionItIsIn) {
  if (!linux_) return;
  // One session to describe: its environment, whether the veil can be shown, the Wayland card's
  // expected hidden value, the binding line, and the accept button's label.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool canShow;
    const char* waylandCardHidden;
    const char* binding;  // the line shown, "" where none is
    const char* accept;   // the accept button's label
  };
  const Case cases[] = {
      {"sway", {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}}, true, "false",
       "bindsym --whole-window button2 exec halopoint --toggle", "Done"},
      {"Hyprland", {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}}, true, "false",
       "bind = , mouse:274, exec, halopoint --toggle", "Done"},
      {"GNOME", {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, false, "false", "",
       "Quit and fix it"},
      {"X11", {{"XDG_SESSION_TYPE", "x11"}}, false, "true", "", "Quit and fix it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Records every acceptPrompt answer and reports the session text it was built with.
    class Actions final : public bridge::PromptActions {
     public:
      explicit Actions(std::string session) : session_(std::move(session)) {}
      void acceptPrompt(bool accepted) override { answers.push_back(accepted); }
      std::string getSession() override { return session_; }
      std::vector<bool> answers;

     private:
      std::string session_;
    };
    const std::map<std::string, std::string> env = c.env;
    // The lookup answers only from the case's own map and gives nullptr for any other name, so
    // each case describes just its listed variables.
    Actions actions(session::describe(
        [&env](const char* name) -> const char* {
          const auto it = env.find(name);
          return it == env.end() ? nullptr : it->second.c_str();
        },
        c.canShow));
    // Each case gets a fresh window and controller, so nothing from one page carries into the
    // next.
    std::unique_ptr<platform::WebWindow> window = shell_->createWebWindow({"Halopoint needs global input", 560, 620});
    PromptViewController controller(*window, &actions);
    controller.viewDidLoad();
    WebKitWebView* view = platform::gtk::webViewOf(*window);
    ASSERT_TRUE(spinUntil([&] { return !webkit_web_view_is_loading(view) && evaluate(view, "document.readyState") == "complete"; }, 20000));
    EXPECT_EQ(evaluate(view, "String(document.getElementById('wayland').hidden)"), c.waylandCardHidden);
    EXPECT_EQ(evaluate(view, "String(document.getElementById('reasons').hidden)"),
              std::string(c.waylandCardHidden) == "true" ? "false" : "true");
    EXPECT_EQ(evaluate(view, "document.querySelector('#wayland-binding code').textContent"), c.binding);
    // An empty binding string makes *c.binding false, which means its line must be hidden.
    EXPECT_EQ(evaluate(view, "String(document.getElementById('wayland-binding').hidden)"), *c.binding ? "false" : "true");
    EXPECT_EQ(evaluate(view, "document.getElementById('accept').textContent"), c.accept);
    if (std::string(c.name) == "GNOME") {
      EXPECT_NE(evaluate(view, "document.getElementById('wayland-text').textContent").find("cannot be drawn"),
                std::string::npos);
    }
    // Esc: done where the veil can be shown, quit where something is missing.
    evaluate(view, "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); 'sent'");
    // This is checked as soon as evaluate returns, so the Escape handler must reach acceptPrompt
    // before the dispatching script finishes. It must do so exactly once.
    ASSERT_EQ(actions.answers.size(), 1u);
    EXPECT_EQ(actions.answers.front(), c.canShow);
  }
}

TEST_F(WebBridgeX11Test, ALinkThatWouldNavigateTheViewOpensInTheBrowserInstead) {
  if (!linux_) return;
  std::unique_ptr<platform::WebWindow> window = shell_->createWebWindow({"Halopoint", 400, 300});
  MainViewController controller(*window, *analytics_, *shell_);
  controller.viewDidLoad();
  WebKitWebView* view = platform::gtk::webViewOf(*window);
  ASSERT_TRUE(spinUntil([&] { return !webkit_web_view_is_loading(view) && evaluate(view, "document.readyState") == "complete"; }, 20000));
  // The page's URI is noted before the click, to compare with after it.
  const std::string page = webkit_web_view_get_uri(view);

  evaluate(view, "var a = document.createElement('a'); a.href = 'https://example.invalid/elsewhere';"
                 "document.body.appendChild(a); a.click(); 'clicked'");
  ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::readFile(opened()).empty(); }, 10000));
  EXPECT_EQ(testsupport::readFile(opened()), "https://example.invalid/elsewhere\n");
  // A 200 ms spin gives any navigation the click might have started time to happen before the URI
  // is compared.
  spinUntil([] { return false; }, 200);
  EXPECT_EQ(webkit_web_view_get_uri(view), page) << "the view stays on our page";
  // The bridge still answers, so the page that stayed in the view is still the one wired to the
  // handler.
  EXPECT_EQ(evaluate(view, "HalopointBridge.settings('getVersion')"), "1.1.2");
}

TEST_F(WebBridgeX11Test, APageThatIsNotOursGetsOnlyTheDefaultText) {
  if (!linux_) return;
  std::unique_ptr<platform::WebWindow> window = shell_->createWebWindow({"Halopoint", 400, 300});
  MainViewController controller(*window, *analytics_, *shell_);
  controller.viewDidLoad();
  WebKitWebView* view = platform::gtk::webViewOf(*window);
  // The same view showing something from elsewhere, as a page that navigated away would.
  webkit_web_view_load_html(view, "<html><body>elsewhere</body></html>", "https://example.invalid/");
  ASSERT_TRUE(spinUntil([&] { return !webkit_web_view_is_loading(view); }, 20000));
  // A JSON request from that origin gets only its default text back.
  EXPECT_EQ(evaluate(view, R"(prompt('{"type":"PalluxNative","req":"getVersion"}', 'nothing'))"), "nothing");
}

TEST_F(WebBridgeX11Test, TheTrayIndicatorHasItsMenuAndReportsClicks) {
  if (!linux_) return;
  std::unique_ptr<platform::StatusItem> item = shell_->createStatusItem(platform::resourceDirectory() + "/halopoint.svg");
  ASSERT_TRUE(item);
  std::vector<std::string> ran;
  // Each entry is a label and an action. The empty label with no action becomes a separator.
  item->setMenu({{"Settings…", [&] { ran.push_back("settings"); }}, {"", nullptr}, {"Quit Halopoint", [&] { ran.push_back("quit"); }}});
  item->setClickAction([&] { ran.push_back("click"); });

  AppIndicator* indicator = platform::gtk::indicatorOf(*item);
  EXPECT_STREQ(app_indicator_get_id(indicator), "halopoint");
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
  EXPECT_STREQ(app_indicator_get_icon(indicator), "halopoint");
  // The theme path is the resource folder, so the icon name resolves to the svg shipped there.
  EXPECT_EQ(app_indicator_get_icon_theme_path(indicator), platform::resourceDirectory());

  // What the user sees in the menu, in order; the middle-click target is never shown.
  std::vector<std::string> shown;
  // The menu also holds the hidden middle-click item. Skipping invisible children leaves only what
  // a user sees.
  GList* children = gtk_container_get_children(GTK_CONTAINER(platform::gtk::menuOf(*item)));
  for (GList* child = children; child != nullptr; child = child->next) {
    GtkWidget* widget = GTK_WIDGET(child->data);
    if (!gtk_widget_get_visible(widget)) continue;
    const char* label = GTK_IS_SEPARATOR_MENU_ITEM(widget) ? "" : gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    shown.push_back(label != nullptr ? label : "");
    // Activating Quit during the walk is what puts "quit" first in ran.
    if (shown.back() == "Quit Halopoint") gtk_menu_item_activate(GTK_MENU_ITEM(widget));
  }
  g_list_free(children);
  EXPECT_EQ(shown, (std::vector<std::string>{"Settings…", "", "Quit Halopoint"}));

  // The middle click on the indicator is the item's click; the menu the click action opens is not.
  GtkWidget* secondary = app_indicator_get_secondary_activate_target(indicator);
  ASSERT_NE(secondary, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(secondary));
  gtk_menu_item_activate(GTK_MENU_ITEM(secondary));
  // The marker separates what activating the target did from what showMenu does. Nothing may
  // follow it, because showing the menu from the click action is not itself a click.
  ran.push_back("|");
  item->showMenu();
  // The spin lets pending signal handlers run before ran is compared.
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(ran, (std::vector<std::string>{"quit", "click", "|"}));
  GtkWidget* menu = platform::gtk::menuOf(*item);
  // The menu is popped down and hidden so the show below is a fresh transition from hidden to
  // shown.
  gtk_menu_popdown(GTK_MENU(menu));
  gtk_widget_hide(menu);

  // The tray opening the menu, as the fallback icon does on a click, is the click.
  spinUntil([] { return false; }, 600);
  // Clearing ran means only the show that follows is counted.
  ran.clear();
  gtk_widget_show(menu);
  EXPECT_EQ(ran, (std::vector<std::string>{"click"}));
  gtk_widget_hide(menu);
}

}  // namespace
