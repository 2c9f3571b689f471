/*
 * These tests write 4.1 bundles into temporary folders, read them back and check both the blocks
 * and the files on disk. Blocks pass through the writer into an open slice below "temp", and
 * become visible to readers once that slice is closed and lies in a "data-" folder. The order of
 * calls is open, declare the streams, append, close. Later tests let readers follow a running
 * writer, cut old slices away, and stop the writer by a kill or a full disk before recovery picks
 * up what the open slice still holds. Two short tests cover the labels file of a bundle.
 */
#include "Recording40TestSupport.h"

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/StartTruncationOperation.h>
#include <core/recording/format/StreamsStorageReader_4_1.h>
#include <core/recording/format/StreamsStorageWriter_4_1.h>
#include <core/recording/format/ZqBundle.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/store/labels/ZqLabels.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqAutoSlicedFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/ZqErrorText.h"
#include "support/ZqFinishesWithin.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

namespace streams_storage_4_1_test {

namespace bundle41test {

namespace fs = std::filesystem;
using rec51::Block;
using rec51::kBase;
using rec51::kSecond;
constexpr int64_t kMs = rec40::kMillisecond;

// Names of data folders and slice files are built from these 16 digits. The fixed width makes
// names of non-negative times sort in time order, and the buffer has one more character for the
// terminating zero.
std::string Hex(int64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, static_cast<uint64_t>(value));
  return text;
}

// Writes the blocks into a new bundle; minor version 0 takes Open(path).
void WriteBundle(const fs::path& path, const std::vector<Block>& blocks, int minor = 2,
                 int64_t sliceDuration = StreamsStorageWriter_4_1::kDefaultSliceDuration,
                 int64_t maxFileSize = StreamsStorageWriter_4_1::kDefaultMaxFileSize) {
  StreamsStorageWriter_4_1 writer;
  // Only OpenBundle accepts limits, and it takes no minor version, so custom limits go together
  // with minor version 2. The assertion leaves just this helper, not the test that called it.
  if (sliceDuration != StreamsStorageWriter_4_1::kDefaultSliceDuration ||
      maxFileSize != StreamsStorageWriter_4_1::kDefaultMaxFileSize) {
    ASSERT_EQ(minor, 2);
    writer.OpenBundle(path.string(), sliceDuration, maxFileSize);
  } else if (minor == 0) {
    writer.Open(path.string());
  } else {
    writer.Open(path.string(), minor);
  }
  rec51::Declare(writer);
  for (const Block& block : blocks) writer.AppendBlock(rec51::MakeBlock(block));
  writer.Close();
}

// The reader is shared so that a test can hand it to another thread and both keep it alive. An
// exception from Open reaches the caller.
std::shared_ptr<StreamsStorageReader_4_1> OpenBundle(const fs::path& path) {
  auto reader = std::make_shared<StreamsStorageReader_4_1>();
  reader->Open(path.string());
  return reader;
}

// Every file below the folder, as paths relative to it (slice directories as one entry).
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  // The iteration also goes down into slice directories, so a directory is followed by the parts
  // inside it, as with meta.zqdesc and its .zqpart file.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  // Directory iteration has no defined order, so comparing with a fixed list needs the sort.
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes of a file the writer made, whether plain or a slice directory.
std::vector<uint8_t> StoredBytes(const fs::path& path) {
  auto stream = ZqAutoSlicedFileIoStream::Open(path, ZqStream::Mode::Read, false);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream->Length()));
  // An empty vector may have a null data pointer, so an empty file is not read at all.
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

std::vector<int64_t> TableEntries(const fs::path& path) {
  const std::vector<uint8_t> bytes = StoredBytes(path);
  // The division drops an incomplete entry at the end; 20 bytes give two entries.
  std::vector<int64_t> entries(bytes.size() / 8);
  if (!entries.empty()) std::memcpy(entries.data(), bytes.data(), entries.size() * 8);
  return entries;
}

// Blocks every 70 ms over the seconds, going round the three streams.
std::vector<Block> Blocks(int seconds, int64_t step = 70 * kMs) {
  std::vector<Block> blocks;
  // The end is excluded: 35 s in steps of 70 ms give 500 blocks, the last one at 34.93 s.
  for (int64_t t = 0, index = 0; t < seconds * kSecond; t += step, ++index) {
    switch (index % 3) {
      case 0:
        // This stream is declared with a fixed block size of 4, and the writer refuses any other
        // size for it.
        blocks.push_back({{0, 0}, kBase + t, rec51::Content(index, 4)});
        break;
      case 1:
        // Sizes run from 10 to 309 bytes, so records need size fields of different lengths.
        blocks.push_back({{0, 1}, kBase + t, rec51::Content(index, 10 + (index * 37) % 300)});
        break;
      default:
        // Sizes run from 0 to 19 bytes. Block 20 is empty, for example, so the round trips cover
        // blocks without a payload as well.
        blocks.push_back({{1, 0}, kBase + t, rec51::Content(index, (index * 53) % 20)});
        break;
    }
  }
  return blocks;
}

TEST(StreamsStorage_4_1Test, RoundTripsAreBitExactAndInOrderForBothMinorVersions) {
  const std::vector<Block> blocks = Blocks(35);
  // The 0 stands for Open without a minor version and is not a version on disk; such a bundle
  // reports minor version 2.
  for (const int minor : {0, 1, 2}) {
    SCOPED_TRACE(minor);
    ZqTestTempFolder folder;
    const fs::path bundle = folder / "take.zqld";
    WriteBundle(bundle, blocks, minor);
    // The folder of the open slice has to be gone once Close has moved the last slice to its
    // place.
    EXPECT_FALSE(fs::exists(bundle / "temp"));
    auto reader = OpenBundle(bundle);
    EXPECT_EQ(reader->GetMinorVersion(), minor == 0 ? 2 : minor);
    // A slice ends with the first block more than 10 s after its start. With blocks every 70 ms
    // the slices start at 0, 10.01, 20.02 and 30.03 s.
    EXPECT_EQ(reader->GetSliceCount(), 4u);
    EXPECT_EQ(reader->GetStartTimestamp().GetNanoSeconds(), blocks.front().timestamp);
    EXPECT_EQ(reader->GetEndTimestamp().GetNanoSeconds(), blocks.back().timestamp);
    EXPECT_EQ(reader->GetStreamGroupCount(), 2u);
    EXPECT_EQ(reader->GetStreamCount(0), 2u);
    EXPECT_EQ(reader->GetStreamCount(1), 1u);
    EXPECT_EQ(reader->GetSourceAttributes().Get("Name").GetString(), "test source");
    EXPECT_EQ(reader->GetGroupAttributes(1).Get("Group").GetString(), "camera");
    EXPECT_EQ(reader->GetStreamAttributes({1, 0}).Get("Type").GetString(), "VideoStream");
    EXPECT_TRUE(rec51::ReadAll(*reader) == blocks);
    // Minor version 1 keeps every slice file as a slice directory, 2 as plain files.
    const fs::path dataFolder = bundle / ("data-" + Hex(kBase));
    ASSERT_TRUE(fs::is_directory(dataFolder));
    for (const auto& entry : fs::directory_iterator(dataFolder)) {
      EXPECT_EQ(fs::is_directory(entry.path()), minor == 1) << entry.path();
    }
    // The description's minor version.
    const std::vector<uint8_t> description = StoredBytes(bundle / "meta.zqdesc");
    // The fixed parts take 25 bytes: 4 of signature, two version numbers of 2 bytes, a length of
    // 8, and after the variable part one byte and an 8-byte value. The later offsets are computed
    // from the stored length, so this check comes first.
    ASSERT_GE(description.size(), 25u);
    EXPECT_EQ(std::string(description.begin(), description.begin() + 4), "ZQRD");
    EXPECT_EQ(rec40::At<uint16_t>(description, 4), 4);
    EXPECT_EQ(rec40::At<uint16_t>(description, 6), minor == 0 ? 2 : minor);
    const auto length = rec40::At<int64_t>(description, 8);
    // This proves the stored length before it is used as an offset below. It counts the variable
    // part alone, which starts at byte 16.
    EXPECT_EQ(static_cast<int64_t>(description.size()), 25 + length);
    EXPECT_EQ(description[16 + length], 1);
    EXPECT_EQ(rec40::At<int64_t>(description, 17 + length), 50 * kMs);
  }
}

