#pragma once
// The R250 shift-register generator (Kirkpatrick and Stoll) with 16-bit words, 250 words of state and
// feedback distance 103. The state is process-wide, shared by all callers, and not thread-safe: the
// analytics key derivation is its only user and runs on the main thread.
//
// r250_init fills the state from our portable copy of glibc's srand/rand sequence (GlibcRandom), never
// from the C library's own rand, and does not disturb the C library's rand state.
#include <cstdint>

void r250_init(uint32_t seed);
uint16_t r250();
