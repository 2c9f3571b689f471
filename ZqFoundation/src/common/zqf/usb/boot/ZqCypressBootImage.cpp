#include <zqf/usb/boot/ZqCypressBootImage.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstring>

namespace {

constexpr uint8_t kImageTypeWithChecksum = 0xB0;
constexpr int64_t kRecordHeadBytes = 8;

uint32_t ReadLittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

std::shared_ptr<ZqDataBlock> ZqCypressBootImage::ReadImage(ZqInputStream& stream) {
  const int64_t length = stream.Length();
  if (length <= 0) throw ZqException("Reading zero bytes.");
  // Checked before the block is made, so the header reads below stay inside it.
  if (length < kHeaderBytes) throw ZqException("Image is shorter than its header.");
  auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(length), std::nullopt);
  auto* bytes = static_cast<uint8_t*>(block->Data());

  if (stream.IsSeekable()) {
    stream.SetReadPosition(0);
  } else if (stream.GetReadPosition() != 0) {
    throw ZqException("Non-seekable input stream must be positioned at the start");
  }
  stream.Read(bytes, 2);
  if (bytes[0] != 'C' || bytes[1] != 'Y') throw ZqException("Image does not have 'CY' at start.");
  stream.Read(bytes + 2, 1);
  if (bytes[2] & 0x01) throw ZqException("Image does not contain executable code.");
  stream.Read(bytes + 3, 1);
  if (bytes[3] != kImageTypeWithChecksum) throw ZqException("Not a normal firmware binary with checksum.");
  if (length > kHeaderBytes) stream.Read(bytes + kHeaderBytes, length - kHeaderBytes);
  return block;
}

ZqCypressBootImage::ZqCypressBootImage(std::shared_ptr<const ZqDataBlock> image) : image_(std::move(image)) {
  const auto* bytes = static_cast<const uint8_t*>(image_->Data());
  // Sizes and positions in 64 bits: a record's end (at most 8 + 4 × (2^32 - 1) past its start)
  // cannot overflow.
  const auto size = static_cast<int64_t>(image_->Size());
  if (size < kHeaderBytes) throw ZqException("Image is shorter than its header.");

  uint32_t sum = 0;
  int64_t position = kHeaderBytes;
  for (;;) {
    // The head itself must be there; a terminating record that ends after its head lacks
    // only its checksum and is refused for that below.
    if (size < position + kRecordHeadBytes) throw ZqException("Not enough image data for a complete record.");
    const uint32_t wordCount = ReadLittleEndian32(bytes + position);
    const uint32_t address = ReadLittleEndian32(bytes + position + 4);
    if (wordCount == 0) {
      if (size < position + kRecordHeadBytes + 4) {
        throw ZqException("Not enough image data for the terminating checksum.");
      }
      checksum_ = ReadLittleEndian32(bytes + position + kRecordHeadBytes);
      if (checksum_ != sum) throw ZqException("Wrong firmware binary checksum.");
      entryAddress_ = address;
      return;
    }
    const int64_t dataOffset = position + kRecordHeadBytes;
    const int64_t end = dataOffset + 4 * static_cast<int64_t>(wordCount);
    // Something must follow a data record: another record or the terminating one.
    if (size <= end) throw ZqException("Not enough image data for a complete record.");
    // The target address is sent as two 16-bit halves; a record that wraps past 2^32 would
    // write its tail at address 0.
    if (static_cast<uint64_t>(address) + 4 * static_cast<uint64_t>(wordCount) > (uint64_t{1} << 32)) {
      throw ZqException("Record runs past the end of the controller address space.");
    }
    for (int64_t at = dataOffset; at < end; at += 4) sum += ReadLittleEndian32(bytes + at);
    records_.push_back(Record{address, wordCount, dataOffset});
    position = end;
  }
}

const uint8_t* ZqCypressBootImage::GetRecordData(const Record& record) const {
  return static_cast<const uint8_t*>(image_->Data()) + record.dataOffset;
}
