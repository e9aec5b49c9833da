#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/headless/HeadlessPlatform.h"
#include "support/TempDir.h"

using platform::UserDefaults;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

TEST(UserDefaults, ValuesSurviveSynchronizeAndReload) {
  TempDir dir;
  platform::headless::HeadlessPlatform p(dir.file("cfg/defaults"));
  UserDefaults& d = *p.defaults;
  EXPECT_FALSE(d.stringForKey("updateURL").has_value());
  EXPECT_EQ(d.integerForKey("analyticsOptIn"), 0);

  d.setString("updateURL", "https://example.test/mac/manifest.json");
  d.setString("odd", "two\nlines \\ and\ttab = sign");
  d.setInteger("analyticsOptIn", 1);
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
  struct stat st{};
  ASSERT_EQ(::stat(dir.file("cfg/defaults").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("cfg/defaults.tmp"))) << "no temporary file left behind";
}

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
      if (entry.path().filename().string().rfind("defaults.damaged-", 0) == 0) {
        ++kept;
        EXPECT_EQ(readFile(entry.path()), contents) << "the damaged file is kept as it was";
      }
    }
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(UserDefaults(dir.file("defaults")).integerForKey("analyticsPrompt"), 1);
  }
}

TEST(UserDefaults, UnwritableFolderFailsLoudlyAndKeepsTheValues) {
  TempDir dir;
  writeFile(dir.file("blocker"), "a file where the folder should be");
  platform::headless::HeadlessPlatform p(dir.file("blocker/halopoint/defaults"));
  p.defaults->setString("updateURL", "https://example.test/");
  EXPECT_FALSE(p.defaults->synchronize());
  EXPECT_TRUE(p.log.contains("Preferences"));
  EXPECT_EQ(p.defaults->stringForKey("updateURL"), "https://example.test/") << "the value is still held";
}

}  // namespace
