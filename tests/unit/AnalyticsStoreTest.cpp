// The batch side of the analytics manager: posting to a real HTTP server on 127.0.0.1, data files
// (names, padding, encryption) for batches whose post failed, and the folder of data files a later run
// posts.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AnalyticsTestFixture.h"
#include "analytics/crypt.h"
#include "support/HttpTestServer.h"
#include "update/InetUtils.h"

using analyticstest::AnalyticsTest;
using nlohmann::json;
using testsupport::HttpTestServer;

namespace {

namespace fs = std::filesystem;

// Short bounds, so that a server that never answers costs a test well under a second.
const HttpPostLimits kQuickLimits{std::chrono::milliseconds(400), std::chrono::milliseconds(1500)};

std::string withBlanks(std::string text) {
  PadToBlocks(text);
  return text;
}

class AnalyticsStoreTest : public AnalyticsTest {
 protected:
  AnalyticsStoreTest() {
    server = std::make_unique<HttpTestServer>();
    server->setDefaultStatus(200);
    pointAt(server->url("/ingest"));
    storeConsent(analytics::kOptInAccepted);
  }

  void pointAt(const std::string& endpoint) { platform.defaults->setString("analyticsEndpoint", endpoint); }

  // The real transfer, within short bounds, remembering every body it was asked to send.
  AnalyticsManager::Poster realPoster() {
    return [this](const std::string& url, const char* body, int length) {
      attempts.emplace_back(body, static_cast<size_t>(length));
      return HttpsPost(url, body, length, kQuickLimits);
    };
  }

  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dataFolder(), error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> bodiesReceived() const {
    std::vector<std::string> bodies;
    for (const auto& request : server->requests()) bodies.push_back(request.body);
    return bodies;
  }

  // Text encrypted as the manager's host would store it.
  static std::string encryptForHost(const AnalyticsManager& manager, std::string text) {
    PadToBlocks(text);
    uint8_t key[kAnalyticsKeyLength];
    manager.generateKey(key);
    EXPECT_EQ(EncryptBlock(reinterpret_cast<uint8_t*>(text.data()), static_cast<int32_t>(text.size()), key,
                           kAnalyticsKeyLength), 1);
    return text;
  }

  static std::string decryptForHost(const AnalyticsManager& manager, std::string bytes) {
    uint8_t key[kAnalyticsKeyLength];
    manager.generateKey(key);
    if (DecryptBlock(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), key,
                     kAnalyticsKeyLength) == 0) {
      return "(refused: " + std::to_string(bytes.size()) + " bytes)";
    }
    return bytes;
  }

  std::unique_ptr<HttpTestServer> server;
  std::vector<std::string> attempts;
};

// ---- Upload ----

