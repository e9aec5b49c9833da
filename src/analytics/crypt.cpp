#include "analytics/crypt.h"

#include "analytics/blowfish.h"
#include "analytics/r250.h"

namespace {

bool acceptable(const uint8_t* data, int32_t length, const uint8_t* key, int32_t keyLength) {
  return data != nullptr && key != nullptr && length > 0 && length % static_cast<int32_t>(kCipherBlockSize) == 0 &&
         keyLength > 0;
}

// Blowfish's schedule reads the key length as a 16-bit number; longer keys take no further part in it.
int16_t scheduleLength(int32_t keyLength) { return static_cast<int16_t>(keyLength > 72 ? 72 : keyLength); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return 0;
}

int hexPair(std::string_view text, size_t at) {
  const auto digit = [&](size_t i) { return i < text.size() ? hexValue(text[i]) : 0; };
  return digit(at) * 16 + digit(at + 1);
}

}  // namespace

int32_t EncryptBlock(uint8_t* data, int32_t length, const uint8_t* key, int32_t keyLength) {
  if (!acceptable(data, length, key, keyLength)) {
    return 0;
  }
  InitializeBlowfish(reinterpret_cast<const char*>(key), scheduleLength(keyLength));
  BlowfishSharedContext().encryptEcb(data, static_cast<size_t>(length));
  return 1;
}

int32_t DecryptBlock(uint8_t* data, int32_t length, const uint8_t* key, int32_t keyLength) {
  if (!acceptable(data, length, key, keyLength)) {
    return 0;
  }
  InitializeBlowfish(reinterpret_cast<const char*>(key), scheduleLength(keyLength));
  BlowfishSharedContext().decryptEcb(data, static_cast<size_t>(length));
  return 1;
}

int32_t AnalyticsKeySeed(std::string_view userID) { return (hexPair(userID, 5) << 8) | hexPair(userID, 31); }

void AnalyticsKeyFromSeed(uint32_t seed, uint8_t* key) {
  r250_init(seed);
  if (key == nullptr) {
    return;
  }
  for (int i = 0; i < kAnalyticsKeyLength / 2; ++i) {
    const uint16_t word = r250();
    key[2 * i] = static_cast<uint8_t>(word >> 8);
    key[2 * i + 1] = static_cast<uint8_t>(word);
  }
}

size_t PaddedBlockLength(size_t length) { return (length + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize; }

void PadToBlocks(std::string& text) { text.append(PaddedBlockLength(text.size()) - text.size(), ' '); }
