#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ZqDataBlock;
class ZqInputStream;
class ZqOutputStream;

// Zip archives (in memory or in files) and whole-file / whole-stream reading and writing.
class ZqIoUtils {
 public:
  // Compression choice of the writers: 0 none, 1 fastest, 2 default, 3 best; any other value
  // means default.
  enum CompressionLevel : int32_t { None = 0, Fastest = 1, Default = 2, Best = 3 };

  // A zip archive opened for reading. Entry names are found without regard to letter case.
  // The archive stays open while any entry stream made from it lives. Operations may be called
  // from several threads.
  class ArchiveReader {
   public:
    // What an entry stands for. A Unix tool records the file type in the entry's attributes
    // (links and devices too); without it a name ending in "/" or the MS-DOS directory
    // attribute makes a folder, and anything else is a file.
    enum class EntryKind { File, Folder, SymbolicLink, Other };
    struct EntryInfo {
      std::string name;  // as stored
      EntryKind kind;
      // Uncompressed, as the central directory says: known before anything is extracted, and
      // extraction fails for data of any other length.
      uint64_t size;
    };

    virtual ~ArchiveReader() = default;
    // Every entry name, directories included, in the order of the central directory.
    virtual std::vector<std::string> GetFileNames() = 0;
    // Writes the entry to the file at `path` and gives it the entry's time. The bytes go to a
    // new file in the same folder, renamed over `path` (taking the mode of a file it replaces)
    // once the entry has passed its checks: after any failure a previous file at `path` is
    // unchanged and no new file is left. Throws std::runtime_error "Could not extract: <name>
    // to <path>" on any failure, also for a size the archive cannot hold. The path is taken as
    // given: build it with GetExtractionPath when it comes from an entry name.
    virtual bool ExtractFileToPath(const std::string& name, const std::string& path) = 0;
    // The whole entry in one block. Throws std::runtime_error "cannot find file in zip" or
    // "failed to extract data" (bad data, a failed CRC-32 check, a size the archive cannot
    // hold, or no memory).
    virtual std::shared_ptr<ZqDataBlock> ExtractFile(const std::string& name) = 0;
    // A non-seekable stream of the entry, decompressed on the Internal pool while the caller
    // reads, at most about 1 MiB ahead; when no pool thread has started that work by the time
    // the caller waits for bytes, the caller's thread decompresses as it reads (so jobs of that
    // pool may read entry streams). Bad entry data ends a Read with std::runtime_error.
    virtual std::shared_ptr<ZqInputStream> ExtractFileToStream(const std::string& name) = 0;
    // Whether the entry is a directory (name ending in "/" or the MS-DOS directory attribute).
    // Throws std::runtime_error "cannot find file in zip".
    virtual bool IsDirectory(const std::string& name) = 0;
    // Every entry with its kind and size, in the order of the central directory.
    virtual std::vector<EntryInfo> GetEntries() = 0;
  };

  // An archive built in memory.
  class ArchiveWriter {
   public:
    virtual ~ArchiveWriter() = default;
    // Adds the bytes (copied) at the default level; false on failure (also for a name already
    // added).
    virtual bool AddData(const std::string& name, const ZqDataBlock& data) = 0;
    // Adds a file; its bytes are read when the archive is finalized. Throws std::runtime_error
    // "Failed to add file to zip archive".
    virtual bool AddFile(const std::string& name, const std::string& sourcePath, int32_t level) = 0;
    // The finished archive. Throws std::runtime_error when it cannot be written, when it holds
    // no entries and when called a second time.
    virtual std::shared_ptr<ZqDataBlock> Finalize() = 0;
  };

  // An archive written to a file that begins with 4096 reserved zero bytes; the offsets in the
  // archive count from the start of the file.
  class FileArchiveWriter {
   public:
    virtual ~FileArchiveWriter() = default;
    // Throws std::runtime_error "Failed to add data to zip file".
    virtual bool AddData(const std::string& name, const ZqDataBlock& data, int32_t level) = 0;
    // Throws std::runtime_error "Failed to add file to zip archive"; the file is read when the
    // archive is finalized.
    virtual bool AddFile(const std::string& name, const std::string& sourcePath, int32_t level) = 0;
    // Writes the entries and the central directory. Throws std::runtime_error
    // "Failed to finalize zip file" (also when no entry was added).
    virtual bool Finalize() = 0;
  };

  static std::shared_ptr<ArchiveWriter> CreateZipArchive();
  // Creates or empties the file; throws std::runtime_error "Failed to create zip file".
  static std::shared_ptr<FileArchiveWriter> CreateZipFileArchive(const std::string& path);
  // Throws std::runtime_error "No zip archive" when the file or block holds no zip archive.
  static std::shared_ptr<ArchiveReader> OpenZipArchive(const std::string& path);
  static std::shared_ptr<ArchiveReader> OpenZipArchive(std::shared_ptr<const ZqDataBlock> block);

  // The path inside `folder` at which an entry of that name is extracted. Throws
  // std::runtime_error "Zip entry name leaves the target folder: <name>" for an empty or
  // absolute name and for a name with a ".." element (either slash separating), so that no
  // archive can make its caller write outside the folder.
  static std::filesystem::path GetExtractionPath(const std::filesystem::path& folder, const std::string& entryName);
  // Whether an entry of that name is written below the target folder on every system: false
  // for an empty or absolute name and for one with a ".." element, a backslash or a zero byte.
  static bool IsContainedEntryName(std::string_view entryName);

  static std::string GetFileContentAsString(const std::string& path);
  // The whole stream from position 0; the read position is kept.
  static std::string GetStreamContentAsString(std::shared_ptr<ZqInputStream> stream);
  static std::shared_ptr<ZqDataBlock> GetFileContentAsDatablock(const std::string& path);
  // `length` bytes from `offset` (length < 1: to the end); the read position is kept. Throws
  // ZqEndOfStreamException when the stream is shorter than offset + length.
  static std::shared_ptr<ZqDataBlock> GetStreamContentAsDatablock(std::shared_ptr<ZqInputStream> stream, int64_t offset,
                                                                  int64_t length);
  // Create or empty the file and write all bytes.
  static void WriteStringToFile(std::string_view text, const std::string& path);
  static void WriteDataBlockToFile(std::shared_ptr<const ZqDataBlock> block, const std::string& path);
  // Writes a file anew without ever leaving it partly written: `write` fills a hidden file beside
  // it (".<name>.partial-<process id>-<n>"), which is flushed to disk and renamed over `path`
  // once `write` has returned, taking the mode of the file it replaces. A kill, a power cut or a
  // full disk leaves the old content or the new one at `path`. What `write` throws passes out;
  // a temporary file that cannot be written or renamed fails with ZqIoException. After every
  // failure the file at `path` is unchanged and the temporary file is gone; the temporary files
  // that ended processes left for `path` are removed.
  static void ReplaceFile(const std::filesystem::path& path,
                          const std::function<void(const std::shared_ptr<ZqOutputStream>&)>& write);
  static void ReplaceFileWithString(std::string_view text, const std::filesystem::path& path);
  // For files whose length is only known by reading to their end: the text up to the first
  // zero byte.
  static std::string GetFileContentForSpecialFiles(const std::string& path);
};
