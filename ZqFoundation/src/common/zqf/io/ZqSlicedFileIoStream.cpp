/*
 * Presents a directory of slice files, which share one nominal size, as a single stream. The
 * cursors mRead and mWrite hold a slice index and an offset, and Read and Write walk from slice to
 * slice, taking file streams from mOpenSlices, which calls OpenFileIoStreamForSlice to make them.
 * mSlices stays sorted by start and grows only at its end. mCachedLength keeps the length until a
 * write resets it to -1. The slice size has to be set before the first write, and Close ends the
 * stream by moving the directory to its final path if that differs.
 */
#include <zqf/io/ZqSlicedFileIoStream.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "zqf/io/internal/ZqStreamChecks.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr const char* kConstructorSignature =
    "ZqSlicedFileIoStream::ZqSlicedFileIoStream(const std::filesystem::path &, ZqIoStream::Mode)";
constexpr const char* kSetSliceSizeSignature = "void ZqSlicedFileIoStream::SetSliceSize(int64_t)";
constexpr const char* kConvertSignature =
    "static void ZqSlicedFileIoStream::ConvertToSliced(const std::filesystem::path &, int64_t)";
constexpr const char* kSetFinalPathSignature =
    "virtual void ZqSlicedFileIoStream::SetFinalPath(const std::filesystem::path &, bool)";
constexpr const char* kCloseSignature = "virtual void ZqSlicedFileIoStream::Close()";
constexpr const char* kMapSignature =
    "virtual ZqDataBlock *ZqSlicedFileIoStream::MapAsDataBlock(int64_t, int64_t, bool)";
constexpr const char* kSliceSignature = "ZqSlicedFileIoStream::Slice::Slice(const std::string &)";

constexpr uint64_t kOpenSliceCapacity = 2;

// A slice's file name: its start and size as sixteen hexadecimal digits each, then ".zqpart"
// ("<start>-<size>.zqpart").
constexpr size_t kSliceNameDigits = 16;
constexpr std::string_view kSliceNameSuffix = ".zqpart";

// Needs at least from + 16 characters in name; IsSliceName checks the full length before it calls
// this.
bool IsSliceNameHexDigits(const std::string& name, size_t from) {
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(from),
                     name.begin() + static_cast<std::ptrdiff_t>(from + kSliceNameDigits),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// The expected length is 16 + 1 + 16 + 7 = 40. It is tested first, which keeps the later index
// accesses within the name.
bool IsSliceName(const std::string& name) {
  return name.size() == 2 * kSliceNameDigits + 1 + kSliceNameSuffix.size() && IsSliceNameHexDigits(name, 0) &&
         name[kSliceNameDigits] == '-' && IsSliceNameHexDigits(name, kSliceNameDigits + 1) &&
         std::string_view(name).substr(2 * kSliceNameDigits + 1) == kSliceNameSuffix;
}

void CheckSliceSize(const char* signature, int64_t sliceSize) {
  if (sliceSize <= 0) {
    throw std::invalid_argument(std::string(signature) + ": Invalid slice size " + std::to_string(sliceSize));
  }
}

}  // namespace

ZqSlicedFileIoStream::Slice::Slice(int64_t start, int64_t size) : start(start), size(size) {}

ZqSlicedFileIoStream::Slice::Slice(const std::string& fileName) {
  if (!IsSliceName(fileName)) {
    throw std::invalid_argument(std::string(kSliceSignature) + ": Invalid slice name: " + fileName);
  }
  // Sixteen hexadecimal digits fit into 64 bits, so stoull cannot overflow here. A first digit of
  // 8 or above turns negative in the cast and is refused below.
  start = static_cast<int64_t>(std::stoull(fileName.substr(0, kSliceNameDigits), nullptr, 16));
  size = static_cast<int64_t>(std::stoull(fileName.substr(kSliceNameDigits + 1, kSliceNameDigits), nullptr, 16));
  // Positions are divided by the size: a slice of no bytes (or beyond the signed range) cannot
  // belong to a stream.
  if (start < 0 || size <= 0) {
    throw std::invalid_argument(std::string(kSliceSignature) + ": Invalid slice name: " + fileName);
  }
}