TEST(StreamsStorage_4_1Test, FilesGrowingPastTheMaximumSizeBecomeSliceDirectories) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "small.zqld";
  const std::vector<Block> blocks = Blocks(3, 10 * kMs);
  // The 300 blocks take at least 9 bytes each for identifier and time, so the data file goes well
  // past 1024 bytes.
  WriteBundle(bundle, blocks, 2, StreamsStorageWriter_4_1::kDefaultSliceDuration, 1024);
  EXPECT_TRUE(fs::is_directory(bundle / "meta.zqdesc"));
  // Three seconds fit into one slice, so a single data file spans the first to the last block. It
  // keeps its usual name as a directory.
  const fs::path data = bundle / ("data-" + Hex(kBase)) / (Hex(kBase) + "-" + Hex(blocks.back().timestamp) + ".zqsdp");
  EXPECT_TRUE(fs::is_directory(data));
  // The reader joins the parts again, so the blocks don't show how the files were stored.
  EXPECT_TRUE(rec51::ReadAll(*OpenBundle(bundle)) == blocks);
}

TEST(StreamsStorage_4_1Test, SlicesChangeOnlyWhenABlockComesMoreThanTheDurationAfterTheStart) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "edges.zqld";
  // The times lie around the limit. The block at exactly 10 s still belongs to the first slice,
  // while the one at 10.01 s starts the second.
  const std::vector<Block> blocks =
      rec40::BlocksAt({kBase, kBase + 9990 * kMs, kBase + 10 * kSecond, kBase + 10010 * kMs, kBase + 12 * kSecond});
  WriteBundle(bundle, blocks);
  const std::string data = "data-" + Hex(kBase);
  // The names carry the times of the first and last block in the slice, not the nominal limits.
  // That is why the second slice begins at 10.01 s and not at 10 s.
  const std::string first = data + "/" + Hex(kBase) + "-" + Hex(kBase + 10 * kSecond);
  const std::string second = data + "/" + Hex(kBase + 10010 * kMs) + "-" + Hex(kBase + 12 * kSecond);
  // Each slice has two files, a table and its data. The full listing also shows that nothing else,
  // such as "temp", remains.
  EXPECT_EQ(Listing(bundle),
            (std::vector<std::string>{data, first + ".zqltp", first + ".zqsdp", second + ".zqltp", second + ".zqsdp",
                                      "meta.zqdesc", "meta.zqdesc/0000000000000000-00000000ffffffff.zqpart"}));
  EXPECT_TRUE(rec51::ReadAll(*OpenBundle(bundle)) == blocks);
}

TEST(StreamsStorage_4_1Test, TableEntriesPointAtTheFirstBlockOfTheirGranuleOrLater) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "table.zqld";
  const std::vector<Block> blocks = rec40::BlocksAt({kBase, kBase + 120 * kMs, kBase + 130 * kMs}, 16);
  WriteBundle(bundle, blocks);
  const fs::path base = bundle / ("data-" + Hex(kBase)) / (Hex(kBase) + "-" + Hex(kBase + 130 * kMs));
  // A block record of stream (0, 1): identifier 17 (1 byte), timestamp (8), size (1), payload.
  const int64_t second = 1 + 8 + 1 + static_cast<int64_t>(blocks[0].data.size());
  // With granules of 50 ms the entries stand for 0, 50 and 100 ms. No block lies between 50 and
  // 100 ms, so that entry points on to the block at 120 ms. The last entry points there too,
  // because the block at 130 ms is not the first of its granule.
  EXPECT_EQ(TableEntries(base.string() + ".zqltp"), (std::vector<int64_t>{0, second, second}));
  const std::vector<uint8_t> data = StoredBytes(base.string() + ".zqsdp");
  // The identifier byte has its highest bit set, so 17 is stored as 0x91. The timestamp follows
  // directly at offset 1.
  EXPECT_EQ(data[0], 0x80 | 17);
  EXPECT_EQ(rec40::At<int64_t>(data, 1), kBase);
  EXPECT_EQ(rec40::At<int64_t>(data, second + 1), kBase + 120 * kMs);
}

TEST(StreamsStorage_4_1Test, PositioningFindsTheFirstBlockAtOrAfterEveryTime) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "seek.zqld";
  const std::vector<Block> blocks = Blocks(25);
  WriteBundle(bundle, blocks);
  auto reader = OpenBundle(bundle);
  // Steps of 25 ms over blocks 70 ms apart give both exact hits and times in between. Asking for
  // 25 ms leads to the block at 70 ms, and asking for 350 ms finds the block at that very time.
  // The run also crosses the slice borders.
  for (int64_t t = kBase; t <= blocks.back().timestamp; t += 25 * kMs) {
    SCOPED_TRACE(t - kBase);
    reader->SetReadPosition(ZqTimestamp(t));
    const Block* expected = rec40::FirstAtOrAfter(blocks, t);
    ASSERT_NE(expected, nullptr);
    // Positioning alone already makes the current timestamp that of the block to be read next.
    EXPECT_EQ(reader->GetCurrentTimestamp().GetNanoSeconds(), expected->timestamp);
    const auto block = reader->ReadNextBlock();
    EXPECT_EQ(block->blockIdentifier.sampleTimestamp.GetNanoSeconds(), expected->timestamp);
    EXPECT_EQ(block->blockIdentifier.streamIdentifier, expected->stream);
  }
  // The range includes both ends, so one nanosecond outside either end is refused.
  EXPECT_THROW(reader->SetReadPosition(ZqTimestamp(kBase - 1)), std::range_error);
  EXPECT_THROW(reader->SetReadPosition(ZqTimestamp(blocks.back().timestamp + 1)), std::range_error);
  // Block 200 belongs to stream (1, 0), since 200 leaves 2 when divided by 3. It lies well inside
  // the recording.
  const Block& middle = blocks[200];
  reader->SetReadPositionToBlock(BlockIdentifier{middle.stream, ZqTimestamp(middle.timestamp)});
  EXPECT_TRUE(reader->ReadNextBlockOfStream(middle.stream)->blockIdentifier.sampleTimestamp ==
              ZqTimestamp(middle.timestamp));
  // Positioning to a block needs an exact match of stream and time, unlike positioning to a time,
  // which moves on to the next block.
  EXPECT_THROW(reader->SetReadPositionToBlock(BlockIdentifier{middle.stream, ZqTimestamp(middle.timestamp + 1)}),
               ZqException);
  // A failed positioning keeps the read position.
  EXPECT_EQ(reader->GetIdentifierForNextBlock().sampleTimestamp.GetNanoSeconds(), blocks[201].timestamp);
}

