/*
 * Tests a recording format that stores 16-bit sample blocks in a folder with a header, an index of
 * fixed-size records and a block data file. Most tests write a recording with the writer,
 * sometimes alter its files, and then read it back with the reader. The table kBlocks drives both
 * sides: WriteRecording stores its rows and ExpectBlock compares against them by row number, so
 * adding or moving a row shifts the numbers in the positioning and stream tests. Blocks are
 * ordered by timestamp, then group, then stream, and the writer, the seeks and the damage checks
 * all rely on that order.
 */
#include <core/recording/format/Int16RecordingLayout.h>
#include <core/recording/format/StreamsStorageReaderInt16.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"

namespace int16_recording_test {

namespace {

constexpr long long kSecond = 1'000'000'000LL;
// In nanoseconds this is 1.7e18, which still fits into a signed 64-bit value (about 9.2e18).
constexpr long long kStart = 1'700'000'000LL * kSecond;

// Packs the samples as raw bytes, so four samples make an 8-byte payload. An empty list gives a
// block of size 0, which is a valid row of the table.
std::shared_ptr<MultiplexedStreamBlock> MakeBlock(uint64_t group, uint64_t stream, long long nanoseconds,
                                                  std::vector<int16_t> samples) {
  auto data = std::make_shared<ZqHeapDataBlock>(samples.size() * sizeof(int16_t), std::nullopt);
  // An empty vector may return a null pointer, which memcpy must not be given even for zero bytes.
  if (!samples.empty()) std::memcpy(data->Data(), samples.data(), data->Size());
  auto block = std::make_shared<MultiplexedStreamBlock>();
  block->blockIdentifier = BlockIdentifier{StreamIdentifier{group, stream}, ZqTimestamp(nanoseconds)};
  block->data = std::move(data);
  return block;
}

// The reverse of MakeBlock: copies the payload into a vector so that blocks can be compared by
// value, with an empty payload giving an empty vector.
std::vector<int16_t> SamplesOf(const MultiplexedStreamBlock& block) {
  std::vector<int16_t> samples(block.data->SizeAs<int16_t>());
  if (!samples.empty()) std::memcpy(samples.data(), block.data->Data(), samples.size() * sizeof(int16_t));
  return samples;
}

struct Stored {
  uint64_t group;
  uint64_t stream;
  long long nanoseconds;
  std::vector<int16_t> samples;
};

// Two groups: an array (audio and video) and a second array with one audio stream. Block order:
// by timestamp, then group, then stream.
const std::vector<Stored> kBlocks = {
    {0, 0, kStart, {1, -2, 3, -4}},
    {0, 1, kStart, {100}},
    {1, 0, kStart, {7, 8}},
    {0, 0, kStart + kSecond, {5, 6, 7, 8}},
    {1, 0, kStart + kSecond, {9, 10}},
    {0, 0, kStart + 2 * kSecond, {-32768, 32767, 0, 1}},
    {0, 1, kStart + 2 * kSecond, {}},
    {1, 0, kStart + 3 * kSecond, {11, 12}},
};

// The three attribute helpers are called both when writing and when checking. Between them they
// cover strings, integers, a double, a timestamp, a boolean, a list and nested key-value lists, so
// each of these kinds must survive the header.
ZqKeyValueList SourceAttributes() {
  return ZqKeyValueList{{"Type", "File"}, {"Recorded", ZqTimestamp(kStart)}, {"Gain", 2.5}};
}
ZqKeyValueList GroupAttributes(uint64_t group) {
  return ZqKeyValueList{{"Serial", "array-" + std::to_string(group)}, {"Channels", 4}};
}
ZqKeyValueList StreamAttributes(uint64_t group, uint64_t stream) {
  if (group == 0 && stream == 1) return ZqKeyValueList{{"Type", "VideoStream"}, {"VideoFormat", "MotionJpeg"}};
  return ZqKeyValueList{{"Type", "ArrayAudio"},
                        {"ArrayAudioFormat", "Int16Interleaved"},
                        {"Nested", ZqKeyValueList{{"List", ZqValueList{1, "two", true}}}}};
}

// The path must not exist yet, because the writer refuses an existing one. The counts, two streams
// in group 0 and one in group 1, have to match the loop bounds below and the identifiers in
// kBlocks.
void WriteRecording(const std::filesystem::path& path) {
  StreamsStorageWriterInt16 writer;
  writer.Open(path.string());
  writer.SetStreamGroupCount(2);
  writer.SetStreamCount(0, 2);
  writer.SetStreamCount(1, 1);
  writer.SetSourceAttributes(SourceAttributes());
  for (uint64_t group = 0; group < 2; ++group) {
    writer.SetGroupAttributes(group, GroupAttributes(group));
    for (uint64_t stream = 0; stream < (group == 0 ? 2u : 1u); ++stream) {
      writer.SetStreamAttributes(StreamIdentifier{group, stream}, StreamAttributes(group, stream));
    }
  }
  // One data block refilled for every append: the writer must have stored each before returning.
  for (const Stored& stored : kBlocks) {
    auto block = MakeBlock(stored.group, stored.stream, stored.nanoseconds, stored.samples);
    writer.AppendBlock(block);
    // Overwritten samples read 0x5555, or 21845, a value found in no row, so a writer that only
    // kept the pointer would be caught on reading. Row 6 has no samples and so nothing to
    // overwrite.
    if (block->data->Size() > 0)
      std::memset(std::const_pointer_cast<ZqDataBlock>(block->data)->Data(), 0x55, block->data->Size());
  }
  writer.Close();
}

// Writes a new recording for each test and opens it, so a test starts with the reader at row 0 and
// can move it freely.
class Int16RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mPath = mFolder / "take.zqlint16";
    WriteRecording(mPath);
    mReader.Open(mPath.string());
  }

