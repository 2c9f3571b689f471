#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class ZqDataBlock;
class ZqInputStream;

// A controller firmware image for the RAM boot loader of a Cypress FX3 ("CY", image control
// bit 0 clear, image type 0xB0), checked whole: its header, every record and the checksum of
// the data words. Numbers in the image are little-endian. The image block is shared, not
// copied; a record's bytes are read from it in place.
class ZqCypressBootImage {
 public:
  // One data record: `wordCount` 32-bit words to be written at controller address `address`,
  // found at byte `dataOffset` of the image.
  struct Record {
    uint32_t address = 0;
    uint32_t wordCount = 0;
    int64_t dataOffset = 0;
  };

  // Size of the header: signature, image control and image type.
  static constexpr int64_t kHeaderBytes = 4;

  // Reads the whole stream into one block after checking its header, field by field, before
  // the rest is read. A seekable stream is read from 0; a non-seekable one must be at 0.
  // Throws ZqException (a std::runtime_error) with:
  //   "Reading zero bytes." for an empty stream (or one of unknown length),
  //   "Image is shorter than its header." for fewer than 4 bytes,
  //   "Non-seekable input stream must be positioned at the start",
  //   "Image does not have 'CY' at start.", "Image does not contain executable code.",
  //   "Not a normal firmware binary with checksum.";
  // a stream that ends before its length passes ZqEndOfStreamException on.
  static std::shared_ptr<ZqDataBlock> ReadImage(ZqInputStream& stream);

  // Checks an image as ReadImage returns it (header included): each record must fit inside
  // the image with something after it, the terminating record must hold its checksum, the sum
  // modulo 2^32 of all data words must equal it, and no record may run past the top of the
  // 32-bit address space. Bytes after the checksum are ignored. Throws ZqException with
  // "Image is shorter than its header.", "Not enough image data for a complete record.",
  // "Not enough image data for the terminating checksum.", "Wrong firmware binary checksum."
  // or "Record runs past the end of the controller address space.".
  explicit ZqCypressBootImage(std::shared_ptr<const ZqDataBlock> image);

  const std::vector<Record>& GetRecords() const { return records_; }
  uint32_t GetEntryAddress() const { return entryAddress_; }
  uint32_t GetChecksum() const { return checksum_; }
  // The bytes of a record's data (4 × wordCount of them).
  const uint8_t* GetRecordData(const Record& record) const;

 private:
  std::shared_ptr<const ZqDataBlock> image_;
  std::vector<Record> records_;
  uint32_t entryAddress_ = 0;
  uint32_t checksum_ = 0;
};
