/*
 * Pins the 4.0 layout and the behaviour of its writer and reader. Recordings are written, then
 * read back through a reader or taken apart in their raw bytes with At, SliceEntry, LeafEntry and
 * NextSlice. The file starts with signature and version, body length, metadata body, extension
 * marker and table header; root slices, leaves and blocks follow in the order in which they were
 * needed. A root slice points at leaves and a leaf at blocks by file offset, with 0 for an empty
 * entry. Error texts are mostly compared in full, so a reworded message fails here.
 */
#include "Recording40TestSupport.h"

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqSlicedFileIoStream.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

namespace streams_storage_4_0_test {

namespace {

using namespace rec40;
using rec51::FileBytes;
using rec51::ReadAll;
using rec51::SampleBlocks;

// 250 ms, and 15 s for the leaf: a leaf has 60 entries, and a root slice of 360 leaves spans 90
// minutes. The times in the tests below are chosen against these borders.
constexpr int64_t kGranule = RandomAccessTable_4_0::kGranuleNanoseconds;
constexpr int64_t kLeafSpan = RandomAccessTable_4_0::kLeafSpanNanoseconds;

// from must not exceed blocks.size().
std::vector<Block> Suffix(const std::vector<Block>& blocks, size_t from) {
  return std::vector<Block>(blocks.begin() + static_cast<std::ptrdiff_t>(from), blocks.end());
}

TEST(StreamsStorage_4_0Test, BlocksAndAttributesReadBackBitExactInOrder) {
  const std::vector<Block> blocks = SampleBlocks(40);
  struct Case {
    const char* name;
    bool sliced;
    int64_t sliceSize;  // 0: the writer opens the path itself
  };
  // The path ends in .vel in all three cases, so the form read back comes from c.sliced and not
  // from the name.
  for (const Case& c : {Case{"file", false, 0}, Case{"sliced", true, 0}, Case{"small slices", true, 4096}}) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    const std::string path = (folder / "take.vel").string();
    if (c.sliceSize > 0) {
      StreamsStorageWriter_4_0_Sliced writer;
      // OpenStream takes a stream made with 4096-byte slices. With slices this small, the
      // recording is spread over several files and its records can run across a border between
      // them.
      writer.OpenStream(ZqSlicedFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate, c.sliceSize));
      rec51::Declare(writer);
      AppendAll(writer, blocks);
      writer.Close();
      EXPECT_GT(ZqSlicedFileIoStream::Open(path, ZqStream::Mode::Read)->SliceCount(), 3u);
    } else {
      WriteRecording(path, blocks, c.sliced);
    }
    const auto reader = OpenReader(path, c.sliced);
    EXPECT_EQ(reader->GetSourceAttributes(), ZqKeyValueList("Name", ZqValue("test source")));
    ASSERT_EQ(reader->GetStreamGroupCount(), 2u);
    EXPECT_EQ(reader->GetStreamCount(0), 2u);
    EXPECT_EQ(reader->GetStreamCount(1), 1u);
    EXPECT_EQ(reader->GetGroupAttributes(1), ZqKeyValueList("Group", ZqValue("camera")));
    EXPECT_EQ(reader->GetStreamAttributes({0, 1}), ZqKeyValueList("Type", ZqValue("Audio")));
    EXPECT_EQ(reader->GetStartTimestamp().GetNanoSeconds(), blocks.front().timestamp);
    EXPECT_EQ(reader->GetEndTimestamp().GetNanoSeconds(), blocks.back().timestamp);
    EXPECT_EQ(ReadAll(*reader), blocks);
    // Reading past the last block throws, so a caller needs no test for a null block.
    EXPECT_THROW(reader->ReadNextBlock(), ZqEndOfStreamException);
  }
}

