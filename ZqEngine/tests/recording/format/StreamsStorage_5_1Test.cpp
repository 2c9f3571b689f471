/*
 * Tests the 5.1 storage format from both sides: which bytes the writers put into a file, and what
 * the readers give back, refuse or report as damaged. Many tests share one path: Write stores
 * blocks as a Variant says, Open makes the matching reader, and ReadAll returns what it finds.
 * Tests of damage change the stored bytes in between, with Slices telling them where a slice lies.
 * Later tests hold a reader that moves back and forth against a fresh one and count its read
 * calls. Two tests feed MetaDataSection_5_X directly.
 */
#include "Recording51TestSupport.h"

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MetaDataSection_5_X.h>
#include <core/recording/format/RecordingHashChainCheck.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/memory/ZqFileRegionDataBlock.h>
#include <zqf/numeric/ZqCpuFeatures.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace streams_storage_5_1_test {

namespace {

using namespace rec51;

enum class Storage { File, Sliced };

// One combination of options for a recording. Write uses hashing, encrypted and storage; Open
// looks at storage alone, since the reader learns the rest from the file.
struct Variant {
  const char* name;
  HashingScheme hashing;
  bool encrypted;
  Storage storage;
};

// The sliced writer is returned as the plain one, and MakeReader does the same for readers, so one
// piece of test code drives both kinds of storage.
std::shared_ptr<StreamsStorageWriter_5_1> MakeWriter(Storage storage) {
  if (storage == Storage::Sliced) return std::make_shared<StreamsStorageWriter_5_1_Sliced>();
  return std::make_shared<StreamsStorageWriter_5_1>();
}

std::shared_ptr<StreamsStorageReader_5_1> MakeReader(Storage storage) {
  if (storage == Storage::Sliced) return std::make_shared<StreamsStorageReader_5_1_Sliced>();
  return std::make_shared<StreamsStorageReader_5_1>();
}

void Write(const std::string& path, const Variant& variant, const std::vector<Block>& blocks) {
  auto writer = MakeWriter(variant.storage);
  writer->Open(path);
  // Both schemes are set before the first block. That block makes the writer store the metadata
  // section, after which SetHashingScheme throws.
  writer->SetHashingScheme(variant.hashing);
  if (variant.encrypted) writer->SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, TestKey());
  Declare(*writer);
  for (const Block& block : blocks) writer->AppendBlock(MakeBlock(block));
  writer->Close();
}

std::shared_ptr<StreamsStorageReader_5_1> Open(const std::string& path, const Variant& variant,
                                               const ZqPasswordOrDecryptionKey& key = Password(kPassword)) {
  auto reader = MakeReader(variant.storage);
  // The key or callback has to be in place before Open, which is where a wrong password is
  // refused. Recordings without encryption get the default password too and open all the same.
  reader->SetDecryptionKeyPasswordCallback(key);
  reader->Open(path);
  return reader;
}

// Tests pick variants by index, so the order of the loops matters: hashing changes slowest, then
// encryption, then storage. The index is 4 * hash + 2 * encrypted + sliced: 0 is no hash, plain,
// file; 4 is SHA-1, plain, file; 11 is SHA-256, encrypted, sliced.
const std::vector<Variant>& AllVariants() {
  static const std::vector<Variant> variants = [] {
    std::vector<Variant> all;
    const std::pair<const char*, HashingScheme> hashes[] = {
        {"no hash", HashingScheme::None}, {"SHA-1", HashingScheme::Sha1}, {"SHA-256", HashingScheme::Sha256}};
    for (const auto& [hashName, hashing] : hashes) {
      for (const bool encrypted : {false, true}) {
        for (const Storage storage : {Storage::File, Storage::Sliced}) {
          static std::vector<std::string> names;
          names.push_back(std::string(hashName) + (encrypted ? ", encrypted" : ", plain") +
                          (storage == Storage::Sliced ? ", sliced" : ", file"));
          all.push_back({names.back().c_str(), hashing, encrypted, storage});
        }
      }
    }
    return all;
  }();
  return variants;
}

TEST(StreamsStorage_5_1Test, EveryCombinationReadsBackBitExactAndInOrder) {
  const std::vector<Block> blocks = SampleBlocks(4);
  // One usable processor: the writer hashes, seals and writes each slice on its own thread.
  // SHA-256 with AES-128 is also written as on a processor without the SHA and AES instructions.
  for (const bool oneProcessor : {false, true}) {
    for (const Variant& variant : AllVariants()) {
      for (const bool withoutShaAndAes : {false, true}) {
        // The run without the instructions is kept for SHA-256 with encryption, which are two of
        // the twelve variants. That makes 14 runs for each processor setting, 28 together.
        if (withoutShaAndAes && !(variant.hashing == HashingScheme::Sha256 && variant.encrypted)) continue;
        std::optional<ZqScopedCpuFeaturesOverride> features;
        // The override lasts until the end of this pass of the loop, so the reading back below
        // runs under it too.
        if (withoutShaAndAes) features.emplace(CpuFeatures{});
        SCOPED_TRACE(std::string(variant.name) + (oneProcessor ? ", one processor" : "") +
                     (withoutShaAndAes ? ", without SHA and AES instructions" : ""));
        ZqTestTempFolder folder;
        const std::string path = (folder / "recording.vel").string();
        if (oneProcessor) {
          OnOneProcessor([&] { Write(path, variant, blocks); });
        } else {
          Write(path, variant, blocks);
        }
        const auto reader = Open(path, variant);
        EXPECT_EQ(ReadAll(*reader), blocks);
        EXPECT_EQ(reader->HashingEnabled(), variant.hashing != HashingScheme::None);
        // A recording without digests gives false here, the same answer as a damaged one.
        // HashingEnabled tells the two apart.
        EXPECT_EQ(reader->ValidateHashChain(), variant.hashing != HashingScheme::None);
        EXPECT_EQ(reader->GetStartTimestamp().GetNanoSeconds(), blocks.front().timestamp);
        EXPECT_EQ(reader->GetEndTimestamp().GetNanoSeconds(), blocks.back().timestamp);
        EXPECT_EQ(reader->GetStreamGroupCount(), 2u);
        EXPECT_EQ(reader->GetStreamCount(0), 2u);
        EXPECT_EQ(reader->GetStreamAttributes({1, 0}).Get("Type").GetString(), "VideoStream");
        EXPECT_EQ(reader->GetGroupAttributes(1).Get("Group").GetString(), "camera");
        const ZqKeyValueList source = reader->GetSourceAttributes();
        // This attribute reads 5.0 in a 5.1 recording, so it cannot serve to find the format;
        // FindStorageVersion does that.
        EXPECT_EQ(source.Get("FileVersion").GetString(), "5.0");
        EXPECT_EQ(source.Get("Name").GetString(), "test source");
        EXPECT_EQ(ZqlFileUtils::FindStorageVersion(path), variant.storage == Storage::Sliced
                                                              ? FileVersion::Storage_Version_5_1_Sliced
                                                              : FileVersion::Storage_Version_5_1);
        if (variant.encrypted) {
          EXPECT_NE(reader->GetDecryptionKey(), nullptr);
        }
      }
    }
  }
}

