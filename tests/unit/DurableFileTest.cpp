#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "platform/DurableFile.h"
#include "support/TempDir.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

TEST(DurableFile, MakesANewFileWithItsModeAndNeverTakesAnExistingOne) {
  TempDir dir;
  const mode_t oldMask = ::umask(022);
  const std::string path = dir.file("batch");
  std::string error;
  ASSERT_TRUE(platform::writeNewFileDurably(path, std::string("bytes\0and more", 14), 0640, &error)) << error;
  EXPECT_EQ(readFile(path), std::string("bytes\0and more", 14));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // A name that is taken, by a file or by a link (even one to nowhere), is left alone and says EEXIST:
  // the callers take the next free name on that.
  ::symlink(dir.file("nowhere").c_str(), dir.file("link").c_str());
  for (const std::string& taken : {path, dir.file("link")}) {
    SCOPED_TRACE(taken);
    errno = 0;
    EXPECT_FALSE(platform::writeNewFileDurably(taken, "other", 0600, &error));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(error, "create " + taken + ": File exists");
  }
  EXPECT_EQ(readFile(path), std::string("bytes\0and more", 14));
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere"))) << "the link was not followed";

  errno = 0;
  EXPECT_FALSE(platform::writeNewFileDurably(dir.file("missing/batch"), "x", 0600, &error));
  EXPECT_EQ(errno, ENOENT);
  ::umask(oldMask);
}

TEST(DurableFile, AFailureAfterTheCreationRemovesTheFileAndIsNoNameClash) {
  TempDir dir;
  // A file size limit makes the write fail part way, as a full disk would.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit oldLimit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
  rlimit small = oldLimit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  errno = 0;
  const bool wrote = platform::writeNewFileDurably(dir.file("big"), std::string(10000, 'x'), 0600, &error);
  const int cause = errno;
  ::setrlimit(RLIMIT_FSIZE, &oldLimit);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(cause, EFBIG);
  EXPECT_EQ(error.rfind("write " + dir.file("big") + ": ", 0), 0u) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.file("big"))) << "a partial file is never left";

  // A writer that gives up with EEXIST of its own (a clash further down) must not look like a taken name.
  errno = 0;
  EXPECT_FALSE(platform::createFileDurably(dir.file("given-up"), 0600, [](int, std::string*) {
    errno = EEXIST;
    return false;
  }));
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(std::filesystem::exists(dir.file("given-up")));
}

}  // namespace
