#include "zqf/io/ZipArchiveReader.h"

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqWrappedDataBlock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr size_t kPieceSize = 64 * 1024;
// deflate never packs more than 1032 bytes into one.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Whether the archive can hold the entry's bytes: a size an entry claims beyond that is not
// believed (nothing of that size is allocated).
bool IsPlausibleSize(const ZipArchiveReader::Entry& entry, uint64_t archiveSize) {
  if (entry.compressedSize > archiveSize) {
    return false;
  }
  if (entry.method == ZIP_CM_STORE) {
    return entry.size == entry.compressedSize;
  }
  return entry.size <= entry.compressedSize * kMaxDeflateRatio + 1024;
}

// Creates a new file in the folder of `path` and names it in `created`: the mode a plain creation
// of `path` would give, or that of the file at `path` when there is one. -1 with errno set when
// no file can be made.
int CreateFileBeside(const std::string& path, std::string& created) {
  static std::atomic<unsigned> sequence{0};
  struct stat existing {};
  const bool replaces = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    created = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++);
    const int descriptor = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno == EEXIST) {
      continue;
    }
    if (descriptor >= 0 && replaces) {
      ::fchmod(descriptor, existing.st_mode & 07777);
    }
    return descriptor;
  }
  errno = EEXIST;
  return -1;
}

// The kind an entry's name and attributes give it (see ZqIoUtils::ArchiveReader::EntryKind).
ZqIoUtils::ArchiveReader::EntryKind KindOf(const char* name, zip_uint8_t system, zip_uint32_t attributes) {
  using Kind = ZqIoUtils::ArchiveReader::EntryKind;
  const bool folderName = *name != '\0' && name[std::strlen(name) - 1] == '/';
  const auto mode = static_cast<mode_t>(attributes >> 16);
  if ((system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X) && (mode & S_IFMT) != 0) {
    switch (mode & S_IFMT) {
      case S_IFLNK:
        return Kind::SymbolicLink;
      case S_IFDIR:
        return Kind::Folder;
      case S_IFREG:
        return folderName ? Kind::Folder : Kind::File;
      default:
        return Kind::Other;
    }
  }
  return folderName || (attributes & 0x10) != 0 ? Kind::Folder : Kind::File;  // MS-DOS directory attribute
}

}  // namespace

ZipArchiveReader::ZipArchiveReader(zip_t* archive, uint64_t archiveSize, std::shared_ptr<const ZqDataBlock> block)
    : mArchive(archive), mArchiveSize(archiveSize), mBlock(std::move(block)) {}

std::shared_ptr<ZipArchiveReader> ZipArchiveReader::Open(const std::string& path) {
  std::error_code sizeError;
  const uintmax_t size = std::filesystem::file_size(path, sizeError);
  int error = 0;
  if (sizeError) {
    ZqThrowErrno(sizeError.value(), "No zip archive");
  }
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    const bool unreadable = error == ZIP_ER_OPEN || error == ZIP_ER_READ || error == ZIP_ER_SEEK;
    throw ZqException(unreadable ? ZqErrorKind::Io : ZqErrorKind::InvalidInput, "No zip archive");
  }
  return std::shared_ptr<ZipArchiveReader>(new ZipArchiveReader(archive, size, nullptr));
}

std::shared_ptr<ZipArchiveReader> ZipArchiveReader::Open(std::shared_ptr<const ZqDataBlock> block) {
  // An empty block holds no archive (libzip would take it for an empty one).
  if (!block || block->Size() == 0) {
    throw ZqException(ZqErrorKind::InvalidInput, "No zip archive");
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = nullptr;
  if (zip_source_t* source = zip_source_buffer_create(block->Data(), block->Size(), 0, &error)) {
    archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
      zip_source_free(source);
    }
  }
  zip_error_fini(&error);
  if (archive == nullptr) {
    throw ZqException(ZqErrorKind::InvalidInput, "No zip archive");
  }
  const uint64_t size = block->Size();
  return std::shared_ptr<ZipArchiveReader>(new ZipArchiveReader(archive, size, std::move(block)));
}

