/*
 * Tests the headless preferences store. Values set through UserDefaults are written by synchronize
 * and read back by a fresh UserDefaults on the same path, while parseDefaults and formatDefaults
 * turn the file's text into a key-to-string map and back. HeadlessPlatform builds the store at a
 * given path and collects log lines, which the tests count to check how damaged files and refused
 * values are reported. The cases cover round trips, damaged and hand-edited files, an unwritable
 * folder and a fixture file from the earlier writer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "platform/headless/HeadlessPlatform.h"
#include "support/TempDir.h"

using platform::UserDefaults;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The store is set through the platform, then read by a second UserDefaults on the same path,
// which sees only what synchronize wrote. The "odd" value holds a newline, a backslash, a tab and
// an equals sign, so every one of them must survive writing and reading.
TEST(UserDefaults, ValuesSurviveSynchronizeAndReload) {
  TempDir dir;
  platform::headless::HeadlessPlatform p(dir.file("cfg/defaults"));
  UserDefaults& d = *p.defaults;
  EXPECT_FALSE(d.stringForKey("updateURL").has_value());
  EXPECT_EQ(d.integerForKey("analyticsOptIn"), 0);

  d.setString("updateURL", "https://example.test/mac/manifest.json");
  d.setString("odd", "two\nlines \\ and\ttab = sign");
  d.setInteger("analyticsOptIn", 1);
  // One above the int64 minimum, written this way because the minimum's magnitude does not fit a
  // positive literal; it checks that large negative numbers keep all their digits.
  d.setInteger("hostClass", -9223372036854775807LL);
  ASSERT_TRUE(d.synchronize());

  UserDefaults again(dir.file("cfg/defaults"));
  EXPECT_EQ(again.stringForKey("updateURL"), "https://example.test/mac/manifest.json");
  EXPECT_EQ(again.stringForKey("odd"), "two\nlines \\ and\ttab = sign");
  EXPECT_EQ(again.integerForKey("analyticsOptIn"), 1);
  EXPECT_EQ(again.integerForKey("hostClass"), -9223372036854775807LL);
  EXPECT_EQ(again.integerForKey("updateURL"), 0) << "a text that is no number reads as 0";

  again.removeObjectForKey("odd");
  ASSERT_TRUE(again.synchronize());
  EXPECT_FALSE(UserDefaults(dir.file("cfg/defaults")).hasKey("odd"));
  // The rewritten file must be readable and writable by its owner only, mode 0600.
  struct stat st{};
  ASSERT_EQ(::stat(dir.file("cfg/defaults").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("cfg/defaults.tmp"))) << "no temporary file left behind";
}

// The damaged texts lack a group header, have a line without '=', use an unknown escape, or have a
// key with a space. Each must read as empty with one log line, stay untouched while nothing
// changes, and be set aside under a "defaults.damaged-" name once a change is written.
TEST(UserDefaults, DamagedFileReadsEmptyLogsOnceAndIsKeptAside) {
  const std::string damaged[] = {
      "not a key file at all\n",
      "[halopoint]\nanalyticsOptIn=1\nthis line has no equals sign\n",
      "[halopoint]\nbad\\qescape=1\n",
      "[halopoint]\nbad key=1\n",
  };
  for (const std::string& contents : damaged) {
    SCOPED_TRACE(contents);
    TempDir dir;
    writeFile(dir.file("defaults"), contents);
    platform::headless::HeadlessPlatform p(dir.file("defaults"));
    EXPECT_FALSE(p.defaults->hasKey("analyticsOptIn")) << "a damaged file reads as empty";
    EXPECT_EQ(p.log.lines().size(), 1u) << "exactly one line tells of it";

    EXPECT_TRUE(p.defaults->synchronize()) << "nothing changed: nothing to write";
    EXPECT_EQ(readFile(dir.file("defaults")), contents) << "an unchanged store never rewrites the file";

    p.defaults->setInteger("analyticsPrompt", 1);
    ASSERT_TRUE(p.defaults->synchronize());
    size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      // rfind with position 0 only matches at the start, so this is a starts-with test for the
      // set-aside name.
      if (entry.path().filename().string().rfind("defaults.damaged-", 0) == 0) {
        ++kept;
        EXPECT_EQ(readFile(entry.path()), contents) << "the damaged file is kept as it was";
      }
    }
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(UserDefaults(dir.file("defaults")).integerForKey("analyticsPrompt"), 1);
  }
}

// A plain file named "blocker" stands where a folder is needed, so the folder for the store cannot
// be made and synchronize must fail.
TEST(UserDefaults, UnwritableFolderFailsLoudlyAndKeepsTheValues) {
  TempDir dir;
  writeFile(dir.file("blocker"), "a file where the folder should be");
  platform::headless::HeadlessPlatform p(dir.file("blocker/halopoint/defaults"));
  p.defaults->setString("updateURL", "https://example.test/");
  EXPECT_FALSE(p.defaults->synchronize());
  EXPECT_TRUE(p.log.contains("Preferences"));
  EXPECT_EQ(p.defaults->stringForKey("updateURL"), "https://example.test/") << "the value is still held";
}

// Written by the store's own reader and writer as they were before they used GKeyFile, with every kind
// of value the escapes have to carry. Files like it are on users' disks.
TEST(UserDefaults, AFileOfThePreviousWriterReadsTheSameAndIsWrittenTheSame) {
  const std::map<std::string, std::string> stored = {
      {"A-Z.0_9", "mixed key characters"},
      {"analyticsEndpoint", "https://stats.example.test/v1/events?app=halopoint&lang=de#top"},
      {"analyticsOptIn", "0"},
      {"analyticsPrompt", "1"},
      {"empty", ""},
      {"hostClass", "5F0C2A9B7D3E41A8B6C2D9E0F1A2B3C4"},
      {"inner", "tab\tinside and \\s literal"},
      {"note.multi-line_2", "first line\nsecond\tcolumn\r\nback\\slash \\n not a newline"},
      {"plusNumber", "+42"},
      {"presenter", "Zo\u00eb \u00c5ngstr\u00f6m \u2014 caf\u00e9 \U0001F3A4"},
      {"symbols", "a=b; c#d [group] \"quoted\" 'single' %20 $HOME ~"},
      {"trailing", "ends with spaces   "},
      {"updateURL", "https://update.halopoint.app/mac/manifest.json"},
      {"windowOffset", "-9223372036854775808"},
  };
  // HP_TEST_FIXTURES is a build-time macro naming the folder of fixture files.
  const std::string fixture = std::string(HP_TEST_FIXTURES) + "/preferences/defaults";
  const std::string before = readFile(fixture);
  ASSERT_FALSE(before.empty()) << fixture;
  std::string problem;
  // parseDefaults writes a reason into problem when it refuses the text; on success the map must
  // match exactly.
  EXPECT_EQ(platform::parseDefaults(before, &problem), stored) << problem;
  // Formatting and then parsing must give back the same map, so the writer's escapes agree with
  // the reader's.
  EXPECT_EQ(platform::parseDefaults(platform::formatDefaults(stored)), stored);

  TempDir dir;
  writeFile(dir.file("defaults"), before);
  platform::headless::HeadlessPlatform p(dir.file("defaults"));
  EXPECT_TRUE(p.log.lines().empty());
  for (const auto& [key, value] : stored) EXPECT_EQ(p.defaults->stringForKey(key), value) << key;
  EXPECT_EQ(p.defaults->integerForKey("analyticsPrompt"), 1);
  EXPECT_EQ(p.defaults->integerForKey("plusNumber"), 42);
  // The stored text is the int64 minimum, which integerForKey must read without overflow; "+42"
  // shows that a leading plus sign is accepted.
  EXPECT_EQ(p.defaults->integerForKey("windowOffset"), std::numeric_limits<int64_t>::min());

  p.defaults->setString("analyticsOptIn", "1");
  ASSERT_TRUE(p.defaults->synchronize());
  std::map<std::string, std::string> changed = stored;
  changed["analyticsOptIn"] = "1";
  // A single change rewrites the whole file in formatDefaults's form, so its bytes equal the
  // changed map formatted.
  EXPECT_EQ(readFile(dir.file("defaults")), platform::formatDefaults(changed));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left beside it";
}

TEST(UserDefaults, HandEditedFilesReadAndDamagedOnesDoNot) {
  using Values = std::map<std::string, std::string>;
  // Each text is paired with the map it must parse to, or nullopt when it must be refused. "a=1"
  // then "a=2" keeps 2, the later line winning. "\s two spaces" reads as a space from the escape
  // plus the literal one. The last text is given a length of 18 so that its embedded NUL is kept.
  const std::pair<std::string, std::optional<Values>> cases[] = {
      {"", Values{}},
      {"[halopoint]\n", Values{}},
      {"# kept by hand\n\n[halopoint]\n# the answer\nanalyticsOptIn=1\n\n", Values{{"analyticsOptIn", "1"}}},
      {"[halopoint]\na=1\na=2\n", Values{{"a", "2"}}},
      {"[halopoint]\nlead=\\s two spaces\n", Values{{"lead", "  two spaces"}}},
      {"a=1\n[halopoint]\n", std::nullopt},
      {"[halopoint]\n[other]\nb=1\n", std::nullopt},
      {"[halopoint]\na=\\q\n", std::nullopt},
      {"[halopoint]\na=ends in a backslash\\\n", std::nullopt},
      {"[halopoint]\na[de]=1\n", std::nullopt},
      {"[halopoint]\na=caf\xe9\n", std::nullopt},
      {std::string("[halopoint]\na=1\0b\n", 18), std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    std::string problem;
    EXPECT_EQ(platform::parseDefaults(text, &problem), expected);
    // problem is empty exactly when parsing succeeds.
    EXPECT_EQ(problem.empty(), expected.has_value()) << "a damaged file says why: " << problem;
  }
}

// A byte that is not valid UTF-8, an embedded NUL and the key "Encoding" are each refused at
// setString with one log line, three in all. A value with a leading space is kept and reads back
// unchanged.
TEST(UserDefaults, ValuesThatNoKeyFileCarriesAreRefused) {
  TempDir dir;
  platform::headless::HeadlessPlatform p(dir.file("defaults"));
  p.defaults->setString("latin1", "caf\xe9");
  p.defaults->setString("nul", std::string("a\0b", 3));
  p.defaults->setString("Encoding", "UTF-8");
  EXPECT_EQ(p.log.lines().size(), 3u);
  p.defaults->setString("lead", " leading space");
  ASSERT_TRUE(p.defaults->synchronize());
  UserDefaults again(dir.file("defaults"));
  EXPECT_FALSE(again.hasKey("latin1"));
  EXPECT_FALSE(again.hasKey("nul"));
  EXPECT_FALSE(again.hasKey("Encoding"));
  EXPECT_EQ(again.stringForKey("lead"), " leading space");
}

}  // namespace