TEST_F(AnalyticsStoreTest, AFailedPostIsStoredAndPostedOnceByTheNextRun) {
  struct Case {
    const char* name;
    std::function<std::string(HttpTestServer&)> endpoint;  // sets the server up, gives the endpoint
    bool stored;
  } cases[] = {
      {"answered 200", [](HttpTestServer& s) { return s.url("/ingest"); }, false},
      {"answered 503: a server error is not a delivery",
       [](HttpTestServer& s) {
         s.setDefaultStatus(503);
         return s.url("/ingest");
       },
       true},
      {"answered 429: asked to come back later",
       [](HttpTestServer& s) {
         s.setDefaultStatus(429);
         return s.url("/ingest");
       },
       true},
      {"connection refused",
       [](HttpTestServer&) { return "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/ingest"; }, true},
      {"TLS refused", [](HttpTestServer& s) { return "https://127.0.0.1:" + std::to_string(s.port()) + "/ingest"; }, true},
      {"no answer",
       [](HttpTestServer& s) {
         s.setNeverAnswer(true);
         return s.url("/ingest");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attempts.clear();
    platform.log.clear();
    platform.clock.setNow(0);
    server = std::make_unique<HttpTestServer>();
    server->setDefaultStatus(200);
    pointAt(c.endpoint(*server));

    auto first = make(realPoster());
    first->initialize();
    first->addOnboardingEvent();
    first->uninitialize();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_NE(attempts[0].find(R"("sts":"1970-01-01T12:00:00Z")"), std::string::npos) << attempts[0];

    if (!c.stored) {
      ASSERT_EQ(server->requests().size(), 1u);
      EXPECT_EQ(server->requests()[0].method, "POST");
      EXPECT_EQ(server->requests()[0].target, "/ingest");
      EXPECT_EQ(server->requests()[0].body, attempts[0]) << "the body is the serialised batch, byte for byte";
      EXPECT_TRUE(folderEntries().empty());
      EXPECT_FALSE(platform.log.contains("Unable to post analytics data"));
      continue;
    }
    EXPECT_TRUE(platform.log.contains("Unable to post analytics data"));
    ASSERT_EQ(folderEntries(), std::vector<std::string>{"data0000.data"});
    EXPECT_EQ(decryptForHost(*first, testsupport::readFile(dataFolder() + "data0000.data")), withBlanks(attempts[0]));

    // The next run, with the server answering, posts the stored batch at launch, as it was (its old
    // "sts" and the blanks included), and deletes it; the run after that does not post it again.
    platform.clock.setNow(3600);
    server = std::make_unique<HttpTestServer>();
    server->setDefaultStatus(200);
    pointAt(server->url("/ingest"));
    auto second = make(realPoster());
    second->initialize();
    EXPECT_EQ(bodiesReceived(), std::vector<std::string>{withBlanks(attempts[0])});
    EXPECT_TRUE(folderEntries().empty());
    second->uninitialize();

    auto third = make(realPoster());
    third->initialize();
    third->uninitialize();
    const auto bodies = bodiesReceived();
    EXPECT_EQ(std::count(bodies.begin(), bodies.end(), withBlanks(attempts[0])), 1);
    EXPECT_EQ(bodies.size(), 3u) << "the stored batch, then one batch of each later run";
  }
}

TEST_F(AnalyticsStoreTest, OfThreeBatchesOnlyTheFailedOneIsStoredAndTheFolderWaits) {
  // The second post goes to a port nobody listens on; every post moves the clock on by a second.
  int calls = 0;
  const std::string refused = "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/ingest";
  auto manager = make([&](const std::string& url, const char* body, int length) {
    attempts.emplace_back(body, static_cast<size_t>(length));
    const int result = HttpsPost(++calls == 2 ? refused : url, body, length, kQuickLimits);
    platform.clock.setNow(platform.clock.now() + 1);
    return result;
  });
  manager->initialize();
  const std::string earlier = R"({"app":"pallux","evts":[],"note":"from an earlier run"})";
  ASSERT_EQ(manager->saveAnalyticsData(json::parse(earlier)), 1);

  manager->setOptIn(0);  // closes batch 1: the records so far and the refusal
  manager->setOptIn(1);  // closes batch 2: the consent record alone
  manager->uninitialize();  // closes batch 3 and posts all three

  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_NE(attempts[0].find(R"("sts":"1970-01-01T12:00:00Z")"), std::string::npos);
  EXPECT_NE(attempts[1].find(R"("sts":"1970-01-01T12:00:01Z")"), std::string::npos);
  EXPECT_NE(attempts[2].find(R"("sts":"1970-01-01T12:00:02Z")"), std::string::npos);
  EXPECT_EQ(bodiesReceived(), (std::vector<std::string>{attempts[0], attempts[2]}))
      << "after a failure the earlier data file is not posted";
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{"data0000.data", "data0001.data"}));
  EXPECT_EQ(decryptForHost(*manager, testsupport::readFile(dataFolder() + "data0000.data")), withBlanks(earlier));
  EXPECT_EQ(decryptForHost(*manager, testsupport::readFile(dataFolder() + "data0001.data")), withBlanks(attempts[1]));
  EXPECT_TRUE(manager->batches().empty());
}

