#include "platform/PortProtocol.h"

#include <algorithm>
#include <cstdio>

namespace platform::portprotocol {

Framing classify(std::string_view bytes, bool ended) {
  if (bytes.empty()) return ended ? Framing::Probe : Framing::NeedMore;
  const size_t compared = std::min(bytes.size(), kHeader.size());
  if (bytes.substr(0, compared) != kHeader.substr(0, compared)) return Framing::Message;
  // A prefix of the header that ends there was still not a command.
  if (bytes.size() < kHeader.size()) return ended ? Framing::Message : Framing::NeedMore;
  const size_t newline = bytes.find('\n');
  const size_t length = newline == std::string_view::npos ? bytes.size() : newline;
  if (length > kMaxLine) return Framing::TooLong;
  if (newline != std::string_view::npos || ended) return Framing::Command;
  return Framing::NeedMore;
}

std::string_view commandLine(std::string_view bytes) {
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool parseCommandLine(std::string_view line, std::string& command, std::string& error) {
  if (line.substr(0, kHeader.size()) != kHeader) {
    error = "not a command line";
    return false;
  }
  line.remove_prefix(kHeader.size());
  const size_t space = line.find(' ');
  const std::string_view version = line.substr(0, space);
  const bool digits = !version.empty() && version.size() <= 9 &&
                      std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) {
    error = "malformed command line (expected " + std::string(kHeader) + std::to_string(kVersion) + " COMMAND)";
    return false;
  }
  if (std::stoi(std::string(version)) != kVersion) {
    error = "protocol version " + std::string(version) + " is not understood; this instance speaks version " +
            std::to_string(kVersion);
    return false;
  }
  command = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
  return true;
}

std::string formatCommandLine(std::string_view command) {
  return std::string(kHeader) + std::to_string(kVersion) + " " + std::string(command) + "\n";
}

std::string errorAnswer(std::string_view text) {
  std::string answer = std::string(kErrorPrefix) + std::string(text);
  std::replace_if(answer.begin(), answer.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return answer;
}

std::string printable(std::string_view text, size_t limit) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  if (text.size() > limit) out += "…";
  return out;
}

}  // namespace platform::portprotocol
