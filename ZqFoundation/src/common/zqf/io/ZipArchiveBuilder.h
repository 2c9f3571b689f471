#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

class ZqDataBlock;

// Builds a zip archive with libzip, into a growing memory buffer or into a file that starts
// with a number of reserved zero bytes. libzip writes the whole archive through this object's
// write source and takes every offset it records from the source's write position, so the
// reserved bytes count in the offsets of the archive.
class ZipArchiveBuilder {
 public:
  static std::unique_ptr<ZipArchiveBuilder> InMemory(size_t initialCapacity);
  // Creates or empties the file at once; throws ZqException "Failed to create zip file" (of the
  // errno's kind when the file cannot be opened).
  static std::unique_ptr<ZipArchiveBuilder> IntoFile(const std::filesystem::path& path, int64_t reservedBytes);
  ~ZipArchiveBuilder();
  ZipArchiveBuilder(const ZipArchiveBuilder&) = delete;
  ZipArchiveBuilder& operator=(const ZipArchiveBuilder&) = delete;

  // Levels as ZqIoUtils::CompressionLevel. False on failure (also for a name already added).
  bool AddData(const std::string& name, const ZqDataBlock& data, int32_t level);
  // The file is read when the archive is written.
  bool AddFile(const std::string& name, const std::filesystem::path& sourcePath, int32_t level);
  // Writes the archive. False on failure, when it holds no entry and once it was written.
  bool Write();
  // The memory archive after Write: pointer (freed with free()) and size, handed to the caller.
  void* ReleaseBuffer(size_t& size);

 private:
  ZipArchiveBuilder() = default;
  bool Start();
  bool SetLevel(zip_int64_t index, int32_t level);
  // Adds the source (taken over, freed on failure) under the name.
  bool AddSource(const std::string& name, zip_source_t* source, int32_t level);

  static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command);
  zip_int64_t BeginWrite();
  zip_int64_t WriteAtPosition(const void* data, zip_uint64_t length);
  zip_int64_t Fail(int zipError, int systemError);

  zip_t* mArchive = nullptr;
  zip_error_t mError;
  // Memory target: malloc'd buffer with its capacity. File target: the open file.
  unsigned char* mBuffer = nullptr;
  size_t mCapacity = 0;
  FILE* mFile = nullptr;
  int64_t mReserved = 0;
  int64_t mSize = 0;      // bytes written, reserved ones included
  int64_t mPosition = 0;  // write position, counted from the first reserved byte
};
