#pragma once
// A portable copy of the generator that glibc's srand/rand use by default (the TYPE_3 additive feedback
// generator: 31 words of state, x[i] = x[i-3] + x[i-31] mod 2^32, output x >> 1, seeded with
// 16807 * x mod (2^31 - 1), the first 310 outputs discarded).
//
// The analytics key is drawn from this sequence. Using our own copy instead of the C library's rand keeps
// the key, and so the stored data files, the same whatever C library the program is built against, and
// leaves the library's own rand state alone.
#include <cstdint>

class GlibcRandom {
 public:
  // Same state as srand(seed). As in glibc, seed 0 is taken as 1.
  explicit GlibcRandom(uint32_t seed = 1) { this->seed(seed); }

  void seed(uint32_t seed);  // srand(seed)
  int32_t next();            // rand(): 0 to 2^31 - 1

 private:
  static constexpr int kDegree = 31;
  static constexpr int kSeparation = 3;
  uint32_t state_[kDegree];
  int front_ = kSeparation;  // glibc's fptr
  int rear_ = 0;             // glibc's rptr
};
