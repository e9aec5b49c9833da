// The update manifest: what loads, what is refused (always as a failed, empty load), and the pointer
// array that holds the items.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "update/Manifest.h"

using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Path of the good manifest that several tests load. HP_TEST_FIXTURES must be defined by the
// build, or this line does not compile.
const std::string kFixture = std::string(HP_TEST_FIXTURES) + "/update/manifest.json";

// An item object with every required key; `replace` swaps in raw JSON for one key ("" drops the key).
std::string item(const std::string& key = "", const std::string& replacement = "") {
  // The six keys, written in this order, with raw JSON values, so text values carry their own
  // quotes. Type 1 and location 5 lie inside the ranges the tests below treat as normal.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"type", "1"}, {"location", "5"}, {"name", "\"a.txt\""}, {"version", "\"1.0\""},
      {"url", "\"http://h/a.txt\""}, {"size", "3"}};
  // Starting from "{" lets text.size() > 1 mean "a field is already written", so a comma goes only
  // between fields. For example, item("type", "") skips type and still yields {"location":5,...
  // with no leading comma.
  std::string text = "{";
  for (const auto& [name, value] : fields) {
    const std::string used = name == key ? replacement : value;
    // A key is dropped only when it matches and the replacement is empty. With the default key ""
    // no name matches, so item() gives all six fields.
    if (name == key && replacement.empty()) continue;
    if (text.size() > 1) text += ",";
    text += "\"" + name + "\":" + used;
  }
  return text + "}";
}

// Top-level type 2 and version 7 are what the load cases expect back from GetUpdateType and
// GetUpdateVersion.
std::string manifestWith(const std::string& items) { return R"({"type":2,"version":7,"items":[)" + items + "]}"; }

// Replacing a file by truncation makes this file system flush it (milliseconds each); a new file is
// almost free, which keeps the large corpora below fast.
void writeFresh(const std::string& path, const std::string& text) {
  ::unlink(path.c_str());
  // The unlink above may fail when the file does not exist yet; that is ignored, and writeFile
  // then creates the file new.
  writeFile(path, text);
}

// The name of the item at `index`, or a marker when there is none.
std::string nameAt(const Manifest& manifest, int index) {
  // A missing item and an item with a null name give different markers, so a failed comparison
  // shows which case occurred.
  const ManifestItem* item = manifest.GetItemAt(index);
  if (item == nullptr) return "(no item)";
  return item->GetItemName() != nullptr ? item->GetItemName() : "(no name)";
}

// -100 marks "no item at that index". The tests compare only against 0, 1, 2 and 4, so the marker
// cannot pass by accident.
int typeAt(const Manifest& manifest, int index) {
  const ManifestItem* item = manifest.GetItemAt(index);
  return item != nullptr ? item->GetItemType() : -100;
}

// One row of the load table. `loaded` is the expected return of LoadFromFile, 1 or 0. The other
// fields default to 0, which is what a refused load must report, so failing rows give only name,
// text and 0.
struct LoadCase {
  const char* name;
  std::string text;
  int loaded;
  int items = 0;
  int updateType = 0;
  int updateVersion = 0;
};

}  // namespace