TEST(StreamsStorage_4_0Test, PositioningAtEveryGranuleFindsTheFirstBlockAtOrAfterIt) {
  // Blocks 70 ms apart, so granules hold three or four of them, over three leaves.
  std::vector<int64_t> times;
  for (int64_t t = 0; t < 40 * kSecond; t += 70 * kMillisecond) times.push_back(kBase + t);
  const std::vector<Block> blocks = BlocksAt(times);
  ZqTestTempFolder folder;
  const std::string path = (folder / "granules.vel").string();
  WriteRecording(path, blocks);
  const auto reader = OpenReader(path);
  // Half-granule steps probe the start and the middle of granules. At 125 ms the entry of granule
  // 0 points at block 0, and the reader has to pass the blocks at 0 and 70 ms to reach the one at
  // 140 ms. At 250 ms it has to find the block at 280 ms.
  for (int64_t t = kBase; t <= blocks.back().timestamp; t += kGranule / 2) {
    SCOPED_TRACE(t - kBase);
    reader->SetReadPosition(ZqTimestamp(t));
    const Block* expected = FirstAtOrAfter(blocks, t);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(reader->GetIdentifierForNextBlock().sampleTimestamp.GetNanoSeconds(), expected->timestamp);
    EXPECT_EQ(reader->GetCurrentTimestamp().GetNanoSeconds(), expected->timestamp);
    // The two queries above must not consume the block: this read has to return the same one.
    const auto block = reader->ReadNextBlock();
    const auto* bytes = static_cast<const uint8_t*>(block->data->Data());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + block->data->Size()), expected->data);
  }
  // After positioning, reading goes on in order to the end.
  reader->SetReadPosition(ZqTimestamp(blocks[200].timestamp - 1));
  EXPECT_EQ(ReadAll(*reader), Suffix(blocks, 200));
  // This call needs a block that exists, with stream and time both matching. The one refused below
  // names a time that occurs, but in stream (0, 1) and not in (1, 0).
  reader->SetReadPositionToBlock(BlockIdentifier{{0, 1}, ZqTimestamp(blocks[17].timestamp)});
  EXPECT_EQ(ReadAll(*reader), Suffix(blocks, 17));
  // Positions outside the recording are refused and not moved to the nearest block; one nanosecond
  // beyond either end is enough.
  EXPECT_EQ(ZqErrorText<std::range_error>([&] { reader->SetReadPosition(ZqTimestamp(kBase - 1)); }),
            "StreamsStorageReader_4_0::SetReadPosition() position before file start.");
  EXPECT_EQ(ZqErrorText<std::range_error>([&] { reader->SetReadPosition(ZqTimestamp(blocks.back().timestamp + 1)); }),
            "StreamsStorageReader_4_0::SetReadPosition() position after file end. ");
  EXPECT_EQ(ZqErrorText([&] {
              reader->SetReadPositionToBlock(BlockIdentifier{{1, 0}, ZqTimestamp(kBase)});
            }),
            "StreamsStorageReader_4_0::SetReadPositionToBlock() Invalid block identifier group 1 stream 0 time "
            "1700000000.000000000");
}

