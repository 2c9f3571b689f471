/*
 * Pins down how ZqColor unpacks 32-bit values into float components, packs them again, converts to
 * and from a key-value list and compares. Unpacking and packing are not inverses: the scales
 * differ, and red moves from the high byte to the low one. The tests share no state.
 */
#include <zqf/image/ZqColor.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <stdexcept>

namespace zq_color_test {

namespace {

TEST(ZqColorTest, DefaultIsOpaqueWhite) {
  const ZqColor white;
  EXPECT_EQ(white.GetRgba32(), 0xFFFFFFFFu);
  EXPECT_TRUE(white.IsOpaque());
}

TEST(ZqColorTest, PackedConstructorScalesBytesByOneOver256) {
  const ZqColor full(0xFFFFFFFFu);
  for (float component : {full.Red(), full.Green(), full.Blue(), full.Alpha()}) {
    // 255 / 256 is 0.99609375, which a float holds exactly, so comparing with EXPECT_EQ needs no
    // tolerance.
    EXPECT_EQ(component, 0.99609375f);
  }
  EXPECT_FALSE(full.IsOpaque());
  EXPECT_EQ(full.GetRgba32(), 0xFEFEFEFEu);

  const ZqColor none(0x00000000u);
  EXPECT_EQ(none, ZqColor(0, 0, 0, 0));
  EXPECT_EQ(none.GetRgba32(), 0u);

  // Red in the high byte on the way in, in the low byte on the way out.
  const ZqColor orange(0xFBB648FFu);
  EXPECT_EQ(orange.Red(), 0xFB / 256.0f);
  EXPECT_EQ(orange.Green(), 0xB6 / 256.0f);
  EXPECT_EQ(orange.Blue(), 0x48 / 256.0f);
  EXPECT_EQ(orange.Alpha(), 0xFF / 256.0f);
}

TEST(ZqColorTest, PackingTruncatesAndKeepsTheLowByte) {
  struct Case {
    float component;
    uint32_t channel;
  };
  // These values fit a factor just below 256, not 255: 1.5 gives 383, whose low byte is 127, while
  // 255 would give 382 and so 126.
  const Case cases[] = {{0.5f, 127}, {1.0f, 255}, {0.0f, 0}, {1.5f, 127}, {2.0f, 255}, {0.99609375f, 254}};
  for (const auto& c : cases) {
    const ZqColor color(c.component, 0, 0, 1);
    EXPECT_EQ(color.GetRgba32() & 0xFFu, c.channel) << c.component;
    EXPECT_EQ((ZqColor(0, 0, c.component, 0).GetRgba32() >> 16) & 0xFFu, c.channel) << c.component;
  }
  EXPECT_EQ(ZqColor(0.25f, 0.5f, 0.75f, 1.0f).GetRgba32(), 0xFFBF7F3Fu);
}

TEST(ZqColorTest, ComponentsOutsideTheRangeAreKept) {
  const ZqColor color(-0.5f, 3.0f, 0.25f, 1.25f);
  EXPECT_EQ(color.Red(), -0.5f);
  EXPECT_EQ(color.Green(), 3.0f);
  // An alpha of 1.25 still counts as opaque, so the check cannot be an equality with 1.
  EXPECT_TRUE(color.IsOpaque());
}

TEST(ZqColorTest, RoundTripsThroughItsList) {
  const ZqColor color(0.1f, 0.2f, 0.3f, 0.7f);
  const ZqKeyValueList list = color.AsList();
  ASSERT_EQ(list.Size(), 4u);
  const char* keys[] = {"r", "g", "b", "a"};
  size_t index = 0;
  for (const auto& pair : list) {
    EXPECT_EQ(pair.Key(), keys[index++]);
  }
  // The list holds the widened float; the double literal 0.2 would not be equal.
  EXPECT_EQ(list.Get("g").GetDouble(), double(0.2f));
  EXPECT_EQ(ZqColor(list), color);
}

TEST(ZqColorTest, ListWithoutAComponentFailsLikeTheListLookup) {
  for (const char* missing : {"r", "g", "b", "a"}) {
    ZqKeyValueList list = ZqColor(0.1f, 0.2f, 0.3f, 0.4f).AsList();
    list.Remove(missing);
    // The expected text comes from the list's own failing lookup, so rewording that message does
    // not break this test.
    const std::string expected = ZqErrorText([&] { list.Get(missing); }, "");
    ASSERT_FALSE(expected.empty());
    try {
      ZqColor color(list);
      // ADD_FAILURE is not fatal, so the remaining keys are still tried.
      ADD_FAILURE() << "no error without " << missing;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

TEST(ZqColorTest, EqualityIsExact) {
  EXPECT_EQ(ZqColor(0.5f, 0.5f, 0.5f, 1), ZqColor(0.5f, 0.5f, 0.5f, 1));
  EXPECT_FALSE(ZqColor(0.5f, 0.5f, 0.5f, 1) == ZqColor(0.5f, 0.5f, 0.5f, 0.9999999f));
}

}  // namespace

}  // namespace zq_color_test
