// The header of a copied recording through the hooks of a stream data manipulator.
#include <core/recording/format/ZqlFileUtils.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "FakeRecordingReader.h"
#include "RecordingFakeWriter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zql_file_utils_copy_header_test {

namespace {

using Manipulator = ZqlFileUtils::StreamDataManipulator;

// Builds a recording of three streams in group 0 and one in group 1. Dropping group 0 thus forces
// group 1 to be renumbered, and dropping the middle stream of group 0 leaves a neighbour on both
// sides whose number can be checked.
std::shared_ptr<FakeRecordingReader> TwoGroups() {
  std::vector<FakeRecordingReader::Group> groups = {
      {ZqKeyValueList{{"Type", "MicrophoneArray"}, {"ArraySerial", "A"}},
       {ZqKeyValueList{{"Type", "ArrayAudio"}}, ZqKeyValueList{{"Type", "VideoStream"}},
        ZqKeyValueList{{"Type", "ArraySensor"}}}},
      {ZqKeyValueList{{"Type", "Camera"}, {"ArraySerial", "B"}}, {ZqKeyValueList{{"Type", "VideoStream"}}}},
  };
  auto reader =
      std::make_shared<FakeRecordingReader>(groups, std::vector<BlockIdentifier>{}, ZqTimestamp(), ZqTimestamp());
  reader->sourceAttributes = ZqKeyValueList{{"Type", "File"}, {"Note", "original"}};
  return reader;
}

// Lists are compared as JSON text, so a failed expectation prints both of them in readable form.
std::string Json(const ZqKeyValueList& list) { return ZqValue(list).ToJson(false); }

TEST(ZqlFileUtilsCopyHeaderTest, WithoutHooksTheHeaderIsCopiedAsItIs) {
  const auto reader = TwoGroups();
  const auto writer = std::make_shared<RecordingFakeWriter>();
  ZqlFileUtils::CopyHeaderAttributes(reader, writer, {});
  // The log pins the order as well as the content: the group count comes before the source, and a
  // group's stream count comes before its streams. "StreamCount 0 3" stands for three streams in
  // group 0.
  EXPECT_EQ(writer->Calls(),
            (std::vector<std::string>{"GroupCount 2", "Source", "Group 0", "StreamCount 0 3", "Stream 0 0",
                                      "Stream 0 1", "Stream 0 2", "Group 1", "StreamCount 1 1", "Stream 1 0"}));
  EXPECT_EQ(Json(writer->sourceAttributes), Json(reader->sourceAttributes));
  EXPECT_EQ(Json(writer->streamAttributes.at({1, 0})), "{\"Type\":\"VideoStream\"}");
}

// A group dropped, a stream dropped and an attribute rewritten; the kept ones are numbered anew,
// and a later hook may bring back what an earlier one dropped.
TEST(ZqlFileUtilsCopyHeaderTest, HooksDropGroupsAndStreamsAndRewriteAttributes) {
  const auto reader = TwoGroups();
  const auto writer = std::make_shared<RecordingFakeWriter>();
  Manipulator manipulator;
  manipulator.sourceHooks.push_back([](ZqKeyValueList source) {
    source.AddOrOverwrite({"Note", "rewritten"});
    return source;
  });
  // A group hook gets the group's number in the source recording and returns an empty optional to
  // drop it.
  manipulator.groupHooks.push_back(
      [](size_t group, std::optional<ZqKeyValueList> attributes) { return group == 0 ? std::nullopt : attributes; });
  std::vector<size_t> seenEmpty;
  // Hooks run in the order they were added, each on the result of the one before. This one
  // therefore gets an empty optional for group 0, and has to pass it on empty for the group to
  // stay dropped.
  manipulator.groupHooks.push_back([&](size_t group, std::optional<ZqKeyValueList> attributes) {
    if (!attributes) seenEmpty.push_back(group);
    return attributes;
  });
  // Stream hooks too are given the numbers of the source recording: the stream tested for here as
  // group 1, stream 0 is written as "Stream 0 0". Copying a header involves no target format, so
  // the hook gets Unknown. The optional is dereferenced without a test because no earlier stream
  // hook empties it.
  manipulator.streamHooks.push_back([](size_t group, size_t stream, std::optional<ZqKeyValueList> attributes,
                                       const BlockSourceFormat::FormatType& target) -> std::optional<ZqKeyValueList> {
    EXPECT_EQ(target, BlockSourceFormat::Unknown);
    if (group == 1 && stream == 0) attributes->AddOrOverwrite({"VideoFormat", "MotionJpeg"});
    return attributes;
  });
  ZqlFileUtils::CopyHeaderAttributes(reader, writer, manipulator);
  EXPECT_EQ(writer->Calls(),
            (std::vector<std::string>{"GroupCount 1", "Source", "Group 0", "StreamCount 0 1", "Stream 0 0"}));
  EXPECT_EQ(writer->sourceAttributes.Get("Note").GetString(), "rewritten");
  // Serial "B" belongs to group 1 of the source, which shows that the surviving group moved to
  // number 0 with its own attributes.
  EXPECT_EQ(writer->groupAttributes.at(0).Get("ArraySerial").GetString(), "B");
  EXPECT_EQ(Json(writer->streamAttributes.at({0, 0})), "{\"Type\":\"VideoStream\",\"VideoFormat\":\"MotionJpeg\"}");
  // Every group hook saw group 0 dropped, once for the count and once for the header.
  EXPECT_EQ(seenEmpty, (std::vector<size_t>{0, 0}));

  // Dropping the middle stream of group 0 numbers the last one 1.
  const auto second = std::make_shared<RecordingFakeWriter>();
  Manipulator middle;
  middle.streamHooks.push_back(
      [](size_t group, size_t stream, std::optional<ZqKeyValueList> attributes, const BlockSourceFormat::FormatType&) {
        // One branch is nullopt and the other an optional, so the expression has the optional's
        // type and the lambda needs no written return type.
        return group == 0 && stream == 1 ? std::nullopt : attributes;
      });
  // The same reader serves again: the hooks above took their attributes by value, so their
  // rewriting changed copies.
  ZqlFileUtils::CopyHeaderAttributes(reader, second, middle);
  EXPECT_EQ(second->Calls(),
            (std::vector<std::string>{"GroupCount 2", "Source", "Group 0", "StreamCount 0 2", "Stream 0 0",
                                      "Stream 0 1", "Group 1", "StreamCount 1 1", "Stream 1 0"}));
  EXPECT_EQ(second->streamAttributes.at({0, 1}).Get("Type").GetString(), "ArraySensor");
}

}  // namespace

}  // namespace zql_file_utils_copy_header_test
