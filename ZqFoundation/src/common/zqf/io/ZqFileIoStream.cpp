#include <zqf/io/ZqFileIoStream.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoDataBlock.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>

#include "zqf/io/internal/ZqStreamChecks.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

std::atomic<int64_t> gReadByteCount{0};
std::atomic<int64_t> gWriteByteCount{0};

const char* ModeString(ZqStream::Mode mode) {
  switch (mode) {
    case ZqStream::Mode::Read: return "rb";
    case ZqStream::Mode::ReadWrite: return "r+b";
    case ZqStream::Mode::ReadWriteTruncate: return "w+b";
    case ZqStream::Mode::WriteTruncate: return "wb";
    case ZqStream::Mode::ReadAppend: return "a+b";
  }
  return nullptr;
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

ZqFileIoStream::ZqFileIoStream(const std::filesystem::path& path, ZqStream::Mode mode)
    : mPath(path), mFinalPath(path) {
  const char* modeString = ModeString(mode);
  if (modeString == nullptr) {
    throw ZqIoException(*this, "Invalid mode.");
  }
  mReadOnly = mode == ZqStream::Mode::Read;
  mFile = std::fopen(mPath.c_str(), modeString);
  if (mFile == nullptr) {
    throw ZqIoException(*this, "Failed to open file: " + ErrorText(errno));
  }
  mOpen = true;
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
  if (mFinalPath != mPath && !ZqFileSystemUtils::Rename(mPath, mFinalPath, mFsyncOnClose)) {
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
