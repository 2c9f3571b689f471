/*
 * Compares ZqRandom with std::mt19937 output by output, so that its sequence, ranges and hex
 * strings stay repeatable for a given seed. Most tests run both generators from one seed and work
 * out the expected result from the raw outputs, which also shows how many outputs each call uses
 * up. A last test covers the profilers, which accept every call here but do nothing.
 */
#include "support/ZqScopedWallClock.h"

#include <zqf/numeric/ZqProfiler.h>
#include <zqf/numeric/ZqRandom.h>

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <stdexcept>

TEST(ZqRandomTest, ProducesTheMersenneTwisterSequence) {
  ZqRandom random(5489);
  EXPECT_EQ(random.NextInt(), 3499211612u);
  // Far past several state refills, against the standard library's generator.
  ZqRandom ours(12345);
  // The state has 624 words, so 5000 outputs go through it eight times.
  std::mt19937 reference(12345);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(ours.NextInt(), reference()) << "output " << i;
  }
  // The 10000th output for the default seed is the standard's check value.
  ZqRandom standard(5489);
  uint32_t last = 0;
  for (int i = 0; i < 10000; ++i) {
    last = standard.NextInt();
  }
  EXPECT_EQ(last, 4123659995u);
}

TEST(ZqRandomTest, SameSeedAndCopiesRepeatTheSequence) {
  ZqRandom a(77);
  ZqRandom b(77);
  a.NextInt();
  b.NextInt();
  // Taken after one draw and before the long one, so it must keep its own state: drawing from a
  // must not move it. 700 values are more than one state of 624 words.
  ZqRandom copy = a;
  EXPECT_EQ(a.NextInts(700), b.NextInts(700));
  ZqRandom c(77);
  c.NextInt();
  EXPECT_EQ(copy.NextInts(700), c.NextInts(700));
  EXPECT_TRUE(ZqRandom(1).NextInts(0).empty());
}

TEST(ZqRandomTest, DefaultSeedIsTheClockSecondsLow32Bits) {
  ZqRandom random = [] {
    // The seconds are 2^32 + 5489, whose low 32 bits are 5489, so the first output is the one for
    // that seed. The lambda ends the clock override as soon as the generator is built.
    ZqScopedWallClock clock((int64_t{1} << 32) + 5489, 999999);
    return ZqRandom();
  }();
  EXPECT_EQ(random.NextInt(), 3499211612u);
}

// A range draw keeps the lowest d bits of one output (2^d >= range size) and rejects values
// outside the range, so its results follow directly from the raw outputs.
TEST(ZqRandomTest, RangeDrawsKeepLowBitsAndRejectOutsiders) {
  struct Case {
    int min;
    int max;
    uint32_t mask;
  };
  const Case cases[] = {
      {0, 15, 0xf}, {0, 9, 0xf}, {-5, 5, 0xf}, {1, 2, 0x1}, {0, 1000, 0x3ff}, {-1, INT_MAX, 0xffffffff},
  };
  for (const Case& c : cases) {
    ZqRandom random(2024);
    std::mt19937 raw(2024);
    // Computed unsigned because the signed difference can overflow: -1 to INT_MAX gives 2^31 + 1.
    // For 0 to 9 the size is 10, so masked values from 10 to 15 are drawn again.
    const uint32_t size = static_cast<uint32_t>(c.max) - static_cast<uint32_t>(c.min) + 1u;
    for (int draw = 0; draw < 200; ++draw) {
      uint32_t bits = raw() & c.mask;
      while (bits >= size) {
        bits = raw() & c.mask;
      }
      ASSERT_EQ(random.NextInt(c.min, c.max), static_cast<int>(static_cast<uint32_t>(c.min) + bits))
          << c.min << ".." << c.max << " draw " << draw;
    }
  }
}

TEST(ZqRandomTest, DegenerateAndFullRanges) {
  ZqRandom random(9);
  std::mt19937 raw(9);
  EXPECT_EQ(random.NextInt(7, 7), 7);  // consumes nothing
  EXPECT_EQ(random.NextInt(0), 0);
  // The full range has 2^32 values, which wraps to a size of 0 in 32 bits, so one raw output is
  // taken as it is.
  EXPECT_EQ(random.NextInt(INT_MIN, INT_MAX), static_cast<int>(raw()));
  EXPECT_EQ(random.NextInt(), raw());
  EXPECT_EQ(random.NextInts(3, 4, 4), (std::vector<int>{4, 4, 4}));
  // Still in step with raw, so the three equal values before it used up no output.
  EXPECT_EQ(random.NextInt(), raw());
  try {
    random.NextInt(3, 2);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "ZqRandom::NextInt() min is greater than max");
  }
}

TEST(ZqRandomTest, HexStringUsesOneLowNibblePerCharacter) {
  ZqRandom random(31);
  std::mt19937 raw(31);
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    expected += "0123456789abcdef"[raw() & 0xf];
  }
  EXPECT_EQ(random.HexString(40), expected);
  EXPECT_EQ(random.HexString(0), "");
}

TEST(ZqProfilerTest, ProfilersAreInactiveAndProduceNothing) {
  HeapProfiler::Start("/tmp/heap");
  HeapProfiler::Dump("now");
  EXPECT_FALSE(HeapProfiler::IsActive());
  EXPECT_FALSE(HeapProfiler::IsSupported());
  HeapProfiler::Stop();
  CPUProfiler::Start("/tmp/cpu");
  CPUProfiler::Flush();
  EXPECT_FALSE(CPUProfiler::IsActive());
  EXPECT_FALSE(CPUProfiler::IsSupported());
  CPUProfiler::Stop();
  EXPECT_EQ(ProfilerAnalysis::MakeDotGraph("/tmp/cpu", ProfilerAnalysis::GraphOptions{}), "");
}