TEST(StreamsStorage_4_1Test, The511thSliceOpensASecondDataFolder) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "many.zqld";
  std::vector<int64_t> times;
  // The times are 1 ms apart. With a slice duration of half that, every block is more than the
  // duration after the one before and opens a new slice.
  for (int index = 0; index < 515; ++index) times.push_back(kBase + index * kMs);
  const std::vector<Block> blocks = rec40::BlocksAt(times, 8);
  // One block per slice.
  WriteBundle(bundle, blocks, 2, kMs / 2);
  const fs::path first = bundle / ("data-" + Hex(kBase));
  // A data folder is named after the first block in it. The first folder holds slices 0 to 509, so
  // this one begins with block 510.
  const fs::path second = bundle / ("data-" + Hex(times[510]));
  ASSERT_TRUE(fs::is_directory(first));
  ASSERT_TRUE(fs::is_directory(second));
  // Two files per slice make 1020 entries in the first folder and 10 in the second.
  EXPECT_EQ(std::distance(fs::directory_iterator(first), fs::directory_iterator()), 2 * 510);
  EXPECT_EQ(std::distance(fs::directory_iterator(second), fs::directory_iterator()), 2 * 5);
  // A slice with a single block has the same time twice in its name.
  EXPECT_TRUE(fs::exists(second / (Hex(times[510]) + "-" + Hex(times[510]) + ".zqsdp")));
  auto reader = OpenBundle(bundle);
  EXPECT_EQ(reader->GetSliceCount(), 515u);
  EXPECT_TRUE(rec51::ReadAll(*reader) == blocks);
  // One nanosecond before block 512 lies in the gap between two slices, so the reader has to go on
  // to the slice that follows.
  reader->SetReadPosition(ZqTimestamp(times[512] - 1));
  EXPECT_EQ(reader->ReadNextBlock()->blockIdentifier.sampleTimestamp.GetNanoSeconds(), times[512]);
}

TEST(StreamsStorage_4_1Test, AWriterWithoutBlocksLeavesNoFolderAndAnEmptyBundleIsRefused) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "empty.zqld";
  {
    StreamsStorageWriter_4_1 writer;
    writer.Open(bundle.string());
    rec51::Declare(writer);
    // Opening creates the bundle with its "temp" folder before there is any block, so closing has
    // something to clean up.
    EXPECT_TRUE(fs::is_directory(bundle / "temp"));
    writer.Close();
  }
  EXPECT_FALSE(fs::exists(bundle));
  {
    StreamsStorageWriter_4_1 writer;
    // There is no Close here: the destructor alone has to remove the folder.
    writer.Open(bundle.string());
  }
  EXPECT_FALSE(fs::exists(bundle));

  // A bundle whose only slice is still open holds no closed slice.
  const fs::path copy = folder / "copy.zqld";
  {
    StreamsStorageWriter_4_1 writer;
    writer.Open(bundle.string());
    rec51::Declare(writer);
    writer.AppendBlock(rec51::MakeBlock(rec40::BlocksAt({kBase})[0]));
    // The copy is taken while the writer is running and its block is still in the open slice.
    // Copying later would catch the slice after the writer had finished it.
    fs::copy(bundle, copy, fs::copy_options::recursive);
  }
  EXPECT_EQ(ZqErrorText<InvalidInputStreamsException>([&] { OpenBundle(copy); }),
            "virtual void StreamsStorageReader_4_1::Open(const std::string &) No buckets found. This recording is "
            "probably empty.");
}

