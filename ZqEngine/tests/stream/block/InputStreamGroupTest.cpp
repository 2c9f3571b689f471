#include "StreamGroupTestFakes.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace input_stream_group_test {

namespace {

ZqKeyValueList List(std::vector<std::pair<std::string, ZqValue>> entries) {
  ZqKeyValueList list;
  for (auto& [key, value] : entries) {
    list.Add(ZqKeyValuePair(key, std::move(value)));
  }
  return list;
}

ZqValue Text(const char* text) { return ZqValue(std::string(text)); }

}  // namespace

TEST(InputStreamGroupTest, NewGroupHasIndexZero) {
  FakeInputStreamGroup group(GroupOfType("MicrophoneArray"));
  EXPECT_EQ(group.GetGroupIndex(), 0u);
}

TEST(InputStreamGroupTest, NamesGroupsFromTheirAttributes) {
  struct Case {
    const char* name;
    ZqKeyValueList group;
    std::vector<ZqKeyValueList> streams;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"omni with text serial", List({{"Type", Text("OmniAudio")}, {"SerialNumber", Text("A12")}}), {}, "MWZ-A12"},
      {"omni with number serial", List({{"Type", Text("OmniAudio")}, {"SerialNumber", ZqValue(42.0)}}), {}, "MWZ-42"},
      {"omni without serial", List({{"Type", Text("OmniAudio")}}), {}, "MWZ-UNKNOWN"},
      {"camera with name only",
       List({{"Type", Text("ExternalVideoFeed")}, {"CameraName", Text("Gate")}}),
       {},
       "Gate at unknown address"},
      {"camera with identifier only",
       List({{"Type", Text("ExternalVideoFeed")}, {"CameraIdentifier", Text("dock 2")}}),
       {},
       "Network camera at dock 2"},
      {"camera named by its video stream",
       List({{"Type", Text("ExternalVideoFeed")}}),
       {List({{"Type", Text("ArrayAudio")}, {"CameraName", Text("not this")}}),
        List({{"Type", Text("VideoStream")}, {"CameraName", Text("Cam 1")}, {"CameraAddress", Text("front door")}})},
       "Cam 1 at front door"},
      {"group camera keys win over the stream's",
       List({{"Type", Text("ExternalVideoFeed")}, {"CameraName", Text("Gate")}}),
       {List({{"Type", Text("VideoStream")}, {"CameraName", Text("Cam 1")}})},
       "Gate at unknown address"},
      {"camera without video stream",
       List({{"Type", Text("ExternalVideoFeed")}}),
       {List({{"Type", Text("ArrayAudio")}}), List({})},
       "Network camera at unknown address"},
      {"array without serial", List({{"Type", Text("MicrophoneArray")}}), {}, "Unknown mic array"},
      {"array with serial", List({{"Type", Text("MicrophoneArray")}, {"ArraySerial", Text("10234")}}), {}, "10234"},
      {"other type", List({{"Type", Text("Thermometer")}}), {}, "Unknown source"},
      {"type compared case-sensitively", List({{"Type", Text("omniaudio")}}), {}, "Unknown source"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InputStreamGroup::GetShortNameFromAttributes(c.group, c.streams), c.expected) << c.name;
  }
}

TEST(InputStreamGroupTest, RefusesAttributesWithoutTextWhereTextIsRequired) {
  struct Case {
    const char* name;
    ZqKeyValueList group;
    std::vector<ZqKeyValueList> streams;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no type", List({}), {}, "ZqKeyValueList::Get() Invalid key: Type"},
      {"number type", List({{"Type", ZqValue(1.0)}}), {}, "ZqValue trying to get Number as String"},
      {"number array serial",
       List({{"Type", Text("MicrophoneArray")}, {"ArraySerial", ZqValue(7.0)}}),
       {},
       "ZqValue trying to get Number as String"},
      {"number camera name",
       List({{"Type", Text("ExternalVideoFeed")}, {"CameraName", ZqValue(7.0)}}),
       {},
       "ZqValue trying to get Number as String"},
      {"number stream type",
       List({{"Type", Text("ExternalVideoFeed")}}),
       {List({{"Type", ZqValue(7.0)}})},
       "ZqValue trying to get Number as String"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqErrorText([&] { InputStreamGroup::GetShortNameFromAttributes(c.group, c.streams); }), c.expected)
        << c.name;
  }
  FakeInputStreamGroup untyped(List({}));
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { untyped.GetType(); }), "ZqKeyValueList::Get() Invalid key: Type");
}