// Each row is written to the same file and loaded into a fresh Manifest. Every row checks the
// return value, the item count, both header numbers, and that a file name is kept exactly when the
// load succeeded.
TEST(Manifest, LoadsOrRefusesEachShapeOfFile) {
  // A missing "items" key loads with zero items, but "items" as null or an object is refused. Type
  // 1.9 is kept as 1, yet a type written as text fails. A single bad item fails the whole file,
  // even after a good one.
  const std::vector<LoadCase> cases = {
      {"empty items array", R"({"type":1,"version":3,"items":[]})", 1, 0, 1, 3},
      {"no items at all", R"({"type":-1,"version":4})", 1, 0, -1, 4},
      {"unknown keys are ignored", R"({"type":1,"version":3,"extra":{"x":[1]},"items":[)" + item() + "]}", 1, 1, 1, 3},
      {"one full item", manifestWith(item()), 1, 1, 2, 7},
      {"number with a fraction is read as an int", R"({"type":1.9,"version":3})", 1, 0, 1, 3},
      {"location outside 1 to 5 is stored", manifestWith(item("location", "9")), 1, 1, 2, 7},
      {"not JSON", "type: 1", 0},
      {"empty file", "", 0},
      {"top level array", "[1,2]", 0},
      {"top level string", "\"x\"", 0},
      {"missing type", R"({"version":3})", 0},
      {"missing version", R"({"type":3})", 0},
      {"type as text", R"({"type":"1","version":3})", 0},
      {"version beyond int", R"({"type":1,"version":4294967296})", 0},
      {"type below int", R"({"type":-2147483649,"version":1})", 0},
      {"items an object", R"({"type":1,"version":3,"items":{}})", 0},
      {"items null", R"({"type":1,"version":3,"items":null})", 0},
      {"element not an object", manifestWith("[]"), 0},
      {"good item then a bad one", manifestWith(item() + "," + item("name", "")), 0},
      {"missing type", manifestWith(item("type", "")), 0},
      {"missing location", manifestWith(item("location", "")), 0},
      {"missing name", manifestWith(item("name", "")), 0},
      {"missing version", manifestWith(item("version", "")), 0},
      {"missing url", manifestWith(item("url", "")), 0},
      {"missing size", manifestWith(item("size", "")), 0},
      {"type as text", manifestWith(item("type", "\"1\"")), 0},
      {"location as bool", manifestWith(item("location", "true")), 0},
      {"name as number", manifestWith(item("name", "5")), 0},
      {"version as number", manifestWith(item("version", "1.0")), 0},
      {"url as null", manifestWith(item("url", "null")), 0},
      {"size as text", manifestWith(item("size", "\"3\"")), 0},
      {"size beyond int", manifestWith(item("size", "3000000000")), 0},
      {"NUL inside a name", manifestWith(item("name", R"("a\u0000b")")), 0},
  };
  // One temporary directory serves every row; writeFresh replaces m.json each time.
  TempDir dir;
  for (const LoadCase& c : cases) {
    // Names such as "missing type" occur both at the top level and inside an item, so the trace
    // text alone is not unique; the row's position in the table separates them.
    SCOPED_TRACE(c.name);
    writeFresh(dir.file("m.json"), c.text);
    Manifest manifest;
    EXPECT_EQ(manifest.LoadFromFile(dir.file("m.json").c_str()), c.loaded);
    EXPECT_EQ(manifest.GetNumItems(), c.items);
    EXPECT_EQ(manifest.GetUpdateType(), c.updateType);
    EXPECT_EQ(manifest.GetUpdateVersion(), c.updateVersion);
    EXPECT_EQ(manifest.GetFileName() != nullptr, c.loaded == 1);
  }
}

TEST(Manifest, ReadsEveryFieldOfEveryItemInFileOrder) {
  Manifest manifest;
  // ASSERT stops the test here, since every later check needs the good manifest loaded.
  ASSERT_EQ(manifest.LoadFromFile(kFixture.c_str()), 1);
  // The stored file name equals the path that was passed in.
  EXPECT_STREQ(manifest.GetFileName(), kFixture.c_str());
  EXPECT_EQ(manifest.GetUpdateType(), 2);
  EXPECT_EQ(manifest.GetUpdateVersion(), 12);
  ASSERT_EQ(manifest.GetNumItems(), 3);
  const ManifestItem* second = manifest.GetItemAt(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetItemType(), 3);
  EXPECT_EQ(second->GetItemLocation(), 4);
  EXPECT_STREQ(second->GetItemName(), "settings.html");
  EXPECT_STREQ(second->GetItemVersion(), "1.0");
  EXPECT_STREQ(second->GetItemURL(), "https://updates.example.org/linux/app/settings.html?rev=3");
  EXPECT_EQ(second->GetItemSize(), 1874);
  EXPECT_EQ(nameAt(manifest, 0), "halopoint");
  EXPECT_EQ(nameAt(manifest, 2), "halopoint.desktop");
  // Index -1 and index 3 (equal to the count) both give null instead of failing.
  EXPECT_EQ(manifest.GetItemAt(-1), nullptr);
  EXPECT_EQ(manifest.GetItemAt(3), nullptr);
}

