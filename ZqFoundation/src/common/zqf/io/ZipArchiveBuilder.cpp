#include "zqf/io/ZipArchiveBuilder.h"

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// zlib levels of the compression choices 1 (fastest), 2 (default) and 3 (best).
uint32_t DeflateLevel(int32_t level) {
  switch (level) {
    case 1:
      return 1;
    case 3:
      return 9;
    default:
      return 6;
  }
}

}  // namespace

std::unique_ptr<ZipArchiveBuilder> ZipArchiveBuilder::InMemory(size_t initialCapacity) {
  std::unique_ptr<ZipArchiveBuilder> builder(new ZipArchiveBuilder());
  builder->mCapacity = initialCapacity;
  builder->mBuffer = static_cast<unsigned char*>(std::malloc(initialCapacity));
  if (builder->mBuffer == nullptr) {
    throw std::bad_alloc();
  }
  if (!builder->Start()) {
    throw std::runtime_error("Failed to create zip archive");
  }
  return builder;
}

std::unique_ptr<ZipArchiveBuilder> ZipArchiveBuilder::IntoFile(const std::filesystem::path& path,
                                                               int64_t reservedBytes) {
  std::unique_ptr<ZipArchiveBuilder> builder(new ZipArchiveBuilder());
  builder->mReserved = reservedBytes;
  builder->mFile = std::fopen(path.c_str(), "w+be");
  if (builder->mFile == nullptr) {
    const int error = errno;
    ZqThrowErrno(error, "Failed to create zip file");
  }
  if (!builder->Start()) {
    throw ZqException("Failed to create zip file");
  }
  return builder;
}

bool ZipArchiveBuilder::Start() {
  zip_error_init(&mError);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&ZipArchiveBuilder::Callback, this, &error);
  if (source != nullptr) {
    mArchive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (mArchive == nullptr) {
      zip_source_free(source);
    }
  }
  zip_error_fini(&error);
  return mArchive != nullptr;
}

ZipArchiveBuilder::~ZipArchiveBuilder() {
  if (mArchive != nullptr) {
    zip_discard(mArchive);
  }
  if (mFile != nullptr) {
    std::fclose(mFile);
  }
  std::free(mBuffer);
  zip_error_fini(&mError);
}

bool ZipArchiveBuilder::SetLevel(zip_int64_t index, int32_t level) {
  const auto entry = static_cast<zip_uint64_t>(index);
  if (level == 0) {
    return zip_set_file_compression(mArchive, entry, ZIP_CM_STORE, 0) == 0;
  }
  return zip_set_file_compression(mArchive, entry, ZIP_CM_DEFLATE, DeflateLevel(level)) == 0;
}

bool ZipArchiveBuilder::AddData(const std::string& name, const ZqDataBlock& data, int32_t level) {
  if (mArchive == nullptr) {
    return false;
  }
  // libzip reads entry data only when it writes the archive: it gets its own copy (none for
  // an empty entry, whose buffer libzip would not free).
  const size_t size = data.Size();
  void* copy = nullptr;
  if (size > 0) {
    copy = std::malloc(size);
    if (copy == nullptr) {
      return false;
    }
    std::memcpy(copy, data.Data(), size);
  }
  zip_source_t* source = zip_source_buffer(mArchive, copy, size, copy != nullptr ? 1 : 0);
  if (source == nullptr) {
    std::free(copy);
    return false;
  }
  return AddSource(name, source, level);
}

bool ZipArchiveBuilder::AddFile(const std::string& name, const std::filesystem::path& sourcePath, int32_t level) {
  std::error_code error;
  if (mArchive == nullptr || !std::filesystem::is_regular_file(sourcePath, error)) {
    return false;
  }
  zip_source_t* source = zip_source_file(mArchive, sourcePath.c_str(), 0, -1);
  return source != nullptr && AddSource(name, source, level);
}

