#include "analytics/GlibcRandom.h"

void GlibcRandom::seed(uint32_t seed) {
  if (seed == 0) {
    seed = 1;
  }
  // glibc keeps the seed in a signed 32-bit word: a seed of 2^31 or more becomes negative, and the
  // division below then truncates towards zero. Both are reproduced so every seed gives glibc's sequence.
  int32_t word = static_cast<int32_t>(seed);
  state_[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < kDegree; ++i) {
    // 16807 * word mod (2^31 - 1) by Schrage's method, exactly as glibc computes it.
    const int64_t hi = word / 127773;
    const int64_t lo = word % 127773;
    int64_t next = 16807 * lo - 2836 * hi;
    if (next < 0) {
      next += 2147483647;
    }
    word = static_cast<int32_t>(next);
    state_[i] = static_cast<uint32_t>(word);
  }
  front_ = kSeparation;
  rear_ = 0;
  for (int i = 0; i < kDegree * 10; ++i) {
    next();
  }
}

int32_t GlibcRandom::next() {
  state_[front_] += state_[rear_];
  const uint32_t result = state_[front_] >> 1;
  front_ = (front_ + 1) % kDegree;
  rear_ = (rear_ + 1) % kDegree;
  return static_cast<int32_t>(result);
}