TEST(StreamsStorage_4_1Test, WriterRefusalsAndTheirTexts) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "refusals.zqld").string();
  // Open reports its refusals under this signature too, so one prefix serves the expected texts of
  // both calls.
  const std::string openBundle =
      "virtual void StreamsStorageWriter_4_1::OpenBundle(const std::string &, int64_t, int64_t)";
  const std::string append =
      "virtual void StreamsStorageWriter_4_1::AppendBlock(std::shared_ptr<const MultiplexedStreamBlock>)";
  {
    StreamsStorageWriter_4_1 writer;
    EXPECT_EQ(ZqErrorText([&] { writer.Open(path, 3); }),
              "virtual void StreamsStorageWriter_4_1::Open(const std::string &, int) unsupported minor version: 3");
    // The version is refused before anything is created on disk.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(ZqErrorText([&] { writer.AppendBlock(rec51::MakeBlock(rec40::BlocksAt({kBase})[0])); }),
              append + " can only be called on an open storage writer.");
    // The group count is not tied to the state.
    writer.SetStreamGroupCount(2);
  }
  fs::create_directories(path);
  // A subfolder in the existing directory shows that a refused writer deletes nothing it did not
  // make.
  fs::create_directories(fs::path(path) / "keep");
  {
    StreamsStorageWriter_4_1 writer;
    EXPECT_EQ(ZqErrorText([&] { writer.Open(path); }), openBundle + " Bundle already exists.");
  }
  EXPECT_EQ(Listing(path), std::vector<std::string>{"keep"});
  const struct {
    int64_t duration;
    int64_t size;
    const char* text;
  } limits[] = {{kSecond, 0, " max file size must be larger than zero."},
                {0, 1024, " slice duration must be larger than zero."},
                {-1, 1024, " slice duration must be larger than zero."}};
  for (const auto& limit : limits) {
    // Every round takes a new writer, so an earlier attempt to open cannot cause the refusal.
    StreamsStorageWriter_4_1 writer;
    EXPECT_EQ(ZqErrorText([&] { writer.OpenBundle((folder / "limits").string(), limit.duration, limit.size); }),
              openBundle + limit.text);
    // Removing the folder keeps an existing bundle from being the reason for the next refusal.
    fs::remove_all(folder / "limits");
  }

  const fs::path bundle = folder / "written.zqld";
  StreamsStorageWriter_4_1 writer;
  writer.Open(bundle.string());
  EXPECT_EQ(ZqErrorText([&] { writer.Open(bundle.string()); }), openBundle + " cannot be called more than once.");
  rec51::Declare(writer);
  // Three blocks share one timestamp, because equal times are allowed and only going back is
  // refused. Starting at 1 s leaves room for an earlier block below.
  std::vector<Block> written = {{{0, 1}, kBase + kSecond, rec51::Content(1, 12)},
                                {{1, 0}, kBase + kSecond, rec51::Content(2, 3)},
                                {{0, 1}, kBase + kSecond, rec51::Content(3, 5)}};
  for (const Block& block : written) writer.AppendBlock(rec51::MakeBlock(block));
  // The first block fixes the description of the streams, so the setters are refused from here on.
  EXPECT_EQ(ZqErrorText([&] { writer.SetStreamCount(1, 3); }),
            "virtual void StreamsStorageWriter_4_1::SetStreamCount(size_t, size_t) must be called between Open() and "
            "AppendBlock()");
  EXPECT_EQ(ZqErrorText([&] { writer.SetSourceAttributes({}); }),
            "virtual void StreamsStorageWriter_4_1::SetSourceAttributes(const ZqKeyValueList &) must be called between "
            "Open() and AppendBlock()");
  EXPECT_EQ(ZqErrorText([&] {
              writer.SetFixedBlockSizeForStream({0, 1}, 3);
            }),
            "virtual void StreamsStorageWriter_4_1::SetFixedBlockSizeForStream(StreamIdentifier, int64_t) must be "
            "called between Open() and AppendBlock()");
  // The count is kept so that it can be compared after the refused blocks; a difference would mean
  // that part of one had been written.
  const int64_t bytes = writer.BytesWritten();
  EXPECT_EQ(ZqErrorText([&] {
              // This block is 1 ms older than the last one. The comparison runs across all
              // streams, not within one stream.
              writer.AppendBlock(rec51::MakeBlock({{0, 1}, kBase + kSecond - kMs, {1, 2}}));
            }),
            append +
                " the blocks must be ordered in ascending order, sorted on ZqTimestamp. Diff -0.001000 sec, groupAttrs "
                "{\"Group\":\"array\"} Old stream identifier: 0.1 New stream identifier: 0.1");
  EXPECT_EQ(ZqErrorText([&] {
              // The time is in order, so the size is what gets refused: 3 bytes for a stream of
              // 4-byte blocks.
              writer.AppendBlock(rec51::MakeBlock({{0, 0}, kBase + 2 * kSecond, {1, 2, 3}}));
            }),
            "void StreamsStorageWriter_4_1::OutputSlice::AppendBlock(std::shared_ptr<const MultiplexedStreamBlock>) "
            "Tried to write block with size 3 to stream with fixed blocksize of 4");
  // The declared groups are 0 and 1, so group 2 is out of range.
  EXPECT_THROW(writer.AppendBlock(rec51::MakeBlock({{2, 0}, kBase + 2 * kSecond, {1}})), std::range_error);
  EXPECT_EQ(writer.BytesWritten(), bytes);
  // The refused blocks left nothing behind: the writer goes on.
  written.push_back({{0, 0}, kBase + 2 * kSecond, {1, 2, 3, 4}});
  // The time is the same as in the two refused blocks before it, so they must not have moved the
  // writer's last timestamp beyond it.
  writer.AppendBlock(rec51::MakeBlock(written.back()));
  writer.Close();
  // A closed writer stays closed: its state is checked before the existing folder, as the text
  // shows.
  EXPECT_EQ(ZqErrorText([&] { writer.OpenBundle(bundle.string(), kSecond, 1024); }),
            openBundle + " the writer cannot be reopened. Create a new instance.");
  EXPECT_EQ(ZqErrorText([&] { writer.AppendBlock(rec51::MakeBlock(written.back())); }),
            append + " can only be called on an open storage writer.");
  EXPECT_TRUE(rec51::ReadAll(*OpenBundle(bundle)) == written);
}

TEST(StreamsStorage_4_1Test, BytesWrittenCountsTheDataFilesOfEverySlice) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "bytes.zqld";
  const std::vector<Block> blocks = Blocks(25);
  StreamsStorageWriter_4_1 writer;
  writer.Open(bundle.string());
  rec51::Declare(writer);
  for (const Block& block : blocks) writer.AppendBlock(rec51::MakeBlock(block));
  // Closing comes first so that all data is on disk and the files have their final places.
  writer.Close();
  int64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    // Tables and the description are left out, as the writer counts data files alone. Taking the
    // size of the entry works because these files stay plain below the default maximum size.
    if (entry.path().extension() == ".zqsdp") total += static_cast<int64_t>(fs::file_size(entry.path()));
  }
  EXPECT_EQ(writer.BytesWritten(), total);
}

TEST(StreamsStorage_4_1Test, FileUtilitiesWriteAndReadBundles) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "utils.zqld").string();
  const std::vector<Block> blocks = Blocks(12);
  {
    // The factory returns a writer that is already open, so declaring the streams is the next
    // step.
    auto writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(path, FileVersion::Storage_Version_4_1, {});
    rec51::Declare(*writer);
    for (const Block& block : blocks) writer->AppendBlock(rec51::MakeBlock(block));
    writer->Close();
  }
  // The version is found from the bundle on disk, without being told what was written.
  EXPECT_EQ(ZqlFileUtils::FindStorageVersion(path), FileVersion::Storage_Version_4_1);
  auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(path, {}, {});
  EXPECT_TRUE(rec51::ReadAll(*reader) == blocks);
}

// Block `index` of the kill test: 5 ms apart, of stream (0, 1).
Block KillBlock(int index) { return {{0, 1}, kBase + index * 5 * kMs, rec51::Content(index, 200 + index % 50)}; }

