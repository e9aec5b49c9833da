#pragma once
// The standard Blowfish block cipher: 16 rounds, 64-bit blocks, P-array and S-boxes initialised from the
// hexadecimal digits of pi, the standard key schedule. Keys of 1 to 72 bytes are accepted (bytes beyond
// the 72nd do not take part in the schedule, as in every Blowfish implementation).
//
// The analytics store works on one process-wide set of tables through the free functions below, which
// keeps its data files compatible with every earlier build: InitializeBlowfish rebuilds the tables from
// a key, BlowfishEncipher/BlowfishDecipher use them. They must not run on two threads at once. Code that
// wants its own tables (benchmarks, tests, anything off the main thread) uses BlowfishContext.
#include <cstddef>
#include <cstdint>

class BlowfishContext {
 public:
  // Tables at the standard initial values (pi), no key applied.
  BlowfishContext();

  // Resets the tables to the standard values and runs the key schedule. `keyLength` <= 0 or a null
  // key leaves the tables at the standard values (no key applied).
  void setKey(const uint8_t* key, int keyLength);

  // One 64-bit block as two 32-bit halves, changed in place.
  void encipher(uint32_t* xl, uint32_t* xr) const;
  void decipher(uint32_t* xl, uint32_t* xr) const;

  // ECB over `length` bytes in place, each 8-byte block read as two big-endian halves and written back
  // the same way. `length` must be a multiple of 8; a trailing partial block is left unchanged.
  void encryptEcb(uint8_t* data, size_t length) const;
  void decryptEcb(uint8_t* data, size_t length) const;

 private:
  uint32_t f(uint32_t x) const;
  template <bool kEncrypt>
  void ecb(uint8_t* data, size_t length) const;

  uint32_t p_[18];
  uint32_t s_[4][256];
};

// Resets the process-wide tables to the standard values and runs the key schedule with `key`.
void InitializeBlowfish(const char* key, int16_t keyLength);
// One block with the process-wide tables, halves changed in place.
void BlowfishEncipher(uint32_t* xl, uint32_t* xr);
void BlowfishDecipher(uint32_t* xl, uint32_t* xr);
// The process-wide tables themselves, for whole-buffer work after InitializeBlowfish.
const BlowfishContext& BlowfishSharedContext();
