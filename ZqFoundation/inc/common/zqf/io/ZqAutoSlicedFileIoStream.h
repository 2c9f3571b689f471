#pragma once

#include <zqf/io/ZqIoStream.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

// A stream that starts as one plain file and turns into a slice directory
// (ZqSlicedFileIoStream) on the first write that would grow the file past the slice size.
// Opening an existing slice directory gives the sliced form at once. One thread at a time.
// After Close every operation but Close, GetId, IsSeekable and SetFinalPath throws
// ZqStreamClosedException.
class ZqAutoSlicedFileIoStream : public ZqIoStream {
 public:
  // Plain unless `forceSliced` is set or the path is an existing directory. Open errors of the
  // inner stream pass through.
  ZqAutoSlicedFileIoStream(const std::filesystem::path& path, ZqStream::Mode mode, bool forceSliced);
  // Closes the stream; a failure is logged. Call Close() to learn of it.
  ~ZqAutoSlicedFileIoStream() override;

  // Without a slice size the stream never converts (for readers).
  static std::shared_ptr<ZqAutoSlicedFileIoStream> Open(const std::filesystem::path& path, ZqStream::Mode mode,
                                                        bool forceSliced);
  static std::shared_ptr<ZqAutoSlicedFileIoStream> Open(const std::filesystem::path& path, ZqStream::Mode mode,
                                                        int64_t sliceSize, bool forceSliced);
  static std::shared_ptr<ZqAutoSlicedFileIoStream> Open(const std::filesystem::path& path,
                                                        const std::filesystem::path& finalPath, ZqStream::Mode mode,
                                                        int64_t sliceSize, bool forceSliced);

  // Passed on to the sliced stream (which refuses it once slices exist).
  void SetSliceSize(int64_t sliceSize);
  int64_t GetSliceSize() const;
  bool IsSliced() const { return mSliced; }

  // The inner stream's id followed by "(ZqAutoSlicedFileIoStream)".
  std::string GetId() const override;
  // Closes the inner stream; a plain file is then moved to the final path when one was set
  // (std::runtime_error when the move fails).
  void Close() override;
  void SetCachingDisabled(bool disabled) override;
  bool IsSeekable() const override { return true; }
  void SetBufferSize(int64_t size) override;

  void Read(void* buffer, int64_t size) override;
  int64_t GetReadPosition() const override;
  void SetReadPosition(int64_t position) override;
  void OffsetReadPosition(int64_t delta) override;
  bool HasReachedEndOfStream() const override;
  int64_t Length() const override;

  // Converts a plain file to a slice directory first when the write would pass the slice size;
  // conversion errors pass through (the plain stream is then already closed).
  void Write(const void* data, int64_t size) override;
  int64_t GetWritePosition() override;
  void SetWritePosition(int64_t position) override;
  void OffsetWritePosition(int64_t delta) override;
  void Sync() override;
  void SetFinalPath(const std::filesystem::path& finalPath, bool fsyncOnClose) override;

  ZqDataBlock* MapAsDataBlock(int64_t offset, int64_t size, bool readOnly) override;

 private:
  ZqIoStream& Inner() const;
  void ConvertToSliced();

  std::shared_ptr<ZqIoStream> mInner;
  std::filesystem::path mPath;
  std::filesystem::path mFinalPath;
  bool mFsyncOnClose = false;
  bool mCachingDisabled = false;
  ZqStream::Mode mMode;
  int64_t mSliceSize = std::numeric_limits<int64_t>::max();
  int64_t mBufferSize = -1;
  bool mSliced = false;
};
