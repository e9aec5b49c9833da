#pragma once
// The message port on GIO: a Unix stream socket, owner-only, served by a GSocketService on the main
// loop. Connections are read without blocking; each gets at most kClientSeconds to say what it wants,
// and at most kMaxClients are served at once, so no client can hold up the main loop or the port.

#include <memory>
#include <string>

#include "platform/Shell.h"

namespace platform::gio {

inline constexpr unsigned kClientSeconds = 5;
inline constexpr size_t kMaxClients = 64;
inline constexpr int kListenBacklog = 128;

// Opens the socket `directory`/`name` (mode 0600) and serves it; see Shell::createMessagePort. Only
// connections of our own user are heard.
Shell::PortResult openMessagePort(const std::string& directory, const std::string& name, PortHandlers handlers,
                                  std::unique_ptr<MessagePort>& port, std::string& error);

}  // namespace platform::gio
