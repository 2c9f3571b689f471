#pragma once

#include <zqf/io/ZqOutputStream.h>

#include <cstdint>

class ZqHeapDataBlock;

// An output stream that fills a caller-owned block of fixed size; the caller keeps the block
// alive for the stream's life. Writes that do not fit and positions outside the block throw
// ZqIoException and change nothing.
class ZqFixedSizeBufferOutputStream : public ZqOutputStream {
 public:
  explicit ZqFixedSizeBufferOutputStream(ZqHeapDataBlock& block);

  std::string GetId() const override { return "ZqFixedSizeBufferOutputStream"; }
  void Close() override {}
  void SetCachingDisabled(bool) override {}
  bool IsSeekable() const override { return false; }
  void SetBufferSize(int64_t) override {}

  void Write(const void* data, int64_t size) override;
  int64_t GetWritePosition() override { return mWritePosition; }
  // 0 to the block's size inclusive.
  void SetWritePosition(int64_t position) override;
  void OffsetWritePosition(int64_t delta) override;
  void Sync() override {}
  void SetFinalPath(const std::filesystem::path&, bool) override {}

 private:
  ZqHeapDataBlock& mBlock;
  int64_t mWritePosition = 0;
};
