#include "platform/gio/GioMessagePort.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform/Log.h"
#include "platform/PortProtocol.h"
#include "platform/Privileged.h"

namespace platform::gio {
namespace {

namespace protocol = platform::portprotocol;

std::string messageOf(GError* error) { return error != nullptr ? error->message : "unknown error"; }

class GioMessagePort;

// One connection, from its acceptance until it is answered, dropped or timed out.
struct Client {
  GioMessagePort* port = nullptr;
  GSocketConnection* connection = nullptr;
  GSocket* socket = nullptr;
  GSource* readable = nullptr;
  guint timeout = 0;
  std::string bytes;
};

class GioMessagePort final : public MessagePort {
 public:
  GioMessagePort(std::string path, GSocketService* service, PortHandlers handlers)
      : path_(std::move(path)), service_(service), handlers_(std::move(handlers)) {
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0) {
      device_ = info.st_dev;
      inode_ = info.st_ino;
    }
    g_signal_connect(service_, "incoming", G_CALLBACK(&GioMessagePort::onIncoming), this);
    g_socket_service_start(service_);
  }

  ~GioMessagePort() override {
    g_socket_service_stop(service_);
    g_signal_handlers_disconnect_by_data(service_, this);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    while (!clients_.empty()) drop(*clients_.begin());
    // Only our own socket: a later instance may already have replaced it.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) ::unlink(path_.c_str());
  }

  GioMessagePort(const GioMessagePort&) = delete;
  GioMessagePort& operator=(const GioMessagePort&) = delete;

  std::string address() const override { return path_; }

 private:
  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    static_cast<GioMessagePort*>(self)->accept(connection);
    return TRUE;
  }

  void accept(GSocketConnection* connection) {
    GSocket* socket = g_socket_connection_get_socket(connection);
    // The folder already keeps other users out; the peer's identity makes sure of it.
    GError* error = nullptr;
    GCredentials* credentials = g_socket_get_credentials(socket, &error);
    const uid_t peer = credentials != nullptr ? g_credentials_get_unix_user(credentials, nullptr) : static_cast<uid_t>(-1);
    if (credentials != nullptr) g_object_unref(credentials);
    g_clear_error(&error);
    if (peer != ::geteuid()) return;  // the service closes what we do not keep
    g_socket_set_blocking(socket, FALSE);
    if (clients_.size() >= kMaxClients) {
      answer(socket, protocol::errorAnswer("busy: too many connections at once; try again"));
      return;
    }
    auto* client = new Client{this, G_SOCKET_CONNECTION(g_object_ref(connection)), socket, nullptr, 0, {}};
    clients_.insert(client);
    client->readable = g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    // A socket source calls a GSocketSourceFunc through the generic pointer type.
    GSocketSourceFunc callback = [](GSocket*, GIOCondition, gpointer data) -> gboolean {
      auto* c = static_cast<Client*>(data);
      return c->port->onReadable(c);
    };
    g_source_set_callback(client->readable, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback)),
                          client, nullptr);
    g_source_attach(client->readable, g_main_context_get_thread_default());
    client->timeout = g_timeout_add(kClientSeconds * 1000, &GioMessagePort::onTimeout, client);
  }

  gboolean onReadable(Client* client) {
    bool ended = false;
    char buffer[4096];
    for (;;) {
      GError* error = nullptr;
      const gssize n = g_socket_receive(client->socket, buffer, sizeof buffer, nullptr, &error);
      if (n > 0) {
        client->bytes.append(buffer, static_cast<size_t>(n));
        // Enough to decide on; the rest is not read.
        if (protocol::classify(client->bytes, false) != protocol::Framing::NeedMore) break;
        continue;
      }
      if (n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        g_error_free(error);
        break;
      }
      // End of file, or the connection failed: what was sent is all there is.
      g_clear_error(&error);
      ended = true;
      break;
    }
    if (!settle(client, ended)) return G_SOURCE_CONTINUE;
    return G_SOURCE_REMOVE;
  }

  static gboolean onTimeout(gpointer data) {
    auto* client = static_cast<Client*>(data);
    client->timeout = 0;  // this source ends with the call
    // Silence for this long counts as the end of what the client had to say.
    client->port->settle(client, true);
    return G_SOURCE_REMOVE;
  }

  // Acts on what the client sent once that is decided; false while more is needed. The client is gone
  // when this returns true, and so may be the port: a message or a command can end the program.
  bool settle(Client* client, bool ended) {
    const protocol::Framing framing = protocol::classify(client->bytes, ended);
    if (framing == protocol::Framing::NeedMore) return false;
    GSocket* socket = client->socket;
    switch (framing) {
      case protocol::Framing::NeedMore:
      case protocol::Framing::Probe:
        drop(client);
        return true;
      case protocol::Framing::TooLong:
        answer(socket, protocol::errorAnswer("the command line is longer than " + std::to_string(protocol::kMaxLine) +
                                             " bytes"));
        drop(client);
        return true;
      case protocol::Framing::Message: {
        drop(client);
        const std::function<void()> onMessage = handlers_.onMessage;
        if (onMessage) onMessage();
        return true;
      }
      case protocol::Framing::Command:
        break;
    }
    std::string command, error;
    PortReply reply;
    if (!protocol::parseCommandLine(protocol::commandLine(client->bytes), command, error)) {
      reply.line = protocol::errorAnswer(error);
    } else if (handlers_.onCommand) {
      reply = handlers_.onCommand(command);
    } else {
      reply.line = protocol::errorAnswer("commands are not taken here");
    }
    answer(socket, reply.line);
    drop(client);
    if (reply.then) reply.then();
    return true;
  }

  // The answer fits the socket's empty send buffer: one send without blocking is enough, and a client
  // that went away loses only its own answer.
  static void answer(GSocket* socket, const std::string& line) {
    const std::string data = line + "\n";
    g_socket_send(socket, data.data(), data.size(), nullptr, nullptr);
  }

  void drop(Client* client) {
    clients_.erase(client);
    if (client->timeout != 0) g_source_remove(client->timeout);
    if (client->readable != nullptr) {
      g_source_destroy(client->readable);
      g_source_unref(client->readable);
    }
    g_io_stream_close(G_IO_STREAM(client->connection), nullptr, nullptr);
    g_object_unref(client->connection);
    delete client;
  }

  std::string path_;
  GSocketService* service_;
  PortHandlers handlers_;
  std::set<Client*> clients_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