TEST(Manifest, ItemTypeOutsideOneToFourStaysZero) {
  TempDir dir;
  // Each pair is (type written, type expected). Values outside 1 to 4 leave the item's default 0,
  // but unlike a type written as text they do not fail the load.
  for (const auto& [given, kept] : std::vector<std::pair<int, int>>{{7, 0}, {0, 0}, {-1, 0}, {1, 1}, {2, 2}, {4, 4}}) {
    SCOPED_TRACE(given);
    writeFresh(dir.file("m.json"), manifestWith(item("type", std::to_string(given))));
    Manifest manifest;
    ASSERT_EQ(manifest.LoadFromFile(dir.file("m.json").c_str()), 1);
    EXPECT_EQ(typeAt(manifest, 0), kept);
  }
}

TEST(Manifest, EachLoadReplacesThePreviousOneAndAFailedLoadLeavesItEmpty) {
  TempDir dir;
  writeFile(dir.file("two.json"), manifestWith(item() + "," + item("name", "\"b.txt\"")));
  writeFile(dir.file("one.json"), R"({"type":1,"version":9,"items":[)" + item("name", "\"c.txt\"") + "]}");
  // A lone "{" is an object cut short, so it can never parse.
  writeFile(dir.file("bad.json"), "{");
  Manifest manifest;
  ASSERT_EQ(manifest.LoadFromFile(dir.file("two.json").c_str()), 1);
  // The second load replaces the first rather than appending, so only c.txt from one.json remains.
  ASSERT_EQ(manifest.LoadFromFile(dir.file("one.json").c_str()), 1);
  ASSERT_EQ(manifest.GetNumItems(), 1);
  EXPECT_EQ(nameAt(manifest, 0), "c.txt");
  EXPECT_EQ(manifest.GetUpdateVersion(), 9);

  // A failed load clears what the earlier good load left: the items, the type and the stored file
  // name.
  EXPECT_EQ(manifest.LoadFromFile(dir.file("bad.json").c_str()), 0);
  EXPECT_EQ(manifest.GetNumItems(), 0);
  EXPECT_EQ(manifest.GetUpdateType(), 0);
  EXPECT_EQ(manifest.GetFileName(), nullptr);

  // Reloading gives the manifest content again, so the next check proves that a missing file also
  // empties it.
  ASSERT_EQ(manifest.LoadFromFile(dir.file("one.json").c_str()), 1);
  EXPECT_EQ(manifest.LoadFromFile(dir.file("missing.json").c_str()), 0);
  EXPECT_EQ(manifest.GetNumItems(), 0);
  EXPECT_EQ(manifest.LoadFromFile(nullptr), 0);
  // Refusing a directory path shows the load checks what it opened, not only whether opening
  // succeeded.
  EXPECT_EQ(manifest.LoadFromFile(dir.path().c_str()), 0) << "a folder is no manifest";
}

TEST(Manifest, RemoveItemDestroysOnlyItsOwnItems) {
  Manifest manifest;
  ASSERT_EQ(manifest.LoadFromFile(kFixture.c_str()), 1);
  // `stranger` lives on the stack and is not in the manifest. RemoveItem must return 0 and leave
  // it alone, since deleting it would free stack memory.
  ManifestItem stranger;
  EXPECT_EQ(manifest.RemoveItem(&stranger), 0);
  EXPECT_EQ(manifest.RemoveItem(nullptr), 0);
  EXPECT_EQ(manifest.GetNumItems(), 3);
  // Removing a member destroys it, so the pointer from GetItemAt(0) is not used again. The two
  // later items move down to indexes 0 and 1.
  EXPECT_EQ(manifest.RemoveItem(manifest.GetItemAt(0)), 1);
  ASSERT_EQ(manifest.GetNumItems(), 2);
  EXPECT_EQ(nameAt(manifest, 0), "settings.html");
  EXPECT_EQ(nameAt(manifest, 1), "halopoint.desktop");
  EXPECT_EQ(manifest.GetItemAt(2), nullptr);
}

