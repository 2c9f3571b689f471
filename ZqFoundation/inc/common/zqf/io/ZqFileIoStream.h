#pragma once

#include <zqf/io/ZqIoStream.h>
#include <zqf/memory/ZqFileRegionDataBlock.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

// The stream over one file on disk, on a buffered stdio handle, with separate read and write
// positions. It can write under a working path and move the file to its final path when closed.
// After Close every operation but Close, GetId, IsSeekable, SetFinalPath and SetFsyncOnClose
// throws ZqStreamClosedException. A stream that writes a file anew (the truncating modes) holds
// it locked (flock) until it closes, so that any process can tell that it is being written.
class ZqFileIoStream : public ZqIoStream {
 public:
  // Opens `path` in the given mode; throws ZqIoException "Invalid mode." or
  // "Failed to open file: <system error text>".
  ZqFileIoStream(const std::filesystem::path& path, ZqStream::Mode mode);
  // Closes the stream; a failure is logged, never thrown. Call Close() to learn of it.
  ~ZqFileIoStream() override;

  static std::shared_ptr<ZqIoStream> Open(const std::filesystem::path& path, ZqStream::Mode mode);
  // Creates a new file for reading and writing that only its owner may read and write (0600),
  // as a temporary file must be. Anything already at the path, a link included, is left alone
  // and fails with ZqIoException "Failed to open file: <system error text>".
  static std::shared_ptr<ZqFileIoStream> CreateNew(const std::filesystem::path& path);

  // Whether a file stream of this process or another writes the file at `path` anew now.
  static bool IsBeingWritten(const std::filesystem::path& path);

  // Process-wide totals of bytes read and written by all file streams.
  static int64_t GlobalReadByteCount();
  static int64_t GlobalWriteByteCount();

  // Whether Close makes the data durable.
  void SetFsyncOnClose(bool fsyncOnClose);

  // "<path>[<descriptor>]" while open, "<path> Not opened" afterwards.
  std::string GetId() const override;
  // Finishes the file: synced when asked, closed, and moved to its final path if it has one
  // (std::runtime_error when the move fails, the file then stays at its working path; with
  // fsync on close the folder is synced after the move). A failed flush or sync throws
  // ZqIoException, and the file is not moved. The stream ends closed in every case.
  void Close() override;
  // True: drops the file's data from the page cache now and, until caching is turned on again,
  // every further written range once the kernel has written it back, so that a long recording
  // does not fill the page cache. Writing then waits for the disk every few MiB. False: normal
  // caching. Throws std::runtime_error when the system refuses the advice.
  void SetCachingDisabled(bool disabled) override;
  bool IsSeekable() const override { return true; }
  void SetBufferSize(int64_t size) override;

  void Read(void* buffer, int64_t size) override;
  // Reads `size` bytes at `position` straight from the file, past the stdio buffer and without
  // moving the read position: one system call for a few bytes far apart. When fewer bytes exist,
  // those are copied and ZqEndOfStreamException carrying their count is thrown; a negative
  // position throws ZqPositionBeforeStreamStartException.
  void ReadAt(int64_t position, void* buffer, int64_t size);
  int64_t GetReadPosition() const override;
  void SetReadPosition(int64_t position) override;
  void OffsetReadPosition(int64_t delta) override;
  bool HasReachedEndOfStream() const override;
  // A read-only stream measures its file once (the first time it is not empty).
  int64_t Length() const override;

  void Write(const void* data, int64_t size) override;
  int64_t GetWritePosition() override;
  void SetWritePosition(int64_t position) override;
  void OffsetWritePosition(int64_t delta) override;
  // Flushes and forces the data to disk; throws ZqIoException when either fails.
  void Sync() override;
  // Hands the buffered bytes to the system (no durability step), so that they survive the end of
  // the process; throws ZqIoException when the write fails.
  void Flush();
  void SetFinalPath(const std::filesystem::path& finalPath, bool fsyncOnClose) override;

  // The file for blocks that leave their bytes in it (ZqFileRegionDataBlock): a descriptor of
  // its own, made at the first call and shared by the later ones, that stays open after Close
  // while a block holds it. Throws ZqIoException when the descriptor cannot be duplicated.
  std::shared_ptr<const ZqSharedFileDescriptor> ShareDescriptor();

  // A ZqFileIoDataBlock holding a private copy of the bytes.
  ZqDataBlock* MapAsDataBlock(int64_t offset, int64_t size, bool readOnly) override;

 private:
  friend class ZqFileIoDataBlock;

  // Takes over an open handle on `path`.
  ZqFileIoStream(const std::filesystem::path& path, FILE* file);

  void ThrowIfClosed() const;
  void ThrowSystemError(int error) const;
  int64_t HandleOffset() const;
  void SeekHandle(int64_t offset) const;
  void CloseHandle();
  // With caching off: notes a written range, and hands the ranges written so far to the
  // kernel's write-back and drops them from the cache once they are on disk.
  void NoteWrittenRange(int64_t begin, int64_t end);
  void DropWrittenRanges(bool all);

  std::filesystem::path mPath;
  std::filesystem::path mFinalPath;
  FILE* mFile = nullptr;
  std::shared_ptr<const ZqSharedFileDescriptor> mShared;
  int64_t mReadPosition = 0;
  int64_t mWritePosition = 0;
  bool mOpen = false;
  bool mFsyncOnClose = false;
  bool mLastTransferWasWrite = false;
  bool mReadOnly = false;
  mutable int64_t mCachedLength = -1;
  bool mCachingDisabled = false;
  // Written with caching off, not yet handed to write-back ([begin, end), empty when equal),
  // and handed to write-back, not yet dropped from the cache.
  int64_t mUnflushedBegin = 0;
  int64_t mUnflushedEnd = 0;
  int64_t mWritingBackBegin = 0;
  int64_t mWritingBackEnd = 0;
};