// The inverse of the constructor that takes a name: start 1024 and size 1024 give
// "0000000000000400-0000000000000400.zqpart". The size part is the nominal slice size, even when
// the file holds fewer bytes.
std::string ZqSlicedFileIoStream::Slice::GetFileName() const {
  char name[64];
  std::snprintf(name, sizeof(name), "%016" PRIx64 "-%016" PRIx64 ".zqpart", static_cast<uint64_t>(start),
                static_cast<uint64_t>(size));
  return name;
}

ZqSlicedFileIoStream::ZqSlicedFileIoStream(const fs::path& path, ZqStream::Mode mode)
    : ZqSlicedFileIoStream(path, mode, false) {}

// mOpenSlices gets a callback into this object, so a slice opened later uses the path, mode and
// options held here at that time.
ZqSlicedFileIoStream::ZqSlicedFileIoStream(const fs::path& path, ZqStream::Mode mode, bool keepSlices)
    : mPath(path),
      mFinalPath(path),
      mMode(mode),
      mOpenSlices([this](const Slice& slice) { return OpenFileIoStreamForSlice(slice); }, kOpenSliceCapacity) {
  // Relies on Read being the lowest and WriteTruncate the highest value of the enumeration.
  if (mode < ZqStream::Mode::Read || mode > ZqStream::Mode::WriteTruncate) {
    throw std::invalid_argument(std::string(kConstructorSignature) + ": Invalid mode " +
                                std::to_string(static_cast<int32_t>(mode)));
  }
  // keepSlices is how OpenKeepingSlices makes this mode index the slices found in the directory
  // instead of deleting them.
  if (mode == ZqStream::Mode::ReadWriteTruncate && !keepSlices) {
    if (fs::is_directory(mPath)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(mPath)) {
        // Deletes entries whatever their names are, not just slices; a subfolder that is not empty
        // makes fs::remove throw.
        fs::remove(entry.path());
      }
    } else if (!fs::exists(mPath)) {
      fs::create_directory(mPath);
    }
  } else {
    ReadExistingSlices();
  }
  mOpen = true;
}

void ZqSlicedFileIoStream::ReadExistingSlices() {
  if (!fs::is_directory(mPath)) {
    throw ZqFileNotFoundException(*this);
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(mPath)) {
    // Other files in the directory are ignored, but a file with this extension and a malformed
    // name makes the Slice constructor throw.
    if (entry.path().extension() != ".zqpart") {
      continue;
    }
    Slice slice(entry.path().filename().string());
    // Comparing with the previous slice is enough to keep all sizes equal. They must be, because
    // positions are turned into a slice index by one division.
    if (!mSlices.empty() && mSlices.back().size != slice.size) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        std::string(kConstructorSignature) + ": Invalid non-uinform slices size not supported.");
    }
    mSlices.push_back(slice);
  }
  // Directory iteration has no defined order, and the code below takes back() as the last slice of
  // the stream.
  std::sort(mSlices.begin(), mSlices.end());
  if (!mSlices.empty()) {
    mSliceSize = mSlices.front().size;
    const auto last = OpenFileIoStreamForSlice(mSlices.back());
    // Every slice but the last counts as full: three slices of 1024 whose last file holds 100
    // bytes give 2 * 1024 + 100 = 2148.
    mCachedLength = static_cast<int64_t>(mSlices.size() - 1) * mSliceSize + last->Length();
  }
}

// An exception must not leave a destructor, so a failure is only logged here. A caller who needs
// to know whether the data arrived has to call Close itself.
ZqSlicedFileIoStream::~ZqSlicedFileIoStream() {
  try {
    Close();
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s", "virtual ZqSlicedFileIoStream::~ZqSlicedFileIoStream()", e.what());
  }
}

std::shared_ptr<ZqSlicedFileIoStream> ZqSlicedFileIoStream::Open(const fs::path& path, ZqStream::Mode mode) {
  return std::make_shared<ZqSlicedFileIoStream>(path, mode);
}

