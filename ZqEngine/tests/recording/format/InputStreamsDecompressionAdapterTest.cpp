/*
 * Checks that a recording holding a compressed array audio stream is wrapped in an adapter that
 * renames older stream types for the caller, while blocks, timestamps, source and group attributes
 * pass through. Two entry points are driven: AddInputDecoderAdapterIfNeeded over an in-memory fake
 * reader, and GetCorrectInputStreamForFile over files first written with the 5.1 writer. One
 * ArrayAudioCompressed stream decides for the whole recording: with it, old video types are
 * rewritten too; without it, the reader comes back as it was and keeps them.
 */
#include "FakeRecordingReader.h"

#include <core/recording/format/InputStreamsDecompressionAdapter.h>
#include <core/recording/format/ZqlFileUtils.h>

#include <core/recording/format/StreamsStorageWriter_5_1.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace input_streams_decompression_adapter_test {

namespace {

ZqKeyValueList Stream(const char* type) { return ZqKeyValueList{{"Type", ZqValue(type)}}; }

// Builds one group with one block per stream, all at timestamp 10, so that the blocks differ only
// in their stream number: with five streams the first read gives stream 0 and the next one is
// stream 1.
std::shared_ptr<FakeRecordingReader> MakeReader(std::vector<ZqKeyValueList> streams) {
  std::vector<BlockIdentifier> blocks;
  for (uint64_t s = 0; s < streams.size(); ++s) {
    blocks.push_back({StreamIdentifier{0, s}, ZqTimestamp(10LL)});
  }
  auto reader = std::make_shared<FakeRecordingReader>(
      std::vector<FakeRecordingReader::Group>{{ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")}}, streams}}, blocks,
      ZqTimestamp(10LL), ZqTimestamp(20LL));
  // Gives the source something to compare, so that the pass-through check does not merely match
  // two empty lists.
  reader->sourceAttributes = ZqKeyValueList{{"Name", ZqValue("source")}};
  return reader;
}

TEST(InputStreamsDecompressionAdapterTest, RewritesTheStreamsOfOlderRecordings) {
  ZqKeyValueList compressed = Stream("ArrayAudioCompressed");
  // Stream 0 carries a format and stream 3, of the same type, carries none, which covers both ways
  // the format can be replaced.
  compressed.Add({"ArrayAudioFormat", ZqValue("Flac1")});
  const auto reader = MakeReader({compressed, Stream("ArrayVideo"), Stream("ExternalVideo"),
                                  Stream("ArrayAudioCompressed"), Stream("ArrayAudio")});
  const auto wrapped = ZqlFileUtils::AddInputDecoderAdapterIfNeeded(reader);
  // A different pointer shows that a wrapper was made, and the cast shows which one. Both checks
  // are fatal because the rest would say nothing about the adapter if the plain reader had come
  // back.
  ASSERT_NE(wrapped, reader);
  ASSERT_TRUE(std::dynamic_pointer_cast<InputStreamsDecompressionAdapter>(wrapped));
  struct Case {
    uint64_t stream;
    ZqKeyValueList expected;
  };
  // A replaced value stays readable under its key plus _ReplacedByDeprecationAdapter: stream 0
  // turns Flac1 into Compressed and keeps Flac1 beside it. Stream 3 had no format, yet it gets
  // both format keys. Stream 4 already has the current type, so it must gain no extra keys.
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
  // The read takes the block of stream 0, so the identifier asked for afterwards must already be
  // that of stream 1.
  const auto block = wrapped->ReadNextBlock();
  EXPECT_EQ(block->blockIdentifier.streamIdentifier, (StreamIdentifier{0, 0}));
  EXPECT_EQ(FakeRecordingReader::NumberOf(block->data), 0);
  EXPECT_EQ(wrapped->GetIdentifierForNextBlock().streamIdentifier, (StreamIdentifier{0, 1}));
  wrapped->Close();
  EXPECT_EQ(reader->closed.load(), 1);
}

// The same pointer must come back here, so the two old video types keep their names although the
// adapter would rewrite them. The lower-case spelling shows that the type is compared with case.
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
  // The expected text holds the signature of the MultiplexedInputStreams method, which shows that
  // the answer is the base class's own and not one made by the adapter.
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

// 5.1 files as older recorders described their streams, opened the way playback opens them.
std::string WriteOlderRecording(const std::filesystem::path& path, const std::vector<const char*>& types) {
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetStreamGroupCount(1);
  // The counts are declared before attributes and blocks, so that the identifiers used below name
  // streams the writer already knows.
  writer.SetStreamCount(0, types.size());
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")}});
  for (uint64_t s = 0; s < types.size(); ++s) {
    writer.SetStreamAttributes(StreamIdentifier{0, s}, Stream(types[s]));
  }
  // Three rounds at 1, 2 and 3 seconds, with one block per stream in each, so blocks arrive by
  // timestamp and then by stream. The payload is the second itself, which lets a reader check it
  // against the block's timestamp.
  for (int64_t t = 1; t <= 3; ++t) {
    for (uint64_t s = 0; s < types.size(); ++s) {
      const int64_t n = t;
      writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
          MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, s}, ZqTimestamp(t * 1'000'000'000LL)},
                                 ZqHeapDataBlock::CreateByCopyingData(&n, sizeof n)}));
    }
  }
  writer.Close();
  return path.string();
}

