/*
 * Checks the block cipher and its helpers against fixed vectors, an outside implementation and
 * their own rules. expectVector encrypts and decrypts one block through a BlowfishContext and then
 * again through the process-wide InitializeBlowfish, BlowfishEncipher and BlowfishDecipher, so the
 * two paths must agree. The OpenSSL tests write plaintext and ciphertext to temporary files and
 * run the openssl command in both directions, skipping when its legacy provider is absent. The
 * CryptTest cases cover EncryptBlock and DecryptBlock refusals and round trips, the key taken from
 * r250 after seeding, the seed taken from a host identifier, and blank padding to 8-byte blocks.
 * AnalyticsKeyFromSeed leaves the shared r250 generator seeded, which one test reads directly.
 */
#include "analytics/blowfish.h"
#include "analytics/crypt.h"
#include "analytics/r250.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

// Reads two hex digits at a time; a trailing odd digit is ignored because the loop needs a full
// pair.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Upper-case digits, so results compare directly with the upper-case vector strings.
std::string toHex(const uint8_t* bytes, size_t length) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

std::string toHex(const std::vector<uint8_t>& bytes) { return toHex(bytes.data(), bytes.size()); }

// A fixed seed makes the bytes the same on every run; each byte is the low 8 bits of one 32-bit
// draw.
std::vector<uint8_t> randomBytes(size_t length, uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<uint8_t> bytes(length);
  for (auto& b : bytes) {
    b = static_cast<uint8_t>(engine());
  }
  return bytes;
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The published test vectors of the cipher with 8-byte keys.
const Vector kClassicVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// The published variable-key-length vectors: the first n bytes of one long key, one plaintext.
constexpr const char* kLongKey = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
constexpr const char* kLongKeyPlain = "FEDCBA9876543210";
const char* const kLongKeyCiphers[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
    "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
    "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
    "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

void expectVector(const std::vector<uint8_t>& key, const std::string& plainHex, const std::string& cipherHex) {
  const std::vector<uint8_t> plain = fromHex(plainHex);
  BlowfishContext context;
  // The key length is passed as int, so keys from 1 to 24 bytes reach the same entry point.
  context.setKey(key.data(), static_cast<int>(key.size()));
  std::vector<uint8_t> block = plain;
  // The vectors are single 8-byte blocks, so ECB over the buffer is exactly one block encryption.
  context.encryptEcb(block.data(), block.size());
  EXPECT_EQ(toHex(block), cipherHex) << "key " << toHex(key) << " plaintext " << plainHex;
  context.decryptEcb(block.data(), block.size());
  EXPECT_EQ(toHex(block), plainHex) << "deciphering under key " << toHex(key) << " must give the plaintext back";

  // The store's process-wide entry points give the same block.
  InitializeBlowfish(reinterpret_cast<const char*>(key.data()), static_cast<int16_t>(key.size()));
  // The block is split into two 32-bit halves read big-endian: plaintext 0123456789ABCDEF gives
  // left 0x01234567 and right 0x89ABCDEF.
  uint32_t left = (uint32_t{plain[0]} << 24) | (uint32_t{plain[1]} << 16) | (uint32_t{plain[2]} << 8) | plain[3];
  uint32_t right = (uint32_t{plain[4]} << 24) | (uint32_t{plain[5]} << 16) | (uint32_t{plain[6]} << 8) | plain[7];
  BlowfishEncipher(&left, &right);
  // 16 hex digits plus the terminating NUL; %08X gives zero-padded upper-case digits, matching the
  // vector strings.
  char halves[17];
  std::snprintf(halves, sizeof halves, "%08X%08X", left, right);
  EXPECT_EQ(std::string(halves), cipherHex) << "BlowfishEncipher under key " << toHex(key);
  BlowfishDecipher(&left, &right);
  std::snprintf(halves, sizeof halves, "%08X%08X", left, right);
  EXPECT_EQ(std::string(halves), plainHex) << "BlowfishDecipher under key " << toHex(key);
}

TEST(BlowfishTest, ClassicVectors) {
  for (const Vector& v : kClassicVectors) {
    expectVector(fromHex(v.key), v.plain, v.cipher);
  }
}

TEST(BlowfishTest, VariableKeyLengthVectors) {
  const std::vector<uint8_t> longKey = fromHex(kLongKey);
  // The long key is 24 bytes, so lengths 1 to 24 are tried, and length n uses the n-th cipher
  // entry.
  for (size_t length = 1; length <= longKey.size(); ++length) {
    SCOPED_TRACE("key length " + std::to_string(length));
    expectVector(std::vector<uint8_t>(longKey.begin(), longKey.begin() + static_cast<long>(length)), kLongKeyPlain,
                 kLongKeyCiphers[length - 1]);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Interoperability: the OpenSSL command line is an independent implementation of the cipher.

struct CommandResult {
  // Left at -1 when the pipe cannot be opened or the command does not exit normally.
  int status = -1;
  std::string output;
};

CommandResult run(const std::string& command) {
  CommandResult result;
  // Standard error is merged into the output, so a failing probe's message can be shown in the
  // skip reason.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    result.output += buffer;
  }
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string opensslEnc(const std::string& direction, const std::vector<uint8_t>& key) {
  // -nopad is needed because every input here is a whole number of 8-byte blocks and EncryptBlock
  // adds no padding; with padding OpenSSL would append a block and the outputs would differ. -K
  // takes the raw key in hex.
  return "openssl enc " + direction + " -bf-ecb -nopad -K " + toHex(key) + " -provider legacy -provider default";
}

class BlowfishOpensslTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A trial encryption of empty input under a 16-byte zero key shows whether this openssl build
    // can run Blowfish at all.
    const CommandResult probe =
        run(opensslEnc("-e", std::vector<uint8_t>(16, 0)) + " -in /dev/null -out /dev/null");
    if (probe.status != 0) {
      GTEST_SKIP() << "OpenSSL with its legacy provider (which holds Blowfish) is not available here, so "
                      "interoperability cannot be checked: "
                   << probe.output;
    }
  }

  testsupport::TempDir dir_;
};

TEST_F(BlowfishOpensslTest, OurCiphertextDecryptsWithOpensslAndTheirsWithUs) {
  uint8_t analyticsKey[16];
  AnalyticsKeyFromSeed(0x3C7E, analyticsKey);  // a real store key: bytes above 0x7F test unsigned key bytes
  const std::vector<std::vector<uint8_t>> keys = {std::vector<uint8_t>(analyticsKey, analyticsKey + 16),
                                                  randomBytes(16, 7)};
  // One single block, and a length just over 65536 bytes that spans many blocks.
  const std::vector<size_t> lengths = {8, 65536 + 8};
  for (const auto& key : keys) {
    for (size_t length : lengths) {
      SCOPED_TRACE("key " + toHex(key) + ", " + std::to_string(length) + " bytes");
      // Seeded by the length, so both keys encrypt the same plaintext of each length.
      const std::vector<uint8_t> plain = randomBytes(length, static_cast<uint32_t>(length));
      std::vector<uint8_t> ours = plain;
      // EncryptBlock returns 1 when it accepts the call and 0 when it refuses, as the refusal test
      // checks.
      ASSERT_EQ(EncryptBlock(ours.data(), static_cast<int32_t>(ours.size()), key.data(), 16), 1);

      const std::string plainPath = dir_.file("plain");
      const std::string oursPath = dir_.file("ours");
      const std::string decryptedPath = dir_.file("decrypted");
      const std::string theirsPath = dir_.file("theirs");
      testsupport::writeFile(plainPath, std::string(plain.begin(), plain.end()));
      testsupport::writeFile(oursPath, std::string(ours.begin(), ours.end()));

      const CommandResult decrypt = run(opensslEnc("-d", key) + " -in " + oursPath + " -out " + decryptedPath);
      ASSERT_EQ(decrypt.status, 0) << decrypt.output;
      EXPECT_TRUE(testsupport::readFile(decryptedPath) == testsupport::readFile(plainPath))
          << "OpenSSL must decrypt our ciphertext to the original bytes";

      const CommandResult encrypt = run(opensslEnc("-e", key) + " -in " + plainPath + " -out " + theirsPath);
      ASSERT_EQ(encrypt.status, 0) << encrypt.output;
      const std::string theirs = testsupport::readFile(theirsPath);
      // OpenSSL's encryption of the same plaintext must equal ours byte for byte, then
      // DecryptBlock must undo it.
      EXPECT_TRUE(theirs == std::string(ours.begin(), ours.end())) << "both ciphertexts must be identical";
      std::vector<uint8_t> back(theirs.begin(), theirs.end());
      ASSERT_EQ(DecryptBlock(back.data(), static_cast<int32_t>(back.size()), key.data(), 16), 1);
      EXPECT_TRUE(back == plain) << "we must decrypt OpenSSL's ciphertext to the original bytes";
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// The store's helpers: key, padding, whole-buffer encryption.

TEST(CryptTest, RefusedCallsChangeNothing) {
  struct Case {
    const char* what;
    bool nullData;
    int32_t length;
    bool nullKey;
    int32_t keyLength;
  };
  // Each case breaks exactly one argument, so each refusal is traced to one rule.
  const Case cases[] = {
      {"length not a multiple of 8", false, 12, false, 16},
      {"length 0", false, 0, false, 16},
      {"negative length", false, -8, false, 16},
      {"key length 0", false, 16, false, 0},
      {"negative key length", false, 16, false, -16},
      {"null data", true, 16, false, 16},
      {"null key", false, 16, true, 16},
  };
  const std::vector<uint8_t> key = randomBytes(16, 1);
  for (const Case& c : cases) {
    std::vector<uint8_t> data = randomBytes(16, 2);
    const std::vector<uint8_t> before = data;
    // A null pointer is passed only in its own case; every other case hands over the live buffer
    // so a change to it would be seen.
    uint8_t* d = c.nullData ? nullptr : data.data();
    const uint8_t* k = c.nullKey ? nullptr : key.data();
    EXPECT_EQ(EncryptBlock(d, c.length, k, c.keyLength), 0) << "EncryptBlock must refuse: " << c.what;
    EXPECT_EQ(DecryptBlock(d, c.length, k, c.keyLength), 0) << "DecryptBlock must refuse: " << c.what;
    // Both calls ran on the same buffer, so neither of them may have touched it.
    EXPECT_TRUE(data == before) << "a refused call must leave the data as it was: " << c.what;
  }
}

TEST(CryptTest, EncryptThenDecryptGivesTheBytesBack) {
  uint8_t key[16];
  // The key is derived the way the store does it: identifier to seed, seed to a key of
  // kAnalyticsKeyLength bytes.
  AnalyticsKeyFromSeed(AnalyticsKeySeed("6F9619FF-8B86-D011-B42D-00C04FC964FF"), key);
  // 1 << 20 bytes is 1048576, still within int32_t for the length parameter.
  for (size_t length : {size_t{8}, size_t{16}, size_t{4096}, size_t{1} << 20}) {
    const std::vector<uint8_t> plain = randomBytes(length, 3);
    std::vector<uint8_t> data = plain;
    ASSERT_EQ(EncryptBlock(data.data(), static_cast<int32_t>(length), key, kAnalyticsKeyLength), 1);
    // Random plaintext makes an unchanged buffer after encryption practically impossible unless
    // nothing was encrypted.
    EXPECT_FALSE(data == plain) << "encryption must change the bytes (" << length << " bytes)";
    ASSERT_EQ(DecryptBlock(data.data(), static_cast<int32_t>(length), key, kAnalyticsKeyLength), 1);
    EXPECT_TRUE(data == plain) << "decryption must restore " << length << " bytes";
  }
}

TEST(CryptTest, BlocksAreIndependentAndBigEndian) {
  // ECB: equal plaintext blocks give equal ciphertext blocks, each matching the single-block vector.
  const std::vector<uint8_t> key = fromHex("FEDCBA9876543210");
  std::vector<uint8_t> data = fromHex("0123456789ABCDEF0123456789ABCDEF");
  // Key and plaintext are those of a classic vector, so both 8-byte halves must give its
  // ciphertext 0ACEAB0FC6A0A28D; that also shows EncryptBlock reads each block big-endian.
  ASSERT_EQ(EncryptBlock(data.data(), 16, key.data(), 8), 1);
  EXPECT_EQ(toHex(data), "0ACEAB0FC6A0A28D0ACEAB0FC6A0A28D");
}

TEST(CryptTest, KeyComesFromR250HighByteFirst) {
  // Golden keys, from R250 run on this machine's own srand/rand.
  struct Case {
    uint32_t seed;
    const char* key;
  };
  for (const Case& c : {Case{0x0000, "865D263D3D4025A2E3B7ACFA55766F90"},
                        Case{0x3C7E, "99BEC17FF4749AEFA5DDC6A7B5CC460D"}}) {
    uint8_t key[16] = {};
    // Deriving twice from one seed must give the same key, which holds only if each call seeds the
    // generator afresh.
    AnalyticsKeyFromSeed(c.seed, key);
    EXPECT_EQ(toHex(key, 16), c.key) << "key for seed " << c.seed;
    uint8_t again[16] = {};
    AnalyticsKeyFromSeed(c.seed, again);
    EXPECT_EQ(toHex(again, 16), c.key) << "the key made twice for one seed must be the same";
  }
  // Without an output buffer only the generator is seeded: the next draw is the key's first word.
  AnalyticsKeyFromSeed(0x3C7E, nullptr);
  // 0x99BE is the key's first two bytes for seed 0x3C7E, 99 then BE, so each r250 word is stored
  // high byte first.
  EXPECT_EQ(r250(), 0x99BE);
}

TEST(CryptTest, SeedFromHostIdentifier) {
  struct Case {
    const char* userID;
    int32_t seed;
  };
  const Case cases[] = {
      {"01234567-89AB-CDEF-0123-456789ABCDEF", 0x56BC},  // positions 5,6 -> "56"; 31,32 -> "BC"
      {"01234567-89ab-cdef-0123-456789abcdef", 0x56BC},  // lower-case digits read the same
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", 0xFFFF},
      {"00000G00-0000-0000-0000-0000000Z0000", 0x0000},  // not hexadecimal: 0
      {"", 0x0000},                                      // absent identifier
      {"012345", 0x5000},                                // too short: missing digits are 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnalyticsKeySeed(c.userID), c.seed) << "seed of \"" << c.userID << "\"";
  }
}

TEST(CryptTest, PaddingFillsTheLastBlockWithBlanks) {
  struct Case {
    size_t length;
    size_t padded;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 8}, Case{7, 8}, Case{8, 8}, Case{9, 16}, Case{17, 24}}) {
    // The padded length rounds up to a multiple of 8: 1 and 7 become 8, 9 becomes 16, 17 becomes
    // 24, while 0 and 8 stay as they are.
    EXPECT_EQ(PaddedBlockLength(c.length), c.padded) << "padded length of " << c.length;
    std::string text(c.length, 'x');
    // Padding appends blanks only, leaving the existing bytes in place; an empty string stays
    // empty.
    PadToBlocks(text);
    EXPECT_EQ(text, std::string(c.length, 'x') + std::string(c.padded - c.length, ' '))
        << c.length << " bytes must get " << c.padded - c.length << " blanks";
  }
}

}  // namespace