// Meant for a stream without slices: SetSliceSize throws if the constructor found existing ones.
std::shared_ptr<ZqSlicedFileIoStream> ZqSlicedFileIoStream::Open(const fs::path& path, ZqStream::Mode mode,
                                                                 int64_t sliceSize) {
  auto stream = Open(path, mode);
  stream->SetSliceSize(sliceSize);
  return stream;
}

std::shared_ptr<ZqSlicedFileIoStream> ZqSlicedFileIoStream::Open(const fs::path& path, const fs::path& finalPath,
                                                                 ZqStream::Mode mode, int64_t sliceSize,
                                                                 bool fsyncOnClose) {
  auto stream = Open(path, mode, sliceSize);
  stream->SetFinalPath(finalPath, fsyncOnClose);
  return stream;
}

std::shared_ptr<ZqSlicedFileIoStream> ZqSlicedFileIoStream::OpenKeepingSlices(const fs::path& path,
                                                                              ZqStream::Mode mode) {
  return std::shared_ptr<ZqSlicedFileIoStream>(new ZqSlicedFileIoStream(path, mode, true));
}

// Turns a plain file into the first slice of a directory with the same path, by renaming and
// without copying. A file of 500 bytes and a slice size of 1024 give one slice named for 1024
// bytes that holds 500.
void ZqSlicedFileIoStream::ConvertToSliced(const fs::path& path, int64_t sliceSize) {
  CheckSliceSize(kConvertSignature, sliceSize);
  if (!fs::exists(path)) {
    throw ZqException(ZqErrorKind::NotFound,
                      std::string(kConvertSignature) + ": Path does not exist: " + path.string());
  }
  if (fs::is_directory(path)) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string(kConvertSignature) + ": Path is a directory, expected a file: " + path.string());
  }
  // The file becomes a single slice and so may not exceed the slice size. The cast is valid
  // because CheckSliceSize has already refused negative values.
  if (ZqFileSystemUtils::GetFileSize(path) > static_cast<uint64_t>(sliceSize)) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string(kConvertSignature) + ": Cannot convert file larger than slicesize " + path.string());
  }
  const fs::path temporary = path.string() + ".convertTemp";
  fs::create_directory(temporary);
  // The file has to move out first: the directory can take over the path only once the file no
  // longer occupies it.
  fs::rename(path, temporary / Slice(0, sliceSize).GetFileName());
  fs::rename(temporary, path);
}

// The slice size goes into file names and into the arithmetic on positions, so it is fixed once a
// slice exists or Write has been called.
void ZqSlicedFileIoStream::SetSliceSize(int64_t sliceSize) {
  if (mWritingStarted) {
    throw std::runtime_error(std::string(kSetSliceSizeSignature) +
                             ": Cannot change slice size after writing has started.");
  }
  if (!mSlices.empty()) {
    throw std::runtime_error(std::string(kSetSliceSizeSignature) + ": Cannot change slice size for existing file.");
  }
  CheckSliceSize(kSetSliceSizeSignature, sliceSize);
  mSliceSize = sliceSize;
}

std::shared_ptr<ZqIoStream> ZqSlicedFileIoStream::OpenFileIoStreamForSlice(const Slice& slice) const {
  const fs::path file = mPath / slice.GetFileName();
  ZqStream::Mode mode = mMode;
  // Slices are opened again while the stream is in use, for example by Length and Sync; the
  // truncating mode would then wipe bytes already written.
  if (fs::exists(file) && (mMode == ZqStream::Mode::ReadWriteTruncate || mMode == ZqStream::Mode::WriteTruncate)) {
    mode = ZqStream::Mode::ReadWrite;  // reopening a slice never empties it
  }
  auto stream = std::make_shared<ZqFileIoStream>(file, mode);
  if (mMode != ZqStream::Mode::Read) {
    stream->SetFsyncOnClose(true);
  }
  // The two options are kept in members so that slices opened later match those that
  // SetCachingDisabled and SetBufferSize reached directly.
  if (mCachingDisabled) {
    stream->SetCachingDisabled(true);
  }
  if (mBufferSize > 0) {
    stream->SetBufferSize(mBufferSize);
  }
  return stream;
}