  // Compares one block with a row of kBlocks. The index is not checked, so callers must handle the
  // end of the recording themselves; it is added to the messages to tell which row failed.
  void ExpectBlock(const std::shared_ptr<const MultiplexedStreamBlock>& block, size_t index) {
    ASSERT_NE(block, nullptr);
    const Stored& expected = kBlocks[index];
    EXPECT_EQ(block->blockIdentifier.streamIdentifier, (StreamIdentifier{expected.group, expected.stream})) << index;
    EXPECT_EQ(block->blockIdentifier.sampleTimestamp.GetNanoSeconds(), expected.nanoseconds) << index;
    EXPECT_EQ(SamplesOf(*block), expected.samples) << index;
  }

  // Members are destroyed in reverse order, so the reader goes before the folder that holds its
  // files.
  ZqTestTempFolder mFolder;
  std::filesystem::path mPath;
  StreamsStorageReaderInt16 mReader;
};

TEST_F(Int16RecordingTest, AttributesAndCountsComeBack) {
  ASSERT_EQ(mReader.GetStreamGroupCount(), 2u);
  EXPECT_EQ(mReader.GetStreamCount(0), 2u);
  EXPECT_EQ(mReader.GetStreamCount(1), 1u);
  EXPECT_EQ(mReader.GetSourceAttributes(), SourceAttributes());
  for (uint64_t group = 0; group < 2; ++group) {
    EXPECT_EQ(mReader.GetGroupAttributes(group), GroupAttributes(group));
    for (uint64_t stream = 0; stream < mReader.GetStreamCount(group); ++stream) {
      EXPECT_EQ(mReader.GetStreamAttributes(StreamIdentifier{group, stream}), StreamAttributes(group, stream));
    }
  }
  // Both arguments are the first ones out of range: group 2 of two groups, and stream 1 in group
  // 1, which has only stream 0.
  EXPECT_THROW(mReader.GetStreamCount(2), std::out_of_range);
  EXPECT_THROW(mReader.GetStreamAttributes(StreamIdentifier{1, 1}), std::out_of_range);
}

TEST_F(Int16RecordingTest, BlocksComeBackInOrderThenEndOfStream) {
  EXPECT_EQ(mReader.GetStartTimestamp().GetNanoSeconds(), kStart);
  EXPECT_EQ(mReader.GetEndTimestamp().GetNanoSeconds(), kStart + 3 * kSecond);
  for (size_t index = 0; index < kBlocks.size(); ++index) {
    // The current timestamp is that of the block about to be read, not of the last one returned.
    // Neither this call nor the identifier query may move the position, or the read after them
    // would return the following row.
    EXPECT_EQ(mReader.GetCurrentTimestamp().GetNanoSeconds(), kBlocks[index].nanoseconds);
    const BlockIdentifier next = mReader.GetIdentifierForNextBlock();
    EXPECT_EQ(next.streamIdentifier, (StreamIdentifier{kBlocks[index].group, kBlocks[index].stream}));
    ExpectBlock(mReader.ReadNextBlock(), index);
  }
  // Reading, peeking and skipping must each report the end; none of them may return an empty
  // result or move on silently.
  EXPECT_THROW(mReader.ReadNextBlock(), ZqEndOfStreamException);
  EXPECT_THROW(mReader.GetIdentifierForNextBlock(), ZqEndOfStreamException);
  EXPECT_THROW(mReader.SkipNextBlock(), ZqEndOfStreamException);
}

