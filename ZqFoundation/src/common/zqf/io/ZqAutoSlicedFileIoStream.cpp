/*
 * Presents one stream over either a plain file or a sliced directory, and switches from the first
 * to the second when a write would pass the slice size. Transfers and position calls go to the
 * inner stream through Inner(), which throws once the stream is closed. The final path, buffer
 * size and caching flag are also kept as members, so that ConvertToSliced can apply them to the
 * stream that replaces the plain one.
 */
#include <zqf/io/ZqAutoSlicedFileIoStream.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqSlicedFileIoStream.h>
#include <zqf/log/ZqLog.h>

#include <stdexcept>

namespace fs = std::filesystem;

ZqAutoSlicedFileIoStream::ZqAutoSlicedFileIoStream(const fs::path& path, ZqStream::Mode mode, bool forceSliced)
    : mPath(path), mFinalPath(path), mMode(mode) {
  // A directory at the path is taken for an already sliced file. Anything else, including a path
  // that does not exist yet, starts plain unless slicing is forced.
  if (!forceSliced && !fs::is_directory(path)) {
    mInner = ZqFileIoStream::Open(path, mode);
  } else {
    auto sliced = ZqSlicedFileIoStream::Open(path, mode);
    // Read before the move below, which leaves `sliced` empty.
    mSliceSize = sliced->GetSliceSize();
    mInner = std::move(sliced);
    mSliced = true;
  }
}

ZqAutoSlicedFileIoStream::~ZqAutoSlicedFileIoStream() {
  // Close throws when the move to the final path fails, and an exception leaving a destructor
  // would end the program, so it is logged instead.
  try {
    Close();
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s", "virtual ZqAutoSlicedFileIoStream::~ZqAutoSlicedFileIoStream()", e.what());
  }
}

std::shared_ptr<ZqAutoSlicedFileIoStream> ZqAutoSlicedFileIoStream::Open(const fs::path& path, ZqStream::Mode mode,
                                                                         bool forceSliced) {
  return std::make_shared<ZqAutoSlicedFileIoStream>(path, mode, forceSliced);
}

std::shared_ptr<ZqAutoSlicedFileIoStream> ZqAutoSlicedFileIoStream::Open(const fs::path& path, ZqStream::Mode mode,
                                                                         int64_t sliceSize, bool forceSliced) {
  auto stream = Open(path, mode, forceSliced);
  stream->SetSliceSize(sliceSize);
  return stream;
}

std::shared_ptr<ZqAutoSlicedFileIoStream> ZqAutoSlicedFileIoStream::Open(const fs::path& path,
                                                                         const fs::path& finalPath, ZqStream::Mode mode,
                                                                         int64_t sliceSize, bool forceSliced) {
  auto stream = Open(path, mode, sliceSize, forceSliced);
  // Leaves the fsync flag off; a caller that wants it on has to call SetFinalPath itself.
  stream->SetFinalPath(finalPath, false);
  return stream;
}

ZqIoStream& ZqAutoSlicedFileIoStream::Inner() const {
  if (!mInner) {
    throw ZqStreamClosedException(*this);
  }
  return *mInner;
}

void ZqAutoSlicedFileIoStream::SetSliceSize(int64_t sliceSize) {
  if (mSliced) {
    // The cast holds because mSliced is set only together with a ZqSlicedFileIoStream in mInner.
    // If this call throws, mSliceSize keeps its old value.
    static_cast<ZqSlicedFileIoStream&>(Inner()).SetSliceSize(sliceSize);
  } else if (sliceSize <= 0) {
    throw std::invalid_argument(std::string("void ZqAutoSlicedFileIoStream::SetSliceSize(int64_t)") +
                                ": Invalid slice size " + std::to_string(sliceSize));
  }
  mSliceSize = sliceSize;
}

int64_t ZqAutoSlicedFileIoStream::GetSliceSize() const { return mSliceSize; }

std::string ZqAutoSlicedFileIoStream::GetId() const {
  // Tests mInner directly instead of calling Inner(), so a closed stream still yields an id.
  const std::string inner = mInner ? mInner->GetId() : mPath.string() + " Not opened";
  return inner + "(ZqAutoSlicedFileIoStream)";
}

