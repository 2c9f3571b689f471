/*
 * Declares two archive writers, one returning the archive as a data block and one putting it into
 * a file, each delegating to a builder it owns.
 */
#pragma once

#include <zqf/io/ZqIoUtils.h>

#include <memory>
#include <string>

// A forward declaration is enough for the unique_ptr members because both destructors are defined
// in the .cpp, where the full type is known.
class ZipArchiveBuilder;

// ZqIoUtils::ArchiveWriter: an archive built in memory.
class ZipArchiveWriter : public ZqIoUtils::ArchiveWriter {
 public:
  ZipArchiveWriter();
  ~ZipArchiveWriter() override;

  // Reports failure by returning false, whereas AddFile throws.
  bool AddData(const std::string& name, const ZqDataBlock& data) override;
  bool AddFile(const std::string& name, const std::string& sourcePath, int32_t level) override;
  std::shared_ptr<ZqDataBlock> Finalize() override;

 private:
  std::unique_ptr<ZipArchiveBuilder> mBuilder;
};

// ZqIoUtils::FileArchiveWriter: an archive written to a file after 4096 reserved zero bytes.
class FileZipArchiveWriter : public ZqIoUtils::FileArchiveWriter {
 public:
  explicit FileZipArchiveWriter(const std::string& path);
  ~FileZipArchiveWriter() override;

  bool AddData(const std::string& name, const ZqDataBlock& data, int32_t level) override;
  bool AddFile(const std::string& name, const std::string& sourcePath, int32_t level) override;
  bool Finalize() override;

 private:
  std::unique_ptr<ZipArchiveBuilder> mBuilder;
};
