#include "analytics/r250.h"

#include "analytics/GlibcRandom.h"

namespace {

constexpr int kWords = 250;
constexpr int kFeedback = 103;

struct R250State {
  uint16_t words[kWords] = {};
  int index = 0;
};

R250State& state() {
  static R250State shared;
  return shared;
}

}  // namespace

void r250_init(uint32_t seed) {
  GlibcRandom random(seed);
  R250State& s = state();
  s.index = 0;
  for (uint16_t& word : s.words) {
    word = static_cast<uint16_t>(random.next() & 0x7FFF);
  }
  for (uint16_t& word : s.words) {
    if ((random.next() & 0x7FFF) > 0x4000) {
      word = static_cast<uint16_t>(word | 0x8000);
    }
  }
  // Make 16 of the words linearly independent, so the register never collapses to a short cycle.
  uint16_t mask = 0xFFFF;
  uint16_t msb = 0x8000;
  for (int k = 0; k < 16; ++k) {
    uint16_t& word = s.words[3 + 11 * k];
    word = static_cast<uint16_t>((word & mask) | msb);
    mask = static_cast<uint16_t>(mask >> 1);
    msb = static_cast<uint16_t>(msb >> 1);
  }
}

uint16_t r250() {
  R250State& s = state();
  const int j = s.index < kWords - kFeedback ? s.index + kFeedback : s.index - (kWords - kFeedback);
  s.words[s.index] = static_cast<uint16_t>(s.words[s.index] ^ s.words[j]);
  const uint16_t result = s.words[s.index];
  s.index = s.index + 1 < kWords ? s.index + 1 : 0;
  return result;
}
