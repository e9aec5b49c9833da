#include "analytics/GlibcRandom.h"
#include "analytics/r250.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Golden values printed by a small C program calling srand/rand of this machine's glibc (2.36): the first
// five outputs and the thousandth. They pin the sequence the analytics key is drawn from, whatever C
// library a later build uses.
struct RandCase {
  uint32_t seed;
  int32_t values[6];
};

const RandCase kGlibcRand[] = {
    {0x00000000u, {1804289383, 846930886, 1681692777, 1714636915, 1957747793, 1143565421}},
    {0x00000001u, {1804289383, 846930886, 1681692777, 1714636915, 1957747793, 1143565421}},
    {0x00000002u, {1505335290, 1738766719, 190686788, 260874575, 747983061, 2057566690}},
    {0x0000002Au, {71876166, 708592740, 1483128881, 907283241, 442951012, 896784309}},
    {0x000041A7u, {577039400, 1167640306, 1248441329, 1148151565, 1500676566, 1478952499}},
    {0x075BCD15u, {1965102536, 1639725855, 706684578, 1926601937, 71238646, 643607403}},
    {0x7FFFFFFFu, {1065668062, 2142264300, 1066566375, 1064012770, 2141034222, 1698607095}},
    {0x80000000u, {1336741213, 1210407648, 1447044896, 337392383, 82502902, 193932953}},
    {0xDEADBEEFu, {352217057, 918588210, 499345174, 513054021, 248820349, 993976480}},
    {0xFFFFFFFFu, {254925627, 1205188300, 366127624, 1401405153, 76053476, 1892540048}},
};

TEST(GlibcRandomTest, MatchesGoldenValuesOfGlibc) {
  for (const RandCase& c : kGlibcRand) {
    GlibcRandom random(c.seed);
    std::vector<int32_t> got;
    for (int i = 0; i < 5; ++i) {
      got.push_back(random.next());
    }
    for (int i = 5; i < 999; ++i) {
      random.next();
    }
    got.push_back(random.next());
    EXPECT_EQ(got, std::vector<int32_t>(c.values, c.values + 6)) << "rand() after srand(" << c.seed << ")";
  }
}

TEST(GlibcRandomTest, ReseedingRestartsTheSequence) {
  GlibcRandom random(42);
  const int32_t first = random.next();
  random.next();
  random.seed(42);
  EXPECT_EQ(random.next(), first) << "seed(42) must restart the sequence like srand(42)";
}

#ifdef __GLIBC__
TEST(GlibcRandomTest, MatchesTheCLibraryForEveryKeySeed) {
  // Every seed the analytics key can use (16 bits), against the C library the test runs on.
  for (uint32_t seed = 0; seed <= 0xFFFF; ++seed) {
    std::srand(seed);
    GlibcRandom random(seed);
    for (int i = 0; i < 3; ++i) {
      const int32_t expected = std::rand();
      ASSERT_EQ(random.next(), expected) << "draw " << i << " after srand(" << seed << ")";
    }
  }
}
#endif

struct R250Case {
  uint32_t seed;
  uint16_t values[9];  // eight draws, then the thousandth
};

// Golden values: R250 filled by this machine's own srand/rand (same C program as above).
const R250Case kR250[] = {
    {0x0000u, {0x865D, 0x263D, 0x3D40, 0x25A2, 0xE3B7, 0xACFA, 0x5576, 0x6F90, 0x0C41}},
    {0x0001u, {0x865D, 0x263D, 0x3D40, 0x25A2, 0xE3B7, 0xACFA, 0x5576, 0x6F90, 0x0C41}},
    {0x1234u, {0x9F3E, 0xBB2C, 0x896A, 0x7801, 0xF463, 0xDFA1, 0x4DEA, 0x10E4, 0xC03A}},
    {0xABCDu, {0x22A5, 0xAD86, 0x1DC8, 0xE67C, 0xC168, 0xDACF, 0x18F9, 0x0ED7, 0x9FFE}},
    {0xFFFFu, {0xEDF4, 0xDFC7, 0x0EA0, 0x6B2C, 0x0BA6, 0x16D1, 0xEE97, 0x48B7, 0x056D}},
};

TEST(R250Test, MatchesGoldenSequences) {
  for (const R250Case& c : kR250) {
    r250_init(c.seed);
    std::vector<uint16_t> got;
    for (int i = 0; i < 8; ++i) {
      got.push_back(r250());
    }
    // The thousandth draw has gone round the 250-word register four times.
    for (int i = 8; i < 999; ++i) {
      r250();
    }
    got.push_back(r250());
    EXPECT_EQ(got, std::vector<uint16_t>(c.values, c.values + 9)) << "r250 after r250_init(" << c.seed << ")";
  }
}

TEST(R250Test, LeavesTheCLibraryRandAlone) {
  std::srand(5);
  const int expected = std::rand();
  std::srand(5);
  r250_init(9);
  EXPECT_EQ(std::rand(), expected) << "r250_init must not reseed or draw from the C library's rand";
}

}  // namespace