TEST_F(AnalyticsStoreTest, WithNoBatchTerminationOnlyPostsTheFolder) {
  platform.defaults->removeObjectForKey("analyticsPrompt");
  auto manager = make(realPoster());
  manager->initialize();
  ASSERT_EQ(manager->getOptIn(), -1);
  const std::string stored = R"({"app":"pallux","evts":[{"id":"x"}]})";
  ASSERT_EQ(manager->saveAnalyticsData(json::parse(stored)), 1);

  manager->generateLog();
  EXPECT_TRUE(manager->batches().empty()) << "no records, no batch";
  manager->uninitialize();
  EXPECT_EQ(bodiesReceived(), std::vector<std::string>{withBlanks(stored)});
  EXPECT_TRUE(folderEntries().empty());
}

TEST_F(AnalyticsStoreTest, AnUnreachableServerEndsAFolderPassAtTheFirstFailedPost) {
  auto manager = make(realPoster());
  manager->initialize();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(manager->saveAnalyticsData(json::object({{"n", i}})), 1);

  pointAt("http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/ingest");
  manager->processAnalyticsDataDir();
  EXPECT_EQ(attempts.size(), 1u) << "each attempt can block for seconds: one failure is enough";
  EXPECT_EQ(folderEntries().size(), 3u);

  pointAt(server->url("/ingest"));
  manager->processAnalyticsDataDir();
  EXPECT_EQ(bodiesReceived().size(), 3u);
  EXPECT_TRUE(folderEntries().empty());
}

TEST_F(AnalyticsStoreTest, ServerErrorsKeepStoredFilesAndRefusalsDropThem) {
  auto manager = make(realPoster());
  manager->initialize();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(manager->saveAnalyticsData(json::object({{"n", i}})), 1);

  // A server error is a failed post: the file stays and the pass stops, as for a refused connection.
  server->setDefaultStatus(500);
  manager->processAnalyticsDataDir();
  EXPECT_EQ(attempts.size(), 1u);
  EXPECT_EQ(folderEntries().size(), 3u) << "an answer of 500 must not delete stored data";

  // A refusal for good (a client error other than 408 and 429) drops each file, says so, and goes on.
  server->setDefaultStatus(400);
  platform.log.clear();
  manager->processAnalyticsDataDir();
  EXPECT_EQ(attempts.size(), 4u);
  EXPECT_TRUE(folderEntries().empty());
  EXPECT_TRUE(platform.log.contains("The analytics server refused the data (HTTP 400); it is dropped"));

  // A batch refused at termination is dropped too, not stored to be refused again at every launch.
  platform.log.clear();
  manager->addOnboardingEvent();
  manager->uninitialize();
  EXPECT_TRUE(folderEntries().empty());
  EXPECT_FALSE(platform.log.contains("Unable to post analytics data"));
  EXPECT_TRUE(platform.log.contains("The analytics server refused the data (HTTP 400); it is dropped"));
}

// ---- Data files ----