TEST(StreamsStorage_4_1Test, AWriterKilledAtRandomMomentsLeavesABundleWithEveryClosedSlice) {
  // The fixed seed repeats the drawn numbers, though scheduling still shifts the exact moment of
  // each kill.
  std::mt19937 random(20261220);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ZqTestTempFolder folder;
    const fs::path bundle = folder / "killed.zqld";
    const int minor = 1 + round % 2;
    // Between 45 and 344 blocks are reported before the kill. Even the smallest number is enough
    // for one closed slice, which holds 21 blocks for minor version 2 and 41 for minor version 1.
    const int reported = 45 + static_cast<int>(random() % 300);
    const auto spin = std::chrono::microseconds(random() % 3000);
    // The child sends its block count through the pipe after every append, so the parent knows
    // what was handed to the writer before the kill.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipeFds[0]);
      try {
        StreamsStorageWriter_4_1 writer;
        if (minor == 2) {
          // Blocks 5 ms apart fill a slice of 100 ms with 21 blocks, as both ends belong to it.
          writer.OpenBundle(bundle.string(), 100 * kMs, 4096);
        } else {
          writer.Open(bundle.string(), 1);
        }
        rec51::Declare(writer);
        // Minor version 1 changes slices every 10 s of recording: 2000 blocks.
        for (int index = 0;; ++index) {
          // Taking every 50th block for minor version 1 puts them 250 ms apart, so a slice of 10 s
          // is full after 41 blocks and not after 2001.
          writer.AppendBlock(rec51::MakeBlock(KillBlock(minor == 2 ? index : index * 50)));
          const int32_t count = index + 1;
          if (write(pipeFds[1], &count, sizeof count) != sizeof count) _exit(3);
        }
      } catch (...) {
        // _exit ends the child without running destructors or the test framework's own exit steps,
        // which belong to the parent.
        _exit(2);
      }
    }
    // With the parent's copy of the write end closed, a read returns 0 when the child dies early.
    // Otherwise it would block forever.
    close(pipeFds[1]);
    int32_t count = 0;
    while (count < reported) {
      ASSERT_EQ(read(pipeFds[0], &count, sizeof count), static_cast<ssize_t>(sizeof count));
    }
    const auto until = std::chrono::steady_clock::now() + spin;
    // A busy loop hits a moment within microseconds, where a sleep could overshoot by far more.
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipeFds[0]);
    // An exit code instead of the signal means the writer failed by itself, and the round would
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    // Every block up to the last closed slice's last block, in order and whole.
    auto reader = OpenBundle(bundle);
    const std::vector<Block> read = rec51::ReadAll(*reader);
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.back().timestamp, reader->GetEndTimestamp().GetNanoSeconds());
    for (size_t index = 0; index < read.size(); ++index) {
      ASSERT_TRUE(read[index] == KillBlock(minor == 2 ? static_cast<int>(index) : static_cast<int>(index) * 50))
          << index;
    }
    // Only the open slice is lost: at most one slice's worth of the blocks reported.
    EXPECT_GE(static_cast<int>(read.size()), reported - (minor == 2 ? 21 : 41));
    // The reader is let go before recovery changes the folder beneath it.
    reader.reset();

    // Recovery keeps every complete record of the open slice, as far as it reached the disk.
    size_t onDisk = 0;
    // The expected number is worked out from the file length and the known block sizes,
    // independently of the recovery code. The killed writer could not remove "temp", so the open
    // slice is still there.
    for (const auto& entry : fs::directory_iterator(bundle / "temp")) {
      if (entry.path().extension() != ".zqsdp") continue;
      // Minor version 1 keeps the data file as a slice directory, so the length comes from the
      // joined bytes and not from the entry.
      const auto length = static_cast<int64_t>(StoredBytes(entry.path()).size());
      int64_t used = 0;
      for (size_t index = read.size();; ++index) {
        const Block block = KillBlock(minor == 2 ? static_cast<int>(index) : static_cast<int>(index) * 50);
        // Identifier 17, timestamp, a two-byte size and the payload.
        used += 1 + 8 + 2 + static_cast<int64_t>(block.data.size());
        // A record counts only when it fits completely. For minor version 1 each takes 211 bytes,
        // so a length of 450 holds two, and the remaining 28 bytes are the torn start of a third.
        if (used > length) break;
        ++onDisk;
      }
    }
    // The return value is the number of blocks taken from the open slice, not the total in the
    // bundle.
    const int64_t fromTemp = StreamsStorageReader_4_1::RecoverBundle(bundle.string());
    EXPECT_EQ(fromTemp, static_cast<int64_t>(onDisk));
    EXPECT_FALSE(fs::exists(bundle / "temp"));
    const std::vector<Block> recovered = rec51::ReadAll(*OpenBundle(bundle));
    EXPECT_EQ(recovered.size(), read.size() + onDisk);
    for (size_t index = 0; index < recovered.size(); ++index) {
      ASSERT_TRUE(recovered[index] == KillBlock(minor == 2 ? static_cast<int>(index) : static_cast<int>(index) * 50))
          << index;
    }
    // Running recovery again finds nothing to do and reports 0, so repeating it does no harm to
    // the count.
    EXPECT_EQ(StreamsStorageReader_4_1::RecoverBundle(bundle.string()), 0);
  }
}

}  // namespace bundle41test

namespace bundle41test {

TEST(StreamsStorage_4_1Test, RecoveryTakesAWildTimestampInTheOpenSliceForDamage) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "wild.zqld";
  // One closed slice gives the test a real record to use as a pattern for the ones it forges.
  WriteBundle(bundle, {{{0, 0}, kBase, rec51::Content(0, 4)}});
  fs::path closed;
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    if (entry.path().extension() == ".zqsdp") closed = entry.path();
  }
  // One record of the fixed-size stream: its identifier (one byte), time and 4 payload bytes.
  std::string record = ZqTestTempFolder::ReadFile(closed);
  // The 13 bytes are identifier, time and payload. A stream with a fixed size stores no size
  // field, so the time can be patched at offset 1.
  ASSERT_EQ(record.size(), 13u);
  ASSERT_NE(static_cast<uint8_t>(record[0]) & 0x80, 0);
  const auto at = [&record](int64_t t) {
    std::string copy = record;
    std::memcpy(copy.data() + 1, &t, 8);
    return copy;
  };
  fs::create_directories(bundle / "temp");
  // Both records are complete and well formed, but the second lies 2^61 ns, about 73 years, after
  // the first. Only its time can give it away as damage.
  ZqTestTempFolder::WriteFile(bundle / "temp" / "1.zqsdp",
                              at(kBase + 10 * kSecond) + at(kBase + 10 * kSecond + (int64_t{1} << 61)));
  // Recovery keeps the record before the damage and counts just that one.
  EXPECT_EQ(StreamsStorageReader_4_1::RecoverBundle(bundle.string()), 1);
  const std::vector<Block> read = rec51::ReadAll(*OpenBundle(bundle));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].timestamp, kBase + 10 * kSecond);
}

TEST(ZqBundleTest, TheLabelsFileLiesInTheBundleFolder) {
  ZqTestTempFolder folder;
  const ZqBundle bundle((folder / "take.zqld").string());
  EXPECT_EQ(ZqBundle::GetAnnotationFileName(), "zqlabels.json");
  EXPECT_EQ(bundle.GetAnnotationPath(), (folder / "take.zqld" / "zqlabels.json").string());
  // Asking is allowed before the bundle folder exists and simply gives false.
  EXPECT_FALSE(bundle.HasAnnotation());
  fs::create_directories(bundle.GetPath());
  // The temporary stream closes at the end of the statement, so the file is on disk for the next
  // check. Its content does not matter there.
  std::ofstream(bundle.GetAnnotationPath()) << "{}";
  EXPECT_TRUE(bundle.HasAnnotation());
}

TEST(ZqBundleTest, LabelsRoundTripThroughTheBundle) {
  ZqTestTempFolder folder;
  const ZqBundle bundle((folder / "take.zqld").string());
  fs::create_directories(bundle.GetPath());
  ZqLabels::Tracks track;
  track.trackPath = ZqLabelTypes::TrackPath(
      {ZqTimestamp(kBase), ZqTimestamp(kBase + 256)}, {ZqAngle<double>::Deg(10), ZqAngle<double>::Deg(20)},
      {ZqAngle<double>::Deg(-5), ZqAngle<double>::Deg(5)}, {2, 3}, {{"level", {60, 70}}});
  track.labels.intervals["car"] = {{ZqTimestamp(kBase), ZqTimestamp(kBase + 256)}};
  const ZqLabels labels({"source", ZqTimestamp(kBase), ZqTimestamp(kBase + 512)}, {track}, {});
  bundle.SetAnnotation(labels);
  EXPECT_TRUE(bundle.HasAnnotation());
  EXPECT_TRUE(bundle.GetAnnotation() == labels);
  // Loading the file directly gives the same labels, which ties the bundle's methods to the path
  // they report.
  EXPECT_TRUE(LoadZqLabelsFile(bundle.GetAnnotationPath()) == labels);
  // A bundle without labels raises an error and does not return empty labels. The wording is left
  // open.
  EXPECT_NE(ZqErrorText([&] { ZqBundle((folder / "other.zqld").string()).GetAnnotation(); }), kZqNoException);
}

}  // namespace bundle41test