TEST(StreamsStorage_4_0Test, TheFirstLeafAndItsGranulesPointAtTheirBlocks) {
  const std::vector<Block> blocks = BlocksAt({kBase, kBase + kSecond, kBase + kSecond + 10 * kMillisecond});
  ZqTestTempFolder folder;
  const std::string path = (folder / "first.vel").string();
  WriteRecording(path, blocks);
  const std::vector<uint8_t> file = FileBytes(path);
  const int64_t slice = FirstSlice(file);
  // The leaf follows its slice directly and the first block follows the leaf, so both offsets can
  // be computed here and compared with the stored ones.
  const int64_t leaf = slice + RandomAccessTable_4_0::kRootSliceSize;
  const int64_t first = leaf + RandomAccessTable_4_0::kLeafSize;
  // 0x81 opens a root slice and 0x82 a leaf, in the place where a block record has its identifier.
  // The 8-byte start time follows.
  EXPECT_EQ(At<uint8_t>(file, slice), 0x81);
  EXPECT_EQ(At<int64_t>(file, slice + 1), kBase);
  EXPECT_EQ(SliceEntry(file, slice, 0), leaf);
  EXPECT_EQ(SliceEntry(file, slice, 1), 0);
  // -1 stands for no further slice, while an unused entry is 0.
  EXPECT_EQ(NextSlice(file, slice), -1);
  EXPECT_EQ(At<uint8_t>(file, leaf), 0x82);
  EXPECT_EQ(At<int64_t>(file, leaf + 1), kBase);
  // The block 1.0 s after the first falls into granule 4; entries 1-3 point at it as well.
  const int64_t second = first + 1 + 8 + 1 + static_cast<int64_t>(blocks[0].data.size());
  // The block at 1.01 s is in granule 4 as well, but an entry keeps the first block of its
  // granule. Entry 5 stays 0, since no later block came.
  const std::vector<int64_t> expected = {first, second, second, second, second, 0};
  for (size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(LeafEntry(file, leaf, static_cast<int64_t>(index)), expected[index]) << index;
  }
  // Stream (0, 1) is the second stream created: block identifier 17.
  EXPECT_EQ(At<uint8_t>(file, first), 0x80 | 17);
  EXPECT_EQ(At<int64_t>(file, first + 1), kBase);
}

TEST(StreamsStorage_4_0Test, BlockIdentifiersFollowTheOrderOfStreamCreation) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "ids.vel").string();
  // Group 1 is given its streams first.
  {
    StreamsStorageWriter_4_0 writer(false);
    writer.Open(path);
    writer.SetStreamGroupCount(2);
    // Identifiers count up from 16 as streams are created, so (1, 0) gets 16, (0, 0) gets 17 and
    // (0, 1) gets 18, against the order of the group numbers.
    writer.SetStreamCount(1, 1);
    writer.SetStreamCount(0, 2);
    writer.SetFixedBlockSizeForStream({0, 0}, 3);
    // The three blocks share one time. Equal times are accepted and come back in the order
    // written.
    writer.AppendBlock(rec51::MakeBlock({{1, 0}, kBase, {1, 2}}));
    writer.AppendBlock(rec51::MakeBlock({{0, 0}, kBase, {3, 4, 5}}));
    writer.AppendBlock(rec51::MakeBlock({{0, 1}, kBase, {6}}));
    writer.Close();
  }
  const std::vector<uint8_t> file = FileBytes(path);
  // The first record stands behind the slice and the leaf. It is identifier byte, 8-byte time,
  // size byte and data, 1 + 8 + 1 + 2 = 12 bytes for (1, 0). The record of (0, 0) takes 1 + 8 + 3
  // = 12, as its size is known from the metadata.
  int64_t at = FirstSlice(file) + RandomAccessTable_4_0::kRootSliceSize + RandomAccessTable_4_0::kLeafSize;
  EXPECT_EQ(At<uint8_t>(file, at), 0x80 | 16);  // (1, 0)
  at += 1 + 8 + 1 + 2;
  EXPECT_EQ(At<uint8_t>(file, at), 0x80 | 17);  // (0, 0): fixed size, no size field
  at += 1 + 8 + 3;
  EXPECT_EQ(At<uint8_t>(file, at), 0x80 | 18);  // (0, 1)
  EXPECT_EQ(at + 1 + 8 + 1 + 1, static_cast<int64_t>(file.size()));
  const auto reader = OpenReader(path);
  EXPECT_EQ(ReadAll(*reader),
            (std::vector<Block>{{{1, 0}, kBase, {1, 2}}, {{0, 0}, kBase, {3, 4, 5}}, {{0, 1}, kBase, {6}}}));
}

