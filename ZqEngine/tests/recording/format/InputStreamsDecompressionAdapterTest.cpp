#include "FakeRecordingReader.h"

#include <core/recording/format/InputStreamsDecompressionAdapter.h>
#include <core/recording/format/ZqlFileUtils.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

ZqKeyValueList Stream(const char* type) { return ZqKeyValueList{{"Type", ZqValue(type)}}; }

std::shared_ptr<FakeRecordingReader> MakeReader(std::vector<ZqKeyValueList> streams) {
  std::vector<BlockIdentifier> blocks;
  for (uint64_t s = 0; s < streams.size(); ++s) {
    blocks.push_back({StreamIdentifier{0, s}, ZqTimestamp(10LL)});
  }
  auto reader = std::make_shared<FakeRecordingReader>(
      std::vector<FakeRecordingReader::Group>{{ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")}}, streams}}, blocks,
      ZqTimestamp(10LL), ZqTimestamp(20LL));
  reader->sourceAttributes = ZqKeyValueList{{"Name", ZqValue("source")}};
  return reader;
}

TEST(InputStreamsDecompressionAdapterTest, RewritesTheStreamsOfOlderRecordings) {
  ZqKeyValueList compressed = Stream("ArrayAudioCompressed");
  compressed.Add({"ArrayAudioFormat", ZqValue("Flac1")});
  const auto reader = MakeReader({compressed, Stream("ArrayVideo"), Stream("ExternalVideo"),
                                  Stream("ArrayAudioCompressed"), Stream("ArrayAudio")});
  const auto wrapped = ZqlFileUtils::AddInputDecoderAdapterIfNeeded(reader);
  ASSERT_NE(wrapped, reader);
  ASSERT_TRUE(std::dynamic_pointer_cast<InputStreamsDecompressionAdapter>(wrapped));
  struct Case {
    uint64_t stream;
    ZqKeyValueList expected;
  };
  const Case cases[] = {
      {0, ZqKeyValueList{{"Type", ZqValue("ArrayAudio")},
                         {"ArrayAudioFormat", ZqValue("Compressed")},
                         {"Type_ReplacedByDeprecationAdapter", ZqValue("ArrayAudioCompressed")},
                         {"ArrayAudioFormat_ReplacedByDeprecationAdapter", ZqValue("Flac1")}}},
      {1,
       ZqKeyValueList{{"Type", ZqValue("VideoStream")}, {"Type_ReplacedByDeprecationAdapter", ZqValue("ArrayVideo")}}},
      {2, ZqKeyValueList{{"Type", ZqValue("VideoStream")},
                         {"Type_ReplacedByDeprecationAdapter", ZqValue("ExternalVideo")}}},
      {3, ZqKeyValueList{{"Type", ZqValue("ArrayAudio")},
                         {"Type_ReplacedByDeprecationAdapter", ZqValue("ArrayAudioCompressed")},
                         {"ArrayAudioFormat_ReplacedByDeprecationAdapter", ZqValue("")},
                         {"ArrayAudioFormat", ZqValue("Compressed")}}},
      {4, Stream("ArrayAudio")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    EXPECT_EQ(wrapped->GetStreamAttributes(StreamIdentifier{0, c.stream}), c.expected);
  }
  // Everything else passes unchanged.
  EXPECT_EQ(wrapped->GetSourceAttributes(), reader->GetSourceAttributes());
  EXPECT_EQ(wrapped->GetGroupAttributes(0), reader->GetGroupAttributes(0));
  EXPECT_EQ(wrapped->GetStartTimestamp(), ZqTimestamp(10LL));
  EXPECT_EQ(wrapped->GetEndTimestamp(), ZqTimestamp(20LL));
  const auto block = wrapped->ReadNextBlock();
  EXPECT_EQ(block->blockIdentifier.streamIdentifier, (StreamIdentifier{0, 0}));
  EXPECT_EQ(FakeRecordingReader::NumberOf(block->data), 0);
  EXPECT_EQ(wrapped->GetIdentifierForNextBlock().streamIdentifier, (StreamIdentifier{0, 1}));
  wrapped->Close();
  EXPECT_EQ(reader->closed.load(), 1);
}

TEST(InputStreamsDecompressionAdapterTest, OnlyCompressedArrayAudioMakesTheAdapter) {
  for (const char* type : {"ExternalVideo", "ArrayVideo", "ArrayAudio", "arrayaudiocompressed"}) {
    SCOPED_TRACE(type);
    const auto reader = MakeReader({Stream(type)});
    EXPECT_EQ(ZqlFileUtils::AddInputDecoderAdapterIfNeeded(reader), reader);
    EXPECT_EQ(reader->GetStreamAttributes(StreamIdentifier{0, 0}), Stream(type));
  }
}

TEST(InputStreamsDecompressionAdapterTest, KeepsTheBaseAnswersOfTheAdapterItself) {
  const InputStreamsDecompressionAdapter adapter(MakeReader({Stream("ArrayAudioCompressed")}));
  auto& reader = const_cast<InputStreamsDecompressionAdapter&>(adapter);
  EXPECT_EQ(ZqErrorText([&] { reader.SetFilesystemObservationEnabled(true); }),
            "virtual void MultiplexedInputStreams::SetFilesystemObservationEnabled(bool) this implementation does not "
            "support filesystem observation.");
  EXPECT_EQ(ZqErrorText([&] { reader.ValidateHashChain(); }), "ValidateHashChain not supported");
  EXPECT_FALSE(reader.HashingEnabled());
  EXPECT_FALSE(reader.GetDecryptionKey());
  EXPECT_FALSE(reader.IsTruncateable());
  EXPECT_EQ(ZqErrorText([&] { reader.ApplyStartTimeRangeRestriction(ZqTimestamp(1LL)); }),
            "virtual void MultiplexedInputStreams::ApplyStartTimeRangeRestriction(ZqTimestamp) is not supported by "
            "this reader");
}

}  // namespace
