/*
 * Checks how a stream index guards, combines and compares its decoding fields. An index built from
 * its four key values alone is not live, and its decoding getters then throw; setting live opens
 * them. The last test shows that live and the content id stay out of both equality and ordering.
 */
#include <zqf/array/description/ZqSensorStream.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "support/ZqErrorText.h"

namespace zq_sensor_stream_index_test {

namespace {

TEST(ZqSensorStreamIndexTest, RefusesDecodingFieldsOfAnIndexThatIsNotLive) {
  const ZqSensorStreamIndex index{3, 0, ZqSensorType::Gyro, 1};
  struct Case {
    std::function<void()> call;
    const char* error;
  };
  const Case cases[] = {
      {[&] { index.AValue(); }, "AValue: Live use only api"},
      {[&] { index.BValue(); }, "BValue: Live use only api"},
      {[&] { index.BigEndian(); }, "BigEndian: Live use only api"},
      {[&] { index.DefaultValue(); }, "DefaultValue: Live use only api"},
      {[&] { index.CallbackId(); }, "CallbackId: Live use only api"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZqErrorText(c.call), c.error);
}

TEST(ZqSensorStreamIndexTest, GivesTheDecodingFieldsOfALiveIndex) {
  ZqSensorStreamIndex index{3, 0, ZqSensorType::Temperature, 0};
  index.live = true;
  index.contentId = 10;
  index.bigEndian = true;
  index.aValue = 0.0625;
  index.bValue = 25.0;
  index.defaultValue = -400.0;
  index.callbackByteA = 2;
  index.callbackByteB = 0x69;
  EXPECT_EQ(index.AValue(), 0.0625);
  EXPECT_EQ(index.BValue(), 25.0);
  EXPECT_TRUE(index.BigEndian());
  EXPECT_EQ(index.DefaultValue(), -400.0);
  // The id packs three numbers: 10 + 256 * 2 + 65536 * 105 = 6881802.
  EXPECT_EQ(index.CallbackId(), 10u + 256u * 2u + 65536u * 0x69u);
  // Bytes beyond 16 bits wrap in 32 bits.
  index.callbackByteB = 0x10001;
  // 65536 * 0x10001 is 0x100010000, and the low 32 bits of that are 65536.
  EXPECT_EQ(index.CallbackId(), 10u + 512u + 65536u);
}

TEST(ZqSensorStreamIndexTest, DecodingFieldsTakeNoPartInTheOrder) {
  ZqSensorStreamIndex first{3, 0, ZqSensorType::Gyro, 1};
  first.live = true;
  first.contentId = 5;
  ZqSensorStreamIndex second{3, 0, ZqSensorType::Gyro, 1};
  second.contentId = 9;
  EXPECT_EQ(first, second);
  std::set<ZqSensorStreamIndex> set{first};
  // A set keeps the element it already has, so a lookup can return decoding fields that differ
  // from those of the key searched for.
  EXPECT_FALSE(set.insert(second).second) << "the first of two equal indexes stays";
  EXPECT_EQ(set.begin()->contentId, 5);
}

}  // namespace

}  // namespace zq_sensor_stream_index_test
