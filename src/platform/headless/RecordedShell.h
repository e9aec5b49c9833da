#pragma once
// The application shell's desktop, recorded: tray menus, web windows with what was loaded into them, URL
// opens and message ports, each readable by tests, which also play the user (click the tray, answer a
// prompt, send a port message).

#include <memory>
#include <string>
#include <vector>

#include "platform/Shell.h"

namespace platform::headless {

class RecordedStatusItem final : public StatusItem {
 public:
  explicit RecordedStatusItem(std::string iconPath) : iconPath_(std::move(iconPath)) {}
  void setMenu(std::vector<MenuEntry> entries) override { menu_ = std::move(entries); }
  void setClickAction(std::function<void()> action) override { click_ = std::move(action); }
  void showMenu() override { ++menusShown_; }

  void click() {
    if (click_) click_();
  }
  // Runs the menu entry whose label starts with `label`; false when there is none.
  bool choose(const std::string& label);
  const std::vector<MenuEntry>& menu() const { return menu_; }
  const std::string& iconPath() const { return iconPath_; }
  int menusShown() const { return menusShown_; }

 private:
  std::string iconPath_;
  std::vector<MenuEntry> menu_;
  std::function<void()> click_;
  int menusShown_ = 0;
};

class RecordedWebWindow final : public WebWindow {
 public:
  explicit RecordedWebWindow(Shell::WindowSpec spec) : spec_(std::move(spec)) {}
  void setBackgroundColor(RGBAColor color) override { background_ = color; }
  void loadHTML(const std::string& html, const std::string& baseDirectory) override {
    html_ = html;
    baseDirectory_ = baseDirectory;
    ++loads_;
  }
  void show() override {
    visible_ = true;
    ++shows_;
  }
  void hide() override { visible_ = false; }
  bool isVisible() const override { return visible_; }
  void setPromptHandler(PromptHandler handler) override { handler_ = std::move(handler); }

  // The page calling prompt(message, defaultText).
  std::string prompt(const std::string& message, const std::string& defaultText = "");

  const Shell::WindowSpec& spec() const { return spec_; }
  RGBAColor background() const { return background_; }
  const std::string& html() const { return html_; }
  const std::string& baseDirectory() const { return baseDirectory_; }
  int loads() const { return loads_; }
  int shows() const { return shows_; }

 private:
  Shell::WindowSpec spec_;
  RGBAColor background_{};
  std::string html_;
  std::string baseDirectory_;
  int loads_ = 0;
  int shows_ = 0;
  bool visible_ = false;
  PromptHandler handler_;
};

class RecordedShell final : public Shell {
 public:
  std::unique_ptr<StatusItem> createStatusItem(const std::string& iconPath) override;
  std::unique_ptr<WebWindow> createWebWindow(const WindowSpec& spec) override;
  bool openURL(const std::string& url) override {
    openedURLs.push_back(url);
    return true;
  }
  bool isMessagePortTaken(const std::string&) override { return nextPortResult == PortResult::TakenByRunningInstance; }
  PortResult createMessagePort(const std::string& name, PortHandlers handlers, std::unique_ptr<MessagePort>& port,
                               std::string& error) override;

  // What the next createStatusItem and createMessagePort give.
  bool offerStatusItem = true;
  PortResult nextPortResult = PortResult::Opened;

  // A message on the open port, as another process would send it. False when no port is open.
  bool sendPortMessage();
  // A command on the open port: the answer line, after the reply's follow-up ran. Empty when no port is
  // open.
  std::string sendPortCommand(const std::string& command);
  bool portOpen() const;

  RecordedStatusItem* statusItem = nullptr;   // the last one made
  std::vector<RecordedWebWindow*> windows;    // every window made, in order (owned by the caller)
  std::vector<std::string> openedURLs;
  std::vector<std::string> portNames;         // every port asked for

 private:
  struct Port;
  std::shared_ptr<PortHandlers> portHandlers_;
  std::weak_ptr<bool> portAlive_;
};

}  // namespace platform::headless
