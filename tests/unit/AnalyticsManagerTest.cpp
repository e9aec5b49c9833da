// Consent, identifiers and event records of the analytics manager, checked against the exact JSON text
// that is posted.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "AnalyticsTestFixture.h"
#include "input/HighlightTypes.h"
#include "platform/UserDefaults.h"

using analyticstest::AnalyticsTest;
using analyticstest::kNoon;
using nlohmann::json;

namespace {

// regex_match must match the whole string, so lower-case digits, an extra character or a moved
// hyphen all fail this upper-case 8-4-4-4-12 shape.
const std::regex kGuidShape("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// `pattern` with $S replaced by the session identifier and $U by the host identifier.
std::string expand(std::string pattern, const AnalyticsManager& manager) {
  // An identifier that is unset becomes "?", so a missing identifier shows up as a mismatch in the
  // expected JSON instead of silently matching.
  for (const auto& [marker, value] : {std::pair{std::string("$S"), manager.sessionID().value_or("?")},
                                      std::pair{std::string("$U"), manager.userID().value_or("?")}}) {
    // The search resumes after the inserted value, so text inside the value is never searched
    // again. For example, "$S,$S" with session "ab" becomes "ab,ab" in two passes.
    for (size_t at = pattern.find(marker); at != std::string::npos; at = pattern.find(marker, at + value.size())) {
      pattern.replace(at, marker.size(), value);
    }
  }
  return pattern;
}

// Only the newest record is compared, so the records initialize adds before it don't affect a
// case. "(no record)" puts an empty list into the failure message.
std::string lastRecord(const AnalyticsManager& manager) {
  return manager.events().empty() ? std::string("(no record)") : AnalyticsManager::serialize(manager.events().back());
}

// This is the record that opens every batch made with consent. Its keys appear in sorted order,
// and clock 0 corresponds to kNoon, 12:00:00Z.
const char kHostInfoRecord[] =
    R"({"cat":"report","id":"host_info","monitors":[{"vidhorz":1920,"vidvert":1080},{"vidhorz":1439,"vidvert":900}],)"
    R"("quilapp":{"options":0,"orrery":1},"sessid_ui":"$S","ts":"1970-01-01T12:00:00Z",)"
    R"("usb":["VID_046D&PID_C077","VID_1A2B3&PID_0007"]})";
// This is the window record that follows kHostInfoRecord at the start of a consented batch.
const char kWindowOpenRecord[] = R"({"cat":"ui","id":"wnd","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z","wndaction":"open"})";

// ---- Records ----

TEST_F(AnalyticsTest, EveryRecordHasItsExactKeysAndValues) {
  // Each case acts on a fresh, initialized manager. record is the expected serialization of the
  // last record, and log lists exactly the lines the act alone writes.
  struct Case {
    const char* name;
    std::function<void(AnalyticsManager&)> act;
    const char* record;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"window open", [](AnalyticsManager& m) { m.addWindowEvent(true); }, kWindowOpenRecord,
       {"Generating window information"}},
      {"window close", [](AnalyticsManager& m) { m.addWindowEvent(false); },
       R"({"cat":"ui","id":"wnd","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z","wndaction":"close"})",
       {"Generating window information"}},
      {"host information", [](AnalyticsManager& m) { m.addHostInfoEvent(); }, kHostInfoRecord,
       {"Generating host information"}},
      {"effect started", [](AnalyticsManager& m) { m.addEffectStartedEvent(30); },
       R"({"cat":"device","hlaction":"enable","id":"highlight_use","sessid_ui":"$S","size":30,"ts":"1970-01-01T12:00:00Z","type":"halopoint"})",
       {"Highlight started"}},
      {"effect resized", [](AnalyticsManager& m) { m.addEffectResizedEvent(42); },
       R"({"cat":"device","hlaction":"resize","id":"highlight_use","sessid_ui":"$S","size":42,"ts":"1970-01-01T12:00:00Z","type":"halopoint"})",
       {"Highlight resized to 42"}},
      {"effect stopped with Escape after 75 s",
       [this](AnalyticsManager& m) {
         // The expected records show that setNow counts seconds from kNoon: 75 gives ts 12:01:15Z
         // and dursec 75, measured from the start at 0.
         m.addEffectStartedEvent(20);
         platform.clock.setNow(75);
         m.addEffectStoppedEvent(HighlightStopReasonEscape);
       },
       R"({"cat":"device","disinter":"esc","dursec":75,"hlaction":"disable","id":"highlight_use","sessid_ui":"$S","ts":"1970-01-01T12:01:15Z","type":"halopoint"})",
       {"Highlight started", "Highlight stopped"}},
      {"effect stopped with the button after 3 s",
       [this](AnalyticsManager& m) {
         m.addEffectStartedEvent(20);
         // At 3.9 s the expected record has dursec 3 and ts 12:00:03Z, so both the duration and
         // the timestamp are truncated, not rounded.
         platform.clock.setNow(3.9);
         m.addEffectStoppedEvent(HighlightStopReasonButton);
       },
       R"({"cat":"device","disinter":"btn","dursec":3,"hlaction":"disable","id":"highlight_use","sessid_ui":"$S","ts":"1970-01-01T12:00:03Z","type":"halopoint"})",
       {"Highlight started", "Highlight stopped"}},
      {"effect taken away by a screen change after 10 s",
       [this](AnalyticsManager& m) {
         // A screen change is encoded as disinter "screen", unlike "esc" for Escape and "btn" for
         // the button.
         m.addEffectStartedEvent(20);
         platform.clock.setNow(10);
         m.addEffectStoppedEvent(HighlightStopReasonScreenChange);
       },
       R"({"cat":"device","disinter":"screen","dursec":10,"hlaction":"disable","id":"highlight_use","sessid_ui":"$S","ts":"1970-01-01T12:00:10Z","type":"halopoint"})",
       {"Highlight started", "Highlight stopped"}},
      {"onboarding", [](AnalyticsManager& m) { m.addOnboardingEvent(); },
       R"({"cat":"ui","id":"onboard","obaction":"howitworks","pid":"0xFFFF","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z"})",
       {"Onboarding played"}},
      {"link 1", [](AnalyticsManager& m) { m.addLinkEvent(1); },
       R"({"cat":"ui","elemid":"feedback","id":"click","pgname":"home_pg","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z"})",
       {"Link 1 selected"}},
      {"link 2", [](AnalyticsManager& m) { m.addLinkEvent(2); },
       R"({"cat":"ui","elemid":"support","id":"click","pgname":"app_settings_pg","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z"})",
       {"Link 2 selected"}},
      {"link 3", [](AnalyticsManager& m) { m.addLinkEvent(3); },
       R"({"cat":"ui","elemid":"privacy_policy","id":"click","pgname":"app_settings_pg","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z"})",
       {"Link 3 selected"}},
      {"link 4", [](AnalyticsManager& m) { m.addLinkEvent(4); },
       R"({"cat":"ui","elemid":"eula","id":"click","pgname":"app_settings_pg","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z"})",
       {"Link 4 selected"}},
      {"application without a tab", [](AnalyticsManager& m) { m.foregroundChange("Finder", std::nullopt); },
       R"({"appname":"Finder","cat":"device","hlaction":"appswitch","id":"highlight_use","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z","type":"halopoint"})",
       {"Foreground application changed to Finder"}},
      {"browser with a tab", [](AnalyticsManager& m) { m.foregroundChange("com.apple.Safari", "Board | Tasks"); },
       R"({"appname":"com.apple.Safari;Tasks","cat":"device","hlaction":"appswitch","id":"highlight_use","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z","type":"halopoint"})",
       {"Foreground application changed to com.apple.Safari", "  tab Board | Tasks"}},
      {"non-ASCII text stays unescaped UTF-8", [](AnalyticsManager& m) { m.foregroundChange("Éditeur ☕", std::nullopt); },
       R"({"appname":"Éditeur ☕","cat":"device","hlaction":"appswitch","id":"highlight_use","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z","type":"halopoint"})",
       {"Foreground application changed to Éditeur ☕"}},
      {"bytes that are not UTF-8 become U+FFFD instead of failing",
       [](AnalyticsManager& m) { m.foregroundChange("Browser", std::string("\xff\xfe")); },
       R"({"appname":"Browser;��","cat":"device","hlaction":"appswitch","id":"highlight_use","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z","type":"halopoint"})",
       {"Foreground application changed to Browser", "  tab \xff\xfe"}},
  };
  // Consent is stored once before the loop because each case's manager reads it again in
  // initialize.
  storeConsent(analytics::kOptInAccepted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is reset for every case, so the advances made by the stop cases don't shift the
    // next case's ts.
    platform.clock.setNow(0);
    auto manager = make();
    manager->initialize();
    // The log is cleared after initialize, so only the act's own lines are compared.
    platform.log.clear();
    c.act(*manager);
    EXPECT_EQ(lastRecord(*manager), expand(c.record, *manager));
    EXPECT_EQ(platform.log.lines(), c.log);
  }
}

TEST_F(AnalyticsTest, EffectRecordsDriveTheForegroundMonitor) {
  storeConsent(analytics::kOptInAccepted);
  auto manager = make();
  manager->initialize();
  // The foreground monitor is the fixture's own, so the test can see which delegate initialize set
  // on it.
  EXPECT_EQ(foreground.delegate(), manager.get()) << "initialize makes the manager the monitor's delegate";

  platform.clock.setNow(10);
  manager->addEffectStartedEvent(25);
  EXPECT_EQ(foreground.starts, 1);
  // effectStart is an absolute epoch: kNoon plus the 10 s set above.
  EXPECT_EQ(manager->effectStart(), kNoon + 10);
  // There are three records: the host information and window open added by initialize, then the
  // started record.
  EXPECT_EQ(manager->events().size(), 3u) << "recorded before the monitor reports anything";

  manager->addEffectStoppedEvent(HighlightStopReasonButton);
  EXPECT_EQ(foreground.stops, 1);

  // Destroying the manager must clear the monitor's delegate, or the monitor would keep a pointer
  // to freed memory.
  manager.reset();
  EXPECT_EQ(foreground.delegate(), nullptr) << "a destroyed manager leaves the monitor no dangling delegate";
}

TEST_F(AnalyticsTest, WithoutConsentNothingIsRecordedOrLogged) {
  // Unasked comes first because it is the state before anything is stored. Nothing in the loop
  // clears a stored answer, so the declined pass has to run after it.
  for (const int32_t optIn : {analytics::kOptInUnasked, analytics::kOptInDeclined}) {
    SCOPED_TRACE(optIn);
    if (optIn != analytics::kOptInUnasked) storeConsent(optIn);
    auto manager = make();
    manager->initialize();
    ASSERT_EQ(manager->getOptIn(), optIn);
    platform.log.clear();

    manager->addWindowEvent(true);
    manager->addHostInfoEvent();
    manager->addEffectStartedEvent(30);
    manager->addEffectResizedEvent(31);
    manager->addEffectStoppedEvent(HighlightStopReasonEscape);
    manager->addOnboardingEvent();
    // The range 0 to 5 covers the four known links and the unknown numbers 0 and 5.
    for (int32_t link = 0; link <= 5; ++link) manager->addLinkEvent(link);
    manager->foregroundChange("Finder", std::nullopt);
    manager->addErrorOccurredEvent("disk full");

    EXPECT_TRUE(manager->events().empty()) << lastRecord(*manager);
    EXPECT_TRUE(platform.log.lines().empty());
    EXPECT_EQ(foreground.starts, 0) << "no effect start means no monitor";
    // With consent withheld and no records, generateLog must not produce an empty batch.
    manager->generateLog();
    EXPECT_TRUE(manager->batches().empty()) << "a batch without records is never made";
  }
}

TEST_F(AnalyticsTest, UnknownLinkNumbersAreLoggedButNotRecorded) {
  storeConsent(analytics::kOptInAccepted);
  auto manager = make();
  manager->initialize();
  const size_t before = manager->events().size();
  platform.log.clear();
  // Only links 1 to 4 map to records, so 0 and 5 leave the record count unchanged but are still
  // logged.
  manager->addLinkEvent(0);
  manager->addLinkEvent(5);
  EXPECT_EQ(manager->events().size(), before);
  EXPECT_EQ(platform.log.lines(), (std::vector<std::string>{"Link 0 selected", "Link 5 selected"}));
}

// ---- Consent ----

TEST_F(AnalyticsTest, ConsentIsReadFromTheStoredAnswer) {
  // An absent value means the key is removed. The expected answer is -1 unless analyticsPrompt is
  // 1: {0, 1} and {absent, 1} both give -1, so a stored opt-in counts only once the prompt is
  // marked as shown.
  struct Case {
    std::optional<int64_t> prompt;
    std::optional<int64_t> optIn;
    int32_t expected;
  } cases[] = {
      {std::nullopt, std::nullopt, -1}, {1, 0, 0}, {1, 1, 1}, {0, 1, -1}, {std::nullopt, 1, -1},
  };
  for (const Case& c : cases) {
    // Both keys are removed first, so the previous case's values can't carry over.
    platform.defaults->removeObjectForKey("analyticsPrompt");
    platform.defaults->removeObjectForKey("analyticsOptIn");
    if (c.prompt) platform.defaults->setInteger("analyticsPrompt", *c.prompt);
    if (c.optIn) platform.defaults->setInteger("analyticsOptIn", *c.optIn);
    auto manager = make();
    manager->initialize();
    EXPECT_EQ(manager->getOptIn(), c.expected) << "prompt " << c.prompt.value_or(-9) << " optIn " << c.optIn.value_or(-9);
    // The envelope's consent flag is true only for an answer of 1; both 0 and -1 give false.
    EXPECT_EQ(manager->root().at("consent"), c.expected == 1);
  }
}

TEST_F(AnalyticsTest, AcceptingAfterNeverAnsweringClosesABatchWithOnlyTheConsentRecord) {
  auto manager = make();
  manager->initialize();
  ASSERT_EQ(manager->getOptIn(), -1);

  // setOptIn returns the answer now in force, here the accepted 1.
  EXPECT_EQ(manager->setOptIn(1), 1);

  ASSERT_EQ(manager->batches().size(), 1u);
  // The closed batch keeps the envelope it was opened with, consent false, and holds only the
  // consent record with optin 1.
  EXPECT_EQ(AnalyticsManager::serialize(manager->batches()[0]),
            expand(R"({"app":"pallux","consent":false,"evts":[{"cat":"app","id":"analytics","optin":1,"sessid_ui":"$S",)"
                   R"("ts":"1970-01-01T12:00:00Z"}],"grp":"cnp","hstid":"$U","os":"linux","osbit":"64","osver":"12","ver":"1.1.2"})",
                   *manager));
  // After the switch, the current batch begins afresh, the same way initialize begins it under
  // consent.
  EXPECT_EQ(AnalyticsManager::serialize(manager->events()),
            expand(std::string("[") + kHostInfoRecord + "," + kWindowOpenRecord + "]", *manager))
      << "the new batch begins with the host information and a window record";
  EXPECT_EQ(manager->root().at("consent"), true);

  // A separate UserDefaults read from the file checks what is on disk rather than the in-memory
  // copy.
  platform::UserDefaults stored(defaultsPath());
  EXPECT_EQ(stored.integerForKey("analyticsPrompt"), 1) << "the answer is on disk before any record is made";
  EXPECT_EQ(stored.integerForKey("analyticsOptIn"), 1);
}

TEST_F(AnalyticsTest, DecliningAfterAcceptingKeepsTheOldEnvelopeAndStopsRecording) {
  storeConsent(1);
  // The lcid set here shows up in the closed envelope but is absent from the new one checked
  // below.
  host.lcid = "LC-42";
  auto manager = make();
  manager->initialize();
  manager->addEffectResizedEvent(25);

  // Declining closes the current batch. The consent record with optin 0 is its last entry, and the
  // batch keeps consent true.
  EXPECT_EQ(manager->setOptIn(0), 0);

  ASSERT_EQ(manager->batches().size(), 1u);
  EXPECT_EQ(
      AnalyticsManager::serialize(manager->batches()[0]),
      expand(std::string(R"({"app":"pallux","consent":true,"evts":[)") + kHostInfoRecord + "," + kWindowOpenRecord +
                 R"(,{"cat":"device","hlaction":"resize","id":"highlight_use","sessid_ui":"$S","size":25,"ts":"1970-01-01T12:00:00Z","type":"halopoint"})"
                 R"(,{"cat":"app","id":"analytics","optin":0,"sessid_ui":"$S","ts":"1970-01-01T12:00:00Z"}])"
                 R"(,"grp":"cnp","hstid":"$U","lcid":"LC-42","os":"linux","osbit":"64","osver":"12","ver":"1.1.2"})",
             *manager));
  EXPECT_EQ(AnalyticsManager::serialize(manager->root()),
            expand(R"({"app":"pallux","consent":false,"grp":"cnp","hstid":"$U","os":"linux","osbit":"64","osver":"12","ver":"1.1.2"})",
                   *manager))
      << "the new envelope has no client identifier without consent";

  // After declining, every kind of record is refused, including the effect start that would
  // otherwise drive the foreground monitor.
  manager->addEffectStartedEvent(30);
  manager->addOnboardingEvent();
  manager->foregroundChange("Finder", std::nullopt);
  EXPECT_TRUE(manager->events().empty()) << lastRecord(*manager);

  // Termination adds no window record and makes no empty batch: only the closed batch goes out.
  manager->uninitialize();
  // Exactly one post, the closed batch, shows that uninitialize neither posts an empty batch nor
  // adds a close record without consent.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(posted[0].find(R"("optin":0)"), std::string::npos);
}

TEST_F(AnalyticsTest, InvalidOrUnchangedAnswersChangeNothing) {
  storeConsent(1);
  auto manager = make();
  manager->initialize();
  const std::string before = testsupport::readFile(defaultsPath());
  const size_t records = manager->events().size();
  // -1 and 2 are outside the accepted answers, and 1 equals the stored one, so each call returns
  // the unchanged 1.
  for (const int32_t value : {-1, 2, 1}) {
    EXPECT_EQ(manager->setOptIn(value), 1) << value;
  }
  EXPECT_TRUE(manager->batches().empty());
  EXPECT_EQ(manager->events().size(), records);
  EXPECT_FALSE(platform.log.contains("Generating analytics event"));
  // The preferences file is compared byte for byte, so even a rewrite with equal content would
  // fail.
  EXPECT_EQ(testsupport::readFile(defaultsPath()), before) << "nothing is written";
}

// ---- Lifecycle ----

TEST_F(AnalyticsTest, InitializeAndUninitializeRunOnceEach) {
  storeConsent(1);
  auto manager = make();
  // uninitialize is called before any initialize, so it must not post anything.
  manager->uninitialize();
  EXPECT_TRUE(posted.empty()) << "uninitialize before initialize does nothing";

  manager->initialize();
  const auto session = manager->sessionID();
  const size_t records = manager->events().size();
  manager->initialize();
  EXPECT_EQ(manager->sessionID(), session) << "a second initialize does nothing";
  EXPECT_EQ(manager->events().size(), records);
  EXPECT_TRUE(manager->initialized());

  manager->uninitialize();
  EXPECT_FALSE(manager->initialized());
  ASSERT_EQ(posted.size(), 1u);
  // No endpoint was written to the preferences, so the built-in URL is used.
  EXPECT_EQ(postedUrls[0], "https://analytics.halopoint.app/ingest") << "the built-in endpoint";
  // The posted envelope carries an sts field that the batches compared in the other tests lack,
  // and the window close record added by uninitialize.
  EXPECT_EQ(posted[0],
            expand(std::string(R"({"app":"pallux","consent":true,"evts":[)") + kHostInfoRecord + "," + kWindowOpenRecord +
                       R"(,{"cat":"ui","id":"wnd","sessid_ui":"$S","ts":"1970-01-01T12:00:00Z","wndaction":"close"}])"
                       R"(,"grp":"cnp","hstid":"$U","os":"linux","osbit":"64","osver":"12","sts":"1970-01-01T12:00:00Z","ver":"1.1.2"})",
                   *manager));

  manager->uninitialize();
  EXPECT_EQ(posted.size(), 1u) << "a second uninitialize does nothing";
}

// ---- Identifiers ----

TEST_F(AnalyticsTest, HostIdentifierPersistsAcrossLaunchesAndSessionsDoNot) {
  auto first = make();
  // The identifiers are retrieved directly, without initialize, so no records are made here.
  ASSERT_TRUE(first->retrieveUserID());
  ASSERT_TRUE(first->retrieveSessionID());
  const std::string stored = platform.defaults->stringForKey("hostClass").value_or("");
  EXPECT_TRUE(std::regex_match(*first->userID(), kGuidShape)) << *first->userID();
  EXPECT_TRUE(std::regex_match(stored, kGuidShape)) << stored;
  // Both the stored value and the identifier are GUID-shaped but differ, so the stored value must
  // be decoded to give the identifier.
  EXPECT_NE(stored, *first->userID()) << "the stored form is scrambled";

  {
    // A second launch reads the preferences file afresh.
    platform::headless::HeadlessPlatform secondLaunch(defaultsPath());
    auto second = make();
    second->initialize();
    EXPECT_EQ(second->userID(), first->userID());
    // The host identifier survives the relaunch, but each launch gets a new session identifier.
    EXPECT_NE(second->sessionID(), first->sessionID());
    EXPECT_EQ(second->root().at("hstid"), *first->userID());
  }

  // With the stored value gone, the next manager cannot recover the old identifier and makes a new
  // one.
  platform.defaults->removeObjectForKey("hostClass");
  auto third = make();
  third->retrieveUserID();
  EXPECT_NE(third->userID(), first->userID()) << "clearing the stored identifier gives a new one";
}

TEST_F(AnalyticsTest, StoredHostIdentifierThatIsNotAGuidIsReplaced) {
  // Each of these values fails kGuidShape, including the empty string and a 4096-character one.
  const std::string cases[] = {
      "",
      "not a guid",
      "0123456-89AB-CDEF-0123-456789ABCDEF",    // 35 characters
      "0123456789-AB-CDEF-0123-456789ABCDEF",   // hyphen moved
      "01234567-89AB-CDEF-0123-456789ABCDEFF",  // 37 characters
      "01234567-89AB-CDEF-0123-456789ABCDEG",   // not hexadecimal
      "01234567 89AB CDEF 0123 456789ABCDEF",
      std::string(4096, 'A'),
  };
  for (const std::string& bad : cases) {
    SCOPED_TRACE(bad.substr(0, 40));
    platform.defaults->setString("hostClass", bad);
    platform.log.clear();
    auto manager = make();
    EXPECT_TRUE(manager->retrieveUserID());
    EXPECT_TRUE(std::regex_match(manager->userID().value_or(""), kGuidShape));
    const std::string replacement = platform.defaults->stringForKey("hostClass").value_or("");
    EXPECT_TRUE(std::regex_match(replacement, kGuidShape)) << replacement;
    // Each replacement writes exactly this one log line, and the stored replacement is itself
    // GUID-shaped.
    EXPECT_EQ(platform.log.lines(),
              std::vector<std::string>{"The stored host identifier is not a GUID; making a new one"});
  }

  // Lower-case digits are still the same identifier: kept, not replaced.
  auto manager = make();
  manager->retrieveUserID();
  // The stored value is lower-cased here. A hex-aware check keeps it, decodes it to the same
  // identifier and logs nothing.
  std::string lower = platform.defaults->stringForKey("hostClass").value_or("");
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  platform.defaults->setString("hostClass", lower);
  platform.log.clear();
  auto again = make();
  again->retrieveUserID();
  EXPECT_EQ(again->userID(), manager->userID());
  EXPECT_TRUE(platform.log.lines().empty());
}

TEST(AnalyticsCodec, HexAndGuidConversionsAndScrambling) {
  struct Pair {
    const char* text;
    uint8_t value;
  } pairs[] = {{"00", 0x00}, {"0F", 0x0F}, {"a9", 0xA9}, {"Fe", 0xFE}, {"zz", 0x00}, {"G1", 0x01}, {"1-", 0x10}};
  for (const Pair& p : pairs) {
    uint8_t value = 0xEE;
    AnalyticsManager::ascii(p.text, &value);
    EXPECT_EQ(value, p.value) << p.text;
  }
  char out[2];
  // hex writes exactly two upper-case characters and no terminator, which is why out has two chars
  // and is read with an explicit length.
  AnalyticsManager::hex(0xAB, out);
  EXPECT_EQ(std::string(out, 2), "AB");

  const std::string guid = "0123ABCD-4567-89EF-FEDC-BA9876543210";
  std::array<uint8_t, 16> bytes{};
  // The 32 hex digits become 16 bytes in text order, skipping the hyphens, and guidHex puts the
  // hyphens back at 8-4-4-4-12.
  ASSERT_TRUE(AnalyticsManager::guidASCII(guid, bytes));
  EXPECT_EQ(bytes, (std::array<uint8_t, 16>{0x01, 0x23, 0xAB, 0xCD, 0x45, 0x67, 0x89, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                                            0x76, 0x54, 0x32, 0x10}));
  EXPECT_EQ(AnalyticsManager::guidHex(bytes), guid);

  // Scrambling changes every byte position's value and undoes exactly, for every byte value.
  for (int v = 0; v < 256; ++v) {
    // Filling all 16 positions with one value per pass tests every byte value at every position in
    // 256 rounds.
    std::array<uint8_t, 16> data{};
    data.fill(static_cast<uint8_t>(v));
    const auto original = data;
    AnalyticsManager::encodeData(data);
    AnalyticsManager::decodeData(data);
    ASSERT_EQ(data, original) << v;
  }
}

// ---- Helpers ----

TEST(AnalyticsRedaction, TabTitles) {
  // The emoji is four UTF-8 bytes, so the 19 and 20 cases below show that the length limit counts
  // UTF-16 units.
  const std::string smile = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  struct Case {
    std::string title;
    std::string expected;
  } cases[] = {
      {"Inbox - Mail - Browser", "Mail"},
      {"Calendar Chat", "Chat"},
      {"Team Calendar", "Calendar"},
      {"Weekly report - Editor", "Editor"},
      {"Board | Tasks", "Tasks"},
      {"left : right", "right"},
      {"A | B - C", "C"},
      {"Notes - ", ""},
      {"x - - y", "- y"},  // pieces are taken from the left without overlap
      {"Short title", "Short title"},
      {"my mail is here, all lower case", "(redacted)"},
      {std::string(19, 'x'), std::string(19, 'x')},
      {std::string(20, 'x'), "(redacted)"},
      {std::string(17, 'x') + smile, std::string(17, 'x') + smile},
      {std::string(18, 'x') + smile, "(redacted)"},
      {std::string(18, 'x') + "\xC3\xA9", std::string(18, 'x') + "\xC3\xA9"},  // é is one unit
  };
  // The cases place the limit between 19 units (kept) and 20 units (redacted). 17 x plus the emoji
  // makes 19 units and 18 x plus the emoji makes 20, while 18 x plus é makes 19 units despite
  // taking 20 bytes.
  for (const Case& c : cases) EXPECT_EQ(AnalyticsManager::redactTabName(c.title), c.expected) << c.title;
}

TEST_F(AnalyticsTest, TimestampsAreUtcText) {
  auto manager = make();
  // setEpoch sets an absolute time, unlike setNow, which counts from kNoon. The cases cover kNoon,
  // the leap day 2000-02-29 and a five-digit year, which must be printed in full.
  struct Case {
    int64_t epoch;
    const char* text;
  } cases[] = {
      {kNoon, "1970-01-01T12:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {253402300800, "10000-01-01T00:00:00Z"},  // never cut short
  };
  for (const Case& c : cases) {
    platform.clock.setEpoch(c.epoch);
    EXPECT_EQ(manager->getISOTimestamp(), c.text);
  }
}

}  // namespace