// A large block that a plain local file holds as it is leaves its bytes there, read only when
// asked for (also after the reader has closed); small blocks, and every block of an encrypted
// or a sliced recording (whose bytes the file does not hold as they are read, or not in one
// piece), are read as ReadNextBlock reads them. The bytes are the same either way.
TEST(StreamsStorage_5_1Test, LargeBlocksOfAPlainFileLeaveTheirBytesInIt) {
  // The sizes sit on both sides of the limit. Index 0 gives a block of exactly the limit, which
  // still stays in the file, and each fifth index adds one a byte shorter, which does not. The
  // large sizes grow by 1000 per index and are therefore all different.
  const uint64_t large = StreamsStorageReader_5_1::kLeftInFileBytes;
  std::vector<Block> blocks;
  for (int index = 0; index < 40; ++index) {
    const int64_t t = kBase + index * (kSecond / 20);
    blocks.push_back({{0, 1}, t, Content(index, index % 2 == 0 ? large + 1000 * index : 300)});
    if (index % 5 == 0) blocks.push_back({{1, 0}, t, Content(index + 100, large - 1)});
  }
  struct Case {
    Variant variant;
    bool leaves;
  };
  const Case cases[] = {{{"plain file", HashingScheme::None, false, Storage::File}, true},
                        {{"SHA-256, plain file", HashingScheme::Sha256, false, Storage::File}, true},
                        {{"encrypted file", HashingScheme::None, true, Storage::File}, false},
                        {{"plain, sliced", HashingScheme::None, false, Storage::Sliced}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant.name);
    ZqTestTempFolder folder;
    const std::string path = (folder / "recording.vel").string();
    Write(path, c.variant, blocks);
    const auto reader = Open(path, c.variant);
    std::vector<std::shared_ptr<const ZqFileRegionDataBlock>> left;
    for (const Block& expected : blocks) {
      const auto block = reader->ReadNextBlockLeavingBytesInFile();
      ASSERT_EQ(block->blockIdentifier.streamIdentifier, expected.stream);
      ASSERT_EQ(block->blockIdentifier.sampleTimestamp.GetNanoSeconds(), expected.timestamp);
      ASSERT_EQ(block->data->Size(), expected.data.size());
      auto region = std::dynamic_pointer_cast<const ZqFileRegionDataBlock>(block->data);
      EXPECT_EQ(region != nullptr, c.leaves && expected.data.size() >= large) << expected.data.size();
      if (region) {
        // The region is kept unread until the reader has closed, so that the second loop below
        // shows it can still fetch its bytes then.
        EXPECT_FALSE(region->IsRead());
        left.push_back(region);
        continue;
      }
      const auto* bytes = static_cast<const uint8_t*>(block->data->Data());
      EXPECT_TRUE(std::equal(bytes, bytes + expected.data.size(), expected.data.begin()));
    }
    // Of the 40 indexes the 20 even ones carry a large block.
    EXPECT_EQ(left.size(), c.leaves ? 20u : 0u);
    reader->Close();
    size_t next = 0;
    for (const Block& expected : blocks) {
      // The regions are in the order of the blocks, and since their sizes differ, the size alone
      // tells which block the next region belongs to. The check for the end comes first, as
      // left[next] would otherwise run past the vector.
      if (next == left.size() || expected.data.size() != left[next]->Size()) continue;
      // Data() is the call that brings in the bytes, so IsRead is asked after it.
      const auto* bytes = static_cast<const uint8_t*>(left[next]->Data());
      EXPECT_TRUE(left[next]->IsRead());
      EXPECT_TRUE(std::equal(bytes, bytes + expected.data.size(), expected.data.begin())) << next;
      ++next;
    }
    EXPECT_EQ(next, left.size());
  }
}

TEST(StreamsStorage_5_1Test, FileUtilsMakeTheWritersAndReadersOfTheVersions) {
  const std::vector<Block> blocks = SampleBlocks(2);
  for (const FileVersion version : {FileVersion::Storage_Version_5_1, FileVersion::Storage_Version_5_1_Sliced}) {
    SCOPED_TRACE(ZqlFileUtils::FileVersionToString(version));
    ZqTestTempFolder folder;
    // The name has no extension, so the version has to be found from what is stored.
    const std::string path = (folder / "recording").string();
    {
      const auto writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(path, version, {});
      // This writer comes through the general interface, where support for hashing is asked about
      // before a scheme is set.
      ASSERT_TRUE(writer->SupportsHashingScheme());
      writer->SetHashingScheme(HashingScheme::Sha256);
      Declare(*writer);
      for (const Block& block : blocks) writer->AppendBlock(MakeBlock(block));
      writer->Close();
    }
    EXPECT_EQ(ZqlFileUtils::FindStorageVersion(path), version);
    const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(path, Password(""), nullptr);
    EXPECT_EQ(ReadAll(*reader), blocks);
    EXPECT_TRUE(reader->ValidateHashChain());
  }
}

// One block of a fixed-size stream, no hashing, no encryption: 43 bytes.
TEST(StreamsStorage_5_1Test, TheSmallestSliceIsFortyThreeBytes) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "one.vel").string();
  {
    StreamsStorageWriter_5_1 writer;
    writer.Open(path);
    writer.SetStreamGroupCount(1);
    writer.SetStreamCount(0, 1);
    writer.SetFixedBlockSizeForStream({0, 0}, 4);
    writer.AppendBlock(MakeBlock({{0, 0}, 0x0102030405060708LL, {0xde, 0xad, 0xbe, 0xef}}));
    writer.Close();
  }
  const std::vector<uint8_t> file = FileBytes(path);
  // The reads below go up to offset 22: 14 bytes of prefix and an 8-byte body length.
  ASSERT_GE(file.size(), 14u + 8u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "ZQLF");
  const std::vector<uint8_t> versions(file.begin() + 4, file.begin() + 8);
  // Two 16-bit numbers, low byte first: 5 and 1, for version 5.1.
  EXPECT_EQ(versions, (std::vector<uint8_t>{5, 0, 1, 0}));
  EXPECT_EQ(file[12], 0);
  EXPECT_EQ(file[13], 0);
  uint32_t headerLength = 0;
  // Copied instead of cast, as the field need not be aligned. The number is stored low byte first,
  // and the test relies on a machine that does the same.
  std::memcpy(&headerLength, file.data() + 8, 4);
  int64_t bodyLength = 0;
  std::memcpy(&bodyLength, file.data() + 14, 8);
  // The header length counts from the start of the file and includes the prefix and the body's
  // length field, so it is also the offset of the first slice.
  EXPECT_EQ(headerLength, 14 + 8 + bodyLength);
  // The 43 bytes in order: the type byte 01; 0x90, which is stream identifier 16 with the one-byte
  // mark 0x80; 8 bytes of time; 4 of data, with no size because the stream's is fixed; 0x83 to end
  // the content. The trailer of 28 follows: start and end time with 8 bytes each, the slice length
  // in 4 (0x2b is 43) and an 8-byte marker. Together 1 + 1 + 8 + 4 + 1 + 28.
  const std::vector<uint8_t> slice(file.begin() + headerLength, file.end());
  // The one block's slice ends a nanosecond after it starts.
  const std::vector<uint8_t> expected = {0x01, 0x90, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xde,
                                         0xad, 0xbe, 0xef, 0x83, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02,
                                         0x01, 0x09, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x2b, 0x00,
                                         0x00, 0x00, 0xc8, 0x5a, 0xe1, 0x6c, 0x04, 0x3f, 0xe3, 0xa5};
  EXPECT_EQ(slice, expected);
}

