#pragma once

#include <zqf/io/ZqIoStream.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqDataBlock;
class ZqHeapDataBlock;

// A readable and writable stream over a list of shared data blocks; its bytes are the blocks'
// bytes one after another. Given blocks are never copied: writes into existing bytes change
// them in place, bytes written past the end go into new blocks of exactly the written size.
// No position is refused.
class ZqBufferIoStream : public ZqIoStream {
 public:
  // Empty.
  explicit ZqBufferIoStream(ZqStream::Mode mode);
  // Over `block`, except that ReadWriteTruncate starts empty. A null block holds no bytes.
  ZqBufferIoStream(std::shared_ptr<ZqDataBlock> block, ZqStream::Mode mode);
  // Read-only over `block`.
  explicit ZqBufferIoStream(std::shared_ptr<const ZqDataBlock> block);

  static std::shared_ptr<ZqBufferIoStream> Open(ZqStream::Mode mode);
  static std::shared_ptr<ZqBufferIoStream> Open(std::shared_ptr<ZqDataBlock> block, ZqStream::Mode mode);
  static std::shared_ptr<ZqBufferIoStream> Open(std::shared_ptr<const ZqDataBlock> block);
  // Read-only over a copy of the text's bytes.
  static std::shared_ptr<ZqBufferIoStream> Open(const std::string& text);

  // A new heap block (or string) holding all bytes in order.
  std::shared_ptr<ZqHeapDataBlock> GetContents() const;
  std::string GetContentsAsString() const;
  // Appends the block (shared, not copied); positions stay.
  void AppendData(std::shared_ptr<ZqDataBlock> block);
  // Recomputes the length from the current block sizes; positions stay.
  void UpdateSize();

  // Reads `size` bytes like Read, but returns them as a block. In a read-only stream a range
  // that lies inside one block comes back as a window onto that block (no copy); otherwise
  // the bytes are copied into a new heap block.
  std::shared_ptr<const ZqDataBlock> ReadAsDataBlock(int64_t size);
  // Reads `size` bytes as a window onto the block that holds them (no copy) when the stream is
  // read-only and one block holds them all; otherwise returns none and reads nothing.
  std::shared_ptr<const ZqDataBlock> ReadInPlace(int64_t size);

  // "memoryBuffer:" and the object's address in decimal.
  std::string GetId() const override;
  void Close() override {}
  void SetCachingDisabled(bool disabled) override;  // only warns
  bool IsSeekable() const override { return true; }
  void SetBufferSize(int64_t size) override;  // only warns

  void Read(void* buffer, int64_t size) override;
  int64_t GetReadPosition() const override { return mRead.position; }
  void SetReadPosition(int64_t position) override;
  void OffsetReadPosition(int64_t delta) override;
  bool HasReachedEndOfStream() const override { return mRead.position >= mLength; }
  int64_t Length() const override { return mLength; }

  // Throws ZqIoException "Tried to write to read-only stream." in mode Read.
  void Write(const void* data, int64_t size) override;
  int64_t GetWritePosition() override { return mWrite.position; }
  void SetWritePosition(int64_t position) override;
  void OffsetWritePosition(int64_t delta) override;
  void Sync() override {}
  // Throws std::runtime_error: not supported for in-memory streams.
  void SetFinalPath(const std::filesystem::path& finalPath, bool fsyncOnClose) override;

  // A heap copy; a writable request throws std::runtime_error.
  ZqDataBlock* MapAsDataBlock(int64_t offset, int64_t size, bool readOnly) override;

 private:
  struct Cursor {
    int64_t position = 0;
    uint64_t blockIndex = 0;  // == number of blocks when at or after the end
    int64_t offset = 0;       // inside that block
  };
  void Locate(Cursor& cursor, int64_t position) const;

  std::vector<std::shared_ptr<ZqDataBlock>> mBlocks;
  int64_t mLength = 0;
  Cursor mRead;
  Cursor mWrite;
  ZqStream::Mode mMode;
};