TEST(StreamsStorage_4_0Test, AFileClosedWithoutBlocksHoldsTheHeaderTheTableAndOneLeaf) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "empty.vel").string();
  // With no block to give a start time, the table starts at a time the test cannot know, only
  // bound from below.
  const int64_t before = ZqTimestamp::Now().GetNanoSeconds();
  WriteRecording(path, {});
  const std::vector<uint8_t> file = FileBytes(path);
  const int64_t body = BodyLength(file);
  EXPECT_GT(body, 0);
  // Signature and version, body length, body, marker and a table header of 21 bytes, then one
  // slice of 1 + 8 + 360 * 8 + 8 = 2897 bytes and one leaf of 1 + 8 + 60 * 8 = 489.
  EXPECT_EQ(static_cast<int64_t>(file.size()), 8 + 8 + body + 8 + 21 + 2897 + 489);
  EXPECT_EQ(At<int64_t>(file, 16 + body), -1);
  const int64_t tableStart = At<int64_t>(file, FirstSlice(file) + 1);
  EXPECT_GE(tableStart, before);
  const auto reader = OpenReader(path);
  EXPECT_EQ(reader->GetStreamGroupCount(), 2u);
  EXPECT_EQ(reader->GetStartTimestamp().GetNanoSeconds(), tableStart);
  // Without blocks, start and end fall together on the start time of the table.
  EXPECT_EQ(reader->GetEndTimestamp().GetNanoSeconds(), tableStart);
  EXPECT_THROW(reader->ReadNextBlock(), ZqEndOfStreamException);
}

TEST(StreamsStorage_4_0Test, TableHolesAreLoggedLeftEmptyAndPositionedOver) {
  // Leaf 0, then nothing for 40 s (leaves 1 and 2 skipped), then leaf 3 and leaf 5.
  const std::vector<Block> blocks =
      BlocksAt({kBase, kBase + 5 * kSecond, kBase + 50 * kSecond, kBase + 51 * kSecond, kBase + 80 * kSecond});
  ZqTestTempFolder folder;
  const std::string path = (folder / "holes.vel").string();
  // The capture has to exist before the writing, since the lines are logged while blocks are
  // appended.
  ZqLogCapture log;
  WriteRecording(path, blocks);
  // One line is logged per jump, with its own count: from leaf 0 to leaf 3 two entries are
  // skipped, from leaf 3 to leaf 5 one.
  EXPECT_EQ(log.Count("RandomAccessTable_4_0::WriteNewTimestampEntry Table hole: 2 leaf entries skipped."), 1u);
  EXPECT_EQ(log.Count("RandomAccessTable_4_0::WriteNewTimestampEntry Table hole: 1 leaf entries skipped."), 1u);
  const std::vector<uint8_t> file = FileBytes(path);
  const int64_t slice = FirstSlice(file);
  EXPECT_NE(SliceEntry(file, slice, 0), 0);
  EXPECT_EQ(SliceEntry(file, slice, 1), 0);
  EXPECT_EQ(SliceEntry(file, slice, 2), 0);
  EXPECT_NE(SliceEntry(file, slice, 3), 0);
  EXPECT_EQ(SliceEntry(file, slice, 4), 0);
  EXPECT_NE(SliceEntry(file, slice, 5), 0);
  // A leaf starts at a multiple of 15 s from the start of its slice, here at 75 s, and not at its
  // first block at 80 s.
  EXPECT_EQ(At<int64_t>(file, SliceEntry(file, slice, 5) + 1), kBase + 5 * kLeafSpan);
  const auto reader = OpenReader(path);
  // 16 s and 35 s fall into skipped leaves and 6 s behind the last block of leaf 0, so all three
  // have to lead to the block at 50 s. One nanosecond after 50 s leads to 51 s, and 60 s and 74 s
  // lead over the empty leaf 4 to 80 s.
  const int64_t probes[] = {6 * kSecond,      16 * kSecond, 35 * kSecond, 50 * kSecond,
                            50 * kSecond + 1, 60 * kSecond, 74 * kSecond, 80 * kSecond};
  for (const int64_t probe : probes) {
    SCOPED_TRACE(probe);
    reader->SetReadPosition(ZqTimestamp(kBase + probe));
    EXPECT_EQ(reader->GetIdentifierForNextBlock().sampleTimestamp.GetNanoSeconds(),
              FirstAtOrAfter(blocks, kBase + probe)->timestamp);
  }
  reader->SetReadPosition(ZqTimestamp(kBase));
  EXPECT_EQ(ReadAll(*reader), blocks);
}