TEST_F(Int16RecordingTest, PositioningTable) {
  struct Case {
    const char* name;
    std::function<void(StreamsStorageReaderInt16&)> move;
    size_t expectedNext;  // index into kBlocks; kBlocks.size() is the end
  };
  // A seek by time lands on the first block that is not earlier. One second after the start is
  // shared by rows 3 and 4, so row 3 is next; one nanosecond later both are too early and row 5 is
  // next.
  const std::vector<Case> cases = {
      {"before the start", [](auto& r) { r.SetReadPosition(ZqTimestamp(kStart - kSecond)); }, 0},
      {"exact timestamp", [](auto& r) { r.SetReadPosition(ZqTimestamp(kStart + kSecond)); }, 3},
      {"between blocks", [](auto& r) { r.SetReadPosition(ZqTimestamp(kStart + kSecond + 1)); }, 5},
      {"after the end", [](auto& r) { r.SetReadPosition(ZqTimestamp(kStart + 4 * kSecond)); }, kBlocks.size()},
      {"to a block",
       [](auto& r) {
         // Rows 0, 1 and 2 share this timestamp, so a seek that looked at the time alone would
         // stop at row 0 instead of row 2.
         r.SetReadPositionToBlock(BlockIdentifier{StreamIdentifier{1, 0}, ZqTimestamp(kStart)});
       },
       2},
      {"to a missing block goes to the following one",
       [](auto& r) {
         // Stream 1 of group 0 has no block at this time. Its place in the order is after row 3
         // (group 0, stream 0) and before row 4 (group 1), so row 4 is next.
         r.SetReadPositionToBlock(BlockIdentifier{StreamIdentifier{0, 1}, ZqTimestamp(kStart + kSecond)});
       },
       4},
      {"skip",
       [](auto& r) {
         // The seek lands on row 5, the first block at two seconds, and the skip passes over it to
         // row 6.
         r.SetReadPosition(ZqTimestamp(kStart + 2 * kSecond));
         r.SkipNextBlock();
       },
       6},
  };
  // The cases share one reader. It is parked at row 7, which no case expects, because a seek that
  // did nothing could otherwise pass: a newly opened reader already stands at row 0, the answer of
  // the first case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mReader.SetReadPosition(ZqTimestamp(kStart + 3 * kSecond));  // somewhere else first
    c.move(mReader);
    if (c.expectedNext == kBlocks.size()) {
      EXPECT_THROW(mReader.ReadNextBlock(), ZqEndOfStreamException);
      // Past the last block there is no next timestamp, so the end timestamp is reported instead
      // of an error.
      EXPECT_EQ(mReader.GetCurrentTimestamp(), mReader.GetEndTimestamp());
    } else {
      ExpectBlock(mReader.ReadNextBlock(), c.expectedNext);
    }
  }
}

TEST_F(Int16RecordingTest, ReadNextBlockOfStreamPassesOverOtherStreams) {
  // Rows 0 and 1 are passed over for good: the plain read that follows continues with row 3. In
  // the same way the search for stream 1 of group 0 passes rows 4 and 5 to reach row 6.
  ExpectBlock(mReader.ReadNextBlockOfStream(StreamIdentifier{1, 0}), 2);
  ExpectBlock(mReader.ReadNextBlock(), 3);
  ExpectBlock(mReader.ReadNextBlockOfStream(StreamIdentifier{0, 1}), 6);
  // A stream that does not exist gives null and leaves the position alone, so row 7 is still next.
  // A known stream with no blocks left throws instead, as checked below: the last block of group
  // 0, stream 0 is row 5.
  EXPECT_EQ(mReader.ReadNextBlockOfStream(StreamIdentifier{3, 0}), nullptr);
  ExpectBlock(mReader.ReadNextBlock(), 7);
  mReader.SetReadPosition(ZqTimestamp(kStart + 3 * kSecond));
  EXPECT_THROW(mReader.ReadNextBlockOfStream(StreamIdentifier{0, 0}), ZqEndOfStreamException);
  // A stream without further blocks leaves the position where it was.
  ExpectBlock(mReader.ReadNextBlock(), 7);
}

