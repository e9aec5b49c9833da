// What a connection to the message port sends, and what the command line of a verb holds. Both come
// from outside the program: the port hears any process of the user's, the arguments any script.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/PortProtocol.h"
#include "shell/Control.h"

namespace {

namespace protocol = platform::portprotocol;

void checkAnswerText(const std::string& text) {
  if (text.find('\n') != std::string::npos || text.find('\r') != std::string::npos) {
    fuzzsupport::fail("an answer spans lines");
  }
}

void checkCommand(const control::Command& command) {
  if (command.verb == control::Verb::Size &&
      (command.size < control::kMinSize || command.size > control::kMaxSize || command.size % 2 != 0)) {
    fuzzsupport::fail("a size out of range was taken");
  }
  std::string error;
  const std::optional<control::Command> again = control::parseCommand(control::formatCommand(command), error);
  if (!again || again->verb != command.verb || again->size != command.size) fuzzsupport::fail("command round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The port: once a connection's bytes are a message (or too long), more bytes never change that.
  const protocol::Framing open = protocol::classify(bytes, false);
  const protocol::Framing ended = protocol::classify(bytes, true);
  if (open != protocol::Framing::NeedMore && open != ended) fuzzsupport::fail("a decided framing changed at the end");
  if (ended == protocol::Framing::NeedMore) fuzzsupport::fail("an ended connection still needs more");
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const protocol::Framing before = protocol::classify(bytes.substr(0, cut), false);
    if ((before == protocol::Framing::Message || before == protocol::Framing::TooLong) && before != open) {
      fuzzsupport::fail("more bytes undid a decision");
    }
    if (cut > 64) break;  // the decisions that matter are made in the header
  }
  if (ended == protocol::Framing::Command) {
    const std::string_view line = protocol::commandLine(bytes);
    if (line.size() > protocol::kMaxLine) fuzzsupport::fail("an over-long command line passed");
    std::string text, error;
    if (protocol::parseCommandLine(line, text, error)) {
      const std::optional<control::Command> command = control::parseCommand(text, error);
      if (command) {
        checkCommand(*command);
      } else {
        checkAnswerText(protocol::errorAnswer(error));
      }
    } else {
      checkAnswerText(protocol::errorAnswer(error));
    }
  }

  // The command line: arguments separated by NUL bytes, as the kernel hands them over.
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start <= bytes.size() && arguments.size() < 8) {
    const size_t end = std::min(bytes.find('\0', start), bytes.size());
    arguments.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  const control::Invocation invocation = control::parseArguments(arguments);
  if (invocation.kind == control::Invocation::Kind::Send) checkCommand(invocation.command);
  if (invocation.kind == control::Invocation::Kind::Usage) {
    checkAnswerText(invocation.error);
    for (const char c : invocation.error) {
      if (static_cast<unsigned char>(c) < 0x20) fuzzsupport::fail("a control byte in a usage message");
    }
  }
  return 0;
}
