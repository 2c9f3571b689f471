#pragma once

#include <zqf/io/ZqOutputStream.h>

#include <cstdint>

// An output stream that stores nothing and counts: the bytes written are the highest write
// position ever reached, so moving back to patch earlier bytes does not add to them.
class ZqOutputStreamWriteByteCounter : public ZqOutputStream {
 public:
  ZqOutputStreamWriteByteCounter() = default;

  int64_t GetBytesWritten() const { return mBytesWritten; }

  std::string GetId() const override { return "ZqOutputStreamWriteByteCounter"; }
  void Close() override {}
  void SetCachingDisabled(bool) override {}
  bool IsSeekable() const override { return false; }
  void SetBufferSize(int64_t) override {}

  void Write(const void* data, int64_t size) override;
  int64_t GetWritePosition() override { return mWritePosition; }
  // 0 to GetBytesWritten() inclusive; otherwise ZqIoException.
  void SetWritePosition(int64_t position) override;
  void OffsetWritePosition(int64_t delta) override;
  void Sync() override {}
  void SetFinalPath(const std::filesystem::path&, bool) override {}

 private:
  int64_t mWritePosition = 0;
  int64_t mBytesWritten = 0;
};
