#pragma once

#include <zqf/io/ZqBufferIoStream.h>

#include <cstdint>
#include <vector>

namespace zqtest {

// A growable memory stream that records the size of every write and counts its closes.
class RecordingStream : public ZqBufferIoStream {
 public:
  RecordingStream() : ZqBufferIoStream(ZqStream::Mode::ReadWrite) {}
  void Write(const void* data, int64_t size) override {
    writes.push_back(size);
    ZqBufferIoStream::Write(data, size);
  }
  void Close() override { ++closed; }

  std::vector<int64_t> writes;
  int closed = 0;
};

}  // namespace zqtest