TEST(StreamsStorage_5_1Test, AFileClosedWithoutBlocksEndsAtTheHeaderAndDoesNotOpen) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "empty.vel").string();
  {
    StreamsStorageWriter_5_1 writer;
    writer.Open(path);
    Declare(writer);
    // Close stores the header even though no block came, and the header length then equals the
    // file size. The reader refuses such a file because it has no slice to take a start and end
    // time from.
    writer.Close();
  }
  const std::vector<uint8_t> file = FileBytes(path);
  uint32_t headerLength = 0;
  std::memcpy(&headerLength, file.data() + 8, 4);
  EXPECT_EQ(file.size(), headerLength);
  StreamsStorageReader_5_1 reader;
  EXPECT_NE(ZqErrorText<std::runtime_error>([&] { reader.Open(path); }), kZqNoException);
}

TEST(StreamsStorage_5_1Test, SlicesSpanOneSecondFromTheirFirstBlock) {
  struct Case {
    const char* name;
    std::vector<int64_t> offsets;                       // from kBase, ns
    std::vector<std::pair<int64_t, int64_t>> expected;  // slice start, end, from kBase
  };
  // A slice takes blocks up to and including one second after its first block. It ends where the
  // next slice starts, and the last one ends at its last block. In the worked example 0, 0.5 and
  // 1.0 s share a slice, 1.2 s starts the second, and 2.3 s, 1.1 s later, starts the third. In the
  // case of times far apart the last time is the largest int64, so adding a second to it, or a
  // nanosecond to its slice's end, would overflow.
  const std::vector<Case> cases = {
      {"the worked example",
       {0, kSecond / 2, kSecond, kSecond * 12 / 10, kSecond * 23 / 10},
       {{0, kSecond * 12 / 10}, {kSecond * 12 / 10, kSecond * 23 / 10}, {kSecond * 23 / 10, kSecond * 23 / 10}}},
      {"exactly one second joins, one nanosecond more does not",
       {0, kSecond, kSecond + 1},
       {{0, kSecond + 1}, {kSecond + 1, kSecond + 1}}},
      {"times far apart",
       {0, std::numeric_limits<int64_t>::max() - kBase},
       {{0, std::numeric_limits<int64_t>::max() - kBase},
        {std::numeric_limits<int64_t>::max() - kBase, std::numeric_limits<int64_t>::max() - kBase}}},
      {"an older block joins the open slice", {kSecond, 0, kSecond * 3 / 2}, {{kSecond, kSecond * 3 / 2}}},
      // A file must span some time to be read.
      {"blocks of one instant span a nanosecond", {0, 0, 0}, {{0, 1}}},
      {"an older last block in the only slice", {kSecond, 0}, {{kSecond, kSecond + 1}}},
      {"a later slice of one instant keeps it", {0, kSecond * 2}, {{0, kSecond * 2}, {kSecond * 2, kSecond * 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    const std::string path = (folder / "slices.vel").string();
    StreamsStorageWriter_5_1 writer;
    writer.Open(path);
    Declare(writer);
    // Stream 0/1 has no fixed size, so three bytes are accepted.
    for (const int64_t offset : c.offsets) writer.AppendBlock(MakeBlock({{0, 1}, kBase + offset, {1, 2, 3}}));
    writer.Close();
    std::vector<std::pair<int64_t, int64_t>> found;
    for (const SliceInfo& slice : Slices(FileBytes(path), HashingScheme::None)) {
      found.emplace_back(slice.start - kBase, slice.end - kBase);
    }
    EXPECT_EQ(found, c.expected);
    // Every file with blocks opens.
    StreamsStorageReader_5_1 reader;
    // Opening is checked for each case because a file whose start and end time were equal would
    // not open; the extra nanosecond in the single-slice cases is there for this.
    EXPECT_EQ(ZqErrorText<std::exception>([&] { reader.Open(path); }), kZqNoException);
  }
}

TEST(StreamsStorage_5_1Test, PositioningByTimeAndBlockLandsOnTheRightBlock) {
  const std::vector<Block> blocks = SampleBlocks(5);
  // The two ends of the list: nothing switched on in one file, and SHA-256 with encryption in
  // slices.
  for (const Variant& variant : {AllVariants()[0], AllVariants()[11]}) {
    SCOPED_TRACE(variant.name);
    ZqTestTempFolder folder;
    const std::string path = (folder / "seek.vel").string();
    Write(path, variant, blocks);
    const auto reader = Open(path, variant);
    struct Seek {
      int64_t time;
      size_t expectedIndex;
    };
    // Blocks lie every 100 ms from kBase.
    const std::vector<Seek> seeks = {{kBase, 0},
                                     {kBase + 1, 1},
                                     {kBase + kSecond * 23 / 10, 23},
                                     {kBase + kSecond * 23 / 10 - 1, 23},
                                     {kBase + kSecond, 10},
                                     {kBase + kSecond * 49 / 10, 49},
                                     {kBase + kSecond / 20, 1}};
    for (const Seek& seek : seeks) {
      SCOPED_TRACE(seek.time - kBase);
      reader->SetReadPosition(ZqTimestamp(seek.time));
      EXPECT_EQ(reader->GetCurrentTimestamp().GetNanoSeconds(), blocks[seek.expectedIndex].timestamp);
      const auto rest = ReadAll(*reader);
      // ReadAll runs from the position to the end, so a seek to block 23 of 50 leaves 27.
      ASSERT_EQ(rest.size(), blocks.size() - seek.expectedIndex);
      EXPECT_EQ(rest.front(), blocks[seek.expectedIndex]);
    }
    // The valid range includes both ends, so one nanosecond outside it on either side is refused.
    EXPECT_EQ(ZqErrorText<std::range_error>([&] { reader->SetReadPosition(ZqTimestamp(blocks.back().timestamp + 1)); }),
              "StreamsStorageReader_5_1::SetReadPosition() position after file end. ");
    EXPECT_EQ(ZqErrorText<std::range_error>([&] { reader->SetReadPosition(ZqTimestamp(kBase - 1)); }),
              "StreamsStorageReader_5_1::SetReadPosition() position before file start.");

    reader->SetReadPositionToBlock(BlockIdentifier{blocks[32].stream, ZqTimestamp(blocks[32].timestamp)});
    EXPECT_EQ(ReadAll(*reader).front(), blocks[32]);
    reader->SetReadPosition(ZqTimestamp(blocks[5].timestamp));
    const std::string error = ZqErrorText<std::runtime_error>([&] {
      // There is a block at this time, but it belongs to another stream. Time and stream must both
      // match.
      reader->SetReadPositionToBlock(BlockIdentifier{{1, 0}, ZqTimestamp(blocks[30].timestamp)});
    });
    EXPECT_EQ(error.rfind("StreamsStorageReader_5_1::SetReadPositionToBlock() Invalid block identifier ", 0), 0u)
        << error;
    // The refused call has not moved the reader: it still stands on block 5, where it was put
    // before.
    EXPECT_EQ(ReadAll(*reader).front(), blocks[5]);

    reader->SetReadPosition(ZqTimestamp(kBase));
    const auto next = reader->ReadNextBlockOfStream({1, 0});
    // Blocks 0 and 1 belong to other streams and are passed over.
    EXPECT_EQ(next->blockIdentifier.sampleTimestamp.GetNanoSeconds(), blocks[2].timestamp);
  }
}

// Counts the bytes read through it.
class CountingInput : public ZqInputStream {
 public:
  explicit CountingInput(std::shared_ptr<ZqInputStream> inner) : mInner(std::move(inner)) {}
  void Read(void* buffer, int64_t size) override {
    mInner->Read(buffer, size);
    // Counted after the inner read has returned, so a read that throws adds nothing. The other
    // methods forward unchanged, and the reader cannot tell this stream from the real one.
    bytes += size;
  }
  int64_t GetReadPosition() const override { return mInner->GetReadPosition(); }
  void SetReadPosition(int64_t position) override { mInner->SetReadPosition(position); }
  void OffsetReadPosition(int64_t delta) override { mInner->OffsetReadPosition(delta); }
  bool HasReachedEndOfStream() const override { return mInner->HasReachedEndOfStream(); }
  int64_t Length() const override { return mInner->Length(); }
  void Close() override { mInner->Close(); }
  std::string GetId() const override { return mInner->GetId(); }
  void SetCachingDisabled(bool disabled) override { mInner->SetCachingDisabled(disabled); }
  bool IsSeekable() const override { return mInner->IsSeekable(); }
  void SetBufferSize(int64_t size) override { mInner->SetBufferSize(size); }

  // Grows for the life of the object; the test takes the difference between two values.
  int64_t bytes = 0;

 private:
  std::shared_ptr<ZqInputStream> mInner;
};

// A reader moved to another slice and back again and again (a selection's batches beside the
// read-ahead of playback) reads the right blocks, and reads each of the two slices once.
TEST(StreamsStorage_5_1Test, HopsBetweenTwoSlicesReadEachSliceOnce) {
  const std::vector<Block> blocks = SampleBlocks(5);
  for (const Variant& variant : AllVariants()) {
    // OpenStream takes a single stream, so the count is made for recordings that are one file.
    if (variant.storage != Storage::File) continue;
    SCOPED_TRACE(variant.name);
    ZqTestTempFolder folder;
    const std::string path = (folder / "hops.vel").string();
    Write(path, variant, blocks);
    auto input = std::make_shared<CountingInput>(ZqFileIoStream::Open(path, ZqStream::Mode::Read));
    auto reader = MakeReader(Storage::File);
    reader->SetDecryptionKeyPasswordCallback(Password(kPassword));
    reader->OpenStream(input);
    // Moves by block identifier and reads two blocks, enough to show that reading runs on from the
    // place.
    const auto readAt = [&](size_t index) {
      reader->SetReadPositionToBlock(BlockIdentifier{blocks[index].stream, ZqTimestamp(blocks[index].timestamp)});
      std::vector<Block> read;
      for (int n = 0; n < 2; ++n) {
        const auto block = reader->ReadNextBlock();
        const auto* bytes = static_cast<const uint8_t*>(block->data->Data());
        read.push_back({block->blockIdentifier.streamIdentifier,
                        block->blockIdentifier.sampleTimestamp.GetNanoSeconds(),
                        std::vector<uint8_t>(bytes, bytes + block->data->Size())});
      }
      return read;
    };
    const auto expected = [&](size_t index) {
      return std::vector<Block>(blocks.begin() + index, blocks.begin() + index + 2);
    };
    // With 11 blocks to a slice, block 12 lies in the second slice and block 32 closes the third.
    // The two blocks read from 32 therefore run on into the fourth slice, where block 33 lies.
    EXPECT_EQ(readAt(12), expected(12));
    EXPECT_EQ(readAt(32), expected(32));
    // Positioned there through the slice between, which the reader then held before.
    EXPECT_EQ(readAt(13), expected(13));
    // Taken once both slices of the hops, the second and the fourth, have been read. From here on
    // their contents must come from what the reader holds.
    const int64_t read = input->bytes;
    for (int hop = 0; hop < 10; ++hop) {
      ASSERT_EQ(readAt(hop % 2 == 0 ? 33 : 13), expected(hop % 2 == 0 ? 33 : 13)) << hop;
    }
    EXPECT_EQ(input->bytes - read, 10) << "a byte per hop (the slice's type), no slice again";
  }
}

TEST(StreamsStorage_5_1Test, OneChangedContentByteMakesTheHashChainInvalid) {
  const std::vector<Block> blocks = SampleBlocks(4);
  for (const HashingScheme hashing : {HashingScheme::Sha1, HashingScheme::Sha256}) {
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(hashing)) + (encrypted ? " encrypted" : " plain"));
      ZqTestTempFolder folder;
      const std::string path = (folder / "hashed.vel").string();
      Write(path, {"", hashing, encrypted, Storage::File}, blocks);
      std::vector<uint8_t> file = FileBytes(path);
      const auto slices = Slices(file, hashing);
      ASSERT_EQ(slices.size(), 4u);
      {
        // The file is checked unchanged first, so that the failures below can be put down to the
        // changed byte.
        const auto reader = Open(path, {"", hashing, encrypted, Storage::File});
        EXPECT_TRUE(reader->ValidateHashChain());
      }
      // A byte of the content of the second slice: with encryption a byte of its IV (which changes
      // the first plaintext block) and a byte that breaks the padding.
      const SliceInfo& second = slices[1];
      // The content begins after the slice's type byte and ends before the trailer, whose size
      // depends on the hashing scheme because the digests lie in it.
      const int64_t content = second.position + 1;
      const int64_t contentEnd = second.position + second.length - RecordingFormat_5_1::TrailerSize(hashing);
      std::vector<int64_t> changes = {content + 5};
      // Offset 3 falls into the 16 bytes of the IV. The byte 20 before the end lies in the last
      // cipher block but one, and with chained blocks a change there carries over into the
      // plaintext of the last block, where the padding is.
      if (encrypted) changes = {content + 3, contentEnd - 20};
      for (const int64_t at : changes) {
        file[static_cast<size_t>(at)] ^= 0x01;
        StoreBytes(path, file);
        // Opening still succeeds on the changed file; the damage shows when the hash chain is
        // validated.
        const auto reader = Open(path, {"", hashing, encrypted, Storage::File});
        EXPECT_FALSE(reader->ValidateHashChain()) << at;
        // The same XOR again restores the byte, so that one byte differs at a time.
        file[static_cast<size_t>(at)] ^= 0x01;
      }

      // A changed chain digest too; reading goes on where it stood.
      file[static_cast<size_t>(slices[2].position + slices[2].length - 12 - 1)] ^= 0x80;
      StoreBytes(path, file);
      const auto again = Open(path, {"", hashing, encrypted, Storage::File});
      const auto first = again->ReadNextBlock();
      // The validation reads through the file between two block reads and must put the position
      // back, so that the next block is number 1 and not the first or the last.
      EXPECT_FALSE(again->ValidateHashChain());
      EXPECT_EQ(again->ReadNextBlock()->blockIdentifier.sampleTimestamp.GetNanoSeconds(), blocks[1].timestamp);
      (void)first;
    }
  }
}

