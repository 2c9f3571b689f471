#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/boot/ZqCypressBootImage.h>

#include "support/ZqBlockBytes.h"
#include "support/ZqCypressBootImageBuilder.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zq_cypress_boot_image_test {

namespace {

using Builder = ZqCypressBootImageBuilder;

// A stream over bytes that cannot seek; its length may be stated larger than its bytes.
class NonSeekableStream : public ZqInputStream {
 public:
  explicit NonSeekableStream(std::vector<uint8_t> bytes, int64_t statedLength = -2)
      : bytes_(std::move(bytes)), length_(statedLength == -2 ? static_cast<int64_t>(bytes_.size()) : statedLength) {}
  void Close() override {}
  std::string GetId() const override { return "nonSeekable"; }
  void SetCachingDisabled(bool) override {}
  bool IsSeekable() const override { return false; }
  void SetBufferSize(int64_t) override {}
  void Read(void* buffer, int64_t size) override {
    const int64_t available = static_cast<int64_t>(bytes_.size()) - position_;
    const int64_t count = std::min(size, available);
    std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(count));
    position_ += count;
    if (count < size) throw ZqEndOfStreamException(*this, count);
  }
  int64_t GetReadPosition() const override { return position_; }
  void SetReadPosition(int64_t) override { throw std::logic_error("seek on a non-seekable stream"); }
  void OffsetReadPosition(int64_t) override { throw std::logic_error("seek on a non-seekable stream"); }
  bool HasReachedEndOfStream() const override { return position_ >= length_; }
  int64_t Length() const override { return length_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t length_;
  int64_t position_ = 0;
};

std::vector<uint8_t> WithBytes(std::vector<uint8_t> bytes, std::initializer_list<std::pair<size_t, uint8_t>> edits) {
  for (const auto& [at, value] : edits) bytes.at(at) = value;
  return bytes;
}

const std::vector<uint8_t> kGood = Builder{}.AddRecord(0x40000000, 3).AddRecord(0x40003000, 2, 0xFFFFFFF0).Build();

TEST(ZqCypressBootImageTest, ReadsTheWholeStreamAfterCheckingTheHeaderField) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string expected;  // empty: read back unchanged
  };
  const std::vector<Case> cases = {
      {"valid image", kGood, ""},
      {"header only", {'C', 'Y', 0x00, 0xB0}, ""},
      {"other control bits are not looked at", WithBytes(kGood, {{2, 0xFE}}), ""},
      {"empty", {}, "runtime_error: Reading zero bytes."},
      {"one byte", {'C'}, "runtime_error: Image is shorter than its header."},
      {"three bytes", {'C', 'Y', 0x00}, "runtime_error: Image is shorter than its header."},
      {"wrong first letter", WithBytes(kGood, {{0, 'X'}}), "runtime_error: Image does not have 'CY' at start."},
      {"wrong second letter", WithBytes(kGood, {{1, 'y'}}), "runtime_error: Image does not have 'CY' at start."},
      {"no executable code", WithBytes(kGood, {{2, 0x01}}), "runtime_error: Image does not contain executable code."},
      {"image type 0xB1", WithBytes(kGood, {{3, 0xB1}}), "runtime_error: Not a normal firmware binary with checksum."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZqBufferIoStream stream(zqtest::BlockOf(c.bytes), ZqStream::Read);
    std::shared_ptr<ZqDataBlock> block;
    EXPECT_EQ(ZqThrownText([&] { block = ZqCypressBootImage::ReadImage(stream); }),
              c.expected.empty() ? "(nothing thrown)" : c.expected);
    if (c.expected.empty()) {
      EXPECT_EQ(zqtest::ByteVectorOf(*block), c.bytes);
    }
  }
}

TEST(ZqCypressBootImageTest, StopsReadingAtTheFirstWrongHeaderField) {
  // The header fails after its first two bytes: the stream has read no further.
  NonSeekableStream stream(WithBytes(kGood, {{1, 'Z'}}));
  EXPECT_EQ(ZqThrownText([&] { ZqCypressBootImage::ReadImage(stream); }),
            "runtime_error: Image does not have 'CY' at start.");
  EXPECT_EQ(stream.GetReadPosition(), 2);
}

TEST(ZqCypressBootImageTest, RewindsASeekableStreamAndRefusesAnAdvancedNonSeekableOne) {
  ZqBufferIoStream seekable(zqtest::BlockOf(kGood), ZqStream::Read);
  seekable.SetReadPosition(7);
  EXPECT_EQ(zqtest::ByteVectorOf(*ZqCypressBootImage::ReadImage(seekable)), kGood);

  NonSeekableStream atStart(kGood);
  EXPECT_EQ(zqtest::ByteVectorOf(*ZqCypressBootImage::ReadImage(atStart)), kGood);

  NonSeekableStream advanced(kGood);
  uint8_t byte = 0;
  advanced.Read(&byte, 1);
  EXPECT_EQ(ZqThrownText([&] { ZqCypressBootImage::ReadImage(advanced); }),
            "runtime_error: Non-seekable input stream must be positioned at the start");
}

