// The update manifest, as the update manager loads what the server sent. A manifest that loads must be
// whole: every item carries its texts, and the items are there to read back.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "update/Manifest.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::installQuietPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzsupport::scratch().file("manifest.json");
  fuzzsupport::writeFile(path, data, size);

  Manifest manifest;
  if (manifest.LoadFromFile(path.c_str()) == 0) {
    if (manifest.GetNumItems() != 0 || manifest.GetFileName() != nullptr) fuzzsupport::fail("a failed load kept data");
    return 0;
  }
  for (int i = 0; i < manifest.GetNumItems(); ++i) {
    const ManifestItem* item = manifest.GetItemAt(i);
    if (item == nullptr || item->GetItemName() == nullptr || item->GetItemVersion() == nullptr ||
        item->GetItemURL() == nullptr) {
      fuzzsupport::fail("a loaded manifest has an incomplete item");
    }
    const int type = item->GetItemType();
    if (type < kItemTypeNone || type > kItemTypeCopyOther) fuzzsupport::fail("an item type out of range");
  }
  // Removing from the front walks the slot array the way the update manager's install does.
  while (manifest.GetNumItems() > 0) {
    if (manifest.RemoveItem(manifest.GetItemAt(0)) != 1) fuzzsupport::fail("an item of ours was not removed");
  }
  return 0;
}