// Closing is not final: the same object can be opened again and starts from the first block,
// whatever its position was before.
TEST_F(Int16RecordingTest, ClosedReaderRefusesAndReopens) {
  mReader.Close();
  EXPECT_THROW(mReader.ReadNextBlock(), std::runtime_error);
  mReader.Open(mPath.string());
  ExpectBlock(mReader.ReadNextBlock(), 0);
}

// A block must come strictly after the previous one, comparing timestamp first, then group, then
// stream. One nanosecond more is enough for group 0, stream 0 to follow group 1, stream 1, while
// an equal identifier is refused.
TEST(Int16WriterTest, RefusesBlocksNotLaterInOrder) {
  struct Case {
    const char* name;
    uint64_t group;
    uint64_t stream;
    long long nanoseconds;
    bool accepted;
  };
  // Each case follows a first block (group 1, stream 1) at kStart.
  const std::vector<Case> cases = {
      {"same block again", 1, 1, kStart, false},
      {"earlier timestamp", 1, 1, kStart - 1, false},
      {"same timestamp, lower group", 0, 1, kStart, false},
      {"same timestamp, lower stream", 1, 0, kStart, false},
      {"later timestamp, lower group and stream", 0, 0, kStart + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own folder, since the writer will not open a path that already exists.
    ZqTestTempFolder folder;
    StreamsStorageWriterInt16 writer;
    writer.Open((folder / "order.zqlint16").string());
    writer.SetStreamGroupCount(2);
    writer.SetStreamCount(0, 2);
    writer.SetStreamCount(1, 2);
    writer.AppendBlock(MakeBlock(1, 1, kStart, {1}));
    if (c.accepted) {
      EXPECT_NO_THROW(writer.AppendBlock(MakeBlock(c.group, c.stream, c.nanoseconds, {2})));
    } else {
      EXPECT_EQ(ZqErrorText<std::runtime_error>(
                    [&] { writer.AppendBlock(MakeBlock(c.group, c.stream, c.nanoseconds, {2})); }),
                "Int16 writer can only save data blocks with increasing groupId, streamId and timestamp.");
    }
    writer.Close();
    // A refused block leaves nothing behind.
    StreamsStorageReaderInt16 reader;
    reader.Open((folder / "order.zqlint16").string());
    // Passes over the first block, which is present in each case. After it there is one more block
    // if the second was accepted, and the end of the recording if it was refused.
    reader.ReadNextBlock();
    if (c.accepted) {
      EXPECT_EQ(SamplesOf(*reader.ReadNextBlock()), std::vector<int16_t>{2});
    }
    EXPECT_THROW(reader.ReadNextBlock(), ZqEndOfStreamException);
  }
}

TEST(Int16WriterTest, RefusesExistingPathUnknownStreamAndLayoutChangesAfterBlocks) {
  ZqTestTempFolder folder;
  StreamsStorageWriterInt16 existing;
  // The temporary folder itself already exists, so it serves as the taken path.
  EXPECT_THROW(existing.Open(folder.Path().string()), std::runtime_error);

  StreamsStorageWriterInt16 writer;
  writer.Open((folder / "w.zqlint16").string());
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  // With one group of one stream, group 1 and stream 1 are both just out of range. The refusals
  // must leave the writer usable, because the valid append after them has to succeed.
  EXPECT_THROW(writer.SetStreamCount(1, 1), std::out_of_range);
  EXPECT_THROW(writer.AppendBlock(MakeBlock(0, 1, kStart, {1})), std::out_of_range);
  writer.AppendBlock(MakeBlock(0, 0, kStart, {1}));
  // Once a block is stored the layout is fixed, even for a group that exists. The error is then a
  // runtime_error, which is no relative of the out_of_range above.
  EXPECT_THROW(writer.SetStreamCount(0, 2), std::runtime_error);
}

TEST(Int16WriterTest, UnclosedRecordingIsReadable) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "open.zqlint16").string();
  StreamsStorageWriterInt16 writer;
  writer.Open(path);
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetStreamAttributes(StreamIdentifier{0, 0}, ZqKeyValueList{{"Type", "ArrayAudio"}});
  writer.AppendBlock(MakeBlock(0, 0, kStart, {1, 2}));
  writer.AppendBlock(MakeBlock(0, 0, kStart + 1, {3, 4}));

  // The writer is still open here, so the stream attributes and both blocks must already be in the
  // files without a call to Close.
  StreamsStorageReaderInt16 reader;
  reader.Open(path);
  EXPECT_EQ(reader.GetStreamAttributes(StreamIdentifier{0, 0}), (ZqKeyValueList{{"Type", "ArrayAudio"}}));
  EXPECT_EQ(SamplesOf(*reader.ReadNextBlock()), (std::vector<int16_t>{1, 2}));
  EXPECT_EQ(SamplesOf(*reader.ReadNextBlock()), (std::vector<int16_t>{3, 4}));
}