namespace bundle41test {

TEST(StreamsStorage_4_1Test, AnObservingReaderTakesTheSlicesClosedAfterItOpened) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "growing.zqld";
  const std::vector<Block> blocks = Blocks(5, 20 * kMs);
  StreamsStorageWriter_4_1 writer;
  writer.OpenBundle(bundle.string(), kSecond, StreamsStorageWriter_4_1::kDefaultMaxFileSize);
  rec51::Declare(writer);
  size_t written = 0;
  // The end is excluded and the position is kept between calls, so each call appends just the
  // blocks that are new.
  const auto writeUntil = [&, &blocks = blocks](int64_t t) {
    while (written < blocks.size() && blocks[written].timestamp < t)
      writer.AppendBlock(rec51::MakeBlock(blocks[written++]));
  };
  writeUntil(kBase + 2500 * kMs);
  // Two slices closed (0 to 1.0 s and 1.02 to 2.02 s), the third open.
  auto observing = OpenBundle(bundle);
  // This second reader never turns observation on and serves as the comparison at the end.
  auto fixed = OpenBundle(bundle);
  observing->SetFilesystemObservationEnabled(true);
  int changes = 0;
  const auto connection = observing->ConnectToDataChangedSignal([&changes] { ++changes; });
  std::vector<Block> seen = rec51::ReadAll(*observing);
  // The blocks before the given time are the expected content when that time is the start of the
  // open slice.
  const auto closedBefore = [&, &blocks = blocks](int64_t t) {
    return std::vector<Block>(blocks.begin(), std::find_if(blocks.begin(), blocks.end(),
                                                           [t](const Block& block) { return block.timestamp >= t; }));
  };
  EXPECT_TRUE(seen == closedBefore(kBase + 2040 * kMs));
  // No slice was closed after the reader opened, so reading to the end must not raise the signal.
  EXPECT_EQ(changes, 0);

  // The slices from 2.04 and 3.06 s are now closed, the second of them by the block at 4.08 s.
  writeUntil(kBase + 4100 * kMs);
  EXPECT_EQ(observing->GetEndTimestamp().GetNanoSeconds(), kBase + 4060 * kMs);
  // Two slices arrived, yet there is one signal, because both were taken up in the same look at
  // the folder.
  EXPECT_EQ(changes, 1);
  // Reading goes on behind the last block seen earlier, so the pieces can simply be joined.
  const std::vector<Block> more = rec51::ReadAll(*observing);
  seen.insert(seen.end(), more.begin(), more.end());
  EXPECT_TRUE(seen == closedBefore(kBase + 4080 * kMs));
  // The blocks end before 5 s, so this time just means all that remain. Close then finishes the
  // last slice, for which no following block comes.
  writeUntil(kBase + 10 * kSecond);
  writer.Close();
  const std::vector<Block> rest = rec51::ReadAll(*observing);
  seen.insert(seen.end(), rest.begin(), rest.end());
  EXPECT_TRUE(seen == blocks);
  EXPECT_EQ(observing->GetEndTimestamp().GetNanoSeconds(), blocks.back().timestamp);

  // Without observation the reader keeps the bundle as it opened it.
  EXPECT_TRUE(rec51::ReadAll(*fixed) == closedBefore(kBase + 2040 * kMs));
  EXPECT_EQ(fixed->GetEndTimestamp().GetNanoSeconds(), kBase + 2020 * kMs);
}

TEST(StreamsStorage_4_1Test, AReaderOpenedWhileTheWriterRunsSeesEveryBlockOnceAndInOrder) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "live.zqld";
  const std::vector<Block> blocks = Blocks(20, 5 * kMs);
  StreamsStorageWriter_4_1 writer;
  writer.OpenBundle(bundle.string(), 100 * kMs, 8192);
  rec51::Declare(writer);
  size_t written = 0;
  while (blocks[written].timestamp <= kBase + 150 * kMs) writer.AppendBlock(rec51::MakeBlock(blocks[written++]));
  std::atomic<bool> done{false};
  // From here on the thread alone uses the writer and the position; the main thread watches the
  // flag and the files.
  std::thread writing([&, &blocks = blocks] {
    while (written < blocks.size()) writer.AppendBlock(rec51::MakeBlock(blocks[written++]));
    writer.Close();
    done = true;
  });
  auto reader = OpenBundle(bundle);
  reader->SetFilesystemObservationEnabled(true);
  std::vector<Block> seen;
  int64_t lastEnd = 0;
  bool endsGrow = true;
  EXPECT_TRUE(ZqWaitUntil([&] {
    // The flag is read before the blocks. If it is set, the bundle was complete before this pass
    // began, so the pass can reach the last block.
    const bool finished = done;
    const std::vector<Block> more = rec51::ReadAll(*reader);
    seen.insert(seen.end(), more.begin(), more.end());
    const int64_t end = reader->GetEndTimestamp().GetNanoSeconds();
    // The end may stand still between passes but must not go back while slices arrive.
    endsGrow = endsGrow && end >= lastEnd;
    lastEnd = end;
    return finished && seen.size() >= blocks.size();
  }));
  writing.join();
  EXPECT_TRUE(endsGrow);
  // The sizes are compared first because they tell more when it fails: a larger number points to
  // blocks read twice, a smaller one to lost blocks.
  EXPECT_EQ(seen.size(), blocks.size());
  EXPECT_TRUE(seen == blocks);
  EXPECT_EQ(lastEnd, blocks.back().timestamp);
}

}  // namespace bundle41test

namespace bundle41test {

Block ToBlock(const std::shared_ptr<const MultiplexedStreamBlock>& block) {
  const auto* bytes = static_cast<const uint8_t*>(block->data->Data());
  // The bytes are copied, so the result does not depend on how long the stream block lives.
  return {block->blockIdentifier.streamIdentifier, block->blockIdentifier.sampleTimestamp.GetNanoSeconds(),
          std::vector<uint8_t>(bytes, bytes + block->data->Size())};
}

TEST(StreamsStorage_4_1Test, AWaitingReaderAtTheEndGetsTheWritersNextSliceAndEndsWhenItCloses) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "waiting.zqld";
  const std::vector<Block> blocks = Blocks(5, 20 * kMs);
  StreamsStorageWriter_4_1 writer;
  writer.OpenBundle(bundle.string(), kSecond, StreamsStorageWriter_4_1::kDefaultMaxFileSize);
  rec51::Declare(writer);
  size_t written = 0;
  const auto writeUntil = [&, &blocks = blocks](int64_t t) {
    while (written < blocks.size() && blocks[written].timestamp < t)
      writer.AppendBlock(rec51::MakeBlock(blocks[written++]));
  };
  // Slices from 0, 1.02 and 2.04 s: the first two are closed, the third is open.
  writeUntil(kBase + 2500 * kMs);
  auto reader = OpenBundle(bundle);
  reader->SetFilesystemObservationEnabled(true);
  // The list is held by a shared pointer so that a thread still reading keeps it alive even if the
  // test has already returned.
  auto seen = std::make_shared<std::vector<Block>>(rec51::ReadAll(*reader));
  const size_t closed = seen->size();
  // The test needs both blocks that were read and blocks waiting in the open slice; without the
  // latter, the wait below would show nothing.
  ASSERT_TRUE(closed > 0 && closed < written);
  // An hour is far beyond the limits used below, so a wait that ends in time was ended by the
  // writer and not by its own timeout.
  reader->SetWaitForGrowth(std::chrono::hours(1));