// Every malformed variant of a good manifest is a failed, empty load: cut short anywhere, a value of
// each other kind in each place, nesting deep enough to exhaust a recursive parser, and files far
// larger than a manifest. Under the asan preset this also proves that no failed load leaks.
TEST(Manifest, MalformedFilesOfEveryKindFailCleanly) {
  TempDir dir;
  const std::string good = readFile(kFixture);
  ASSERT_FALSE(good.empty());
  std::vector<std::string> corpus;
  // Lengths run from 0 (an empty file) up to but not including the last '}', so every prefix lacks
  // at least the closing brace.
  const size_t lastBrace = good.rfind('}');
  for (size_t length = 0; length < lastBrace; ++length) corpus.push_back(good.substr(0, length));
  for (const std::string key : {"type", "location", "name", "version", "url", "size"}) {
    // -99999999999 is below the int range and 1e300 above it, so both fail even for keys that take
    // numbers.
    for (const std::string wrong : {"null", "true", "[]", "{}", "\"x\"", "-99999999999", "1e300"}) {
      const bool textKey = key == "name" || key == "version" || key == "url";
      if (textKey && wrong == "\"x\"") continue;  // a text is right for a text key
      corpus.push_back(manifestWith(item(key, wrong)));  // the rest are out of kind or range
    }
  }
  // 200000 nested '[' and as many ']' as the items value; even if parsed, no element would be an
  // object.
  corpus.push_back(R"({"type":1,"version":1,"items":)" + std::string(200000, '[') + std::string(200000, ']') + "}");
  // Only opening braces, never closed: a parser would have to nest 100000 levels before finding
  // the text ends.
  corpus.push_back(std::string(100000, '{'));
  // Valid items are appended until the text exceeds Manifest::kMaxFileBytes, so this entry is
  // well-formed and its refusal can only come from its size.
  std::string huge = R"({"type":1,"version":1,"items":[)";
  while (huge.size() <= Manifest::kMaxFileBytes) huge += item() + ",";
  huge += item() + "]}";
  corpus.push_back(huge);
  // A single string of kMaxFileBytes characters under an unknown key, which would otherwise be
  // ignored, so only the size can refuse it.
  corpus.push_back(R"({"type":1,"version":1,"pad":")" + std::string(Manifest::kMaxFileBytes, 'x') + "\"}");

  for (size_t i = 0; i < corpus.size(); ++i) {
    // The trace shows the entry's index and its first 80 characters, since some entries are
    // hundreds of kilobytes.
    SCOPED_TRACE("corpus entry " + std::to_string(i) + ": " + corpus[i].substr(0, 80));
    writeFresh(dir.file("m.json"), corpus[i]);
    Manifest manifest;
    // Loading the good file first proves that each failed load also clears earlier content, not
    // merely that a fresh manifest stays empty.
    ASSERT_EQ(manifest.LoadFromFile(kFixture.c_str()), 1);
    EXPECT_EQ(manifest.LoadFromFile(dir.file("m.json").c_str()), 0);
    EXPECT_EQ(manifest.GetNumItems(), 0);
    EXPECT_EQ(manifest.GetFileName(), nullptr);
  }

  // Random byte damage: whatever loads must be whole, whatever fails must be empty; nothing may crash.
  std::mt19937 random(20261212);
  // The seed is fixed, so the same damaged files come back on every run and a failure can be
  // reproduced.
  for (int round = 0; round < 2000; ++round) {
    std::string text = good;
    // round % 4 cycles the number of changed bytes through 1 to 4. The same position may be hit
    // twice.
    for (int hits = 1 + round % 4; hits > 0; --hits) {
      // Any byte value, NUL included, can land anywhere in the text.
      text[random() % text.size()] = static_cast<char>(random() % 256);
    }
    writeFresh(dir.file("m.json"), text);
    Manifest manifest;
    // Some damage still leaves a valid manifest, for example a changed letter inside a string, so
    // the test checks consistency rather than failure.
    if (manifest.LoadFromFile(dir.file("m.json").c_str()) == 0) {
      EXPECT_EQ(manifest.GetNumItems(), 0);
    } else {
      for (int i = 0; i < manifest.GetNumItems(); ++i) {
        const ManifestItem* loaded = manifest.GetItemAt(i);
        ASSERT_NE(loaded, nullptr);
        EXPECT_NE(loaded->GetItemName(), nullptr);
        EXPECT_NE(loaded->GetItemURL(), nullptr);
      }
    }
  }
}