// A record cut short (the disk filled while the writer stored it): the whole records before it
// are read, and the cut is logged. The writer leaves no such record itself, but older folders
// and a copy cut short may hold one.
TEST(Int16ReaderTest, ReadsUpToTheLastWholeRecordOfAnIndexCutShort) {
  namespace L = Int16RecordingLayout;
  // With records of 40 bytes these cuts leave 39, 37 and 1 bytes of the last one. A cut of all 40
  // would end on a whole record and leave nothing to report.
  for (const size_t cut : {size_t{1}, size_t{3}, size_t{L::kIndexRecordSize - 1}}) {
    SCOPED_TRACE(cut);
    ZqTestTempFolder folder;
    const std::filesystem::path path = folder / "cut.zqlint16";
    WriteRecording(path);
    std::string index = ZqTestTempFolder::ReadFile(path / L::kIndexFileName);
    // The last record loses `cut` bytes, so that the one before it is the last whole one.
    index.resize(index.size() - cut);
    ZqTestTempFolder::WriteFile(path / L::kIndexFileName, index);

    // The capture has to exist before the open, because that is when the message is logged.
    ZqLogCapture log;
    StreamsStorageReaderInt16 reader;
    reader.Open(path.string());
    EXPECT_EQ(log.CountAt(2, "ends in " + std::to_string(L::kIndexRecordSize - cut) + " bytes of a record cut short"),
              1u);
    // Stops one row early: rows 0 to 6 are whole, and only row 7 lost bytes.
    for (size_t index = 0; index + 1 < kBlocks.size(); ++index) {
      const auto block = reader.ReadNextBlock();
      EXPECT_EQ(SamplesOf(*block), kBlocks[index].samples) << index;
    }
    EXPECT_THROW(reader.ReadNextBlock(), ZqEndOfStreamException);
    // The end timestamp follows the last whole record, so it is two seconds after the start and no
    // longer three.
    EXPECT_EQ(reader.GetEndTimestamp().GetNanoSeconds(), kBlocks[kBlocks.size() - 2].nanoseconds);
  }
}

