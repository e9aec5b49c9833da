// The control verbs from the command line to the port and back: the command line's table, the port's
// line protocol, and the port itself on a real socket served by GIO, fed what clients really send,
// junk and floods included.
#include <gtest/gtest.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/PortProtocol.h"
#include "platform/Privileged.h"
#include "platform/gio/GioMessagePort.h"
#include "shell/Control.h"
#include "support/TempDir.h"

namespace {

namespace protocol = platform::portprotocol;
using Clock = std::chrono::steady_clock;

// Each row names the invocation kind parseArguments must give. Send rows also fix the exact text
// formatCommand renders, so "--size 40" and "--size=10" both become "size N". Usage rows only
// require the error to contain the given fragment. Sizes that are odd (41), below 10 (8), above 50
// (52), not a number or empty are refused. The last row checks that an option holding a control
// byte is quoted with that byte escaped.
TEST(ControlArgumentsTest, VerbsOptionsAndBadUsage) {
  using Kind = control::Invocation::Kind;
  const struct {
    std::vector<std::string> arguments;
    Kind kind;
    const char* sent;   // the command's text on the port, for Send
    const char* error;  // part of the message, for Usage
  } cases[] = {
      {{}, Kind::Run, nullptr, nullptr},
      {{"--version"}, Kind::Version, nullptr, nullptr},
      {{"--help"}, Kind::Help, nullptr, nullptr},
      {{"--toggle"}, Kind::Send, "toggle", nullptr},
      {{"--hide"}, Kind::Send, "hide", nullptr},
      {{"--size", "40"}, Kind::Send, "size 40", nullptr},
      {{"--size=10"}, Kind::Send, "size 10", nullptr},
      {{"--size", "50"}, Kind::Send, "size 50", nullptr},
      {{"--status"}, Kind::Send, "status", nullptr},
      {{"--size", "41"}, Kind::Usage, nullptr, "an even number from 10 to 50"},
      {{"--size", "8"}, Kind::Usage, nullptr, "not \"8\""},
      {{"--size", "52"}, Kind::Usage, nullptr, "not \"52\""},
      {{"--size", "4x"}, Kind::Usage, nullptr, "not \"4x\""},
      {{"--size", ""}, Kind::Usage, nullptr, "not \"\""},
      {{"--size"}, Kind::Usage, nullptr, "--size needs a number"},
      {{"--show=yes"}, Kind::Usage, nullptr, "--show takes no value"},
      {{"--show", "--hide"}, Kind::Usage, nullptr, "one option at a time"},
      {{"--shout"}, Kind::Usage, nullptr, "unknown option \"--shout\""},
      {{"show"}, Kind::Usage, nullptr, "unexpected argument \"show\""},
      {{"--\x1b[2J"}, Kind::Usage, nullptr, "\"--\\x1b[2J\""},
  };
  for (const auto& c : cases) {
    // The arguments, joined with spaces, become the trace text, so a failing row can be told apart
    // from the others in the output.
    std::string joined;
    for (const std::string& a : c.arguments) joined += a + " ";
    SCOPED_TRACE(joined);
    const control::Invocation invocation = control::parseArguments(c.arguments);
    EXPECT_EQ(invocation.kind, c.kind);
    if (c.sent != nullptr) {
      EXPECT_EQ(control::formatCommand(invocation.command), c.sent);
    }
    if (c.error != nullptr) {
      EXPECT_NE(invocation.error.find(c.error), std::string::npos) << invocation.error;
    }
  }
}

// classify decides from the bytes received so far and whether the client has ended sending.
// Nothing plus an end is a probe. Bytes that stop matching the header are a message at once. A
// mere prefix of the header ("HALO") waits for more unless sending has ended. After the header, a
// command needs a newline or an end. Trailing bytes after the newline do not matter.
TEST(PortProtocolTest, FramingOfWhatAConnectionSent) {
  using F = protocol::Framing;
  const std::string header(protocol::kHeader);
  // Lines of kMaxLine bytes, the header included, and one byte more.
  const std::string longest = header + "1 " + std::string(protocol::kMaxLine - header.size() - 2, 'a');
  const std::string longLine = longest + "a";
  const struct {
    std::string bytes;
    bool ended;
    F framing;
  } cases[] = {
      {"", false, F::NeedMore},
      {"", true, F::Probe},
      // What the updater and every older sender send: a message.
      {"quit\n", false, F::Message},
      {"q", false, F::Message},
      {std::string("\x00\xff", 2), false, F::Message},
      {"HALO", false, F::NeedMore},
      {"HALO", true, F::Message},
      {"HALOPOINT-CONTROLX", false, F::Message},
      {header + "1 show", false, F::NeedMore},
      {header + "1 show", true, F::Command},
      {header + "1 show\n", false, F::Command},
      {header + "1 show\ntrailing", false, F::Command},
      {longest, false, F::NeedMore},
      {longest + "\n", false, F::Command},
      {longLine, false, F::TooLong},
      {longLine + "\n", true, F::TooLong},
  };
  // printable keeps the trace readable for rows holding NUL or high bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(protocol::printable(c.bytes));
    EXPECT_EQ(protocol::classify(c.bytes, c.ended), c.framing);
  }
}