TEST(StreamsStorage_4_0Test, ASecondRootSliceBeginsAfterNinetyMinutes) {
  // One block a minute for 100 minutes, then two more after 185 minutes (the third period).
  std::vector<int64_t> times;
  for (int64_t minute = 0; minute < 100; ++minute) times.push_back(kBase + minute * kMinute);
  times.push_back(kBase + 185 * kMinute);
  times.push_back(kBase + 185 * kMinute + 300 * kMillisecond);
  const std::vector<Block> blocks = BlocksAt(times);
  ZqTestTempFolder folder;
  const std::string path = (folder / "long.vel").string();
  WriteRecording(path, blocks);
  const std::vector<uint8_t> file = FileBytes(path);
  const int64_t first = FirstSlice(file);
  // Slices form a chain in which each one holds the file offset of the next, so the second is
  // reached only through the first.
  const int64_t second = NextSlice(file, first);
  ASSERT_GT(second, first);
  EXPECT_EQ(At<uint8_t>(file, second), 0x81);
  EXPECT_EQ(At<int64_t>(file, second + 1), kBase + 90 * kMinute);
  const int64_t third = NextSlice(file, second);
  ASSERT_GT(third, second);
  // The third slice starts at minute 185, where its first block falls, and not at minute 180,
  // where the second one ends.
  EXPECT_EQ(At<int64_t>(file, third + 1), kBase + 185 * kMinute);
  EXPECT_EQ(NextSlice(file, third), -1);
  // The leaf of minute 95 is leaf 20 of the second slice.
  EXPECT_EQ(At<int64_t>(file, SliceEntry(file, second, 20) + 1), kBase + 95 * kMinute);

  const auto reader = OpenReader(path);
  EXPECT_EQ(reader->GetEndTimestamp().GetNanoSeconds(), times.back());
  // Minute 89 plus 1 ns lies behind the last block of the first slice and minute 120 behind that
  // of the second, so the search has to go on into the next slice: to minute 90 and to minute 185.
  // The last probe has to find the block 300 ms later in the same leaf.
  for (const int64_t t : {kBase + 89 * kMinute + 1, kBase + 90 * kMinute, kBase + 97 * kMinute + kSecond,
                          kBase + 120 * kMinute, kBase + 185 * kMinute + 1}) {
    SCOPED_TRACE(t - kBase);
    reader->SetReadPosition(ZqTimestamp(t));
    EXPECT_EQ(reader->GetIdentifierForNextBlock().sampleTimestamp.GetNanoSeconds(),
              FirstAtOrAfter(blocks, t)->timestamp);
  }
  reader->SetReadPosition(ZqTimestamp(kBase));
  EXPECT_EQ(ReadAll(*reader), blocks);
}

TEST(StreamsStorage_4_0Test, AJumpOverAWholeRootSliceIsRefusedAndLeavesTheFileReadable) {
  const std::vector<Block> blocks = BlocksAt({kBase, kBase + kSecond});
  ZqTestTempFolder folder;
  const std::string path = (folder / "jump.vel").string();
  StreamsStorageWriter_4_0 writer(false);
  writer.Open(path);
  rec51::Declare(writer);
  AppendAll(writer, blocks);
  const int64_t written = writer.BytesWritten();
  // The slice in use covers minutes 0 to 90. A block at minute 180 or later would pass over the
  // whole period from 90 to 180, so it is refused, and the second try has to fail in the same way
  // with nothing written in between.
  for (const int64_t jump : {180 * kMinute, 200 * kMinute}) {
    EXPECT_EQ(ZqErrorText([&] { writer.AppendBlock(rec51::MakeBlock(BlocksAt({kBase + jump})[0])); }),
              "RandomAccessTable_4_0::WriteNewTimestampEntry timestamp jump larger that a complete root table slice. "
              "This is not supported");
    EXPECT_EQ(writer.BytesWritten(), written);
  }
  writer.Close();
  // Closing adds nothing behind the last block, so the size still equals the count taken before
  // the refused jumps.
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), written);
  EXPECT_EQ(ReadAll(*OpenReader(path)), blocks);
}