TEST(ZqCypressBootImageTest, AStreamEndingBeforeItsLengthIsAnEndOfStream) {
  NonSeekableStream stream(kGood, static_cast<int64_t>(kGood.size()) + 10);
  EXPECT_THROW(ZqCypressBootImage::ReadImage(stream), ZqEndOfStreamException);
  NonSeekableStream unknownLength(kGood, -1);
  EXPECT_EQ(ZqThrownText([&] { ZqCypressBootImage::ReadImage(unknownLength); }), "runtime_error: Reading zero bytes.");
}

TEST(ZqCypressBootImageTest, ListsRecordsEntryAndChecksumOfAValidImage) {
  Builder builder;
  builder.AddRecord(0x40000000, 3).AddRecord(0x0000FFFC, 2, 0xFFFFFFF0);
  builder.entryAddress = 0x00103050;
  auto bytes = builder.Build();
  bytes.insert(bytes.end(), {0xDE, 0xAD});  // not read
  const ZqCypressBootImage image(zqtest::BlockOf(bytes));
  ASSERT_EQ(image.GetRecords().size(), 2u);
  EXPECT_EQ(image.GetRecords()[0].address, 0x40000000u);
  EXPECT_EQ(image.GetRecords()[0].wordCount, 3u);
  EXPECT_EQ(image.GetRecords()[0].dataOffset, 12);
  EXPECT_EQ(image.GetRecords()[1].address, 0x0000FFFCu);
  EXPECT_EQ(image.GetRecords()[1].dataOffset, 12 + 12 + 8);
  EXPECT_EQ(image.GetEntryAddress(), 0x00103050u);
  // 1 + 2 + 3 + 0xFFFFFFF0 + 0xFFFFFFF1 wraps modulo 2^32.
  EXPECT_EQ(image.GetChecksum(), 0xFFFFFFE7u);
  const uint8_t* data = image.GetRecordData(image.GetRecords()[1]);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{0xF0, 0xFF, 0xFF, 0xFF}));
}

TEST(ZqCypressBootImageTest, RefusesImagesWhoseRecordsOrChecksumDoNotHold) {
  const auto good = Builder{}.AddRecord(0x100, 4).Build();  // 4 + 8 + 16 + 12 = 40 bytes
  auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
  Builder offByOne;
  offByOne.AddRecord(0x100, 4).checksumOffset = 1;
  Builder huge;  // word count 0x40000000 claims 4 GiB of data
  huge.AddRecord(0x100, 1);
  auto hugeBytes = WithBytes(huge.Build(), {{4, 0x00}, {5, 0x00}, {6, 0x00}, {7, 0x40}});
  Builder maxWords;
  maxWords.AddRecord(0x100, 1);
  auto maxWordsBytes = WithBytes(maxWords.Build(), {{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}});
  Builder wraps;
  wraps.AddRecord(0xFFFFFFF8, 3);
  Builder topWord;
  topWord.AddRecord(0xFFFFFFF8, 2);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"valid", good, "(nothing thrown)"},
      {"no records", Builder{}.Build(), "(nothing thrown)"},
      {"record up to the last word of the address space", topWord.Build(), "(nothing thrown)"},
      {"two bytes", {'C', 'Y'}, "runtime_error: Image is shorter than its header."},
      {"header only", cut(4), "runtime_error: Not enough image data for a complete record."},
      {"record head cut", cut(10), "runtime_error: Not enough image data for a complete record."},
      {"record head alone", cut(12), "runtime_error: Not enough image data for a complete record."},
      {"record data cut", cut(20), "runtime_error: Not enough image data for a complete record."},
      {"record ends at the end", cut(28), "runtime_error: Not enough image data for a complete record."},
      {"terminating head cut", cut(33), "runtime_error: Not enough image data for a complete record."},
      {"terminating record without checksum", cut(36),
       "runtime_error: Not enough image data for the terminating checksum."},
      {"checksum cut", cut(39), "runtime_error: Not enough image data for the terminating checksum."},
      {"checksum off by one", offByOne.Build(), "runtime_error: Wrong firmware binary checksum."},
      {"word count past the end", hugeBytes, "runtime_error: Not enough image data for a complete record."},
      {"largest word count", maxWordsBytes, "runtime_error: Not enough image data for a complete record."},
      {"record wraps past 2^32", wraps.Build(),
       "runtime_error: Record runs past the end of the controller address space."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZqThrownText([&] { ZqCypressBootImage image(zqtest::BlockOf(c.bytes)); }), c.expected);
  }
}

}  // namespace

}  // namespace zq_cypress_boot_image_test