bool ZipArchiveBuilder::AddSource(const std::string& name, zip_source_t* source, int32_t level) {
  const zip_int64_t index = zip_file_add(mArchive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  if (!SetLevel(index, level)) {
    zip_delete(mArchive, static_cast<zip_uint64_t>(index));
    return false;
  }
  return true;
}

bool ZipArchiveBuilder::Write() {
  // libzip writes no archive without entries (it would remove the target instead).
  if (mArchive == nullptr || zip_get_num_entries(mArchive, 0) <= 0) {
    return false;
  }
  if (zip_close(mArchive) != 0) {
    return false;
  }
  mArchive = nullptr;
  return true;
}

void* ZipArchiveBuilder::ReleaseBuffer(size_t& size) {
  void* buffer = mBuffer;
  size = static_cast<size_t>(mSize);
  mBuffer = nullptr;
  mCapacity = 0;
  mSize = 0;
  return buffer;
}

zip_int64_t ZipArchiveBuilder::Fail(int zipError, int systemError) {
  zip_error_set(&mError, zipError, systemError);
  return -1;
}

zip_int64_t ZipArchiveBuilder::BeginWrite() {
  mSize = 0;
  mPosition = 0;
  if (mFile != nullptr) {
    if (std::fseek(mFile, 0, SEEK_SET) != 0 || ::ftruncate(fileno(mFile), 0) != 0) {
      return Fail(ZIP_ER_WRITE, errno);
    }
  }
  const std::vector<unsigned char> zeros(static_cast<size_t>(mReserved), 0);
  if (!zeros.empty() && WriteAtPosition(zeros.data(), zeros.size()) < 0) {
    return -1;
  }
  return 0;
}

zip_int64_t ZipArchiveBuilder::WriteAtPosition(const void* data, zip_uint64_t length) {
  const auto end = static_cast<size_t>(mPosition) + length;
  if (mFile != nullptr) {
    if (fseeko(mFile, mPosition, SEEK_SET) != 0 || std::fwrite(data, 1, length, mFile) != length) {
      return Fail(ZIP_ER_WRITE, errno);
    }
  } else {
    if (end > mCapacity) {
      size_t capacity = std::max<size_t>(mCapacity, 4096);
      while (capacity < end) capacity *= 2;
      auto* grown = static_cast<unsigned char*>(std::realloc(mBuffer, capacity));
      if (grown == nullptr) {
        return Fail(ZIP_ER_MEMORY, 0);
      }
      mBuffer = grown;
      mCapacity = capacity;
    }
    std::memcpy(mBuffer + mPosition, data, length);
  }
  mPosition = static_cast<int64_t>(end);
  mSize = std::max(mSize, mPosition);
  return static_cast<zip_int64_t>(length);
}

zip_int64_t ZipArchiveBuilder::Callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& self = *static_cast<ZipArchiveBuilder*>(userdata);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
    case ZIP_SOURCE_STAT:
      // There is never an archive to read: every archive is built new.
      return self.Fail(ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&self.mError, data, length);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:  // the builder owns itself
    case ZIP_SOURCE_REMOVE:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      return self.BeginWrite();
    case ZIP_SOURCE_WRITE:
      return self.WriteAtPosition(data, length);
    case ZIP_SOURCE_SEEK_WRITE: {
      const zip_int64_t position = zip_source_seek_compute_offset(
          static_cast<zip_uint64_t>(self.mPosition), static_cast<zip_uint64_t>(self.mSize), data, length, &self.mError);
      if (position < 0) {
        return -1;
      }
      if (position < self.mReserved) {
        return self.Fail(ZIP_ER_SEEK, EINVAL);
      }
      self.mPosition = position;
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return self.mPosition;
    case ZIP_SOURCE_COMMIT_WRITE:
      if (self.mFile != nullptr && (std::fflush(self.mFile) != 0 || ::fsync(fileno(self.mFile)) != 0)) {
        return self.Fail(ZIP_ER_WRITE, errno);
      }
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      self.mSize = 0;
      self.mPosition = 0;
      return 0;
    default:
      return self.Fail(ZIP_ER_OPNOTSUPP, 0);
  }
}