TEST(InputStreamsDecompressionAdapterTest, OpeningARecordingWrapsOnlyOneWithCompressedArrayAudio) {
  ZqTestTempFolder folder;
  // A null key goes to both opens, since the files are written without one.
  const auto noKey = MultiplexedInputStreams::PasswordOrDecryptionKey(std::shared_ptr<ZqCryptoValue>());
  const auto older = ZqlFileUtils::GetCorrectInputStreamForFile(
      WriteOlderRecording(folder / "older.vel", {"ArrayAudioCompressed", "ArrayVideo", "ExternalVideo"}), noKey, {});
  ASSERT_TRUE(std::dynamic_pointer_cast<InputStreamsDecompressionAdapter>(older));
  const char* expected[][2] = {
      {"ArrayAudio", "ArrayAudioCompressed"}, {"VideoStream", "ArrayVideo"}, {"VideoStream", "ExternalVideo"}};
  for (uint64_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    const ZqKeyValueList attributes = older->GetStreamAttributes(StreamIdentifier{0, s});
    EXPECT_EQ(attributes.Get("Type").GetString(), expected[s][0]);
    EXPECT_EQ(attributes.Get("Type_ReplacedByDeprecationAdapter").GetString(), expected[s][1]);
  }
  EXPECT_EQ(older->GetStreamAttributes(StreamIdentifier{0, 0}).Get("ArrayAudioFormat").GetString(), "Compressed");
  // Blocks pass through as stored.
  int count = 0;
  // The end of the recording is signalled by ZqEndOfStreamException, which is the normal way out
  // of this loop. Another exception type is not caught here and fails the test.
  try {
    while (true) {
      const auto block = older->ReadNextBlock();
      EXPECT_EQ(FakeRecordingReader::NumberOf(block->data),
                block->blockIdentifier.sampleTimestamp.GetNanoSeconds() / 1'000'000'000LL);
      ++count;
    }
  } catch (const ZqEndOfStreamException&) {
  }
  // Three streams times three rounds: the wrapper drops no blocks, not even those of the stream
  // whose type it renames.
  EXPECT_EQ(count, 9);

  const auto videoOnly = ZqlFileUtils::GetCorrectInputStreamForFile(
      WriteOlderRecording(folder / "video.vel", {"ExternalVideo"}), noKey, {});
  EXPECT_FALSE(std::dynamic_pointer_cast<InputStreamsDecompressionAdapter>(videoOnly));
  EXPECT_EQ(videoOnly->GetStreamAttributes(StreamIdentifier{0, 0}).Get("Type").GetString(), "ExternalVideo");
}

}  // namespace

}  // namespace input_streams_decompression_adapter_test