void ZqSlicedFileIoStream::ThrowIfClosed() const {
  if (!mOpen) {
    throw ZqStreamClosedException(*this);
  }
}

std::string ZqSlicedFileIoStream::GetId() const {
  return mPath.string() + " [" + std::to_string(mSlices.size()) + " slices]";
}

// With slices of 4, position 2 and size 5, the first round reads 2 bytes and moves to the next
// slice, and the second reads 3 and leaves the offset at 3. If the data runs out, the exception
// carries the count delivered over all slices.
void ZqSlicedFileIoStream::Read(void* buffer, int64_t size) {
  ThrowIfClosed();
  zqf::io::CheckTransferSize(*this, size);
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (mRead.sliceIndex < mSlices.size()) {
    const int64_t room = mSliceSize - mRead.offset;
    const int64_t wanted = size - done;
    const int64_t count = std::min(room, wanted);
    auto stream = mOpenSlices.Get(mSlices[mRead.sliceIndex]);
    // The position is set in each round because the cursor, not the cached slice stream, is the
    // authority on where to read.
    stream->SetReadPosition(mRead.offset);
    try {
      stream->Read(out + done, count);
    } catch (const ZqEndOfStreamException& e) {
      // The stream ends inside this slice: report what this call delivered, for this stream.
      mRead.offset += e.GetBytesRead();
      done += e.GetBytesRead();
      throw ZqEndOfStreamException(*this, done);
    }
    done += count;
    // When both are equal, the cursor stays at the end of this slice with offset == mSliceSize.
    // PositionOf gives the same value as for the start of the next slice, and the next Read finds
    // no room and moves on.
    if (room >= wanted) {
      mRead.offset += count;
      return;
    }
    ++mRead.sliceIndex;
    mRead.offset = 0;
  }
  // Reached when the cursor has run past the last slice; a read of size 0 there succeeds.
  if (done < size) {
    throw ZqEndOfStreamException(*this, done);
  }
}

// Works in two phases: it first overwrites within existing slices, then appends new ones while
// bytes are left. Writing 10 bytes to an empty stream with slices of 4 creates slices at 0, 4 and
// 8 with 4, 4 and 2 bytes, and leaves the cursor at index 2, offset 2.
void ZqSlicedFileIoStream::Write(const void* data, int64_t size) {
  ThrowIfClosed();
  mWritingStarted = true;
  if (mMode == ZqStream::Mode::Read) {
    throw ZqIoException(*this, "Tried to write to read-only stream.");
  }
  zqf::io::CheckTransferSize(*this, size);
  // An index equal to the number of slices is allowed, since that is where the next slice is
  // appended.
  if (mWrite.sliceIndex > mSlices.size()) {
    // The bytes could only land at the current end, not where the caller asked.
    throw ZqIoException(*this,
                        "Write position " + std::to_string(GetWritePosition()) + " is beyond the end of the stream");
  }
  const auto* in = static_cast<const char*>(data);
  int64_t left = size;
  // Reset before any byte is written, so a write that fails halfway also makes Length count anew.
  mCachedLength = -1;
  while (mWrite.sliceIndex < mSlices.size()) {
    Slice& slice = mSlices[mWrite.sliceIndex];
    const int64_t room = mSliceSize - mWrite.offset;
    auto stream = mOpenSlices.Get(slice);
    stream->SetWritePosition(mWrite.offset);
    if (left <= room) {
      stream->Write(in, left);
      slice.synced = false;
      mWrite.offset += left;
      return;
    }
    stream->Write(in, room);
    // Cleared before Sync is called: if that throws, the slice stays marked as unsynced and a
    // later Sync tries it again.
    slice.synced = false;
    stream->Sync();
    slice.synced = true;
    in += room;
    left -= room;
    ++mWrite.sliceIndex;
    mWrite.offset = 0;
  }
  // Here the cursor's index equals mSlices.size(), so each slice appended below is the one the
  // cursor points to.
  while (left > 0) {
    // Each new start is the previous start plus the slice size, which keeps mSlices sorted without
    // another sort.
    const Slice slice(mSlices.empty() ? 0 : mSlices.back().start + mSliceSize, mSliceSize);
    auto stream = mOpenSlices.Get(slice);  // creates the file (or fails, adding no slice)
    mSlices.push_back(slice);
    stream->SetWritePosition(mWrite.offset);
    const int64_t count = std::min(left, mSliceSize - mWrite.offset);
    stream->Write(in, count);
    in += count;
    left -= count;
    if (left > 0) {
      ++mWrite.sliceIndex;
      mWrite.offset = 0;
    } else {
      mWrite.offset += count;
    }
  }
}

