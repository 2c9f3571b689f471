#pragma once

#include <zqf/io/ZqIoUtils.h>

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Bad entry data found while decompressing. `sizeMismatch` when the data is longer or shorter
// than the entry's directory record says.
class ZipEntryDataError : public std::runtime_error {
 public:
  ZipEntryDataError(const std::string& message, bool sizeMismatch)
      : std::runtime_error(message), mSizeMismatch(sizeMismatch) {}
  bool IsSizeMismatch() const { return mSizeMismatch; }

 private:
  bool mSizeMismatch;
};

// ZqIoUtils::ArchiveReader on libzip. Every libzip call goes through one lock, so entry streams
// decompressing on pool threads and callers on other threads share the archive safely.
class ZipArchiveReader : public ZqIoUtils::ArchiveReader, public std::enable_shared_from_this<ZipArchiveReader> {
 public:
  struct Entry {
    zip_uint64_t index;
    uint64_t size;            // as the central directory says
    uint64_t compressedSize;  // as the central directory says
    int32_t method;
    time_t modified;
  };

  // Throw ZqException "No zip archive": the errno's kind when the file cannot be measured, Io
  // when libzip cannot open or read it, InvalidInput for anything else.
  static std::shared_ptr<ZipArchiveReader> Open(const std::string& path);
  static std::shared_ptr<ZipArchiveReader> Open(std::shared_ptr<const ZqDataBlock> block);
  ~ZipArchiveReader() override;
  ZipArchiveReader(const ZipArchiveReader&) = delete;
  ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

  std::vector<std::string> GetFileNames() override;
  bool ExtractFileToPath(const std::string& name, const std::string& path) override;
  std::shared_ptr<ZqDataBlock> ExtractFile(const std::string& name) override;
  std::shared_ptr<ZqInputStream> ExtractFileToStream(const std::string& name) override;
  bool IsDirectory(const std::string& name) override;
  std::vector<EntryInfo> GetEntries() override;

  // Decompresses one entry a piece at a time, each piece under the reader's lock, so that the
  // caller decides when the next piece is made. The reader must outlive it.
  class EntryDecompressor {
   public:
    // Throws ZipEntryDataError when the entry cannot be opened.
    EntryDecompressor(ZipArchiveReader& reader, const Entry& entry);
    ~EntryDecompressor();
    EntryDecompressor(const EntryDecompressor&) = delete;
    EntryDecompressor& operator=(const EntryDecompressor&) = delete;

    // Replaces `piece` with the next bytes of the entry, at most 64 KiB; false, with `piece`
    // empty, once the whole entry has been delivered. Throws ZipEntryDataError as Decompress.
    bool Next(std::vector<unsigned char>& piece);

   private:
    ZipArchiveReader& mReader;
    Entry mEntry;
    zip_file_t* mFile;
    uint64_t mTotal = 0;
  };

  // The entry of that name (letter case ignored), or nothing.
  std::optional<Entry> Locate(const std::string& name);
  // Decompresses the whole entry and hands its bytes to `consume` in order, at most 64 KiB at
  // a time and without holding the lock. Stops and returns false when `consume` returns false.
  // Throws ZipEntryDataError when the data is bad: it fails its CRC-32 check, cannot be
  // decompressed, or is longer or shorter than the entry says.
  bool Decompress(const Entry& entry, const std::function<bool(const void*, size_t)>& consume);

 private:
  ZipArchiveReader(zip_t* archive, uint64_t archiveSize, std::shared_ptr<const ZqDataBlock> block);

  zip_t* mArchive;
  uint64_t mArchiveSize;
  std::shared_ptr<const ZqDataBlock> mBlock;
  std::mutex mMutex;
};
