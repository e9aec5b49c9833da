#pragma once
// One file of a release, as an update manifest lists it.

// Item types: how the update manager installs an item.
enum ManifestItemType {
  kItemTypeNone = 0,          // no valid type was given: installed like a plain copy
  kItemTypeReplace = 1,       // replaced by the updater, keeping a backup until the copy is done
  kItemTypePrivileged = 2,    // replaced at once, with administrator rights
  kItemTypeCopy = 3,          // copied by the updater
  kItemTypeCopyOther = 4,     // copied by the updater
};

class ManifestItem {
 public:
  ManifestItem() = default;
  // A copy of `source` (strings duplicated); with null, an item at the initial values.
  explicit ManifestItem(const ManifestItem* source);
  virtual ~ManifestItem();
  ManifestItem(const ManifestItem&) = delete;
  ManifestItem& operator=(const ManifestItem&) = delete;

  int GetItemType() const { return m_nType; }
  int GetItemLocation() const { return m_nLocation; }
  int GetItemSize() const { return m_nSize; }
  const char* GetItemName() const { return m_szName; }
  const char* GetItemVersion() const { return m_szVersion; }
  const char* GetItemURL() const { return m_szURL; }

  // Stores `type` only when it is 1 to 4; returns the type in force afterwards.
  int SetItemType(int type);
  int SetItemLocation(int location);
  int SetItemSize(int size);
  // Each frees the old text and stores a fresh copy (null stays null). Returns the stored copy.
  const char* SetItemName(const char* name);
  const char* SetItemVersion(const char* version);
  const char* SetItemURL(const char* url);

 private:
  int m_nType = 0;
  int m_nLocation = 0;
  char* m_szName = nullptr;
  char* m_szVersion = nullptr;
  char* m_szURL = nullptr;
  int m_nSize = 0;
};
