#include "update/ManifestItem.h"

#include <cstdlib>
#include <cstring>

namespace {

// A fresh heap copy of `text` (null for null, and null when memory runs out: the item then simply has
// no such text, which every reader already handles).
char* duplicate(const char* text) { return text == nullptr ? nullptr : ::strdup(text); }

const char* replace(char*& field, const char* text) {
  char* copy = duplicate(text);
  std::free(field);
  field = copy;
  return field;
}

}  // namespace

ManifestItem::ManifestItem(const ManifestItem* source) {
  if (source == nullptr) return;
  m_nType = source->m_nType;
  m_nLocation = source->m_nLocation;
  m_nSize = source->m_nSize;
  m_szName = duplicate(source->m_szName);
  m_szVersion = duplicate(source->m_szVersion);
  m_szURL = duplicate(source->m_szURL);
}

ManifestItem::~ManifestItem() {
  std::free(m_szName);
  std::free(m_szVersion);
  std::free(m_szURL);
}

int ManifestItem::SetItemType(int type) {
  if (type >= kItemTypeReplace && type <= kItemTypeCopyOther) m_nType = type;
  return m_nType;
}

int ManifestItem::SetItemLocation(int location) { return m_nLocation = location; }
int ManifestItem::SetItemSize(int size) { return m_nSize = size; }
const char* ManifestItem::SetItemName(const char* name) { return replace(m_szName, name); }
const char* ManifestItem::SetItemVersion(const char* version) { return replace(m_szVersion, version); }
const char* ManifestItem::SetItemURL(const char* url) { return replace(m_szURL, url); }