  // The read runs in another thread because it blocks: all closed slices have been read.
  auto next = std::async(std::launch::async, [reader] { return ToBlock(reader->ReadNextBlock()); });
  // The reader keeps waiting while the writer's open slice grows.
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The slice from 2.04 s reaches to 3.04 s, so these blocks still go into it and nothing new is
  // visible.
  writeUntil(kBase + 3 * kSecond);
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  writeUntil(kBase + 3500 * kMs);  // the block at 3.06 s closes the slice from 2.04 s
  ASSERT_EQ(next.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  seen->push_back(next.get());
  // The first block of the new slice comes next, with none skipped: 102 blocks were read before,
  // so this is block 102.
  EXPECT_TRUE(seen->back() == blocks[closed]);

  writeUntil(kBase + 10 * kSecond);
  writer.Close();
  // Closing the writer has to end the read, as waiting for more growth would take the hour. The
  // limit turns a hang into a failure.
  EXPECT_TRUE(ZqFinishesWithin([reader, seen] {
    const std::vector<Block> rest = rec51::ReadAll(*reader);
    seen->insert(seen->end(), rest.begin(), rest.end());
  }));
  EXPECT_TRUE(*seen == blocks);
}

TEST(StreamsStorage_4_1Test, AWaitEndsOnItsTimeoutOrWhenCancelled) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "stalled.zqld";
  const std::vector<Block> blocks = Blocks(3, 100 * kMs);
  StreamsStorageWriter_4_1 writer;
  writer.OpenBundle(bundle.string(), kSecond, StreamsStorageWriter_4_1::kDefaultMaxFileSize);
  rec51::Declare(writer);
  size_t written = 0;
  while (blocks[written].timestamp < kBase + 1500 * kMs) writer.AppendBlock(rec51::MakeBlock(blocks[written++]));
  auto reader = OpenBundle(bundle);
  reader->SetFilesystemObservationEnabled(true);
  // After a short wait without growth the reader reports the end of the stream, which is how
  // ReadAll returns here with the writer still open.
  reader->SetWaitForGrowth(std::chrono::milliseconds(30));
  EXPECT_EQ(rec51::ReadAll(*reader).size(), 11u);  // the slice from 0 s up to 1 s
  // Looking at the next block waits and gives up in the same way as reading it.
  EXPECT_THROW(reader->GetIdentifierForNextBlock(), ZqEndOfStreamException);

