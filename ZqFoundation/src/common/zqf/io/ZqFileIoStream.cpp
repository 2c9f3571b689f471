#include <zqf/io/ZqFileIoStream.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoDataBlock.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>

#include "zqf/io/internal/ZqStreamChecks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

std::atomic<int64_t> gReadByteCount{0};
std::atomic<int64_t> gWriteByteCount{0};

// With "e" the descriptor is closed on exec (O_CLOEXEC): a program started meanwhile holds no
// file of ours, and no lock a stream holds on it.
const char* ModeString(ZqStream::Mode mode) {
  switch (mode) {
    case ZqStream::Mode::Read:
      return "rbe";
    case ZqStream::Mode::ReadWrite:
      return "r+be";
    case ZqStream::Mode::ReadWriteTruncate:
      return "w+be";
    case ZqStream::Mode::WriteTruncate:
      return "wbe";
    case ZqStream::Mode::ReadAppend:
      return "a+be";
  }
  return nullptr;
}

std::string ErrorText(int error) { return std::strerror(error); }

// With caching off, written bytes are handed to write-back in steps of this size: long runs for
// the disk, and the two steps in flight hold little of the page cache.
constexpr int64_t kWriteBackStepBytes = 8 << 20;

// Forces the folder's entries (a name just moved into it) to disk; 0 or the errno.
int SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  int error = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  // A file system that cannot sync a folder has nothing to lose by it.
  return error == EINVAL ? 0 : error;
}

}  // namespace

