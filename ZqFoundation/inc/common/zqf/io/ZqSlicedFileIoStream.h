#pragma once

#include <zqf/io/ZqIoStream.h>
#include <zqf/io/ZqLRUCache.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A seekable read/write stream whose bytes live in a directory of equally sized slice files
// ("<start>-<size>.zqpart", both as 16 lower-case hexadecimal digits), so that no single file
// grows beyond the slice size. Slice i holds the stream bytes from i x S up to (i + 1) x S.
// At most two slice files are open at a time. One thread at a time; no lock.
class ZqSlicedFileIoStream : public ZqIoStream {
 public:
  struct Slice {
    // Reads a slice file name; throws std::invalid_argument "Invalid slice name" otherwise.
    explicit Slice(const std::string& fileName);
    Slice(int64_t start, int64_t size);

    std::string GetFileName() const;
    // Slices compare by start alone.
    bool operator<(const Slice& other) const { return start < other.start; }

    int64_t start;
    int64_t size;
    bool synced = false;
  };

  // Opens the directory. Modes: Read, ReadWrite and WriteTruncate need an existing directory
  // (ZqFileNotFoundException otherwise) and take the slice size from the slice names;
  // ReadWriteTruncate empties an existing directory or creates a missing one. Other modes throw
  // std::invalid_argument; slices of different sizes throw std::runtime_error.
  ZqSlicedFileIoStream(const std::filesystem::path& path, ZqStream::Mode mode);
  // Closes the stream; a failure is logged. Call Close() to learn of it.
  ~ZqSlicedFileIoStream() override;

  static std::shared_ptr<ZqSlicedFileIoStream> Open(const std::filesystem::path& path, ZqStream::Mode mode);
  static std::shared_ptr<ZqSlicedFileIoStream> Open(const std::filesystem::path& path, ZqStream::Mode mode,
                                                    int64_t sliceSize);
  static std::shared_ptr<ZqSlicedFileIoStream> Open(const std::filesystem::path& path,
                                                    const std::filesystem::path& finalPath, ZqStream::Mode mode,
                                                    int64_t sliceSize, bool fsyncOnClose);
  // Opens an existing slice directory without emptying it, whatever the mode; in
  // ReadWriteTruncate and WriteTruncate further slices are created as writing needs them.
  // Used to go on writing a file that was just converted (ConvertToSliced).
  static std::shared_ptr<ZqSlicedFileIoStream> OpenKeepingSlices(const std::filesystem::path& path,
                                                                 ZqStream::Mode mode);

  // Turns the file at `path` (at most sliceSize bytes) into a directory at the same path that
  // holds it as its first slice. Throws std::runtime_error for a missing path, a directory or a
  // larger file, std::invalid_argument for a slice size <= 0, and the file system's error when
  // a step fails.
  static void ConvertToSliced(const std::filesystem::path& path, int64_t sliceSize);

  // Throws std::runtime_error once writing has started or when slices exist, and
  // std::invalid_argument for a size <= 0.
  void SetSliceSize(int64_t sliceSize);
  int64_t GetSliceSize() const { return mSliceSize; }
  uint64_t SliceCount() const { return mSlices.size(); }

  // Opens the slice's file as a file stream (never emptying an existing slice file).
  std::shared_ptr<ZqIoStream> OpenFileIoStreamForSlice(const Slice& slice) const;

  // "<directory> [<n> slices]".
  std::string GetId() const override;
  // Closes every slice file (flushed and forced to disk in the writing modes), then moves the
  // directory to the final path when one was set (std::runtime_error when that fails).
  void Close() override;
  void SetCachingDisabled(bool disabled) override;
  bool IsSeekable() const override { return true; }
  void SetBufferSize(int64_t size) override;

  void Read(void* buffer, int64_t size) override;
  int64_t GetReadPosition() const override;
  void SetReadPosition(int64_t position) override;
  void OffsetReadPosition(int64_t delta) override;
  bool HasReachedEndOfStream() const override;
  // Counts what has reached the slice files; cached until the next write.
  int64_t Length() const override;

  // Writes at the write position, creating slices as needed. A write position more than one
  // slice past the last slice throws ZqIoException.
  void Write(const void* data, int64_t size) override;
  int64_t GetWritePosition() override;
  void SetWritePosition(int64_t position) override;
  void OffsetWritePosition(int64_t delta) override;
  void Sync() override;
  // Hands the buffered bytes of every open slice file to the system (no durability step).
  void Flush();
  // Throws std::runtime_error on a closed stream.
  void SetFinalPath(const std::filesystem::path& finalPath, bool fsyncOnClose) override;

  ZqDataBlock* MapAsDataBlock(int64_t offset, int64_t size, bool readOnly) override;

 private:
  // With `keepSlices`, ReadWriteTruncate opens an existing directory as the other modes do.
  ZqSlicedFileIoStream(const std::filesystem::path& path, ZqStream::Mode mode, bool keepSlices);

  void ReadExistingSlices();
  void ThrowIfClosed() const;

  std::filesystem::path mPath;
  std::filesystem::path mFinalPath;
  bool mFsyncOnClose = false;
  bool mOpen = false;
  bool mWritingStarted = false;
  bool mCachingDisabled = false;
  ZqStream::Mode mMode;
  int64_t mSliceSize = 4294967295;
  std::vector<Slice> mSlices;
  ZqLRUCache<Slice, std::shared_ptr<ZqIoStream>> mOpenSlices;
  mutable int64_t mCachedLength = -1;
  // A position as the slice that holds it and the offset in that slice.
  struct Cursor {
    uint64_t sliceIndex = 0;
    int64_t offset = 0;
  };
  int64_t PositionOf(const Cursor& cursor) const;
  // Checks that the stream is open and the position not negative.
  void MoveTo(Cursor& cursor, int64_t position);
  Cursor mRead;
  Cursor mWrite;
  int64_t mBufferSize = -1;
};