  reader->SetWaitForGrowth(std::chrono::hours(1));
  EXPECT_TRUE(ZqFinishesWithin([reader] {
    // Skipping waits as well. The long limit set just before means that the cancel alone can end
    // it in time.
    auto waiting = std::async(std::launch::async, [reader] { reader->SkipNextBlock(); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // The call comes from a different thread than the waiting one and wakes it with the same
    // exception as a normal end.
    reader->CancelWaiting();
    EXPECT_THROW(waiting.get(), ZqEndOfStreamException);
    // Cancelled until asked to wait again.
    EXPECT_THROW(reader->ReadNextBlock(), ZqEndOfStreamException);
  }));
  while (written < blocks.size()) writer.AppendBlock(rec51::MakeBlock(blocks[written++]));
  // Setting the wait again lifts the cancellation, and reading can continue.
  reader->SetWaitForGrowth(std::chrono::hours(1));
  EXPECT_TRUE(ZqFinishesWithin([reader] {
    // The block at 1.1 s is the first one not read yet, so neither the cancelled skip nor the
    // failed reads used up a block.
    EXPECT_EQ(reader->ReadNextBlock()->blockIdentifier.sampleTimestamp, ZqTimestamp(kBase + 1100 * kMs));
  }));
  writer.Close();
}

TEST(StreamsStorage_4_1Test, AWaitingReaderFollowsARunningWriterToItsLastBlock) {
  // Several rounds give the two threads different chances to meet while a slice is being closed.
  for (int round = 0; round < 10; ++round) {
    ZqTestTempFolder folder;
    const fs::path bundle = folder / "live.zqld";
    auto blocks = std::make_shared<const std::vector<Block>>(Blocks(10, 5 * kMs));
    auto writer = std::make_shared<StreamsStorageWriter_4_1>();
    writer->OpenBundle(bundle.string(), 100 * kMs, 8192);
    rec51::Declare(*writer);
    size_t written = 0;
    while ((*blocks)[written].timestamp <= kBase + 150 * kMs)
      writer->AppendBlock(rec51::MakeBlock((*blocks)[written++]));
    // The thread has its own copy of the position and shares the writer and blocks, so it does not
    // depend on variables of this round.
    std::thread writing([writer, blocks, written]() mutable {
      while (written < blocks->size()) writer->AppendBlock(rec51::MakeBlock((*blocks)[written++]));
      writer->Close();
    });
    auto reader = OpenBundle(bundle);
    reader->SetFilesystemObservationEnabled(true);
    reader->SetWaitForGrowth(std::chrono::hours(1));
    auto seen = std::make_shared<std::vector<Block>>();
    // A single call follows the writer to its end, with no polling: the waiting happens inside the
    // reader.
    const bool finished = ZqFinishesWithin([reader, seen] { *seen = rec51::ReadAll(*reader); });
    // The join comes before the assertion, because leaving the scope with a joinable thread would
    // end the whole process.
    writing.join();
    ASSERT_TRUE(finished) << round;
    EXPECT_EQ(seen->size(), blocks->size()) << round;
    EXPECT_TRUE(*seen == *blocks) << round;
  }
}

TEST(StreamsStorage_4_1Test, ACutAtTheStartRemovesOlderSlicesAndMovesEveryToldReader) {
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "cut.zqld";
  // Slices begin at 0, 10.01, 20.02 and 30.03 s.
  const std::vector<Block> blocks = Blocks(35);
  WriteBundle(bundle, blocks);
  auto cutting = OpenBundle(bundle);
  auto playing = OpenBundle(bundle);
  EXPECT_TRUE(cutting->IsTruncateable());
  // This reader stands in the middle of a slice that the cut removes.
  playing->SetReadPosition(ZqTimestamp(kBase + 5 * kSecond));
  // The new start is the first slice start at or after the time asked for, so 10.011 s moves on to
  // 20.02 s. Beyond the last slice start it stays at 30.03 s, so the newest slice is kept.
  const struct {
    int64_t asked;
    int64_t start;
  } starts[] = {{kBase, kBase},
                {kBase + 10 * kSecond, kBase + 10010 * kMs},
                {kBase + 10010 * kMs, kBase + 10010 * kMs},
                {kBase + 10011 * kMs, kBase + 20020 * kMs},
                {kBase + 40 * kSecond, kBase + 30030 * kMs}};
  // Creating an operation changes nothing yet, which is why several can be made in a row on the
  // same reader.
  for (const auto& start : starts) {
    EXPECT_EQ(cutting->CreateStartTruncationOperation(ZqTimestamp(start.asked))->GetNewStart().GetNanoSeconds(),
              start.start)
        << start.asked - kBase;
  }
  const auto cut = cutting->CreateStartTruncationOperation(ZqTimestamp(kBase + 12 * kSecond));
  const int64_t newStart = kBase + 20020 * kMs;
  ASSERT_EQ(cut->GetNewStart().GetNanoSeconds(), newStart);
  EXPECT_TRUE(cut->GetRemovedSourceFiles().empty());
  // The other reader is told before the files go, so it has left the old slices when they
  // disappear. Execute does not need to know about it.
  playing->ApplyStartTimeRangeRestriction(cut->GetNewStart());
  cut->Execute();
  const auto kept = std::vector<Block>(
      std::find_if(blocks.begin(), blocks.end(), [&](const Block& block) { return block.timestamp >= newStart; }),
      blocks.end());
  // The reader that was playing the removed slices goes on at the new start.
  EXPECT_EQ(playing->GetStartTimestamp().GetNanoSeconds(), newStart);
  EXPECT_TRUE(rec51::ReadAll(*playing) == kept);
  // The reader that made the cut needs no separate call; executing moved its start as well.
  EXPECT_EQ(cutting->GetStartTimestamp().GetNanoSeconds(), newStart);
  cutting->SetReadPosition(ZqTimestamp(newStart));
  EXPECT_TRUE(rec51::ReadAll(*cutting) == kept);
  // Times before the new start are now out of range, as if the recording had begun there.
  EXPECT_THROW(cutting->SetReadPosition(ZqTimestamp(kBase + 5 * kSecond)), std::range_error);
  auto opened = OpenBundle(bundle);
  // The slices from 20.02 and 30.03 s remain for a reader that opens the bundle afterwards.
  EXPECT_EQ(opened->GetSliceCount(), 2u);
  EXPECT_TRUE(rec51::ReadAll(*opened) == kept);
}

TEST(StreamsStorage_4_1Test, ABundleKilledDuringACutStillOpensWithItsNewestSlices) {
  std::mt19937 random(62);
  std::vector<int64_t> times;
  // Each of the 400 blocks gets its own slice, so the cut has many files to remove and the kill
  // can land among them.
  for (int index = 0; index < 400; ++index) times.push_back(kBase + index * kMs);
  const std::vector<Block> blocks = rec40::BlocksAt(times, 8);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    ZqTestTempFolder folder;
    const fs::path bundle = folder / "killed-cut.zqld";
    // One block per slice.
    WriteBundle(bundle, blocks, 2, kMs / 2);
    const auto spin = std::chrono::microseconds(random() % 4000);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        auto reader = OpenBundle(bundle);
        // A cut at block 390 removes 390 slices when it runs to the end and keeps the last 10.
        reader->CreateStartTruncationOperation(ZqTimestamp(times[390]))->Execute();
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    const auto until = std::chrono::steady_clock::now() + spin;
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child may have finished before the signal, which is fine. An exit code other than 0
    // means that the cut itself failed.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    // Whatever is left is the newest blocks without a gap.
    const std::vector<Block> read = rec51::ReadAll(*OpenBundle(bundle));
    // The 10 slices behind the cut must survive whenever the kill comes.
    ASSERT_GE(read.size(), 10u);
    // What was read has to equal the end of the original list. With 120 slices removed, the 280
    // left are compared with blocks 120 to 399, so a cut in any order but oldest first would show
    // a gap.
    EXPECT_TRUE(std::equal(read.begin(), read.end(), blocks.end() - static_cast<std::ptrdiff_t>(read.size())));
  }
}

}  // namespace bundle41test

namespace bundle41test {

TEST(StreamsStorage_4_1Test, AFullDiskStopsTheWriterAndRecoveryKeepsEveryCompleteBlock) {
  const auto skipped = ZqRunOnSmallDisk(1024 * 1024, [](const fs::path& disk) {
    const fs::path bundle = disk / "full.zqld";
    std::vector<Block> blocks;
    {
      StreamsStorageWriter_4_1 writer;
      writer.OpenBundle(bundle.string(), 100 * kMs, StreamsStorageWriter_4_1::kDefaultMaxFileSize);
      rec51::Declare(writer);
      std::string failure;
      // Payloads of 8 KiB fill 1 MiB before block 128. The upper bound only ends the loop if the
      // disk never refuses.
      while (failure.empty() && blocks.size() < 100000) {
        const auto index = static_cast<int64_t>(blocks.size());
        blocks.push_back({{0, 1}, kBase + index * 10 * kMs, rec51::Content(static_cast<uint64_t>(index), 8 * 1024)});
        // The empty text is returned when nothing is thrown, so the loop runs until the first
        // error. The refused block stays in the list as its last element.
        failure = ZqErrorText([&] { writer.AppendBlock(rec51::MakeBlock(blocks.back())); }, "");
      }
      ASSERT_FALSE(failure.empty()) << "the disk never filled";
      // The time an hour later is in order and the block is tiny, so the refusal comes from the
      // disk error and not from the block itself.
      EXPECT_EQ(ZqErrorKindOf([&] {
                  writer.AppendBlock(rec51::MakeBlock({{0, 1}, kBase + kSecond * 3600, {1}}));
                }),
                ZqErrorKind::Io);
      // Closing on a full disk may throw or not; both are accepted, since what counts is the state
      // it leaves on disk.
      try {
        writer.Close();
      } catch (const std::exception&) {
      }
    }
    // Every block read is one written, in order; the closed slices hold all but the last few.
    const std::vector<Block> closed = rec51::ReadAll(*OpenBundle(bundle));
    EXPECT_GT(closed.size(), 20u);
    // The blocks read must be the first ones written, without gaps or changes.
    EXPECT_TRUE(std::equal(closed.begin(), closed.end(), blocks.begin()));
    StreamsStorageReader_4_1::RecoverBundle(bundle.string());
    const std::vector<Block> recovered = rec51::ReadAll(*OpenBundle(bundle));
    // Recovery may add blocks from the open slice but must not lose any that were readable before.
    EXPECT_GE(recovered.size(), closed.size());
    // The block whose append failed is in the list but was not written completely, so fewer come
    // back than were tried.
    EXPECT_LT(recovered.size(), blocks.size());
    EXPECT_TRUE(std::equal(recovered.begin(), recovered.end(), blocks.begin()));
  });
  // Where such a disk cannot be set up, the returned reason marks the test as skipped.
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace bundle41test

}  // namespace streams_storage_4_1_test
