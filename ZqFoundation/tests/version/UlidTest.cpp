/*
 * Pins down the text form of Ulid and the way UlidGenerator steps from one identifier to the next.
 * Most tests pass in both the time and the source of random numbers, so the 26 characters can be
 * predicted: ten for the time, then sixteen for the random part. A generator's result depends on
 * what it returned before, so the order of calls within a test matters. The default clock and
 * source are checked for order, alphabet and uniqueness instead of exact text.
 */
#include <zqf/version/Ulid.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zqf::Ulid;
using zqf::UlidGenerator;

// AtMilliseconds(1, 999) is 1999 microseconds, which still belongs to millisecond 1.
UlidGenerator::TimePoint AtMilliseconds(long long milliseconds, long long extraMicroseconds = 0) {
  return UlidGenerator::TimePoint(std::chrono::microseconds(milliseconds * 1000 + extraMicroseconds));
}

std::string RandomPart(const Ulid& ulid) { return ulid.ToString().substr(Ulid::kTimeLength); }

constexpr long long k2024Ms = 1704067200000LL;

TEST(UlidTest, StartsAsZeros) {
  EXPECT_EQ(Ulid().ToString(), std::string(26, '0'));
  EXPECT_EQ(sizeof(Ulid), 26u);
  std::ostringstream stream;
  stream << Ulid();
  EXPECT_EQ(stream.str(), std::string(26, '0'));
}

TEST(UlidTest, WritesTheMillisecondTimePart) {
  struct Case {
    long long milliseconds;
    const char* timePart;
  };
  // Each character holds five bits, so 31 is the last single digit and 32 carries into the next
  // place. Ten characters could hold 50 bits, so a 48-bit time leaves three bits for the first
  // one, which therefore stops at 7.
  const std::vector<Case> cases = {
      {k2024Ms, "01HK153X00"},         {1, "0000000001"}, {31, "000000000Z"}, {32, "0000000010"},
      {(1LL << 48) - 1, "7ZZZZZZZZZ"},
  };
  for (const Case& c : cases) {
    // Each case needs its own generator: the times go down between rows, and a shared one would
    // keep the earlier, larger time part.
    UlidGenerator generator([] { return 0u; });
    EXPECT_EQ(generator(AtMilliseconds(c.milliseconds, 999)).ToString(), std::string(c.timePart) + std::string(16, '0'))
        << c.milliseconds;
  }
}

TEST(UlidTest, CountsUpWithinOneMillisecond) {
  UlidGenerator generator([] { return 0u; });
  EXPECT_EQ(RandomPart(generator(AtMilliseconds(k2024Ms))), "0000000000000000");
  EXPECT_EQ(RandomPart(generator(AtMilliseconds(k2024Ms, 500))), "0000000000000001");
  EXPECT_EQ(RandomPart(generator(AtMilliseconds(k2024Ms, 999))), "0000000000000002");
  // An earlier time keeps the previous time part and counts on.
  const Ulid earlier = generator(AtMilliseconds(k2024Ms - 5000));
  EXPECT_EQ(earlier.ToString(), "01HK153X000000000000000003");
  // A later millisecond draws a fresh random part.
  EXPECT_EQ(generator(AtMilliseconds(k2024Ms + 1)).ToString(), "01HK153X010000000000000000");
}

TEST(UlidTest, FillsTheRandomPartFromTheLastCharacter) {
  unsigned int next = 0;
  // The first draw, 1, lands in the last character and the sixteenth, 16, becomes the leading G.
  UlidGenerator generator([&next] { return ++next; });
  EXPECT_EQ(RandomPart(generator(AtMilliseconds(k2024Ms))), "GFEDCBA987654321");
  // Only the low five bits count.
  unsigned int high = 0;
  UlidGenerator masked([&high] { return (high++ << 5) | 31u; });
  EXPECT_EQ(RandomPart(masked(AtMilliseconds(k2024Ms))), std::string(16, 'Z'));
}

TEST(UlidTest, CarriesThroughZAndRefusesOverflow) {
  struct Case {
    std::vector<unsigned int> draws;  // in call order: the first lands in the last character
    const char* afterIncrement;
  };
  // In the second row the part reads 05ZZ at its end; both Z wrap to 0 and the 5 becomes 6. In the
  // third, the leading Y takes the carry from fifteen Z.
  const std::vector<Case> cases = {
      {{31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "0000000000000010"},
      {{31, 31, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "0000000000000600"},
      {{31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 30}, "Z000000000000000"},
  };
  for (const Case& c : cases) {
    size_t index = 0;
    UlidGenerator generator([&] { return c.draws[index++ % c.draws.size()]; });
    generator(AtMilliseconds(k2024Ms));
    EXPECT_EQ(RandomPart(generator(AtMilliseconds(k2024Ms))), c.afterIncrement);
  }

  UlidGenerator full([] { return 31u; });
  const Ulid first = full(AtMilliseconds(k2024Ms));
  EXPECT_EQ(RandomPart(first), std::string(16, 'Z'));
  try {
    // With sixteen Z there is no place left to carry into, so the call must throw and not wrap to
    // zeros, which would break the order.
    full(AtMilliseconds(k2024Ms));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "UlidGenerator: Random component overflow");
  }
  // The stored identifier is unchanged: the same failure again, and a later millisecond works.
  EXPECT_THROW(full(AtMilliseconds(k2024Ms)), std::runtime_error);
  EXPECT_GT(full(AtMilliseconds(k2024Ms + 1)), first);
}

TEST(UlidTest, DefaultSourceGivesStrictlyIncreasingIdentifiers) {
  UlidGenerator generator;
  Ulid previous;
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const Ulid next = generator();
    EXPECT_GT(next, previous);
    for (char c : next.GetCharacters()) {
      EXPECT_NE(std::string("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(c), std::string::npos);
    }
    seen.insert(next.ToString());
    previous = next;
  }
  EXPECT_EQ(seen.size(), 1000u);
  // The time is the same for both generators, so the random parts can differ only through their
  // default sources.
  EXPECT_NE(RandomPart(UlidGenerator()(AtMilliseconds(k2024Ms))), RandomPart(UlidGenerator()(AtMilliseconds(k2024Ms))));
}

}  // namespace