ZipArchiveReader::~ZipArchiveReader() {
  if (zip_close(mArchive) != 0) {
    ZqPrintWarning("Failed to close miniz handle");
    zip_discard(mArchive);
  }
}

std::vector<std::string> ZipArchiveReader::GetFileNames() {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(mArchive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(mArchive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

std::optional<ZipArchiveReader::Entry> ZipArchiveReader::Locate(const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  const zip_int64_t index = zip_name_locate(mArchive, name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_RAW);
  zip_stat_t stat;
  if (index < 0 || zip_stat_index(mArchive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    return std::nullopt;
  }
  Entry entry{static_cast<zip_uint64_t>(index), 0, 0, ZIP_CM_STORE, 0};
  entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  entry.compressedSize = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
  entry.method = (stat.valid & ZIP_STAT_COMP_METHOD) ? stat.comp_method : ZIP_CM_STORE;
  entry.modified = (stat.valid & ZIP_STAT_MTIME) ? stat.mtime : 0;
  return entry;
}

ZipArchiveReader::EntryDecompressor::EntryDecompressor(ZipArchiveReader& reader, const Entry& entry)
    : mReader(reader), mEntry(entry) {
  std::lock_guard<std::mutex> lock(mReader.mMutex);
  mFile = zip_fopen_index(mReader.mArchive, entry.index, 0);
  if (mFile == nullptr) {
    throw ZipEntryDataError(zip_strerror(mReader.mArchive), false);
  }
}

ZipArchiveReader::EntryDecompressor::~EntryDecompressor() {
  std::lock_guard<std::mutex> lock(mReader.mMutex);
  zip_fclose(mFile);
}

bool ZipArchiveReader::EntryDecompressor::Next(std::vector<unsigned char>& piece) {
  piece.resize(kPieceSize);
  std::lock_guard<std::mutex> lock(mReader.mMutex);
  // libzip checks the CRC-32 (and the size) when it reaches the end of the entry's data.
  const zip_int64_t count = zip_fread(mFile, piece.data(), piece.size());
  if (count < 0) {
    const zip_error_t* error = zip_file_get_error(mFile);
    throw ZipEntryDataError(zip_file_strerror(mFile), zip_error_code_zip(error) == ZIP_ER_INCONS);
  }
  piece.resize(static_cast<size_t>(count));
  if (count == 0) {
    if (mTotal != mEntry.size) {
      throw ZipEntryDataError("entry holds less data than its directory record says", true);
    }
    return false;
  }
  mTotal += static_cast<uint64_t>(count);
  if (mTotal > mEntry.size) {
    throw ZipEntryDataError("entry holds more data than its directory record says", true);
  }
  return true;
}

bool ZipArchiveReader::Decompress(const Entry& entry, const std::function<bool(const void*, size_t)>& consume) {
  EntryDecompressor decompressor(*this, entry);
  std::vector<unsigned char> piece;
  while (decompressor.Next(piece)) {
    if (!consume(piece.data(), piece.size())) {
      return false;
    }
  }
  return true;
}

bool ZipArchiveReader::ExtractFileToPath(const std::string& name, const std::string& path) {
  const std::string failure = "Could not extract: " + name + " to " + path;
  const std::optional<Entry> entry = Locate(name);
  if (!entry) {
    throw ZqException(ZqErrorKind::NotFound, failure);
  }
  if (!IsPlausibleSize(*entry, mArchiveSize)) {
    throw ZqException(ZqErrorKind::InvalidInput, failure);
  }
  // The bytes go to a new file beside the target, which replaces the target only once the
  // entry has passed its checks: a failed extraction leaves the previous file as it was.
  std::string temporary;
  const int descriptor = CreateFileBeside(path, temporary);
  if (descriptor < 0) {
    const int error = errno;
    ZqThrowErrno(error, failure);
  }
  FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    ::unlink(temporary.c_str());
    ZqThrowErrno(error, failure);
  }
  try {
    Decompress(*entry, [file](const void* data, size_t size) {
      if (std::fwrite(data, 1, size, file) != size) {
        throw std::runtime_error("write failed");
      }
      return true;
    });
  } catch (const std::exception& e) {
    std::fclose(file);
    ::unlink(temporary.c_str());
    const bool badData = dynamic_cast<const ZipEntryDataError*>(&e) != nullptr;
    throw ZqException(badData ? ZqErrorKind::InvalidInput : ZqErrorKind::Io, failure);
  }
  if (std::fclose(file) != 0) {
    ::unlink(temporary.c_str());
    throw ZqException(ZqErrorKind::Io, failure);
  }
  const struct timespec times[2] = {{entry->modified, 0}, {entry->modified, 0}};
  ::utimensat(AT_FDCWD, temporary.c_str(), times, 0);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    ZqThrowErrno(error, failure);
  }
  return true;
}

std::shared_ptr<ZqDataBlock> ZipArchiveReader::ExtractFile(const std::string& name) {
  const std::optional<Entry> entry = Locate(name);
  if (!entry) {
    throw ZqException(ZqErrorKind::NotFound, "cannot find file in zip");
  }
  if (!IsPlausibleSize(*entry, mArchiveSize)) {
    throw ZqException(ZqErrorKind::InvalidInput, "failed to extract data");
  }
  const auto size = static_cast<size_t>(entry->size);
  auto* buffer = static_cast<unsigned char*>(std::malloc(std::max<size_t>(size, 1)));
  if (buffer == nullptr) {
    throw std::runtime_error("failed to extract data");
  }
  size_t filled = 0;
  try {
    Decompress(*entry, [buffer, &filled](const void* data, size_t count) {
      std::memcpy(buffer + filled, data, count);  // Decompress never passes the entry's size
      filled += count;
      return true;
    });
  } catch (const std::exception& e) {
    std::free(buffer);
    const bool badData = dynamic_cast<const ZipEntryDataError*>(&e) != nullptr;
    throw ZqException(badData ? ZqErrorKind::InvalidInput : ZqErrorKind::Internal, "failed to extract data");
  }
  return ZqWrappedDataBlock::Create(buffer, size, [buffer] { std::free(buffer); });
}

bool ZipArchiveReader::IsDirectory(const std::string& name) {
  const std::optional<Entry> entry = Locate(name);
  if (!entry) {
    throw ZqException(ZqErrorKind::NotFound, "cannot find file in zip");
  }
  std::lock_guard<std::mutex> lock(mMutex);
  const char* stored = zip_get_name(mArchive, entry->index, ZIP_FL_ENC_RAW);
  if (stored != nullptr && *stored != '\0' && stored[std::strlen(stored) - 1] == '/') {
    return true;
  }
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(mArchive, entry->index, 0, &system, &attributes) != 0) {
    return false;
  }
  return (attributes & 0x10) != 0;  // MS-DOS directory attribute
}

std::vector<ZqIoUtils::ArchiveReader::EntryInfo> ZipArchiveReader::GetEntries() {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<EntryInfo> entries;
  const zip_int64_t count = zip_get_num_entries(mArchive, 0);
  entries.reserve(static_cast<size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* stored = zip_get_name(mArchive, index, ZIP_FL_ENC_RAW);
    const char* name = stored != nullptr ? stored : "";
    zip_stat_t stat;
    const bool sized = zip_stat_index(mArchive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
    zip_uint8_t system = ZIP_OPSYS_DOS;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(mArchive, index, 0, &system, &attributes) != 0) {
      system = ZIP_OPSYS_DOS;
      attributes = 0;
    }
    entries.push_back({name, KindOf(name, system, attributes), sized ? stat.size : 0});
  }
  return entries;
}