TEST_F(AnalyticsStoreTest, DataFilesArePaddedEncryptedAndNamedByTheFirstFreeNumber) {
  auto manager = make(realPoster());
  manager->initialize();

  // {"x":""} is 8 bytes; each case adds `extra` characters to the string.
  struct Case {
    size_t extra;
    size_t blanks;
  } cases[] = {{0, 0}, {8, 0}, {1, 7}, {7, 1}, {4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const json batch = {{"x", std::string(c.extra, 'a')}};
    const std::string text = AnalyticsManager::serialize(batch);
    ASSERT_EQ(manager->saveAnalyticsData(batch), 1);
    const std::string path = dataFolder() + "data0000.data";
    const std::string bytes = testsupport::readFile(path);
    EXPECT_EQ(bytes.size(), text.size() + c.blanks);
    EXPECT_NE(bytes.substr(0, text.size()), text) << "stored encrypted";
    EXPECT_EQ(decryptForHost(*manager, bytes), text + std::string(c.blanks, ' '));
    fs::remove(path);
  }

  // The first free number, even with a gap.
  testsupport::writeFile(dataFolder() + "data0000.data", "x");
  testsupport::writeFile(dataFolder() + "data0002.data", "x");
  ASSERT_EQ(manager->saveAnalyticsData(json::object({{"n", 1}})), 1);
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{"data0000.data", "data0001.data", "data0002.data"}));

  // Owner and group may read and write, as far as the umask lets them.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat((dataFolder() + "data0001.data").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u & ~mask);

  // Two keys made for one host identifier are the same.
  uint8_t a[kAnalyticsKeyLength];
  uint8_t b[kAnalyticsKeyLength];
  manager->generateKey(a);
  manager->generateKey(b);
  EXPECT_TRUE(std::equal(std::begin(a), std::end(a), std::begin(b)));
}

// The key comes from the host identifier alone, so files left by earlier runs stay readable; a manager
// whose identifier changes must write under the new one.
TEST_F(AnalyticsStoreTest, DataFilesAreEncryptedUnderTheKeyOfTheCurrentHostIdentifier) {
  auto manager = make(realPoster());
  ASSERT_EQ(manager->createAnalyticsDataDir(), 1);
  for (const std::string id : {"01234567-89AB-CDEF-0123-456789ABCDEF", "FEDCBA98-7654-3210-FEDC-BA9876543210"}) {
    SCOPED_TRACE(id);
    std::array<uint8_t, 16> stored{};
    ASSERT_TRUE(AnalyticsManager::guidASCII(id, stored));
    AnalyticsManager::encodeData(stored);
    platform.defaults->setString("hostClass", AnalyticsManager::guidHex(stored));
    ASSERT_TRUE(manager->retrieveUserID());
    ASSERT_EQ(manager->userID(), id);

    const json batch = {{"id", id}};
    ASSERT_EQ(manager->saveAnalyticsData(batch), 1);
    uint8_t key[kAnalyticsKeyLength];
    AnalyticsKeyFromSeed(static_cast<uint32_t>(AnalyticsKeySeed(id)), key);
    std::string bytes = testsupport::readFile(dataFolder() + "data0000.data");
    ASSERT_EQ(DecryptBlock(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), key,
                           kAnalyticsKeyLength), 1);
    EXPECT_EQ(bytes, withBlanks(AnalyticsManager::serialize(batch)));
    fs::remove(dataFolder() + "data0000.data");
  }
}

TEST_F(AnalyticsStoreTest, ADataFileDecryptsWithOpenssl) {
  if (std::system("openssl list -providers -provider legacy -provider default >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "openssl with the legacy provider (Blowfish) is not available";
  }
  auto manager = make(realPoster());
  manager->initialize();
  manager->addLinkEvent(3);
  manager->foregroundChange("Éditeur", std::nullopt);
  manager->generateLog();
  json batch = manager->batches().at(0);
  batch["sts"] = manager->getISOTimestamp();
  ASSERT_EQ(manager->saveAnalyticsData(batch), 1);

  uint8_t key[kAnalyticsKeyLength];
  manager->generateKey(key);
  std::string hexKey;
  for (const uint8_t byte : key) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    hexKey += pair;
  }
  const std::string out = dir.file("plain");
  const std::string command = "openssl enc -d -bf-ecb -nopad -K " + hexKey + " -provider legacy -provider default -in '" +
                              dataFolder() + "data0000.data' -out '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(testsupport::readFile(out), withBlanks(AnalyticsManager::serialize(batch)));
}