int64_t ZqSlicedFileIoStream::PositionOf(const Cursor& cursor) const {
  return static_cast<int64_t>(cursor.sliceIndex) * mSliceSize + cursor.offset;
}

// The inverse of PositionOf: with slices of 4, position 10 becomes index 2, offset 2. Positions
// past the end are accepted here; Write refuses an index beyond the slice to be appended.
void ZqSlicedFileIoStream::MoveTo(Cursor& cursor, int64_t position) {
  ThrowIfClosed();
  if (position < 0) {
    throw ZqPositionBeforeStreamStartException(*this, position);
  }
  cursor.sliceIndex = static_cast<uint64_t>(position / mSliceSize);
  cursor.offset = position % mSliceSize;
}

int64_t ZqSlicedFileIoStream::GetReadPosition() const { return PositionOf(mRead); }

void ZqSlicedFileIoStream::SetReadPosition(int64_t position) { MoveTo(mRead, position); }

void ZqSlicedFileIoStream::OffsetReadPosition(int64_t delta) {
  ThrowIfClosed();
  MoveTo(mRead, PositionOf(mRead) + delta);
}

int64_t ZqSlicedFileIoStream::GetWritePosition() {
  ThrowIfClosed();
  return PositionOf(mWrite);
}

void ZqSlicedFileIoStream::SetWritePosition(int64_t position) { MoveTo(mWrite, position); }

void ZqSlicedFileIoStream::OffsetWritePosition(int64_t delta) {
  ThrowIfClosed();
  MoveTo(mWrite, PositionOf(mWrite) + delta);
}

// Uses >= because SetReadPosition may have gone past the end.
bool ZqSlicedFileIoStream::HasReachedEndOfStream() const { return GetReadPosition() >= Length(); }

// Opens just the last slice to learn its length and counts the others as full. The result is kept
// in mCachedLength, where a negative value means unknown.
int64_t ZqSlicedFileIoStream::Length() const {
  if (mCachedLength >= 0) {
    return mCachedLength;
  }
  if (mSlices.empty()) {
    mCachedLength = 0;
    return 0;
  }
  const auto last = OpenFileIoStreamForSlice(mSlices.back());
  mCachedLength = static_cast<int64_t>(mSlices.size() - 1) * mSliceSize + last->Length();
  return mCachedLength;
}

void ZqSlicedFileIoStream::SetBufferSize(int64_t size) {
  ThrowIfClosed();
  mBufferSize = size;
  mOpenSlices.ForEach([size](const Slice&, const std::shared_ptr<ZqIoStream>& stream) { stream->SetBufferSize(size); });
}

void ZqSlicedFileIoStream::SetCachingDisabled(bool disabled) {
  ThrowIfClosed();
  mCachingDisabled = disabled;
  mOpenSlices.ForEach(
      [disabled](const Slice&, const std::shared_ptr<ZqIoStream>& stream) { stream->SetCachingDisabled(disabled); });
}

// Leaves the synced marks alone, so a later Sync still treats these slices as unsynced.
void ZqSlicedFileIoStream::Flush() {
  ThrowIfClosed();
  mOpenSlices.ForEach([](const Slice&, const std::shared_ptr<ZqIoStream>& stream) {
    // The cache hands out the base type, so Flush is reached through a cast, with Sync as the
    // fallback for other stream types.
    if (auto file = std::dynamic_pointer_cast<ZqFileIoStream>(stream)) {
      file->Flush();
    } else {
      stream->Sync();
    }
  });
}

