/*
 * Pins the text and binary forms that the streamrelay functions read and write: JSON metadata,
 * block and selection frames, commands, control events and relay URLs. Encoded frames are first
 * held against literal bytes, and the decoding test then feeds encoder output to DecodeFrame, so
 * the byte vectors anchor both directions. Decoding needs the section of parsed metadata, because
 * a frame names its stream by a block identifier alone. The decoding tests therefore parse the
 * shared two-group description, whose five streams get the identifiers 16 to 20.
 */
#include <core/storage/remote/StreamRelayProtocol.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Two groups of 3 and 2 streams, as the server would describe them.
const char* const kTwoGroupMetadata =
    R"({"version":"1.0.0","streamGroupCount":2,"sourceAttributes":{"Name":"demo"},)"
    R"("startTime":"ZqTimestamp:2020-01-01T00:00:00.000000000Z","endTime":"ZqTimestamp:2020-01-01T00:00:10.000000000Z",)"
    R"("streamGroups":[{"streamCount":3,"groupMetaData":{"Type":"MicrophoneArray","ArraySerial":"A1"},)"
    R"("streams":[{"Type":"ArrayAudio"},{"Type":"ArrayAudio"},{"Type":"ArraySensor"}]},)"
    R"({"streamCount":2,"groupMetaData":{"Type":"Video"},"streams":[{"Type":"VideoStream"},{"Type":"VideoStream"}]}]})";

// The bytes are copied into the block, so callers can pass the temporary vector an encoder
// returns.
std::shared_ptr<const ZqDataBlock> Message(const Bytes& bytes) {
  return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
}

