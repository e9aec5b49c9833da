#pragma once
// An update manifest: the list of every file of one release, read from a JSON file. Loading never
// throws: a file that cannot be read, is not JSON, or lacks or mistypes any field the format requires
// is a failed load and leaves the manifest empty.

#include <cstddef>

#include "update/ManifestItem.h"
#include "update/t_array.h"

class Manifest {
 public:
  // A manifest lists the files of one small program; anything larger than this is not one of ours and
  // is refused before parsing, so a hostile or broken server cannot make the launch parse gigabytes.
  static constexpr size_t kMaxFileBytes = 1024 * 1024;

  Manifest() = default;
  virtual ~Manifest();
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;

  // 1 loaded, 0 failed. Whatever was loaded before is dropped first, so a failed load leaves it empty.
  int LoadFromFile(const char* path);

  int GetUpdateType() const { return m_nUpdateType; }
  int GetUpdateVersion() const { return m_nUpdateVersion; }
  int GetNumItems() const { return m_items.GetCount(); }
  // The item at `index`, or null when the index is negative or not below the count.
  ManifestItem* GetItemAt(int index) const { return m_items.GetAt(index); }
  // 1 when `item` is one of ours: it is destroyed and removed. 0 otherwise, and nothing is destroyed.
  int RemoveItem(ManifestItem* item) { return m_items.RemoveItem(item); }
  // The path last loaded, or null.
  const char* GetFileName() const { return m_szFileName; }

 private:
  int m_fnProcessManifest(const char* path);
  void m_fnClear();

  char* m_szFileName = nullptr;
  int m_nUpdateType = 0;
  int m_nUpdateVersion = 0;
  t_array<ManifestItem> m_items;
};