// What each refused block leaves: the file as if it had never been offered.
TEST(StreamsStorage_4_0Test, RefusedBlocksLeaveNoTraceInTheFile) {
  const std::vector<Block> good = {{{0, 0}, kBase, {1, 2, 3, 4}}, {{0, 1}, kBase + kSecond, {5, 6}}};
  struct Case {
    const char* name;
    Block refused;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"fixed size",
       {{0, 0}, kBase + kSecond, {1, 2, 3}},
       "StreamsStorageWriter_4_0::WriteBlock() Tried to write block with size 3 to stream with fixed blocksize of 4"},
      {"out of order",
       {{0, 1}, kBase - 1, {9}},
       "StreamsStorageWriter_4_0::AppendBlock blocks are not ordered correctly..."},
      {"unknown stream",
       {{0, 2}, kBase + kSecond, {9}},
       "StreamGroupMetaData_4_X::GetStreamMetaData() stream index out of range"},
      {"unknown group",
       {{2, 0}, kBase + kSecond, {9}},
       "MetaDataSection_4_X::GetGroupMetaData stream group index out range"},
  };
  ZqTestTempFolder folder;
  const std::string reference = (folder / "reference.vel").string();
  WriteRecording(reference, good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (folder / (std::string(c.name) + ".vel")).string();
    StreamsStorageWriter_4_0 writer(false);
    writer.Open(path);
    rec51::Declare(writer);
    writer.AppendBlock(rec51::MakeBlock(good[0]));
    const int64_t before = writer.BytesWritten();
    EXPECT_EQ(ZqErrorText([&] { writer.AppendBlock(rec51::MakeBlock(c.refused)); }), c.error);
    EXPECT_EQ(writer.BytesWritten(), before);
    // Three of the refused blocks carry the time of this one, 1 s after the start. Had one of them
    // moved the table on, the entries up to granule 4 would point elsewhere than in the reference.
    writer.AppendBlock(rec51::MakeBlock(good[1]));
    writer.Close();
    // The comparison is byte for byte, so a recording may depend only on its declared streams and
    // its blocks, not on when or where it was written.
    EXPECT_EQ(FileBytes(path), FileBytes(reference));
  }
  // A refused first block writes no header either.
  const std::string path = (folder / "refused-first.vel").string();
  StreamsStorageWriter_4_0 writer(false);
  writer.Open(path);
  rec51::Declare(writer);
  EXPECT_NE(ZqErrorText([&] { writer.AppendBlock(rec51::MakeBlock(cases[0].refused)); }), kZqNoException);
  // The header is written with the first accepted block or on Close, so the size has to be taken
  // while the writer is still open.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(StreamsStorage_4_0Test, WriterRefusals) {
  ZqTestTempFolder folder;
  StreamsStorageWriter_4_0 writer(false);
  EXPECT_EQ(ZqErrorText([&] {
              writer.AppendBlock(rec51::MakeBlock({{0, 0}, kBase, {}}));
            }),
            "StreamsStorageWriter_4_0::AppendBlock() Open() has not been called");
  EXPECT_EQ(ZqErrorText([&] { writer.SetStreamCount(0, 1); }),
            "MetaDataSection_4_X::SetStreamCount cannot be called before SetStreamGroupCount");
  // Streams may be declared before Open. The group count comes first, then the stream count of a
  // group, and each can be set only once.
  writer.SetStreamGroupCount(1);
  EXPECT_EQ(ZqErrorText([&] { writer.SetStreamGroupCount(1); }),
            "MetaDataSection_4_X::SetStreamGroupCount should only be called once");
  EXPECT_EQ(ZqErrorText<std::range_error>([&] { writer.SetStreamCount(1, 1); }),
            "MetaDataSection_4_X::SetStreamCount stream group index out of range");
  writer.SetStreamCount(0, 1);
  EXPECT_EQ(ZqErrorText([&] { writer.SetStreamCount(0, 1); }),
            "StreamGroupMetaData::SetStreamCount should only be called once");
  EXPECT_FALSE(writer.SupportsHashingScheme());
  EXPECT_EQ(ZqErrorText([&] { writer.SetHashingScheme(HashingScheme::Sha256); }), "SetHashingScheme not supported");
  EXPECT_FALSE(writer.SupportsEncryptionScheme());
  writer.Open((folder / "once.vel").string());
  EXPECT_EQ(ZqErrorText([&] { writer.Open((folder / "twice.vel").string()); }),
            "StreamsStorageWriter_4_0::Open() cannot be called more than once");
  // The second Open has to fail before it creates a file.
  EXPECT_FALSE(std::filesystem::exists(folder / "twice.vel"));
}