ZqFileIoStream::ZqFileIoStream(const std::filesystem::path& path, ZqStream::Mode mode) : mPath(path), mFinalPath(path) {
  const char* modeString = ModeString(mode);
  if (modeString == nullptr) {
    throw ZqIoException(*this, "Invalid mode.");
  }
  mReadOnly = mode == ZqStream::Mode::Read;
  mFile = std::fopen(mPath.c_str(), modeString);
  if (mFile == nullptr) {
    throw ZqIoException(*this, "Failed to open file: " + ErrorText(errno));
  }
  // A folder opens for reading too, and its length is nonsense.
  struct stat status {};
  if (::fstat(::fileno(mFile), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(mFile);
    mFile = nullptr;
    throw ZqIoException(*this, "Failed to open file: " + ErrorText(EISDIR));
  }
  // Advisory: a file that another stream writes already is written all the same.
  if (mode == ZqStream::Mode::ReadWriteTruncate || mode == ZqStream::Mode::WriteTruncate) {
    ::flock(::fileno(mFile), LOCK_EX | LOCK_NB);
  }
  mOpen = true;
}

bool ZqFileIoStream::IsBeingWritten(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return false;
  }
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

ZqFileIoStream::ZqFileIoStream(const std::filesystem::path& path, FILE* file)
    : mPath(path), mFinalPath(path), mFile(file), mOpen(true) {}

std::shared_ptr<ZqFileIoStream> ZqFileIoStream::CreateNew(const std::filesystem::path& path) {
  // O_EXCL refuses any entry at the path, a link to anywhere included; O_NOFOLLOW says so
  // once more for the last element.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  int error = errno;
  if (fd >= 0) {
    if (FILE* file = ::fdopen(fd, "w+b")) {
      return std::shared_ptr<ZqFileIoStream>(new ZqFileIoStream(path, file));
    }
    error = errno;
    ::close(fd);
    ::unlink(path.c_str());
  }
  throw ZqIoException(path.string() + " Not opened", "Failed to open file: " + ErrorText(error));
}

ZqFileIoStream::~ZqFileIoStream() {
  try {
    Close();
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s", "virtual ZqFileIoStream::~ZqFileIoStream()", e.what());
  }
}

std::shared_ptr<ZqIoStream> ZqFileIoStream::Open(const std::filesystem::path& path, ZqStream::Mode mode) {
  return std::make_shared<ZqFileIoStream>(path, mode);
}

int64_t ZqFileIoStream::GlobalReadByteCount() { return gReadByteCount.load(); }
int64_t ZqFileIoStream::GlobalWriteByteCount() { return gWriteByteCount.load(); }

void ZqFileIoStream::SetFsyncOnClose(bool fsyncOnClose) { mFsyncOnClose = fsyncOnClose; }

std::string ZqFileIoStream::GetId() const {
  if (mFile != nullptr) {
    return mPath.string() + "[" + std::to_string(fileno(mFile)) + "]";
  }
  return mPath.string() + " Not opened";
}

void ZqFileIoStream::ThrowIfClosed() const {
  if (!mOpen) {
    throw ZqStreamClosedException(*this);
  }
}

void ZqFileIoStream::ThrowSystemError(int error) const { throw ZqIoException(*this, ErrorText(error)); }

int64_t ZqFileIoStream::HandleOffset() const {
  const off_t offset = ftello(mFile);
  if (offset < 0) {
    ThrowSystemError(errno);
  }
  return offset;
}

void ZqFileIoStream::SeekHandle(int64_t offset) const {
  if (fseeko(mFile, offset, SEEK_SET) != 0) {
    ThrowSystemError(errno);
  }
}

void ZqFileIoStream::Read(void* buffer, int64_t size) {
  ThrowIfClosed();
  zqf::io::CheckTransferSize(*this, size);
  if (HandleOffset() != mReadPosition || mLastTransferWasWrite) {
    SeekHandle(mReadPosition);
  }
  const size_t count = std::fread(buffer, 1, static_cast<size_t>(size), mFile);
  const int readError = errno;
  gReadByteCount += static_cast<int64_t>(count);
  mLastTransferWasWrite = false;
  mReadPosition += static_cast<int64_t>(count);
  if (count < static_cast<size_t>(size)) {
    if (std::feof(mFile)) {
      std::clearerr(mFile);
      throw ZqEndOfStreamException(*this, static_cast<int64_t>(count));
    }
    std::clearerr(mFile);
    ThrowSystemError(readError);
  }
}

std::shared_ptr<const ZqSharedFileDescriptor> ZqFileIoStream::ShareDescriptor() {
  ThrowIfClosed();
  if (!mShared) {
    // Written bytes still in the buffer are handed to the file first.
    if (mLastTransferWasWrite && std::fflush(mFile) != 0) {
      ThrowSystemError(errno);
    }
    const int descriptor = ::fcntl(fileno(mFile), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
      ThrowSystemError(errno);
    }
    mShared = std::make_shared<const ZqSharedFileDescriptor>(descriptor);
  }
  return mShared;
}

void ZqFileIoStream::ReadAt(int64_t position, void* buffer, int64_t size) {
  ThrowIfClosed();
  zqf::io::CheckTransferSize(*this, size);
  if (position < 0) {
    throw ZqPositionBeforeStreamStartException(*this, position);
  }
  // Written bytes still in the buffer are handed to the file first.
  if (mLastTransferWasWrite && std::fflush(mFile) != 0) {
    ThrowSystemError(errno);
  }
  const int descriptor = fileno(mFile);
  auto* into = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(descriptor, into + done, static_cast<size_t>(size - done), static_cast<off_t>(position + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      const int error = errno;
      gReadByteCount += done;
      ThrowSystemError(error);
    }
    if (got == 0) {
      break;
    }
    done += got;
  }
  gReadByteCount += done;
  if (done < size) {
    throw ZqEndOfStreamException(*this, done);
  }
}

void ZqFileIoStream::Write(const void* data, int64_t size) {
  ThrowIfClosed();
  zqf::io::CheckTransferSize(*this, size);
  if (size == 0) {
    return;
  }
  if (!mLastTransferWasWrite || HandleOffset() != mWritePosition) {
    SeekHandle(mWritePosition);
  }
  const size_t items = std::fwrite(data, static_cast<size_t>(size), 1, mFile);
  const int writeError = errno;
  mLastTransferWasWrite = true;
  if (items != 1) {
    std::clearerr(mFile);
    // Where the handle stands after a failed write is unknown; the next write seeks.
    mLastTransferWasWrite = false;
    ThrowSystemError(writeError);
  }
  mWritePosition = HandleOffset();
  gWriteByteCount += size;
  if (mCachingDisabled) {
    // The bytes end where the handle stands, in append mode too.
    NoteWrittenRange(mWritePosition - size, mWritePosition);
  }
}

void ZqFileIoStream::NoteWrittenRange(int64_t begin, int64_t end) {
  if (mUnflushedBegin == mUnflushedEnd) {
    mUnflushedBegin = begin;
    mUnflushedEnd = end;
  } else {
    mUnflushedBegin = std::min(mUnflushedBegin, begin);
    mUnflushedEnd = std::max(mUnflushedEnd, end);
  }
  if (mUnflushedEnd - mUnflushedBegin >= kWriteBackStepBytes) {
    DropWrittenRanges(false);
  }
}

void ZqFileIoStream::DropWrittenRanges(bool all) {
  // Advice only: a failure leaves pages in the cache and loses nothing; write errors come up
  // at the next flush or sync.
  if (std::fflush(mFile) != 0) {
    return;
  }
  const int fd = fileno(mFile);
  // Dirty pages cannot be dropped: a range is dropped once its write-back has finished. The
  // range handed over one step earlier has had that step's time to get there.
  const auto waitAndDrop = [fd](int64_t begin, int64_t end) {
    if (end > begin) {
      ::sync_file_range(fd, begin, end - begin,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      ::posix_fadvise(fd, begin, end - begin, POSIX_FADV_DONTNEED);
    }
  };
  waitAndDrop(mWritingBackBegin, mWritingBackEnd);
  mWritingBackBegin = mWritingBackEnd = 0;
  if (all) {
    waitAndDrop(mUnflushedBegin, mUnflushedEnd);
  } else if (mUnflushedEnd > mUnflushedBegin) {
    ::sync_file_range(fd, mUnflushedBegin, mUnflushedEnd - mUnflushedBegin, SYNC_FILE_RANGE_WRITE);
    mWritingBackBegin = mUnflushedBegin;
    mWritingBackEnd = mUnflushedEnd;
  }
  mUnflushedBegin = mUnflushedEnd = 0;
}

int64_t ZqFileIoStream::GetReadPosition() const {
  ThrowIfClosed();
  return mReadPosition;
}

void ZqFileIoStream::SetReadPosition(int64_t position) {
  ThrowIfClosed();
  if (position < 0) {
    throw ZqPositionBeforeStreamStartException(*this, position);
  }
  mReadPosition = position;
}

void ZqFileIoStream::OffsetReadPosition(int64_t delta) { SetReadPosition(GetReadPosition() + delta); }

int64_t ZqFileIoStream::GetWritePosition() {
  ThrowIfClosed();
  return mWritePosition;
}

void ZqFileIoStream::SetWritePosition(int64_t position) {
  ThrowIfClosed();
  if (position < 0) {
    throw ZqPositionBeforeStreamStartException(*this, position);
  }
  mWritePosition = position;
}

void ZqFileIoStream::OffsetWritePosition(int64_t delta) { SetWritePosition(GetWritePosition() + delta); }

bool ZqFileIoStream::HasReachedEndOfStream() const { return GetReadPosition() >= Length(); }

int64_t ZqFileIoStream::Length() const {
  ThrowIfClosed();
  if (mReadOnly && mCachedLength > 0) {
    return mCachedLength;
  }
  if (fseeko(mFile, 0, SEEK_END) != 0) {
    ThrowSystemError(errno);
  }
  mCachedLength = HandleOffset();
  return mCachedLength;
}

void ZqFileIoStream::SetBufferSize(int64_t size) {
  ThrowIfClosed();
  if (size < 0 || std::setvbuf(mFile, nullptr, _IOFBF, static_cast<size_t>(size)) != 0) {
    ZqPrintError("%s setvbuf failed with status %s", "virtual void ZqFileIoStream::SetBufferSize(int64_t)",
                 ErrorText(size < 0 ? EINVAL : errno).c_str());
  }
}

void ZqFileIoStream::SetCachingDisabled(bool disabled) {
  ThrowIfClosed();
  // Linux has no per-file "do not cache" switch: dropping the pages already cached is the
  // closest advisory request.
  const int advice = disabled ? POSIX_FADV_DONTNEED : POSIX_FADV_NORMAL;
  if (std::fflush(mFile) != 0 || posix_fadvise(fileno(mFile), 0, 0, advice) != 0) {
    throw ZqException(ZqErrorKind::Io, std::string("virtual void ZqFileIoStream::SetCachingDisabled(bool)") +
                                           " failed to set F_NOCACHE for file " + mPath.string());
  }
  // The advice above covers the pages cached now; what is written later is dropped range by
  // range as it reaches the disk.
  mCachingDisabled = disabled;
  mUnflushedBegin = mUnflushedEnd = mWritingBackBegin = mWritingBackEnd = 0;
}

void ZqFileIoStream::Sync() {
  ThrowIfClosed();
  constexpr const char* kSignature = "virtual void ZqFileIoStream::Sync()";
  if (std::fflush(mFile) != 0) {
    const int error = errno;
    ZqPrintError("%s fflush failed with status %s", kSignature, ErrorText(error).c_str());
    ThrowSystemError(error);
  }
  if (::fsync(fileno(mFile)) != 0) {
    const int error = errno;
    ZqPrintError("%s fsync failed with status %s", kSignature, ErrorText(error).c_str());
    ThrowSystemError(error);
  }
}

void ZqFileIoStream::Flush() {
  ThrowIfClosed();
  if (std::fflush(mFile) != 0) {
    ThrowSystemError(errno);
  }
}

void ZqFileIoStream::SetFinalPath(const std::filesystem::path& finalPath, bool fsyncOnClose) {
  mFinalPath = finalPath;
  mFsyncOnClose = fsyncOnClose;
}

void ZqFileIoStream::CloseHandle() {
  const std::string openId = GetId();
  FILE* file = mFile;
  mFile = nullptr;
  mOpen = false;
  if (file != nullptr && std::fclose(file) != 0) {
    throw ZqIoException(openId, ErrorText(errno));
  }
}

void ZqFileIoStream::Close() {
  if (!mOpen) {
    mFile = nullptr;
    return;
  }
  // A failed flush or sync means written bytes may be lost: the caller learns of it, and the
  // file is not moved to where readers expect a complete file.
  std::exception_ptr failure;
  if (mFsyncOnClose) {
    try {
      Sync();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (mCachingDisabled && !failure) {
    DropWrittenRanges(true);
  }
  try {
    CloseHandle();
  } catch (...) {
    if (!failure) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  if (mFinalPath == mPath) {
    return;
  }
  // The data is already on disk (Sync above); only the new name in its folder is left to sync.
  const bool moved = ZqFileSystemUtils::Rename(mPath, mFinalPath, false);
  const int folderError = moved && mFsyncOnClose ? SyncFolder(mFinalPath.parent_path()) : 0;
  if (folderError != 0) {
    ZqPrintError("%s Error syncing dir: '%s' path: '%s'", "virtual void ZqFileIoStream::Close()",
                 ErrorText(folderError).c_str(), mFinalPath.c_str());
  }
  if (!moved || folderError != 0) {
    throw ZqException(ZqErrorKind::Io, "virtual void ZqFileIoStream::Close(): Failed to move file " + mPath.string() +
                                           " to final path " + mFinalPath.string());
  }
}

ZqDataBlock* ZqFileIoStream::MapAsDataBlock(int64_t offset, int64_t size, bool readOnly) {
  ThrowIfClosed();
  return new ZqFileIoDataBlock(this, offset, size, readOnly);
}

ZqFileIoDataBlock::ZqFileIoDataBlock(ZqFileIoStream* stream, int64_t offset, int64_t size, bool readOnly)
    : mSize(size) {
  constexpr const char* kSignature = "ZqFileIoDataBlock::ZqFileIoDataBlock(ZqFileIoStream *, int64_t, int64_t, bool)";
  if (!readOnly) {
    throw ZqIoException(*stream, std::string(kSignature) + "only readonly is supported");
  }
  if (size <= 0) {
    throw ZqIoException(*stream, std::string(kSignature) + " cannot allocate a block that is less than or equal 0");
  }
  mBuffer = std::malloc(static_cast<size_t>(size));
  if (mBuffer == nullptr) {
    throw ZqIoException(*stream, std::string(kSignature) + " allocation failed, out of memeory?");
  }
  // Positions are kept; the handle moves, so the next transfer seeks.
  stream->mLastTransferWasWrite = false;
  if (fseeko(stream->mFile, offset, SEEK_SET) != 0) {
    const int error = errno;
    std::free(mBuffer);
    stream->ThrowSystemError(error);
  }
  const size_t count = std::fread(mBuffer, 1, static_cast<size_t>(size), stream->mFile);
  const int readError = errno;
  gReadByteCount += static_cast<int64_t>(count);
  if (count < static_cast<size_t>(size)) {
    std::free(mBuffer);
    const bool atEnd = std::feof(stream->mFile) != 0;
    std::clearerr(stream->mFile);
    if (atEnd) {
      throw ZqEndOfStreamException(*stream, static_cast<int64_t>(count));
    }
    stream->ThrowSystemError(readError);
  }
}

ZqFileIoDataBlock::~ZqFileIoDataBlock() { std::free(mBuffer); }