TEST_F(AnalyticsStoreTest, DamagedOrForeignEntriesStayAndAreNeverPosted) {
  auto manager = make(realPoster());
  manager->initialize();
  const std::string batch = R"({"app":"pallux","evts":[{"id":"kept"}],"sts":"1970-01-01T11:00:00Z"})";
  const std::string good = encryptForHost(*manager, batch);

  // Encrypted under another host's key: whole blocks that decrypt to noise.
  std::string foreign = withBlanks(batch);
  const uint8_t otherKey[kAnalyticsKeyLength] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EncryptBlock(reinterpret_cast<uint8_t*>(foreign.data()), static_cast<int32_t>(foreign.size()), otherKey, kAnalyticsKeyLength);

  const std::string folder = dataFolder();
  testsupport::writeFile(folder + "data0000.data", "");
  testsupport::writeFile(folder + "data0001.data", good.substr(0, 12));
  testsupport::writeFile(folder + "data0002.data", good.substr(0, 7));
  testsupport::writeFile(folder + "data0003.data", good.substr(0, 16));  // cut at a block boundary
  testsupport::writeFile(folder + "data0004.data", foreign);
  fs::create_directory(folder + "sub");
  testsupport::writeFile(folder + "sub/data0000.data", good);
  ASSERT_EQ(::mkfifo((folder + "pipe").c_str(), 0600), 0);
  testsupport::writeFile(dir.file("elsewhere.data"), good);
  fs::create_symlink(dir.file("elsewhere.data"), folder + "link.data");
  testsupport::writeFile(folder + "notes.txt", good);  // any name: a good file is posted
  const std::vector<std::string> damaged = {"data0000.data", "data0001.data", "data0002.data", "data0003.data",
                                            "data0004.data", "link.data",     "pipe",          "sub"};

  EXPECT_EQ(manager->processAnalyticsDataDir(), 0);

  EXPECT_EQ(bodiesReceived(), std::vector<std::string>{withBlanks(batch)});
  EXPECT_EQ(folderEntries(), damaged) << "only the good file went";
  EXPECT_EQ(testsupport::readFile(folder + "sub/data0000.data"), good) << "sub-folders are not entered";
  EXPECT_EQ(testsupport::readFile(dir.file("elsewhere.data")), good) << "links are not followed";
  for (const char* name : {"data0000.data", "data0001.data", "data0002.data", "data0003.data", "data0004.data"}) {
    EXPECT_TRUE(platform.log.contains(std::string("Analytics data file ") + name)) << name;
  }

  // Every later run tries them again, with the same outcome.
  EXPECT_EQ(manager->processDataFile(folder, "data0003.data"), 0);
  EXPECT_EQ(folderEntries(), damaged);
}

TEST_F(AnalyticsStoreTest, AWriteThatFailsLeavesNoFileBehind) {
  auto manager = make([](const std::string&, const char*, int) { return 0; });
  manager->initialize();
  const json big = {{"x", std::string(100000, 'a')}};

  {
    // A disk that fills part-way through the write: the file size limit stops it after 4 KiB.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t written = manager->saveAnalyticsData(big);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(folderEntries().empty()) << "no partial file";
  }
  {
    // The data folder's place is taken by a file: nothing can be created.
    fs::remove_all(dataFolder());
    testsupport::writeFile(dir.path() + "/.local/share/Halopoint", "in the way");
    EXPECT_EQ(manager->saveAnalyticsData(big), 0);
    EXPECT_EQ(manager->createAnalyticsDataDir(), 0);
    EXPECT_EQ(manager->processAnalyticsDataDir(), 0);

    // At termination the failed post and the failed store are both logged.
    manager->uninitialize();
    EXPECT_TRUE(platform.log.contains("Unable to post analytics data"));
    EXPECT_TRUE(platform.log.contains("Unable to store analytics data"));
    EXPECT_EQ(testsupport::readFile(dir.path() + "/.local/share/Halopoint"), "in the way");
  }
}

}  // namespace