// commandLine first cuts the line out of the raw bytes, including a trailing CRLF.
// parseCommandLine then checks the version: leading zeros are accepted ("01"), another number is
// refused with a message naming both versions, and an empty, non-digit or eleven-digit version is
// malformed. The first row checks that formatCommandLine produces a line the parser accepts.
TEST(PortProtocolTest, CommandLinesAndTheirVersion) {
  const struct {
    std::string line;
    const char* command;  // null: refused
    const char* error;
  } cases[] = {
      {protocol::formatCommandLine("size 40"), "size 40", nullptr},
      {"HALOPOINT-CONTROL/1 status\r\n", "status", nullptr},
      {"HALOPOINT-CONTROL/01 status", "status", nullptr},
      {"HALOPOINT-CONTROL/2 status", nullptr, "protocol version 2 is not understood; this instance speaks version 1"},
      {"HALOPOINT-CONTROL/ status", nullptr, "malformed"},
      {"HALOPOINT-CONTROL/x1 status", nullptr, "malformed"},
      {"HALOPOINT-CONTROL/99999999999 status", nullptr, "malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(protocol::printable(c.line));
    std::string command, error;
    const bool ok = protocol::parseCommandLine(protocol::commandLine(c.line), command, error);
    EXPECT_EQ(ok, c.command != nullptr);
    if (c.command != nullptr) {
      EXPECT_EQ(command, c.command);
    }
    if (c.error != nullptr) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// A real port in a temporary folder, served on this thread's main context while clients talk to it
// from threads of their own, as other processes would.
class MessagePortTest : public ::testing::Test {
 protected:
  // The handlers only count calls. onCommand echoes "ok " plus the escaped command, with no
  // follow-up. An ASSERT failure here stops the test body, so no test runs against a port that
  // failed to open.
  void SetUp() override {
    platform::PortHandlers handlers;
    handlers.onMessage = [this] { ++messages_; };
    handlers.onCommand = [this](const std::string& command) {
      ++commands_;
      return platform::PortReply{"ok " + protocol::printable(command), nullptr};
    };
    std::string error;
    ASSERT_EQ(platform::gio::openMessagePort(dir_.path(), "port", handlers, port_, error),
              platform::Shell::PortResult::Opened)
        << error;
  }

  std::string path() const { return dir_.file("port"); }

  // Connects, sends `bytes`, ends its sending when `finish` is set, and returns what comes back until
  // the port closes the connection (at most `waitMs`).
  std::string ask(const std::string& bytes, bool finish = false, int waitMs = 3000) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes into the zero-initialised address keeps sun_path terminated
    // even for a path that is too long.
    std::strncpy(address.sun_path, path().c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return "<no connection>";
    }
    // MSG_NOSIGNAL turns a write to a connection the port already closed into an error return
    // instead of a SIGPIPE that would end the test process.
    if (!bytes.empty()) (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Shutting down only the writing side tells the port that sending has ended, which is the
    // "ended" input of classify, while the answer can still be read.
    if (finish) ::shutdown(fd, SHUT_WR);
    std::string answer;
    const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      pollfd wait{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      // A timeout or a poll failure appends the "<no end>" marker, so a comparison against the
      // expected answer fails visibly instead of passing on a partial reply.
      if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) {
        answer += "<no end>";
        break;
      }
      char buffer[512];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // recv returning 0 means the port closed the connection, which is the normal end of an
      // answer. An error ends the loop too.
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
  }

  // Runs the main context until `work`, on a thread of its own, is done.
  template <typename T>
  T serveWhile(std::function<T()> work) {
    // The work runs on its own thread because the port is served only while this thread iterates
    // the default main context, and a client blocking here would never be answered.
    std::future<T> result = std::async(std::launch::async, std::move(work));
    const auto end = Clock::now() + std::chrono::seconds(30);
    // Non-blocking iterations with a 200 µs sleep keep serving until the work is done. The 30 s
    // deadline bounds the loop.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && Clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return result.get();
  }

  std::string serveAsk(const std::string& bytes, bool finish = false) {
    // bytes and finish are captured by copy, so the client thread holds its own values.
    return serveWhile<std::string>([=, this] { return ask(bytes, finish); });
  }

  testsupport::TempDir dir_;
  std::unique_ptr<platform::MessagePort> port_;
  int messages_ = 0;
  int commands_ = 0;
};

// Checks the socket's mode with lstat, so the socket file itself is tested rather than anything a
// link points to. A probe (connect, end sending, send nothing) is closed with no answer and counts
// as neither a message nor a command. A message gets no answer either. Each command answer ends
// with a newline, raw bytes are echoed escaped by printable, and refusals come back as one "error:
// " line.
TEST_F(MessagePortTest, MessagesCommandsAndProbesEachGetWhatTheyAsk) {
  struct stat info {};
  ASSERT_EQ(::lstat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "owner-only";

  // finish is set, so the port sees the end of sending with no bytes, which is the Probe case of
  // classify.
  EXPECT_EQ(serveAsk("", true), "") << "a probe: connected and closed";
  EXPECT_EQ(messages_ + commands_, 0);
  EXPECT_TRUE(platform::portAnswers(path()));

  // The updater's message: no answer, the program is asked to quit.
  EXPECT_EQ(serveAsk("quit\n"), "");
  EXPECT_EQ(messages_, 1);

  const struct {
    std::string bytes;
    bool finish;
    std::string answer;
  } cases[] = {
      {protocol::formatCommandLine("status"), false, "ok status\n"},
      {"HALOPOINT-CONTROL/1 size 40", true, "ok size 40\n"},
      {"HALOPOINT-CONTROL/1 \x01\x02\xfe\n", false, "ok \\x01\\x02\\xfe\n"},
      {"HALOPOINT-CONTROL/7 status\n", false,
       "error: protocol version 7 is not understood; this instance speaks version 1\n"},
      {"HALOPOINT-CONTROL/1 " + std::string(5000, 'x') + "\n", false,
       "error: the command line is longer than 4096 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(protocol::printable(c.bytes));
    EXPECT_EQ(serveAsk(c.bytes, c.finish), c.answer);
  }
  EXPECT_EQ(messages_, 1) << "no command counts as a message";
  // Only three of the five rows reach onCommand, because the port answers the version refusal and
  // the over-long line itself without calling the handler.
  EXPECT_EQ(commands_, 3);
}

// The silent client neither sends nor ends its sending, so the port can only let go of it by its
// own timeout. Its wait is kClientSeconds plus 3 s, so an empty answer rather than "<no end>"
// shows that the port closed the connection before ask gave up.
TEST_F(MessagePortTest, ASilentClientHoldsUpNobodyAndIsLetGoOfLater) {
  const auto began = Clock::now();
  const std::string silent = serveWhile<std::string>([this] {
    // Connected first and silent throughout; another client asks meanwhile.
    std::future<std::string> quiet = std::async(std::launch::async, [this] {
      return ask("", false, static_cast<int>(platform::gio::kClientSeconds) * 1000 + 3000);
    });
    // The 100 ms pause lets the silent client connect before the asking client does, so the test
    // covers a newcomer arriving behind a stalled connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto asked = Clock::now();
    const std::string answer = ask(protocol::formatCommandLine("status"));
    EXPECT_EQ(answer, "ok status\n");
    // Under 2 s shows that the second client was served while the first still held its connection,
    // not queued behind it.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2)) << "answered while the silent client waits";
    return quiet.get();
  });
  EXPECT_EQ(silent, "") << "closed without a word";
  // At least kClientSeconds elapsed, so the silent client was held until the timeout and not
  // dropped early.
  EXPECT_GE(Clock::now() - began, std::chrono::seconds(platform::gio::kClientSeconds));
  EXPECT_EQ(messages_, 0) << "silence is no message";
}

// A hundred clients connect at once. Those beyond kMaxClients may be refused with a line starting
// "error: busy". commands_ matching the "ok" count shows that refused clients never reach the
// handler, and at least kMaxClients of them must be served.
TEST_F(MessagePortTest, AHundredClientsAtOnceAreAllAnswered) {
  constexpr int kClients = 100;
  const std::vector<std::string> answers = serveWhile<std::vector<std::string>>([this] {
    std::vector<std::future<std::string>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::async(std::launch::async, [this] { return ask(protocol::formatCommandLine("status")); }));
    }
    std::vector<std::string> all;
    for (auto& client : clients) all.push_back(client.get());
    return all;
  });
  int ok = 0;
  for (const std::string& answer : answers) {
    // Over the limit of clients served at once, a client is told so at once rather than left waiting.
    EXPECT_TRUE(answer == "ok status\n" || answer.rfind("error: busy", 0) == 0) << answer;
    ok += answer == "ok status\n" ? 1 : 0;
  }
  EXPECT_EQ(commands_, ok);
  EXPECT_GE(ok, static_cast<int>(platform::gio::kMaxClients));
}

// Destroying the port must remove its socket file. In the second part, the command's follow-up
// destroys the port, yet the client still receives the reply. The port adds the newline to "ok",
// so the follow-up runs only after the answer is on its way.
TEST_F(MessagePortTest, ClosingThePortRemovesItsSocketAndACommandMayEndIt) {
  port_.reset();
  struct stat info {};
  EXPECT_NE(::lstat(path().c_str(), &info), 0);

  // A command whose follow-up closes the port: the answer still reaches the client.
  platform::PortHandlers handlers;
  handlers.onCommand = [this](const std::string&) { return platform::PortReply{"ok", [this] { port_.reset(); }}; };
  std::string error;
  ASSERT_EQ(platform::gio::openMessagePort(dir_.path(), "port", handlers, port_, error),
            platform::Shell::PortResult::Opened);
  EXPECT_EQ(serveAsk(protocol::formatCommandLine("quit")), "ok\n");
  // A null port_ shows the follow-up ran, and portAnswers then finding nobody shows the socket
  // went with it.
  EXPECT_EQ(port_, nullptr);
  EXPECT_FALSE(platform::portAnswers(path()));
}

}  // namespace