TEST(StreamsStorage_5_1Test, EverySliceThatNoLongerMatchesIsNamedWithItsTimes) {
  const std::vector<Block> blocks = SampleBlocks(4);
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const Variant variant{"", HashingScheme::Sha256, encrypted, Storage::File};
    ZqTestTempFolder folder;
    const std::string path = (folder / "hashed.vel").string();
    Write(path, variant, blocks);
    std::vector<uint8_t> file = FileBytes(path);
    const auto slices = Slices(file, HashingScheme::Sha256);
    ASSERT_EQ(slices.size(), 4u);
    EXPECT_TRUE(Open(path, variant)->FindDamagedSlices().empty());

    // The content of the second slice and the chain digest of the fourth.
    file[static_cast<size_t>(slices[1].position + 1 + 5)] ^= 0x01;
    file[static_cast<size_t>(slices[3].position + slices[3].length - 12 - 1)] ^= 0x80;
    StoreBytes(path, file);
    const auto reader = Open(path, variant);
    const auto first = reader->ReadNextBlock();
    const auto damaged = reader->FindDamagedSlices();
    // The third slice follows a changed one and is still not reported: damage does not spread
    // along the chain to the slices after it.
    ASSERT_EQ(damaged.size(), 2u);
    EXPECT_EQ(damaged[0].start.GetNanoSeconds(), slices[1].start);
    EXPECT_EQ(damaged[0].end.GetNanoSeconds(), slices[1].end);
    EXPECT_EQ(damaged[1].start.GetNanoSeconds(), slices[3].start);
    EXPECT_FALSE(reader->ValidateHashChain());
    EXPECT_EQ(reader->ReadNextBlock()->blockIdentifier.sampleTimestamp.GetNanoSeconds(), blocks[1].timestamp)
        << "reading goes on where it stood";
    (void)first;
  }
  // Without digests there is nothing to check.
  ZqTestTempFolder folder;
  const std::string path = (folder / "plain.vel").string();
  Write(path, AllVariants()[0], blocks);
  // An empty list can also mean that there was nothing to compare. ValidateHashChain gives false
  // for the same recording.
  EXPECT_TRUE(Open(path, AllVariants()[0])->FindDamagedSlices().empty());
}