TEST(ManifestItem, CopiesItsTextsAndKeepsTypesInRange) {
  // Built from a null source, the item has type 0 and null texts.
  ManifestItem empty(nullptr);
  EXPECT_EQ(empty.GetItemType(), 0);
  EXPECT_EQ(empty.GetItemName(), nullptr);
  EXPECT_EQ(empty.GetItemURL(), nullptr);

  ManifestItem source;
  // SetItemType returns the type in force after the call: 2 is accepted, while 5 and 0 fall
  // outside 1 to 4 and leave 2.
  EXPECT_EQ(source.SetItemType(2), 2);
  EXPECT_EQ(source.SetItemType(5), 2) << "out of range keeps the type in force";
  EXPECT_EQ(source.SetItemType(0), 2);
  // Location and size are stored unchecked, even 9 and -4.
  EXPECT_EQ(source.SetItemLocation(9), 9);
  EXPECT_EQ(source.SetItemSize(-4), -4);
  std::string name = "first";
  EXPECT_STREQ(source.SetItemName(name.c_str()), "first");
  // A different pointer with equal text shows the item copied the string instead of keeping the
  // caller's buffer.
  EXPECT_NE(source.GetItemName(), name.c_str()) << "the item keeps its own copy";
  EXPECT_STREQ(source.SetItemName("second"), "second");
  source.SetItemVersion("1.0");
  source.SetItemURL("http://h/x");

  // Constructing from a pointer copies every field, and the texts into new buffers.
  ManifestItem copy(&source);
  EXPECT_EQ(copy.GetItemType(), 2);
  EXPECT_EQ(copy.GetItemLocation(), 9);
  EXPECT_EQ(copy.GetItemSize(), -4);
  EXPECT_STREQ(copy.GetItemName(), "second");
  EXPECT_NE(copy.GetItemName(), source.GetItemName());
  EXPECT_STREQ(copy.GetItemURL(), "http://h/x");
  // Clearing the copy's version to null leaves the source's "1.0", so the two items share no text.
  EXPECT_EQ(copy.SetItemVersion(nullptr), nullptr);
  EXPECT_STREQ(source.GetItemVersion(), "1.0");
}

namespace {

// Counts destructions, to tell which items an array destroyed.
struct Tracked {
  // Keeps a pointer to a counter it does not own; each destruction adds one.
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  ~Tracked() { ++*destroyed_; }
  int* destroyed_;
};

}  // namespace

TEST(ManifestArray, GrowsEightSlotsAtATimeKeepingOneFree) {
  int destroyed = 0;
  // The array holds pointers, and destroys the pointees only on RemoveItem and on release with
  // true.
  t_array<Tracked> array;
  EXPECT_EQ(array.GetCapacity(), 0);
  EXPECT_EQ(array.GetGrowBy(), 8);
  std::vector<int> capacities;
  std::vector<Tracked*> items;
  for (int i = 0; i < 16; ++i) {
    items.push_back(new Tracked(&destroyed));
    EXPECT_EQ(array.AddItem(items.back()), items.back());
    capacities.push_back(array.GetCapacity());
  }
  // Growth happens when an add would leave no free slot: the 7th add has count 7 in capacity 8,
  // the 8th makes 16, and the 16th makes 24.
  EXPECT_EQ(capacities[0], 8) << "the first add grows 0 -> 8";
  EXPECT_EQ(capacities[6], 8) << "seven pointers fit in eight slots";
  EXPECT_EQ(capacities[7], 16) << "the eighth add grows 8 -> 16";
  EXPECT_EQ(capacities[15], 24);
  EXPECT_EQ(array.GetCount(), 16);

  // `outsider` is not in the array, so RemoveItem returns 0 and destroys nothing. Its own
  // destructor runs only at the end of the test.
  Tracked outsider(&destroyed);
  EXPECT_EQ(array.RemoveItem(&outsider), 0);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(array.RemoveItem(items[3]), 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(array.GetCount(), 15);
  // Removing index 3 moves items 4 to 15 down by one, so index 15 is now past the count.
  EXPECT_EQ(array.GetAt(3), items[4]) << "later pointers move down";
  EXPECT_EQ(array.GetAt(14), items[15]);
  EXPECT_EQ(array.GetAt(15), nullptr);
  EXPECT_EQ(array.GetAt(-1), nullptr);

  // Release with true destroys the 15 remaining items (16 with the one removed) and frees the
  // slots, so capacity goes back to 0.
  array.m_fnReleaseArray(true);
  EXPECT_EQ(destroyed, 16);
  EXPECT_EQ(array.GetCount(), 0);
  EXPECT_EQ(array.GetCapacity(), 0);

  // Released without destruction, the items stay their owner's.
  Tracked kept(&destroyed);
  array.AddItem(&kept);
  // `kept` is a stack object; with false the array only forgets the pointer, so the count stays
  // 16.
  array.m_fnReleaseArray(false);
  EXPECT_EQ(destroyed, 16);
}
