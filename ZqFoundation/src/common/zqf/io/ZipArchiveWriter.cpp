/*
 * Adapts ZipArchiveBuilder to two archive-writer interfaces, one building the archive in memory
 * and one writing it into a file. Entries are added first, then Finalize completes the archive
 * through the builder's Write; the in-memory writer then hands the bytes over as a data block. A
 * false result from the builder becomes an exception, except in the in-memory AddData, which
 * passes it back.
 */
#include "zqf/io/ZipArchiveWriter.h"

#include "zqf/io/ZipArchiveBuilder.h"

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqWrappedDataBlock.h>

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr size_t kFirstAllocation = 4096;
constexpr int64_t kReservedFileBytes = 4096;

}  // namespace

ZipArchiveWriter::ZipArchiveWriter() : mBuilder(ZipArchiveBuilder::InMemory(kFirstAllocation)) {}

ZipArchiveWriter::~ZipArchiveWriter() = default;

// This signature has no level parameter, so the entry gets the default level. Callers have to
// check the result.
bool ZipArchiveWriter::AddData(const std::string& name, const ZqDataBlock& data) {
  return mBuilder->AddData(name, data, ZqIoUtils::CompressionLevel::Default);
}

bool ZipArchiveWriter::AddFile(const std::string& name, const std::string& sourcePath, int32_t level) {
  if (!mBuilder->AddFile(name, sourcePath, level)) {
    throw ZqException(ZqErrorKind::Io, "Failed to add file to zip archive");
  }
  return true;
}

std::shared_ptr<ZqDataBlock> ZipArchiveWriter::Finalize() {
  // Write has to succeed before the buffer is taken. This failure is a std::runtime_error, while
  // the file writer throws ZqException of kind Io.
  if (!mBuilder->Write()) {
    throw std::runtime_error(std::string("virtual std::shared_ptr<ZqDataBlock> ZipArchiveWriter::Finalize()") +
                             " mz_zip_writer_finalize_heap_archive failed.");
  }
  size_t size = 0;
  void* buffer = mBuilder->ReleaseBuffer(size);
  // The block's callback now owns the buffer. It uses std::free, so the builder has to allocate
  // with malloc or realloc, not new.
  return ZqWrappedDataBlock::Create(buffer, size, [buffer] { std::free(buffer); });
}

FileZipArchiveWriter::FileZipArchiveWriter(const std::string& path)
    : mBuilder(ZipArchiveBuilder::IntoFile(path, kReservedFileBytes)) {}

FileZipArchiveWriter::~FileZipArchiveWriter() = default;

bool FileZipArchiveWriter::AddData(const std::string& name, const ZqDataBlock& data, int32_t level) {
  if (!mBuilder->AddData(name, data, level)) {
    throw ZqException(ZqErrorKind::Io, "Failed to add data to zip file");
  }
  return true;
}

bool FileZipArchiveWriter::AddFile(const std::string& name, const std::string& sourcePath, int32_t level) {
  if (!mBuilder->AddFile(name, sourcePath, level)) {
    throw ZqException(ZqErrorKind::Io, "Failed to add file to zip archive");
  }
  return true;
}

bool FileZipArchiveWriter::Finalize() {
  if (!mBuilder->Write()) {
    throw ZqException(ZqErrorKind::Io, "Failed to finalize zip file");
  }
  return true;
}