// The disk fills up inside an index record: the writer refuses the block and cuts both files
// back to the last whole block, so that the recording opens with every block stored before.
TEST(Int16WriterTest, DiskFullInsideAnIndexRecordLeavesAReadableRecording) {
  namespace L = Int16RecordingLayout;
  // Runs the body on a disk of 64 KiB. The result holds a text if the test was skipped, and the
  // last line passes that on to the test framework.
  const auto skipped = ZqRunOnSmallDisk(64 * 1024, [](const std::filesystem::path& disk) {
    const std::string path = (disk / "full.zqlint16").string();
    StreamsStorageWriterInt16 writer;
    writer.Open(path);
    writer.SetStreamGroupCount(1);
    writer.SetStreamCount(0, 1);
    writer.SetStreamAttributes(StreamIdentifier{0, 0}, ZqKeyValueList{{"Type", "ArrayAudio"}});
    // Record k lies at 16 + 40 k of the index: record 204 is the first to cross a page (8192),
    // and 204 payloads of 8 bytes stay inside the first page of the block data.
    constexpr int kWholeBlocks = 204;
    // In numbers: 16 + 204 * 40 = 8176 and 16 + 205 * 40 = 8216, so record 204 starts 16 bytes
    // before the page boundary and ends 24 bytes after it. A change of head or record size stops
    // the build here, as the block count must then be worked out anew.
    static_assert(L::kIndexHeadSize + kWholeBlocks * L::kIndexRecordSize < 8192 &&
                  L::kIndexHeadSize + (kWholeBlocks + 1) * L::kIndexRecordSize > 8192);
    // Gives each block its own 8-byte payload, for example 5, -5, 15, 7 for block 5, so a block
    // returned in place of another is noticed.
    const auto samples = [](int block) {
      return std::vector<int16_t>{int16_t(block), int16_t(-block), int16_t(block * 3), int16_t(7)};
    };
    // Timestamps rise by one nanosecond, the smallest step that keeps the order for a single
    // stream.
    for (int block = 0; block < kWholeBlocks; ++block) {
      writer.AppendBlock(MakeBlock(0, 0, kStart + block, samples(block)));
    }
    // What is left of the disk goes to a filler, page by page.
    {
      std::FILE* filler = std::fopen((disk / "filler").c_str(), "wb");
      ASSERT_NE(filler, nullptr);
      // Without a buffer, each fwrite goes to the disk at once, so its return value shows when the
      // disk is full. With a buffer, a write could seem to succeed and fail only later.
      std::setvbuf(filler, nullptr, _IONBF, 0);
      const std::string page(4096, 'f');
      while (std::fwrite(page.data(), 1, page.size(), filler) == page.size()) {
      }
      std::fclose(filler);
    }
    // The payload fits into the block data's page; the record's first 16 bytes fit into the
    // index's second page, the rest finds no room.
    const std::string text = ZqErrorText<std::runtime_error>(
        [&] { writer.AppendBlock(MakeBlock(0, 0, kStart + kWholeBlocks, samples(kWholeBlocks))); });
    EXPECT_NE(text.find("cannot write"), std::string::npos) << text;
    // The index is back at 8176 bytes, without the 16 bytes that had still fitted, and the block
    // data is back at 204 * 8 = 1632 bytes, without the payload that had been stored whole.
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(path) / L::kIndexFileName),
              L::kIndexHeadSize + kWholeBlocks * L::kIndexRecordSize);
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(path) / L::kBlocksFileName), kWholeBlocks * 8u);
    EXPECT_THROW(writer.AppendBlock(MakeBlock(0, 0, kStart + kWholeBlocks + 1, samples(0))), std::runtime_error);
    // Storing the header again needs a page the disk no longer has.
    EXPECT_THROW(writer.Close(), std::runtime_error);

    ZqLogCapture log;
    StreamsStorageReaderInt16 reader;
    reader.Open(path);
    // A reader logs a cut when the index ends in part of a record, so silence shows that the
    // writer removed it.
    EXPECT_EQ(log.Count("cut short"), 0u);
    for (int block = 0; block < kWholeBlocks; ++block) {
      const auto read = reader.ReadNextBlock();
      // Fatal checks end the body at the first wrong block, instead of repeating the failure for
      // the rest of the 204.
      ASSERT_EQ(read->blockIdentifier.sampleTimestamp.GetNanoSeconds(), kStart + block);
      ASSERT_EQ(SamplesOf(*read), samples(block)) << block;
    }
    EXPECT_THROW(reader.ReadNextBlock(), ZqEndOfStreamException);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Damaged folders: each case changes a good two-group recording; the open must fail with an error