GSocket* bindSocket(const std::string& path, GError** error) {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, error);
  if (socket == nullptr) return nullptr;
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  const gboolean bound = g_socket_bind(socket, address, FALSE, error);
  g_object_unref(address);
  if (!bound) {
    g_object_unref(socket);
    return nullptr;
  }
  return socket;
}

}  // namespace

Shell::PortResult openMessagePort(const std::string& directory, const std::string& name, PortHandlers handlers,
                                  std::unique_ptr<MessagePort>& port, std::string& error) {
  const std::string path = directory + "/" + name;
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    error = "the port's path is too long: " + path;
    return Shell::PortResult::Failed;
  }
  GError* failure = nullptr;
  GSocket* socket = bindSocket(path, &failure);
  if (socket == nullptr && g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) {
    g_clear_error(&failure);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
      error = path + " exists and is not a socket";
      return Shell::PortResult::Failed;
    }
    if (platform::portAnswers(path)) {
      error = "another instance answers at " + path;
      return Shell::PortResult::TakenByRunningInstance;
    }
    // Left by a program that is gone (it crashed, or was killed): replace it.
    ::unlink(path.c_str());
    socket = bindSocket(path, &failure);
  }
  if (socket == nullptr) {
    error = "cannot bind " + path + ": " + messageOf(failure);
    g_clear_error(&failure);
    return Shell::PortResult::Failed;
  }
  g_socket_set_listen_backlog(socket, kListenBacklog);
  GSocketService* service = nullptr;
  if (::chmod(path.c_str(), 0600) != 0) {
    error = "cannot make " + path + " owner-only: " + std::strerror(errno);
  } else if (!g_socket_listen(socket, &failure)) {
    error = "cannot listen at " + path + ": " + messageOf(failure);
  } else {
    service = g_socket_service_new();
    if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket, nullptr, &failure)) {
      error = "cannot serve " + path + ": " + messageOf(failure);
      g_clear_object(&service);
    }
  }
  g_clear_error(&failure);
  g_object_unref(socket);  // the listener keeps its own reference
  if (service == nullptr) {
    ::unlink(path.c_str());
    return Shell::PortResult::Failed;
  }
  port = std::make_unique<GioMessagePort>(path, service, std::move(handlers));
  return Shell::PortResult::Opened;
}

}  // namespace platform::gio
