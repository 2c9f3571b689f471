#pragma once

#include <zqf/io/ZqStream.h>

#include <cstdint>
#include <filesystem>

// A writable byte stream. The write position is independent of any read position.
class ZqOutputStream : public virtual ZqStream {
 public:
  // Copies `size` bytes to the write position and advances it; writing past the end extends
  // the stream.
  virtual void Write(const void* data, int64_t size) = 0;
  virtual int64_t GetWritePosition() = 0;
  virtual void SetWritePosition(int64_t position) = 0;
  virtual void OffsetWritePosition(int64_t delta) = 0;
  // Pushes written bytes through all buffers to durable storage.
  virtual void Sync() = 0;
  // Names the path where the stream's file must end up when it is closed, and whether closing
  // must make the data durable. In-memory streams ignore or refuse it.
  virtual void SetFinalPath(const std::filesystem::path& finalPath, bool fsyncOnClose) = 0;
};
