#include "update/Manifest.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using nlohmann::json;

namespace {

// A JSON number read as an int. Numbers beyond the int range are not values this format can mean, so
// they fail the load rather than wrap around; a fraction is cut off, as reading a number as an int does.
std::optional<int> intMember(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<json::number_unsigned_t>();
    if (value > static_cast<json::number_unsigned_t>(INT_MAX)) return std::nullopt;
    return static_cast<int>(value);
  }
  if (found->is_number_integer()) {
    const auto value = found->get<json::number_integer_t>();
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
  }
  const double value = found->get<double>();
  if (!(value > static_cast<double>(INT_MIN) - 1.0 && value < static_cast<double>(INT_MAX) + 1.0)) return std::nullopt;
  return static_cast<int>(value);
}

const std::string* stringMember(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// Texts are stored NUL-terminated, so an embedded NUL would silently shorten a name or URL into a
// different one: such a text is malformed.
bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The whole file, or nothing when it cannot be read or is larger than a manifest can be.
std::optional<std::string> readBounded(const char* path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string contents;
  char buffer[16384];
  while (stream) {
    stream.read(buffer, sizeof buffer);
    contents.append(buffer, static_cast<size_t>(stream.gcount()));
    if (contents.size() > Manifest::kMaxFileBytes) return std::nullopt;
  }
  if (stream.bad()) return std::nullopt;
  return contents;
}

}  // namespace

Manifest::~Manifest() { m_fnClear(); }

void Manifest::m_fnClear() {
  std::free(m_szFileName);
  m_szFileName = nullptr;
  m_items.m_fnReleaseArray(true);
  m_nUpdateType = 0;
  m_nUpdateVersion = 0;
}

int Manifest::LoadFromFile(const char* path) {
  m_fnClear();
  if (path == nullptr) return 0;
  m_szFileName = ::strdup(path);
  if (m_szFileName != nullptr && m_fnProcessManifest(path) == 1) return 1;
  m_fnClear();
  return 0;
}

int Manifest::m_fnProcessManifest(const char* path) {
  // Nothing may escape a load, not even running out of memory on a hostile file.
  try {
    const std::optional<std::string> contents = readBounded(path);
    if (!contents) return 0;
    const json root = json::parse(*contents, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return 0;  // also what a parse error gives (a discarded value)

    const std::optional<int> type = intMember(root, "type");
    const std::optional<int> version = intMember(root, "version");
    if (!type || !version) return 0;
    m_nUpdateType = *type;
    m_nUpdateVersion = *version;

    const auto items = root.find("items");
    if (items == root.end()) return 1;
    if (!items->is_array()) return 0;
    for (const json& element : *items) {
      if (!element.is_object()) return 0;
      const std::optional<int> itemType = intMember(element, "type");
      const std::optional<int> location = intMember(element, "location");
      const std::optional<int> size = intMember(element, "size");
      const std::string* name = stringMember(element, "name");
      const std::string* itemVersion = stringMember(element, "version");
      const std::string* url = stringMember(element, "url");
      if (!itemType || !location || !size || name == nullptr || itemVersion == nullptr || url == nullptr) return 0;
      if (hasNul(*name) || hasNul(*itemVersion) || hasNul(*url)) return 0;

      auto item = std::make_unique<ManifestItem>();
      item->SetItemType(*itemType);
      item->SetItemLocation(*location);
      item->SetItemSize(*size);
      // A text that could not be stored would make the item a different one than listed.
      if (item->SetItemName(name->c_str()) == nullptr || item->SetItemVersion(itemVersion->c_str()) == nullptr ||
          item->SetItemURL(url->c_str()) == nullptr) {
        return 0;
      }
      if (m_items.AddItem(item.get()) == nullptr) return 0;
      item.release();
    }
    return 1;
  } catch (...) {
    return 0;
  }
}