TEST(StreamsStorage_5_1Test, ADamagedSliceIsToldInTheUsersWords) {
  const ZqTimestamp start(kBase);
  struct Case {
    double from;
    double to;
    const char* text;
  };
  const std::vector<Case> cases = {
      {5.2, 7.9,
       "The recording is damaged from 0:05 to 0:07: its data there does not match the checksums written "
       "while recording."},
      {65, 125,
       "The recording is damaged from 1:05 to 2:05: its data there does not match the checksums written "
       "while recording."},
      {3725, 3730,
       "The recording is damaged from 1:02:05 to 1:02:10: its data there does not match the checksums "
       "written while recording."},
  };
  // Times are told relative to the second argument, the start of the recording. Parts of a second
  // are dropped, so 7.9 becomes 0:07, and hours appear once there is one: 3725 s is 1:02:05.
  for (const Case& c : cases) {
    EXPECT_EQ(RecordingHashChainCheck::Describe({start + c.from, start + c.to}, start), c.text) << c.from;
  }
}

TEST(StreamsStorage_5_1Test, LengthsPointingOutsideTheFileAreRefused) {
  const std::vector<Block> blocks = SampleBlocks(4);
  ZqTestTempFolder folder;
  const std::string path = (folder / "lengths.vel").string();
  Write(path, AllVariants()[0], blocks);
  const std::vector<uint8_t> original = FileBytes(path);
  const auto slices = Slices(original, HashingScheme::None);
  ASSERT_EQ(slices.size(), 4u);
  // The length takes 4 bytes and stands before the 8-byte marker that ends the slice.
  const auto lengthField = [&](const SliceInfo& slice) { return slice.position + slice.length - 12; };
  struct Case {
    const char* name;
    int64_t offset;
    uint32_t value;
    std::string error;  // the start of the text
  };
  // Each case breaks one bound. A header length of 3 is less than the 14 bytes of the prefix, a
  // slice length of 0x7fffffff reaches back past the first slice, and one of 5 is less than the 28
  // bytes of a trailer without digests.
  const std::vector<Case> cases = {
      {"header length beyond the file", 8, static_cast<uint32_t>(original.size() + 100),
       "StreamsStorageReader_5_1: corrupt file: the header length"},
      {"header length inside the prefix", 8, 3, "StreamsStorageReader_5_1: corrupt file: the header length"},
      {"a slice length before the first slice", lengthField(slices[2]), 0x7fffffff,
       "StreamsStorageReader_5_1: corrupt file: the slice before"},
      {"a slice length shorter than its trailer", lengthField(slices[1]), 5,
       "StreamsStorageReader_5_1: corrupt file: the slice before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = original;
    std::memcpy(file.data() + c.offset, &c.value, 4);
    StoreBytes(path, file);
    // The refusal may come from Open or from a later read, so both run inside the lambda.
    const std::string error = ZqErrorText<std::runtime_error>([&] {
      StreamsStorageReader_5_1 reader;
      reader.Open(path);
      ReadAll(reader);
    });
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(StreamsStorage_5_1Test, TheUnfinishedTailIsNeverRead) {
  const std::vector<Block> blocks = SampleBlocks(3);
  ZqTestTempFolder folder;
  const std::string path = (folder / "tail.vel").string();
  Write(path, AllVariants()[4], blocks);
  std::vector<uint8_t> file = FileBytes(path);
  // A tail that holds a marker but is no slice.
  const std::vector<uint8_t> tail = {0x01, 0x90, 1,    2,    3,    4,    5,    6,    7,   8,
                                     9,    0xc8, 0x5a, 0xe1, 0x6c, 0x04, 0x3f, 0xe3, 0xa5};
  // The tail starts like a slice and ends with the real marker, but the four bytes where its
  // length would be are 6, 7, 8 and 9. As a number that is 0x09080706, some 151 million bytes, far
  // more than the file holds.
  file.insert(file.end(), tail.begin(), tail.end());
  StoreBytes(path, file);
  const auto reader = Open(path, AllVariants()[4]);
  EXPECT_EQ(ReadAll(*reader), blocks);
  EXPECT_TRUE(reader->ValidateHashChain());
}

TEST(StreamsStorage_5_1Test, PasswordsAndKeys) {
  const std::vector<Block> blocks = SampleBlocks(2);
  ZqTestTempFolder folder;
  const std::string path = (folder / "locked.vel").string();
  const Variant variant{"", HashingScheme::Sha256, true, Storage::File};
  Write(path, variant, blocks);

  // Turns the result of opening into text. The prefix comes from cancelledByUser, which tells a
  // caller whether to ask again or to give up; an exception of another type leaves the lambda and
  // fails the test.
  const auto outcome = [&](const ZqPasswordOrDecryptionKey& key) -> std::string {
    try {
      Open(path, variant, key);
    } catch (const InvalidPasswordException& error) {
      return std::string(error.cancelledByUser ? "cancelled: " : "wrong: ") + error.what();
    }
    return "opened";
  };
  EXPECT_EQ(outcome(Password("not the password")), "wrong: StreamStorageReader_5_1: Wrong password");
  EXPECT_EQ(outcome(ZqPasswordCallback([](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> {
              return ZqPasswordCallbackCancellation{};
            })),
            "cancelled: StreamStorageReader_5_1: File decryption cancelled by user!");
  const auto reader = Open(path, variant);
  const auto key = reader->GetDecryptionKey();
  ASSERT_NE(key, nullptr);
  // 16 bytes, the key length of AES-128.
  EXPECT_EQ(key->Size(), 16u);

  // A known key opens the file without a password.
  const auto withKey = MakeReader(Storage::File);
  // The key taken from one reader serves another, which then needs no callback.
  withKey->SetDecryptionKeyPasswordCallback(key);
  withKey->Open(path);
  EXPECT_EQ(ReadAll(*withKey), blocks);
}

TEST(StreamsStorage_5_1Test, EncryptedSectionsEachHaveTheirOwnIv) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "ivs.vel").string();
  Write(path, {"", HashingScheme::None, true, Storage::File}, SampleBlocks(3));
  const std::vector<uint8_t> file = FileBytes(path);
  std::vector<std::vector<uint8_t>> ivs;
  for (const SliceInfo& slice : Slices(file, HashingScheme::None)) {
    // The type byte and the trailer of 28 bytes, which has no digests here, are stored outside the
    // encrypted content.
    const int64_t content = slice.length - 1 - 28;
    // The content is a 16-byte IV followed by whole cipher blocks, so the shortest possible is 32
    // bytes: the IV and one padded block.
    EXPECT_EQ((content - 16) % 16, 0) << content;
    EXPECT_GE(content, 32);
    ivs.emplace_back(file.begin() + slice.position + 1, file.begin() + slice.position + 17);
  }
  ASSERT_EQ(ivs.size(), 3u);
  // The slices share one key, and with a repeated IV equal beginnings of two slices would show as
  // equal cipher blocks.
  EXPECT_NE(ivs[0], ivs[1]);
  EXPECT_NE(ivs[1], ivs[2]);
  EXPECT_NE(ivs[0], ivs[2]);
}

TEST(StreamsStorage_5_1Test, WriterRefusals) {
  ZqTestTempFolder folder;
  {
    StreamsStorageWriter_5_1 writer;
    writer.Open((folder / "a.vel").string());
    Declare(writer);
    // This block makes the writer store the metadata section; the refusal of a new hashing scheme
    // below depends on it.
    writer.AppendBlock(MakeBlock({{0, 1}, kBase, {1}}));
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { writer.SetHashingScheme(HashingScheme::Sha256); }),
              "Hashing scheme cannot be set after the metadatasection has been written");
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
                writer.AppendBlock(MakeBlock({{0, 0}, kBase, {1, 2}}));
              }),
              "virtual void StreamsStorageWriter_5_1::AppendBlock(std::shared_ptr<const MultiplexedStreamBlock>) "
              "Tried to write block with size 2 to stream with fixed blocksize of 4");
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { writer.Open((folder / "b.vel").string()); }),
              "StreamsStorageWriter_5_1::Open() cannot be called more than once");
    EXPECT_EQ(ZqErrorText<std::range_error>([&] {
                writer.AppendBlock(MakeBlock({{5, 0}, kBase, {1}}));
              }),
              "MetaDataSection_5_X::GetGroupMetaData stream group index out range");
    // The refused calls leave the writer usable: Close goes through without an exception.
    writer.Close();
  }
  {
    StreamsStorageWriter_5_1 writer;
    writer.Open((folder / "c.vel").string());
    Declare(writer);
    // The scheme is accepted here and refused with the first block, when the writer needs it.
    // Nothing has reached the file by then, as its size of 0 shows.
    writer.SetHashingScheme(HashingScheme::XxHash);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
                writer.AppendBlock(MakeBlock({{0, 1}, kBase, {1}}));
              }),
              "xxHash not implemented");
    EXPECT_EQ(std::filesystem::file_size(folder / "c.vel"), 0u);
  }
}

