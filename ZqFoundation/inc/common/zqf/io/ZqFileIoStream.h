#pragma once

#include <zqf/io/ZqIoStream.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

// The stream over one file on disk, on a buffered stdio handle, with separate read and write
// positions. It can write under a working path and move the file to its final path when closed.
// After Close every operation but Close, GetId, IsSeekable, SetFinalPath and SetFsyncOnClose
// throws ZqStreamClosedException.
class ZqFileIoStream : public ZqIoStream {
 public:
  // Opens `path` in the given mode; throws ZqIoException "Invalid mode." or
  // "Failed to open file: <system error text>".
  ZqFileIoStream(const std::filesystem::path& path, ZqStream::Mode mode);
  // Closes the stream; a failure is logged, never thrown. Call Close() to learn of it.
  ~ZqFileIoStream() override;

  static std::shared_ptr<ZqIoStream> Open(const std::filesystem::path& path, ZqStream::Mode mode);

  // Process-wide totals of bytes read and written by all file streams.
  static int64_t GlobalReadByteCount();
  static int64_t GlobalWriteByteCount();

  // Whether Close makes the data durable.
  void SetFsyncOnClose(bool fsyncOnClose);

  // "<path>[<descriptor>]" while open, "<path> Not opened" afterwards.
  std::string GetId() const override;
  // Finishes the file: with a final path the handle is closed and the file moved there
  // (std::runtime_error when the move fails, the file then stays at its working path);
  // otherwise synced when asked, then closed. A failed flush or sync throws ZqIoException,
  // and the file is not moved. The stream ends closed in every case.
  void Close() override;
  // Drops the file's data from the page cache (true) or resumes normal caching (false).
  void SetCachingDisabled(bool disabled) override;
  bool IsSeekable() const override { return true; }
  void SetBufferSize(int64_t size) override;

  void Read(void* buffer, int64_t size) override;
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
  void SetFinalPath(const std::filesystem::path& finalPath, bool fsyncOnClose) override;

  // A ZqFileIoDataBlock holding a private copy of the bytes.
  ZqDataBlock* MapAsDataBlock(int64_t offset, int64_t size, bool readOnly) override;

 private:
  friend class ZqFileIoDataBlock;

  void ThrowIfClosed() const;
  void ThrowSystemError(int error) const;
  int64_t HandleOffset() const;
  void SeekHandle(int64_t offset) const;
  void CloseHandle();

  std::filesystem::path mPath;
  std::filesystem::path mFinalPath;
  FILE* mFile = nullptr;
  int64_t mReadPosition = 0;
  int64_t mWritePosition = 0;
  bool mOpen = false;
  bool mFsyncOnClose = false;
  bool mLastTransferWasWrite = false;
  bool mReadOnly = false;
  mutable int64_t mCachedLength = -1;
};
