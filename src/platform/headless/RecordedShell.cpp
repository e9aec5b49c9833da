/*
 * Records the shell's desktop objects and lets tests act for the user and for other processes.
 * Created status items and web windows go to the caller, who owns them; the shell keeps raw
 * pointers only for reading. For a message port the shell holds a weak reference to a flag the
 * port owns, so once the caller destroys the port, portOpen() is false and both send methods do
 * nothing.
 */
#include "platform/headless/RecordedShell.h"

namespace platform::headless {

bool RecordedStatusItem::choose(const std::string& label) {
  for (const MenuEntry& entry : menu_) {
    // Prefix match, first entry in menu order wins: choose("Quit") runs an entry labelled "Quit
    // now". Entries with an empty label or no action are skipped.
    if (!entry.label.empty() && entry.label.rfind(label, 0) == 0 && entry.action) {
      entry.action();
      return true;
    }
  }
  return false;
}

std::string RecordedWebWindow::prompt(const std::string& message, const std::string& defaultText) {
  // Without a handler the page gets its default text back.
  return handler_ ? handler_(message, defaultText) : defaultText;
}

struct RecordedShell::Port final : MessagePort {
  explicit Port(std::string name) : name_(std::move(name)) {}
  std::string address() const override { return "recorded:" + name_; }
  std::string name_;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

std::unique_ptr<StatusItem> RecordedShell::createStatusItem(const std::string& iconPath) {
  // Refusing leaves statusItem pointing at the previous item, if any.
  if (!offerStatusItem) return nullptr;
  auto item = std::make_unique<RecordedStatusItem>(iconPath);
  statusItem = item.get();
  return item;
}

std::unique_ptr<WebWindow> RecordedShell::createWebWindow(const WindowSpec& spec) {
  auto window = std::make_unique<RecordedWebWindow>(spec);
  windows.push_back(window.get());
  return window;
}

Shell::PortResult RecordedShell::createMessagePort(const std::string& name, PortHandlers handlers,
                                                   std::unique_ptr<MessagePort>& port, std::string& error) {
  portNames.push_back(name);
  // The name is recorded even when refused; `port` is left untouched and only `error` is set.
  if (nextPortResult != PortResult::Opened) {
    error = "recorded: port " + name + " refused";
    return nextPortResult;
  }
  auto opened = std::make_unique<Port>(name);
  // Only the newest port is tracked: opening another replaces the handlers and the liveness flag.
  portAlive_ = opened->alive;
  portHandlers_ = std::make_shared<PortHandlers>(std::move(handlers));
  port = std::move(opened);
  return PortResult::Opened;
}

bool RecordedShell::portOpen() const { return !portAlive_.expired(); }

bool RecordedShell::sendPortMessage() {
  if (!portOpen() || !portHandlers_ || !portHandlers_->onMessage) return false;
  const auto handlers = portHandlers_;  // the message may close the port
  handlers->onMessage();
  return true;
}

std::string RecordedShell::sendPortCommand(const std::string& command) {
  if (!portOpen() || !portHandlers_ || !portHandlers_->onCommand) return {};
  // Held for the same reason as in sendPortMessage, so the handlers outlive the call whatever it
  // does to the port.
  const auto handlers = portHandlers_;
  PortReply reply = handlers->onCommand(command);
  // The follow-up runs before the line is returned, so the test sees its effects.
  if (reply.then) reply.then();
  return reply.line;
}

}  // namespace platform::headless