// Handles slices with an open stream first, through that stream, then opens the remaining unsynced
// ones just to sync them. The local set keeps the second pass from repeating the first.
void ZqSlicedFileIoStream::Sync() {
  ThrowIfClosed();
  std::set<Slice> synced;
  mOpenSlices.ForEach([&synced, this](const Slice& key, const std::shared_ptr<ZqIoStream>& stream) {
    // The cache key is a separate copy of the slice; the mark that Write maintains is in mSlices.
    // The binary search depends on that vector being sorted.
    const auto slice = std::lower_bound(mSlices.begin(), mSlices.end(), key);
    if (slice != mSlices.end() && !slice->synced) {
      stream->Sync();
      synced.insert(key);
    }
  });
  for (Slice& slice : mSlices) {
    if (!slice.synced && synced.count(slice) == 0) {
      OpenFileIoStreamForSlice(slice)->Sync();
    }
  }
  // Marks are set only after both passes have succeeded; an exception before this point leaves
  // them unchanged, and the next Sync repeats the work.
  for (Slice& slice : mSlices) {
    slice.synced = true;
  }
  mCachedLength = -1;  // the slice files now hold every written byte
}

// Only records the target; the directory is moved in Close.
void ZqSlicedFileIoStream::SetFinalPath(const fs::path& finalPath, bool fsyncOnClose) {
  if (!mOpen) {
    throw std::runtime_error(std::string(kSetFinalPathSignature) + ": Can only be called on an open stream.");
  }
  mFinalPath = finalPath;
  mFsyncOnClose = fsyncOnClose;
}

void ZqSlicedFileIoStream::Close() {
  if (!mOpen) {
    return;
  }
  // Closing each slice stream here, rather than letting the cache drop it, lets a failed flush
  // or sync reach the caller; the directory is then not moved to where readers expect it whole.
  std::exception_ptr failure;
  // A failure does not stop the loop: the remaining streams are still closed, and the first
  // exception is the one kept.
  mOpenSlices.ForEach([&failure](const Slice&, const std::shared_ptr<ZqIoStream>& stream) {
    try {
      stream->Close();
    } catch (...) {
      if (!failure) {
        failure = std::current_exception();
      }
    }
  });
  mOpenSlices.Clear();
  // Set before the rethrow and the rename, so after a failure the destructor's call to Close
  // returns at once instead of trying again.
  mOpen = false;
  if (failure) {
    std::rethrow_exception(failure);
  }
  // mFinalPath starts out equal to mPath, so nothing is moved unless SetFinalPath named another
  // place.
  if (mFinalPath != mPath && !ZqFileSystemUtils::Rename(mPath, mFinalPath, mFsyncOnClose)) {
    throw ZqException(ZqErrorKind::Io, std::string(kCloseSignature) + ": Failed to move file " + mPath.string() +
                                           " to final path " + mFinalPath.string());
  }
}

// Returns a heap copy of the range rather than a real mapping, so changes to the block do not
// reach the slice files. The caller owns the returned pointer.
ZqDataBlock* ZqSlicedFileIoStream::MapAsDataBlock(int64_t offset, int64_t size, bool readOnly) {
  ThrowIfClosed();
  if (!readOnly) {
    throw ZqException(ZqErrorKind::Unsupported, std::string(kMapSignature) + ": writable mapped block not implemented");
  }
  zqf::io::CheckTransferSize(*this, size);
  // The unique_ptr frees the block if reading throws; ownership is released only at the end.
  auto block = std::make_unique<ZqHeapDataBlock>(static_cast<unsigned long>(size), std::nullopt);
  // Borrows the stream's read cursor for the copy and then puts it back, so the caller's next Read
  // continues where it was.
  const int64_t position = GetReadPosition();
  SetReadPosition(offset);
  Read(block->Data(), size);
  SetReadPosition(position);
  return block.release();
}