TEST(InputStreamGroupTest, ShortNameReadsTheGroupsOwnStreams) {
  FakeInputStreamGroup group(GroupOfType("ExternalVideoFeed"));
  group.AddStream("ArrayAudio");
  group.AddStream("VideoStream", List({{"CameraName", Text("Cam 1")}, {"CameraAddress", Text("front door")}}));
  EXPECT_EQ(group.GetType(), "ExternalVideoFeed");
  EXPECT_EQ(group.GetShortName(), "Cam 1 at front door");
}

TEST(InputStreamGroupTest, FindsStreamsByTypeAndIndex) {
  FakeInputStreamGroup group(GroupOfType("MicrophoneArray"));
  std::vector<std::shared_ptr<BlockInputStream>> streams = {
      group.AddStream("ArrayAudio"), group.AddStream("VideoStream"), group.AddStream(""), group.AddStream("ArrayAudio"),
      group.AddStream("ArraySensor")};

  struct Case {
    std::string type;
    uint64_t index;
    std::optional<size_t> expected;  // position in streams
  };
  const std::vector<Case> cases = {
      {"ArrayAudio", 0, 0},
      {"ArrayAudio", 1, 3},
      {"ArrayAudio", 2, std::nullopt},
      {"VideoStream", 0, 1},
      {"ArraySensor", 0, 4},
      {"arrayaudio", 0, std::nullopt},
      {"ArrayAudio ", 0, std::nullopt},
      {"", 0, std::nullopt},
      {"GeoPosition", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto expected = c.expected ? streams[*c.expected] : nullptr;
    EXPECT_EQ(group.GetBlockInputStreamOfTypeAndIndex(c.type, c.index), expected) << c.type << " " << c.index;
    if (c.index == 0) {
      EXPECT_EQ(group.GetFirstBlockInputStreamOfType(c.type), expected) << c.type;
    }
  }
  EXPECT_EQ(group.GetBlockInputStreamsOfType("ArrayAudio"),
            (std::vector<std::shared_ptr<BlockInputStream>>{streams[0], streams[3]}));
  EXPECT_TRUE(group.GetBlockInputStreamsOfType("Audio").empty());
}

TEST(InputStreamGroupTest, SingleArrayStreamHasOnlyIndexZero) {
  FakeInputStreamGroup group(GroupOfType("MicrophoneArray"));
  auto audio = group.AddStream("ArrayAudio");
  EXPECT_EQ(group.GetBlockInputStreamOfTypeAndIndex("ArrayAudio", 0), audio);
  EXPECT_EQ(group.GetBlockInputStreamOfTypeAndIndex("ArrayAudio", 1), nullptr);
}

TEST(InputStreamGroupTest, RenumberingMovesEveryStreamToTheGroupIndex) {
  FakeInputStreamGroup group(GroupOfType("MicrophoneArray"));
  auto first = group.AddStream("ArrayAudio");
  auto second = group.AddStream("ArraySensor");
  RecordingConsumer consumer;
  first->AddConsumer(consumer, BlockInputStream::Direct);

  group.SetGroupIndex(3);

  EXPECT_EQ(group.GetGroupIndex(), 3u);
  EXPECT_EQ(first->GetStreamIdentifier(), (StreamIdentifier{3, 0}));
  EXPECT_EQ(second->GetStreamIdentifier(), (StreamIdentifier{3, 1}));
  // Moving a stream ends its subscriptions.
  first->Publish(1);
  EXPECT_TRUE(consumer.Timestamps().empty());
}

TEST(InputStreamGroupTest, VideoGroupGivesItsCamera) {
  FakeVideoStreamGroup camera("Gate");
  EXPECT_EQ(camera.GetCameraDescription().GetCameraModel(), "Gate");
  EXPECT_EQ(camera.GetShortName(), "Gate at unknown address");
}

}  // namespace input_stream_group_test