TEST(StreamsStorage_4_0Test, TheSlicedWriterForcesTheFileToDiskOncePerThreeLeaves) {
  // Blocks every 5 s for 100 s: leaves 0 to 6, synced after leaves 0, 3 and 6.
  std::vector<int64_t> times;
  for (int64_t t = 0; t < 100 * kSecond; t += 5 * kSecond) times.push_back(kBase + t);
  ZqTestTempFolder folder;
  for (const bool sliced : {false, true}) {
    ZqLogCapture log;
    WriteRecording((folder / (sliced ? "synced.vels" : "plain.vel")).string(), BlocksAt(times), sliced);
    EXPECT_EQ(log.Count("RandomAccessTable_4_0::WriteNewTimestampEntry Sync started on "), sliced ? 3u : 0u);
    // Two such lines belong to one sync, so 3 syncs give 6. The plain writer logs neither text.
    EXPECT_EQ(log.Count(" (fsync)"), sliced ? 6u : 0u);
  }
}

TEST(StreamsStorage_4_0Test, ReaderRefusesWhatItCannotRead) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "take.vel").string();
  WriteRecording(path, SampleBlocks(2));
  const std::vector<uint8_t> file = FileBytes(path);
  const int64_t body = BodyLength(file);
  struct Case {
    const char* name;
    int64_t offset;
    std::vector<uint8_t> bytes;
    std::string error;
  };
  // The offsets follow the layout: version at 4, body length at 8, body at 16, the marker right
  // behind the body and the table header 8 bytes later. Numbers are little-endian, so 32, 0, 0, 0
  // reads as 32, the mark of format 3.2, and ff ff ff 7f as 2147483647. Offset -1 selects the
  // search in the loop below.
  const std::vector<Case> cases = {
      {"3.2",
       0,
       {32, 0, 0, 0},
       "StreamsStorageReader_4_0::Open() the file is a recording of the legacy format 3.2, which cannot be read"},
      {"5.1", 4, {5, 0, 1, 0}, "StreamsStorageReader_4_0::Open() Unsupported file version 5.1: this reader reads 4.0"},
      {"other magic", 0, {'Z', 'Q', 'R', 'D'}, "StreamsStorageReader_4_0::Open() the file is no 4.0 recording"},
      {"extension marker",
       16 + body,
       {0, 0, 0, 0, 0, 0, 0, 0},
       "StreamsStorageReader_4_0::Open() Unsupported extension marker 0 after the metadata section: only -1 (no "
       "further "
       "section) is known"},
      {"table type",
       24 + body,
       {1},
       "StreamsStorageReader_4_0::Open() Unsupported random-access table: type 1, leaf span 15000000000 ns, granule "
       "250000000 ns, 360 root entries"},
      {"metadata length",
       8,
       {0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0},
       "StreamsStorageReader_4_0::Open() the metadata length 2147483647 points outside the file (it ends inside its "
       "header)"},
      {"reserved identifier",
       -1,
       {},
       "MetaDataSection_4_X::ReadSectionBody() the stream block identifier 1 is reserved or used twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> changed = file;
    if (c.offset >= 0) {
      std::copy(c.bytes.begin(), c.bytes.end(), changed.begin() + c.offset);
    } else {
      // The block identifier of stream (0, 0), 16, written as 1: the first stream record's
      // fifth byte (type, group, stream, identifier).
      size_t at = 0;
      // Looks for type 2, group 0, stream 0 and identifier 16. Small numbers are stored as one
      // byte with the top bit set, so 0 is 0x80 and 16 is 0x90. The search starts at the body, so
      // an at of 0 can only mean that nothing was found.
      for (size_t index = 16; index + 4 < changed.size(); ++index) {
        if (changed[index] == 2 && changed[index + 1] == 0x80 && changed[index + 2] == 0x80 &&
            changed[index + 3] == 0x90) {
          at = index + 3;
          break;
        }
      }
      ASSERT_NE(at, 0u);
      // 0x81 is identifier 1, the byte that opens a root slice, so a stream using it could not be
      // told from the table.
      changed[at] = 0x81;
    }
    const std::string damaged = (folder / (std::string(c.name) + ".vel")).string();
    rec51::StoreBytes(damaged, changed);
    EXPECT_EQ(ZqErrorText([&] { OpenReader(damaged); }), c.error);
  }
}

