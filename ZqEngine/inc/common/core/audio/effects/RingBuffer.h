#pragma once

#include <cstddef>
#include <vector>

namespace NoiseSuppression {

// A fixed ring of float samples, written at one end and read at the other, oldest first; the
// buffer behind the delay effect and the noise suppression. Not thread-safe: one processing
// thread pushes and pops.
class RingBuffer {
 public:
  // capacity zero samples of storage, none of them held yet.
  explicit RingBuffer(size_t capacity);

  // Appends count samples. Throws ZqException (Internal) "NoiseSuppression::RingBuffer: Data is
  // being overwritten without being read first." when fewer than count places are free; the
  // buffer is then unchanged.
  void Push(const float* samples, size_t count);
  // Removes and returns the count oldest samples. Throws ZqException (Internal)
  // "NoiseSuppression::RingBuffer: There is not added enough data to the original audio buffer
  // before trying to retrieve it" when fewer are held; the buffer is then unchanged.
  std::vector<float> Pop(size_t count);
  // Pop into out (count samples), for callers that keep their own buffer.
  void Pop(float* out, size_t count);

  size_t GetCapacity() const { return mStorage.size(); }
  // Samples pushed and not popped yet.
  size_t GetCount() const { return mCount; }

 private:
  std::vector<float> mStorage;
  size_t mReadPosition = 0;
  size_t mWritePosition = 0;
  size_t mCount = 0;
};

}  // namespace NoiseSuppression