void ZqAutoSlicedFileIoStream::Close() {
  if (!mInner) {
    return;
  }
  // Emptying mInner first makes the stream count as closed even if closing or renaming throws. A
  // second Close, such as the destructor's, then returns at once and does not retry the move.
  const std::shared_ptr<ZqIoStream> inner = std::move(mInner);
  inner->Close();
  if (mSliced) {
    return;  // the sliced stream has moved its directory itself
  }
  if (mFinalPath != mPath && !ZqFileSystemUtils::Rename(mPath, mFinalPath, mFsyncOnClose)) {
    throw ZqException(ZqErrorKind::Io, std::string("virtual void ZqAutoSlicedFileIoStream::Close()") +
                                           ": Failed to move file " + mPath.string() + " to final path " +
                                           mFinalPath.string());
  }
}

void ZqAutoSlicedFileIoStream::SetCachingDisabled(bool disabled) {
  Inner().SetCachingDisabled(disabled);
  // Recorded only after the inner stream has accepted it, for ConvertToSliced to pass on later.
  mCachingDisabled = disabled;
}

void ZqAutoSlicedFileIoStream::SetBufferSize(int64_t size) {
  Inner().SetBufferSize(size);
  mBufferSize = size;
}

void ZqAutoSlicedFileIoStream::Read(void* buffer, int64_t size) { Inner().Read(buffer, size); }
int64_t ZqAutoSlicedFileIoStream::GetReadPosition() const { return Inner().GetReadPosition(); }
void ZqAutoSlicedFileIoStream::SetReadPosition(int64_t position) { Inner().SetReadPosition(position); }
void ZqAutoSlicedFileIoStream::OffsetReadPosition(int64_t delta) { Inner().OffsetReadPosition(delta); }
bool ZqAutoSlicedFileIoStream::HasReachedEndOfStream() const { return Inner().HasReachedEndOfStream(); }
int64_t ZqAutoSlicedFileIoStream::Length() const { return Inner().Length(); }
int64_t ZqAutoSlicedFileIoStream::GetWritePosition() { return Inner().GetWritePosition(); }
void ZqAutoSlicedFileIoStream::SetWritePosition(int64_t position) { Inner().SetWritePosition(position); }
void ZqAutoSlicedFileIoStream::OffsetWritePosition(int64_t delta) { Inner().OffsetWritePosition(delta); }
void ZqAutoSlicedFileIoStream::Sync() { Inner().Sync(); }

ZqDataBlock* ZqAutoSlicedFileIoStream::MapAsDataBlock(int64_t offset, int64_t size, bool readOnly) {
  return Inner().MapAsDataBlock(offset, size, readOnly);
}

void ZqAutoSlicedFileIoStream::SetFinalPath(const fs::path& finalPath, bool fsyncOnClose) {
  // A sliced stream performs the move itself, so it needs the path now. For a plain file the
  // members suffice, as Close reads them.
  if (mSliced && mInner) {
    mInner->SetFinalPath(finalPath, fsyncOnClose);
  }
  mFinalPath = finalPath;
  mFsyncOnClose = fsyncOnClose;
}

void ZqAutoSlicedFileIoStream::Write(const void* data, int64_t size) {
  ZqIoStream& inner = Inner();
  // Compares with the room left, so that position plus size cannot overflow. With a slice size of
  // 100 and the write position at 90, 10 bytes still go to the plain file and 11 trigger the
  // conversion.
  if (!mSliced && size > mSliceSize - inner.GetWritePosition()) {
    ConvertToSliced();
  }
  // Uses mInner, not `inner`: the conversion replaces the stream that reference was bound to.
  mInner->Write(data, size);
}

void ZqAutoSlicedFileIoStream::ConvertToSliced() {
  // Both positions are taken while the plain stream is still open, since the new stream has to
  // continue from them.
  const int64_t writePosition = mInner->GetWritePosition();
  const int64_t readPosition = mInner->GetReadPosition();
  // Closed and released first: a failed conversion leaves this stream closed.
  const std::shared_ptr<ZqIoStream> plain = std::move(mInner);
  plain->Close();
  ZqSlicedFileIoStream::ConvertToSliced(mPath, mSliceSize);
  // mMode may be a truncating mode, and the data just converted has to survive the reopening.
  auto sliced = ZqSlicedFileIoStream::OpenKeepingSlices(mPath, mMode);
  sliced->SetWritePosition(writePosition);
  sliced->SetReadPosition(readPosition);
  // Needed because Close skips its own rename once mSliced is set.
  sliced->SetFinalPath(mFinalPath, mFsyncOnClose);
  sliced->SetBufferSize(mBufferSize);
  sliced->SetCachingDisabled(mCachingDisabled);
  // Set after the last call that can throw, so mSliced is never true while a plain stream is in
  // use.
  mInner = std::move(sliced);
  mSliced = true;
}