TEST(StreamsStorage_5_1Test, ReaderRefusesOtherVersions) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "v.vel").string();
  Write(path, AllVariants()[0], SampleBlocks(2));
  std::vector<uint8_t> file = FileBytes(path);
  // Byte 6 is the low byte of the minor version, so the file now says 5.2.
  file[6] = 2;
  StoreBytes(path, file);
  StreamsStorageReader_5_1 reader;
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { reader.Open(path); }),
            "StreamsStorageReader_5_1::ParsePrefix() Unsupported file version: highest supported version is 5.1");
}

// --- The metadata section

std::shared_ptr<ZqBufferIoStream> BodyStream(const std::vector<uint8_t>& bytes) {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->SetReadPosition(0);
  return stream;
}

// Stands for a list of attributes without entries, which the hand-made records below need after
// their headers.
std::vector<uint8_t> EmptyList() { return {0, 0, 0, 0, 0, 0, 0, 0}; }

TEST(MetaDataSection_5_XTest, BodiesAndTheirFaults) {
  const auto list = EmptyList();
  const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const auto empty = ZqErrorText<std::exception>([] {}, "");
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::string error;
  };
  // A record starts with its type: 0 for the source, 1 for a group, 2 for a stream, 16 for the
  // end. Small numbers take one byte with 0x80 added, so 0x81 is 1 and 0x90 is 16. Groups have to
  // come in order from 0, which is why group 1 is refused as the first. The bytes 99 after the end
  // record are passed over.
  const std::vector<Case> cases = {
      {"end of body after the source", join({{0}, list, {16, 99, 99}}), ""},
      {"group 1 first", join({{0}, list, {1, 0x81}, list}),
       "MetaDataSection_5_X::ParseStreamGroupHeader() Invalid group index"},
      {"unknown record", join({{0}, list, {7}}), "MetaDataSection_5_X::ReadSectionBody() Unexpected section type"},
      {"no source header", join({{1, 0x80}, list}),
       "MetaDataSection_5_X::ParseGroupSourceHeader() Expected GroupSourceHeader type in typefield"},
      {"stream of a missing group", join({{0}, list, {2, 0x80, 0x80, 0x90, 0x80}, list}),
       "MetaDataSection_5_X::GetGroupMetaData stream group index out range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetaDataSection_5_X section;
    const auto stream = BodyStream(c.body);
    EXPECT_EQ(ZqErrorText<std::exception>(
                  [&] {
                    // The result counts the whole body, including bytes after the end record. A
                    // throw skips this check, and the text of the exception is then compared with
                    // the case's error.
                    EXPECT_EQ(section.ReadSectionBody(*stream, static_cast<int64_t>(c.body.size())),
                              static_cast<int64_t>(c.body.size()));
                  },
                  ""),
              c.error);
  }
  (void)empty;
}