TEST(StreamRelayProtocolTest, MetadataNumbersStreamsInGroupThenStreamOrder) {
  const auto metadata = streamrelay::ParseMetadata(kTwoGroupMetadata);
  EXPECT_EQ(metadata.version, "1.0.0");
  EXPECT_EQ(metadata.sourceAttributes.Get("Name").GetString(), "demo");
  EXPECT_EQ(metadata.endTime.GetNanoSeconds() - metadata.startTime.GetNanoSeconds(), 10'000'000'000LL);
  // Numbering starts at 16 and runs on across groups: group 1 begins after the three streams of
  // group 0, so {1, 0} is 16 + 3 = 19.
  const std::vector<std::pair<StreamIdentifier, int64_t>> expected = {
      {{0, 0}, 16}, {{0, 1}, 17}, {{0, 2}, 18}, {{1, 0}, 19}, {{1, 1}, 20}};
  for (const auto& [identifier, blockIdentifier] : expected) {
    EXPECT_EQ(metadata.section->GetStreamMetaData(identifier)->GetStreamBlockIdentifier(), blockIdentifier);
  }
  EXPECT_EQ(metadata.section->GetGroupMetaData(0)->GetAttributes().Get("ArraySerial").GetString(), "A1");
  EXPECT_EQ(metadata.section->GetStreamMetaData({1, 1})->GetAttributes().Get("Type").GetString(), "VideoStream");
  // What the server writes reads back the same.
  const auto again = streamrelay::ParseMetadata(streamrelay::WriteMetadata(metadata));
  EXPECT_EQ(again.startTime, metadata.startTime);
  EXPECT_EQ(again.endTime, metadata.endTime);
  EXPECT_EQ(again.section->FindStreamMetaData(19)->GetStreamIdentifier(), (StreamIdentifier{1, 0}));
}

// Leaving out both time keys is accepted, unlike the keys in the refusal test below. The group
// count is given as 1.0, so counts must also be read from a number with a fraction part.
TEST(StreamRelayProtocolTest, LiveMetadataWithoutTimesStartsAndEndsInTheFarFuture) {
  const auto metadata = streamrelay::ParseMetadata(
      R"({"version":"1.0.0","streamGroupCount":1.0,"sourceAttributes":{},)"
      R"("streamGroups":[{"streamCount":1,"groupMetaData":{},"streams":[{"Type":"Audio"}]}]})");
  EXPECT_EQ(metadata.startTime, ZqTimestamp::DistantFuture());
  EXPECT_EQ(metadata.endTime, ZqTimestamp::DistantFuture());
  EXPECT_EQ(metadata.section->GetStreamMetaData({0, 0})->GetStreamBlockIdentifier(), 16);
}

TEST(StreamRelayProtocolTest, RefusesMetadataWithMissingOrWrongKeys) {
  // Each text after the first is well-formed JSON that breaks one rule: a required key is missing,
  // sourceAttributes is not an object, a count differs from the array it describes (2 groups
  // against 0, 5 streams against 0), or a stream entry is a number.
  const std::vector<std::string> cases = {
      "not json",
      R"({"streamGroupCount":0,"sourceAttributes":{},"streamGroups":[]})",
      R"({"version":"1.0.0","sourceAttributes":{},"streamGroups":[]})",
      R"({"version":"1.0.0","streamGroupCount":0,"sourceAttributes":{}})",
      R"({"version":"1.0.0","streamGroupCount":0,"sourceAttributes":"x","streamGroups":[]})",
      R"({"version":"1.0.0","streamGroupCount":2,"sourceAttributes":{},"streamGroups":[]})",
      R"({"version":"1.0.0","streamGroupCount":1,"sourceAttributes":{},"streamGroups":[{"streamCount":5,"groupMetaData":{},"streams":[]}]})",
      R"({"version":"1.0.0","streamGroupCount":1,"sourceAttributes":{},"streamGroups":[{"streamCount":1,"groupMetaData":{},"streams":[3]}]})",
  };
  for (const auto& text : cases) {
    EXPECT_ANY_THROW(streamrelay::ParseMetadata(text)) << text;
  }
}

TEST(StreamRelayProtocolTest, EncodesTheWireVectors) {
  const uint8_t four[4] = {1, 2, 3, 4};
  // Identifier and size are variable-length integers whose first set bit gives the length: 0x90 is
  // the marker 0x80 plus 16, and 0x84 announces 4 payload bytes. Between them stand eight
  // timestamp bytes, lowest first: 1'000'000'000 is 0x3B9ACA00, hence 00 CA 9A 3B and four zeros.
  EXPECT_EQ(streamrelay::EncodeBlockFrame(16, ZqTimestamp(1'000'000'000LL), four, 4),
            (Bytes{0x90, 0x00, 0xCA, 0x9A, 0x3B, 0, 0, 0, 0, 0x84, 1, 2, 3, 4}));
  struct SizeCase {
    uint64_t size;
    Bytes field;
  };
  // One byte has seven value bits, so 127 is the last size to fit, as 0x80 + 0x7F = 0xFF. From 128
  // on the two-byte form with marker 0x40 is used.
  for (const SizeCase& c : {SizeCase{127, {0xFF}}, SizeCase{128, {0x40, 0x80}}, SizeCase{200, {0x40, 0xC8}}}) {
    const std::vector<uint8_t> payload(c.size, 0xAB);
    const Bytes frame = streamrelay::EncodeBlockFrame(19, ZqTimestamp(0LL), payload.data(), payload.size());
    // Stream 19 takes one byte and the timestamp eight, so the size field starts at offset 9. The
    // ASSERT keeps the iterators below from running past a frame that is too short.
    ASSERT_EQ(frame.size(), 1 + 8 + c.field.size() + c.size);
    EXPECT_EQ(Bytes(frame.begin() + 9, frame.begin() + 9 + c.field.size()), c.field) << c.size;
  }
  // A selection frame starts with a kind where a block frame has its stream: 4 for the last one,
  // while the damaged selections below use 3. Selection id 2 and stream 17 follow as 0x82 and
  // 0x91, then timestamp, size and payload as in a block frame.
  EXPECT_EQ(streamrelay::EncodeSelectionFrame(true, 2, 17, ZqTimestamp(1LL), four, 1),
            (Bytes{0x84, 0x82, 0x91, 1, 0, 0, 0, 0, 0, 0, 0, 0x81, 1}));
}

TEST(StreamRelayProtocolTest, DecodesBlockAndSelectionFrames) {
  const auto metadata = streamrelay::ParseMetadata(kTwoGroupMetadata);
  const uint8_t payload[200] = {7};
  // The negative time checks that the eight bytes are read back as signed, and 200 payload bytes
  // need the two-byte size field.
  const auto block = streamrelay::DecodeFrame(
      Message(streamrelay::EncodeBlockFrame(19, ZqTimestamp(-5LL), payload, sizeof payload)), *metadata.section);
  EXPECT_FALSE(block.isSelection);
  EXPECT_EQ(block.block.blockIdentifier.streamIdentifier, (StreamIdentifier{1, 0}));
  EXPECT_EQ(block.block.blockIdentifier.sampleTimestamp, ZqTimestamp(-5LL));
  ASSERT_EQ(block.block.data->Size(), 200u);
  EXPECT_EQ(static_cast<const uint8_t*>(block.block.data->Data())[0], 7);

  for (const bool last : {false, true}) {
    // Id 300 does not fit seven bits and takes two bytes, 0x41 0x2C, which moves the fields after
    // it by one byte.
    const auto selection = streamrelay::DecodeFrame(
        Message(streamrelay::EncodeSelectionFrame(last, 300, 18, ZqTimestamp(42LL), payload, 3)), *metadata.section);
    EXPECT_TRUE(selection.isSelection);
    EXPECT_EQ(selection.isSelectionEnd, last);
    EXPECT_EQ(selection.selectionId, 300);
    EXPECT_EQ(selection.block.blockIdentifier.streamIdentifier, (StreamIdentifier{0, 2}));
    EXPECT_EQ(selection.block.data->Size(), 3u);
  }
}

TEST(StreamRelayProtocolTest, RefusesDamagedFrames) {
  const auto metadata = streamrelay::ParseMetadata(kTwoGroupMetadata);
  const Bytes ts = {0, 0, 0, 0, 0, 0, 0, 0};
  // Puts eight zero timestamp bytes between head and tail, so that a case damages only the part it
  // names.
  auto frame = [&](Bytes head, Bytes tail) {
    head.insert(head.end(), ts.begin(), ts.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // 0x95 is stream 21, one past the last known one, and 0xA0 is 32. 0x84 promises four bytes but
  // three follow, and 0x40 promises a second size byte that is not there. The size starting with
  // 0x01 is the eight-byte form with all 56 value bits set. A payload of size 0 is refused
  // although its frame is complete.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty message", {}},
      {"empty payload", frame({0x90}, {0x80})},
      {"unknown stream", frame({0x95}, {0x81, 1})},
      {"reserved stream below 16", frame({0x80}, {0x81, 1})},
      {"payload beyond the end", frame({0x90}, {0x84, 1, 2, 3})},
      {"huge payload size", frame({0x90}, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1})},
      {"truncated timestamp", {0x90, 0, 0, 0}},
      {"truncated size field", frame({0x90}, {0x40})},
      {"truncated selection", {0x83, 0x81}},
      {"selection naming an unknown stream", frame({0x83, 0x81, 0xA0}, {0x81, 1})},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_THROW(streamrelay::DecodeFrame(Message(bytes), *metadata.section), std::runtime_error) << name;
  }
  EXPECT_THROW(streamrelay::DecodeFrame(nullptr, *metadata.section), std::runtime_error);
}

TEST(StreamRelayProtocolTest, CommandsAreNameColonCompactJson) {
  // Numbers go out in the value writer's form ("3.0"); servers read them with an integer conversion.
  const ZqTimestamp second(1'000'000'000LL);
  EXPECT_EQ(streamrelay::StartCommand(), "Start:{}");
  EXPECT_EQ(streamrelay::StopCommand(), "Stop:{}");
  EXPECT_EQ(streamrelay::ClearLoopCommand(), "ClearLoop:{}");
  EXPECT_EQ(streamrelay::JumpCommand(second, 3),
            R"(Jump:{"pos":"ZqTimestamp:1970-01-01T00:00:01.000000000Z","jumpId":3.0})");
  EXPECT_EQ(streamrelay::SetLoopCommand(ZqTimestamp(0LL), second),
            R"(SetLoop:{"start":"ZqTimestamp:1970-01-01T00:00:00.000000000Z",)"
            R"("end":"ZqTimestamp:1970-01-01T00:00:01.000000000Z"})");
  // Selection id 0 is an ordinary value and is written out, not dropped. Each stream pair is group
  // index first, then stream index.
  EXPECT_EQ(streamrelay::NewSelectionCommand(0, ZqTimestamp(0LL), second, {{0, 1}, {1, 0}}),
            R"(NewSelection:{"selectionId":0.0,"selectionStart":"ZqTimestamp:1970-01-01T00:00:00.000000000Z",)"
            R"("selectionEnd":"ZqTimestamp:1970-01-01T00:00:01.000000000Z",)"
            R"("streams":[{"groupIndex":0.0,"streamIndex":1.0},{"groupIndex":1.0,"streamIndex":0.0}]})");
  EXPECT_EQ(streamrelay::CancelSelectionCommand(7), R"(CancelSelection:{"selectionId":7.0})");
}

TEST(StreamRelayProtocolTest, ParsesControlEvents) {
  const auto jump = streamrelay::ParseControlEvent(R"({"eventType":"jump","jumpId":4.0})");
  EXPECT_EQ(jump.type, "jump");
  EXPECT_EQ(jump.jumpId, 4);
  const auto loop =
      streamrelay::ParseControlEvent(R"({"eventType":"setLoop","start":"ZqTimestamp:1970-01-01T00:00:01.000000000Z",)"
                                     R"("end":"ZqTimestamp:1970-01-01T00:00:02.500000000Z"})");
  EXPECT_EQ(loop.start, ZqTimestamp(1'000'000'000LL));
  EXPECT_EQ(loop.end, ZqTimestamp(2'500'000'000LL));
  // Ids are accepted with or without a fraction: 4.0 above, 9 here.
  EXPECT_EQ(streamrelay::ParseControlEvent(R"({"eventType":"selectionCancelled","selectionId":9})").selectionId, 9);
  EXPECT_EQ(streamrelay::ParseControlEvent(R"({"eventType":"error","reason":"Unknown command Foo"})").reason,
            "Unknown command Foo");
  // A missing eventType gives an empty type instead of an exception, so callers have to test for
  // it. A jump without its jumpId throws, and so does JSON that is not an object.
  EXPECT_EQ(streamrelay::ParseControlEvent(R"({"other":1})").type, "");
  EXPECT_ANY_THROW(streamrelay::ParseControlEvent(R"({"eventType":"jump"})"));
  EXPECT_ANY_THROW(streamrelay::ParseControlEvent("[1]"));
}

TEST(StreamRelayProtocolTest, UrlEncodesOnlyWhatBreaksAQuery) {
  EXPECT_EQ(streamrelay::RelayUrl("srv.local", "abc-1", std::nullopt),
            "ws://srv.local:8081/com.brellix.webinterface.WebStreamModule/relay.zql?session=abc-1&source=live");
  // Space, &, #, +, % and the tab are escaped, while slash, =, ? and the non-ASCII Ü pass
  // unchanged. The % must be escaped itself, or a reader of the query would take the one in the
  // second path for the start of an escape.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"/data/rec 1.zql", "/data/rec%201.zql"},
      {"/data/a&b#c+d%e.zql", "/data/a%26b%23c%2Bd%25e.zql"},
      {"/data/tab\there", "/data/tab%09here"},
      {"/data/plain/Überblick=1?.zql", "/data/plain/Überblick=1?.zql"},
  };
  for (const auto& [path, encoded] : paths) {
    EXPECT_EQ(
        streamrelay::RelayUrl("h", "s", path),
        "ws://h:8081/com.brellix.webinterface.WebStreamModule/relay.zql?session=s&source=file&filePath=" + encoded);
  }
}

}  // namespace