// naming the recording, never read past the data.
TEST(Int16ReaderTest, DamagedFoldersAreRefused) {
  namespace L = Int16RecordingLayout;
  using Edit = std::function<void(const std::filesystem::path&)>;
  // Turns a change of bytes into an edit of one file in the recording: read it whole, change it,
  // write it back. Name and change are captured by value because the edit runs long after this
  // call has returned.
  const auto rewrite = [](const char* name, std::function<void(std::string&)> change) -> Edit {
    return [name, change](const std::filesystem::path& folder) {
      std::string bytes = ZqTestTempFolder::ReadFile(folder / name);
      change(bytes);
      ZqTestTempFolder::WriteFile(folder / name, bytes);
    };
  };
  // Overwrites one 8-byte field of an index record, lowest byte first, past the head of 16 bytes.
  // Record 1 with offset 16 starts at byte 16 + 40 + 16 = 72. As the cases below use them, the
  // group lies at offset 0, the timestamp at 16, the data offset at 24 and the size at 32.
  const auto recordField = [](size_t record, size_t offset, uint64_t value) {
    return [record, offset, value](std::string& bytes) {
      for (int i = 0; i < 8; ++i)
        bytes[L::kIndexHeadSize + record * L::kIndexRecordSize + offset + i] = static_cast<char>(value >> (8 * i));
    };
  };
  struct Case {
    const char* name;
    Edit edit;
    const char* reason;
  };
  // Each reason is a part of the expected error text. The block data holds 19 samples, or 38
  // bytes, so losing one byte leaves the last block reaching past the end. Timestamp 0 in record 1
  // is earlier than record 0, and group 7 does not exist among the two groups.
  const std::vector<Case> cases = {
      {"missing header", [](const auto& f) { std::filesystem::remove(f / L::kHeaderFileName); }, "missing header.json"},
      {"missing index", [](const auto& f) { std::filesystem::remove(f / L::kIndexFileName); }, "missing index.dat"},
      {"missing block data", [](const auto& f) { std::filesystem::remove(f / L::kBlocksFileName); },
       "missing blocks.dat"},
      {"header not JSON", rewrite(L::kHeaderFileName, [](std::string& s) { s = "{\"format\": "; }), "not JSON"},
      {"header an array", rewrite(L::kHeaderFileName, [](std::string& s) { s = "[1]"; }), "not a JSON object"},
      {"header of another format",
       rewrite(L::kHeaderFileName, [](std::string& s) { s.replace(s.find("zqlint16"), 8, "zqlint32"); }), "format"},
      {"header groups not a list",
       rewrite(L::kHeaderFileName,
               [](std::string& s) { s = R"({"format": "zqlint16", "version": 1, "source": {}, "groups": 3})"; }),
       "\"groups\""},
      {"header lost a stream",
       rewrite(
           L::kHeaderFileName,
           [](std::string& s) {
             // This header is valid by itself but describes one group with one stream, while index
             // record 1 still names stream 1 of group 0.
             s = R"({"format": "zqlint16", "version": 1, "source": {}, "groups": [{"attributes": {}, "streams": [{}]}]})";
           }),
       "belongs to no stream"},
      {"index too short", rewrite(L::kIndexFileName, [](std::string& s) { s.resize(10); }), "shorter than its head"},
      {"index magic", rewrite(L::kIndexFileName, [](std::string& s) { s[0] = 'X'; }), "wrong magic"},
      {"index record size", rewrite(L::kIndexFileName, [](std::string& s) { s[12] = 41; }), "wrong record size"},
      {"block data cut short", rewrite(L::kBlocksFileName, [](std::string& s) { s.resize(s.size() - 1); }),
       "beyond the end"},
      {"size beyond the data", rewrite(L::kIndexFileName, recordField(0, 32, 1ULL << 62)), "beyond the end"},
      {"offset past the previous block",
       rewrite(L::kIndexFileName,
               [&](std::string& s) {
                 // The offset is 2^64 - 2, and adding the size 4 wraps around to 2 in 64-bit
                 // arithmetic, so a check of the plain sum against the file size would accept it.
                 // It has to be refused because it does not follow the previous block.
                 recordField(kBlocks.size() - 1, 24, ~0ULL - 1)(s);
                 recordField(kBlocks.size() - 1, 32, 4)(s);
               }),
       "does not follow"},
      {"blocks out of order", rewrite(L::kIndexFileName, recordField(1, 16, 0)), "out of order"},
      {"unknown group", rewrite(L::kIndexFileName, recordField(0, 0, 7)), "belongs to no stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    const std::filesystem::path path = folder / "damaged.zqlint16";
    // Starts from a good recording in a new folder, so the edit is the only damage and the cases
    // cannot affect each other.
    WriteRecording(path);
    c.edit(path);
    StreamsStorageReaderInt16 reader;
    const std::string text = ZqErrorText<std::runtime_error>([&] { reader.Open(path.string()); });
    // Path and reason are both checked: the path tells a user which recording is meant, and the
    // reason proves that the open failed because of this damage and not for some other cause.
    EXPECT_NE(text.find("damaged recording '" + path.string() + "'"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
}

}  // namespace

}  // namespace int16_recording_test