TEST(MetaDataSection_5_XTest, BlockIdentifiersAndLookups) {
  MetaDataSection_5_X section;
  section.SetStreamGroupCount(2);
  // Identifiers are given out from 16 in the order of these calls, not in the order of the groups.
  // Group 1 comes first and gets 16 to 18, group 0 gets 19 and 20; hence 20 for stream 0/1.
  section.SetStreamCount(1, 3);
  section.SetStreamCount(0, 2);
  EXPECT_EQ(section.GetStreamMetaData(StreamIdentifier{1, 0})->GetStreamBlockIdentifier(), 16);
  EXPECT_EQ(section.GetStreamMetaData(StreamIdentifier{0, 1})->GetStreamBlockIdentifier(), 20);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { section.GetStreamMetaData(int64_t{15}); }),
            "MetaDataSection_5_X::GetStreamMetaData Couldn't get StreamMetaDataPtr for id 15");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { section.SetStreamGroupCount(2); }),
            "MetaDataSection_5_X::SetStreamGroupCount should only be called once");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { section.SetStreamCount(0, 1); }),
            "StreamGroupMetaData::SetStreamCount should only be called once");
  EXPECT_EQ(ZqErrorText<std::range_error>([&] { section.SetStreamCount(2, 1); }),
            "MetaDataSection_5_X::SetStreamCount stream group index out of range");
  // The number of groups has to be known before a group can be given streams, so a fresh section
  // refuses.
  MetaDataSection_5_X fresh;
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { fresh.SetStreamCount(0, 1); }),
            "MetaDataSection_5_X::SetStreamCount cannot be called before SetStreamGroupCount");

  // Two streams with one identifier: the one read last is kept.
  const auto list = EmptyList();
  std::vector<uint8_t> body = {0};
  body.insert(body.end(), list.begin(), list.end());
  body.push_back(1);
  body.push_back(0x80);
  body.insert(body.end(), list.begin(), list.end());
  for (const uint8_t stream : {0x80, 0x81}) {
    // Streams 0 and 1 of group 0 both carry 0x90, identifier 16. The lookup by identifier then
    // finds stream 1, and both still count as initialized.
    body.insert(body.end(), {2, 0x80, stream, 0x90, 0x80});
    body.insert(body.end(), list.begin(), list.end());
  }
  MetaDataSection_5_X read;
  const auto stream = BodyStream(body);
  read.ReadSectionBody(*stream, static_cast<int64_t>(body.size()));
  EXPECT_EQ(read.GetStreamMetaData(int64_t{16})->GetStreamIndex(), 1u);
  EXPECT_TRUE(read.AllStreamsAreInitialized());
}

// Blocks over `seconds` as a recording of an array and a camera holds them: every 25 ms a large
// block of the varying stream (0, 1), whose records lie further apart than the reader's window,
// every 100 ms a block of the fixed-size stream (0, 0), and every 200 ms a small one of the
// camera's stream (1, 0).
std::vector<Block> SparseBlocks(int seconds) {
  std::vector<Block> blocks;
  // Forty steps of 25 ms make a second. Blocks made in one step share its time and come in the
  // order of the lines below, so a time alone does not name a block. The offsets 100000 and 200000
  // give each stream contents of its own.
  for (int index = 0; index < seconds * 40; ++index) {
    const int64_t t = kBase + index * (kSecond / 40);
    blocks.push_back({{0, 1}, t, Content(index, 6000 + (index * 131) % 500)});
    if (index % 4 == 0) blocks.push_back({{0, 0}, t, Content(index + 100000, 4)});
    // Steps 3, 11, 19 and so on, which never meet the steps of the fixed-size stream, all
    // multiples of 4.
    if (index % 8 == 3) blocks.push_back({{1, 0}, t, Content(index + 200000, 40 + index % 7)});
  }
  return blocks;
}

// The read calls this thread has made so far, and those that asking makes.
int64_t ReadCallsWithTheAsking() {
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value) {
    // syscr is Linux's count of read system calls. Reading this file takes such calls itself, and
    // ReadCalls subtracts them.
    if (key == "syscr:") return value;
  }
  throw std::runtime_error("no syscr in /proc/thread-self/io");
}

// The read calls this thread has made so far, less those of asking before.
int64_t ReadCalls() {
  // Two askings in a row differ by what one asking costs. This is measured once.
  static const int64_t asking = [] {
    const int64_t first = ReadCallsWithTheAsking();
    return ReadCallsWithTheAsking() - first;
  }();
  static int64_t asked = 0;
  // If an asking costs 3 calls, a second one with no reads in between finds 3 more and subtracts 3
  // * 1, so the difference is 0. The value has a meaning as a difference within one thread, since
  // the counter belongs to the thread while the statics are shared.
  return ReadCallsWithTheAsking() - asking * asked++;
}

Block ToBlock(const MultiplexedStreamBlock& block) {
  // The bytes are copied, so the result does not depend on the block's data staying alive.
  const auto* bytes = static_cast<const uint8_t*>(block.data->Data());
  return {block.blockIdentifier.streamIdentifier, block.blockIdentifier.sampleTimestamp.GetNanoSeconds(),
          std::vector<uint8_t>(bytes, bytes + block.data->Size())};
}

// What a reader gives from a place: the block it stands on, then `count` steps that read a
// block, skip one (its identifier), or read the next block of the camera's stream; a failure
// ends the list with its text.
std::vector<std::string> Walk(StreamsStorageReader_5_1& reader, int count) {
  std::vector<std::string> walked;
  const auto text = [](const Block& block) {
    std::string line = std::to_string(block.stream.groupIndex) + "/" + std::to_string(block.stream.streamIndex) + " " +
                       std::to_string(block.timestamp - kBase) + " " + std::to_string(block.data.size());
    uint64_t sum = 0;
    // A running sum that depends on the order of the bytes and wraps at 64 bits. It lets two walks
    // be compared as short lines of text that still differ when the contents do.
    for (const uint8_t byte : block.data) sum = sum * 131 + byte;
    return line + " " + std::to_string(sum);
  };
  try {
    walked.push_back("at " + std::to_string(reader.GetCurrentTimestamp().GetNanoSeconds() - kBase));
    for (int step = 0; step < count; ++step) {
      // Of four steps the first and third read a block, the second looks at the next identifier
      // and skips the block, and the fourth asks for the camera's stream and so may pass several
      // blocks.
      switch (step % 4) {
        case 1: {
          const BlockIdentifier next = reader.GetIdentifierForNextBlock();
          walked.push_back("skip " + std::to_string(next.streamIdentifier.streamIndex) + " " +
                           std::to_string(next.sampleTimestamp.GetNanoSeconds() - kBase));
          reader.SkipNextBlock();
          break;
        }
        case 3:
          walked.push_back("camera " + text(ToBlock(*reader.ReadNextBlockOfStream({1, 0}))));
          break;
        default:
          walked.push_back(text(ToBlock(*reader.ReadNextBlock())));
      }
    }
  } catch (const ZqEndOfStreamException&) {
    // The end of the recording gets a line of its own, so that a walk that ran out of blocks is
    // not taken for one that failed.
    walked.push_back("end");
  } catch (const std::exception& error) {
    walked.push_back(std::string("failed: ") + error.what());
  }
  return walked;
}

// Places to read from, by time or by block, going back and forth between the slices.
struct Place {
  int64_t time;
  std::optional<StreamIdentifier> stream;  // positioned to the block of this stream at the time
};

std::vector<Place> Places() {
  std::vector<Place> places;
  const int64_t step = kSecond / 40;
  // A slice holds 41 steps here, from its first block to exactly one second later: 0 to 40, 41 to
  // 81, and the rest. The list jumps between the first two slices and includes 40 and 41, the two
  // sides of their border. Half a step more lands on the block after.
  for (const int64_t at : {13, 2, 75, 14, 40, 1, 41, 0, 76, 39, 13, 77, 2}) {
    places.push_back({kBase + at * step, std::nullopt});
    places.push_back({kBase + at * step + step / 2, std::nullopt});
  }
  places.push_back({kBase + 11 * step, StreamIdentifier{1, 0}});
  // At step 12 the varying and the fixed-size stream both have a block, so this place can be named
  // by its stream but not by its time.
  places.push_back({kBase + 12 * step, StreamIdentifier{0, 0}});
  places.push_back({kBase + 11 * step, StreamIdentifier{1, 0}});
  places.push_back({kBase + 51 * step, StreamIdentifier{1, 0}});
  return places;
}