TEST(StreamsStorage_4_0Test, RecordingFileUtilitiesWriteAndReadVersion4) {
  ZqTestTempFolder folder;
  const std::vector<Block> blocks = SampleBlocks(3);
  for (const FileVersion version : {FileVersion::Storage_Version_4_0, FileVersion::Storage_Version_4_0_Sliced}) {
    SCOPED_TRACE(ZqlFileUtils::FileVersionToString(version));
    const std::string path = (folder / ("take" + ZqlFileUtils::GetFileExtensionForVersion(version))).string();
    {
      // The scope destroys the writer before the recording is looked at again.
      const auto writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(path, version, {});
      rec51::Declare(*writer);
      for (const Block& block : blocks) writer->AppendBlock(rec51::MakeBlock(block));
      writer->Close();
    }
    // The version has to be found from what lies on disk, which is a file in one case and a folder
    // of slices in the other.
    EXPECT_EQ(ZqlFileUtils::FindStorageVersion(path), version);
    const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(path, rec51::Password(""), nullptr);
    EXPECT_EQ(ReadAll(*reader), blocks);
  }
}

TEST(StreamsStorage_4_0Test, ALegacyFileIsDetectedAndRefusedNamingItsFormat) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "old.vel").string();
  // The first four bytes hold 32, the mark of format 3.2, in the place where a 4.0 file has its
  // signature.
  rec51::StoreBytes(path, {32, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(ZqlFileUtils::FindStorageVersion(path), FileVersion::Storage_Version_3_2);
  EXPECT_EQ(ZqErrorText([&] { ZqlFileUtils::GetCorrectInputStreamForFile(path, rec51::Password(""), nullptr); }),
            "ZqlFileUtils::GetCorrectInputStreamForFile: '" + path +
                "' is a recording of the legacy format 3.2, which cannot be read");
  // The error kind lets a caller tell an unreadable format from a failed read without parsing the
  // text. The reader, opened directly below, refuses the file as well, but without naming the
  // path.
  EXPECT_EQ(ZqErrorKindOf([&] { ZqlFileUtils::GetCorrectInputStreamForFile(path, rec51::Password(""), nullptr); }),
            ZqErrorKind::Unsupported);
  EXPECT_EQ(ZqErrorText([&] { OpenReader(path); }),
            "StreamsStorageReader_4_0::Open() the file is a recording of the legacy format 3.2, which cannot be read");
}

}  // namespace

}  // namespace streams_storage_4_0_test