void MoveTo(StreamsStorageReader_5_1& reader, const Place& place) {
  if (place.stream) {
    reader.SetReadPositionToBlock(BlockIdentifier{*place.stream, ZqTimestamp(place.time)});
  } else {
    reader.SetReadPosition(ZqTimestamp(place.time));
  }
}

// One reader moved back and forth passes the records of the slices it read before without
// reading their headers again, and gives at every place what a reader opened for that place
// alone gives, which reads every header.
TEST(StreamsStorage_5_1Test, AReaderBackInASliceItReadGivesWhatAFreshReaderGives) {
  const std::vector<Block> blocks = SparseBlocks(3);
  ZqTestTempFolder folder;
  const std::string path = (folder / "sparse.vel").string();
  Write(path, AllVariants()[0], blocks);
  // The places are chosen for these three slices; other borders would make them miss what they are
  // meant to cross.
  ASSERT_EQ(Slices(FileBytes(path), HashingScheme::None).size(), 3u);
  StreamsStorageReader_5_1 reader;
  reader.Open(path);
  std::map<int64_t, int64_t> firstCalls;
  for (int round = 0; round < 2; ++round) {
    for (const Place& place : Places()) {
      SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(place.time - kBase) +
                   (place.stream ? " by block" : " by time"));
      StreamsStorageReader_5_1 fresh;
      fresh.Open(path);
      MoveTo(fresh, place);
      // The fresh reader does its walk before the count is taken, so its reads do not enter into
      // the result.
      const auto expected = Walk(fresh, 14);
      const int64_t before = ReadCalls();
      MoveTo(reader, place);
      const auto walked = Walk(reader, 14);
      const int64_t calls = ReadCalls() - before;
      EXPECT_EQ(walked, expected);
      if (round == 0) firstCalls.emplace(place.time, calls);
      // The second time round every record was read before: a read of the slice's type
      // byte per slice entered, and the data of each block read.
      if (round == 1 && !place.stream) {
        // At most two slices are entered, with a type byte each, and each of the 14 steps reads
        // the data of at most one block.
        EXPECT_LE(calls, 2 + 14) << "first time round: " << firstCalls[place.time];
      }
    }
  }
  // Positioned by time inside a slice read before, without reading a record header.
  const int64_t before = ReadCalls();
  // 1.5 s is step 60, inside the second slice, and a block lies exactly there. Asking for its
  // identifier must not cause a read either.
  reader.SetReadPosition(ZqTimestamp(kBase + kSecond + kSecond / 2));
  EXPECT_EQ(reader.GetIdentifierForNextBlock().sampleTimestamp.GetNanoSeconds(), kBase + kSecond + kSecond / 2);
  EXPECT_EQ(ReadCalls() - before, 1) << "the slice's type byte only";
  reader.SetReadPosition(ZqTimestamp(kBase));
  EXPECT_EQ(ReadAll(reader), blocks);
}

// A short file and a damaged record: a reader back in a slice that it read up to the damage gives
// the same blocks and the same failure there as a fresh reader.
TEST(StreamsStorage_5_1Test, AReaderBackInASliceStopsAtItsDamageAsAFreshReaderDoes) {
  const std::vector<Block> blocks = SparseBlocks(4);
  ZqTestTempFolder folder;
  const std::string path = (folder / "damaged.vel").string();
  Write(path, AllVariants()[0], blocks);
  const std::vector<uint8_t> original = FileBytes(path);
  const auto slices = Slices(original, HashingScheme::None);
  ASSERT_EQ(slices.size(), 4u);
  // The record of the block at 1.5 s of the varying stream: its identifier before its time.
  const int64_t damagedTime = kBase + kSecond + kSecond / 2;
  uint8_t time[8];
  std::memcpy(time, &damagedTime, 8);
  // The search starts at the second slice and looks for the eight bytes of the time. Step 60 also
  // has a block of the fixed-size stream, but the varying stream's comes first in the file.
  const auto found = std::search(original.begin() + slices[1].position, original.end(), time, time + 8);
  ASSERT_NE(found, original.end());
  // The identifier is a single byte right before the time.
  const auto identifierAt = static_cast<size_t>(found - original.begin()) - 1;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* failure;  // the start of the failure's text in the damaged slice, or none
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> file = original;
    file[identifierAt] = 0x80 | 100;  // no stream has the identifier 100
    cases.push_back({"an unknown stream", file, "failed: "});
  }
  {
    std::vector<uint8_t> file = original;
    // The size of the record (two bytes: 01xxxxxx xxxxxxxx) made one of eight bytes, which says
    // more than the slice holds.
    ASSERT_EQ(file[identifierAt + 9] & 0xc0, 0x40);
    file[identifierAt + 9] = 0x01;
    file[identifierAt + 10] = 0x7f;
    cases.push_back({"a block longer than its slice", file, "failed: StreamsStorageReader_5_1: corrupt file: a block"});
  }
  {
    // Cut inside the third slice: the reader ends after the second.
    std::vector<uint8_t> file(original.begin(), original.begin() + slices[2].position + slices[2].length / 2);
    // No failure is expected: what is left of the third slice is an unfinished tail, and the
    // recording ends with the second.
    cases.push_back({"a short file", file, nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreBytes(path, c.file);
    StreamsStorageReader_5_1 reader;
    reader.Open(path);
    bool failed = false;
    for (int round = 0; round < 3; ++round) {
      // 1 s is step 40, the last of the first slice, so a walk from there runs into the damaged
      // one. 2 s is step 80, still in the second slice, which keeps it a valid place in the short
      // file too.
      for (const int64_t at : {kBase + kSecond, kBase + kSecond + kSecond / 3, kBase, kBase + kSecond * 2}) {
        SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(at - kBase));
        StreamsStorageReader_5_1 fresh;
        fresh.Open(path);
        // Moving can fail by itself, as a place behind the damaged record is reached by passing
        // it. The text is returned so that both readers can be compared.
        const auto move = [at](StreamsStorageReader_5_1& r) -> std::string {
          try {
            r.SetReadPosition(ZqTimestamp(at));
            return "";
          } catch (const std::exception& error) {
            return error.what();
          }
        };
        const std::string freshMove = move(fresh);
        EXPECT_EQ(move(reader), freshMove);
        // After a failed move there is no place to walk from; that both readers failed alike has
        // been checked already.
        if (!freshMove.empty()) continue;
        const auto expected = Walk(fresh, 60);
        EXPECT_EQ(Walk(reader, 60), expected);
        if (c.failure != nullptr && expected.back().rfind(c.failure, 0) == 0) failed = true;
      }
    }
    // Equal walks alone would also come from places that do not touch the damage. This makes sure
    // that at least one walk ended in the expected failure.
    EXPECT_EQ(failed, c.failure != nullptr);
  }
}

}  // namespace

}  // namespace streams_storage_5_1_test
