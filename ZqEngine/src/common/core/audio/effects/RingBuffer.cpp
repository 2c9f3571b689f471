/*
 * Queues float samples in a storage of fixed size, copied in by Push and out by Pop in the same
 * order. Both throw before moving any sample when space or data is short, so nothing unread is
 * overwritten. mCount tells a full buffer from an empty one, which the two positions alone cannot.
 */
#include <core/audio/effects/RingBuffer.h>

#include <zqf/error/ZqException.h>

#include <algorithm>
#include <stdexcept>

namespace NoiseSuppression {

RingBuffer::RingBuffer(size_t capacity) : mStorage(capacity, 0.0f) {}

void RingBuffer::Push(const float* samples, size_t count) {
  // Subtracting avoids an overflowing sum, and cannot wrap as mCount never exceeds the storage
  // size.
  if (mStorage.size() - mCount < count) {
    throw ZqException(ZqErrorKind::Internal,
                      "NoiseSuppression::RingBuffer: Data is being overwritten without being read first.");
  }
  if (count == 0) {
    return;
  }
  // The write position may rest at the very end after a push that filled the storage up to it.
  if (mWritePosition == mStorage.size()) {
    mWritePosition = 0;
  }
  // What does not fit before the end wraps to the front. With size 4, write position 3 and count
  // 2, index 3 and then index 0 are filled, and the position becomes 1.
  const size_t first = std::min(count, mStorage.size() - mWritePosition);
  std::copy(samples, samples + first, mStorage.begin() + static_cast<std::ptrdiff_t>(mWritePosition));
  std::copy(samples + first, samples + count, mStorage.begin());
  mWritePosition = first == count ? mWritePosition + count : count - first;
  mCount += count;
}

std::vector<float> RingBuffer::Pop(size_t count) {
  std::vector<float> out(count);
  Pop(out.data(), count);
  return out;
}

void RingBuffer::Pop(float* out, size_t count) {
  if (mCount < count) {
    throw ZqException(
        ZqErrorKind::Internal,
        "NoiseSuppression::RingBuffer: There is not added enough data to the original audio buffer before trying to "
        "retrieve it");
  }
  if (count == 0) {
    return;
  }
  if (mReadPosition == mStorage.size()) {
    mReadPosition = 0;
  }
  const size_t first = std::min(count, mStorage.size() - mReadPosition);
  const auto begin = mStorage.begin() + static_cast<std::ptrdiff_t>(mReadPosition);
  std::copy(begin, begin + static_cast<std::ptrdiff_t>(first), out);
  std::copy(mStorage.begin(), mStorage.begin() + static_cast<std::ptrdiff_t>(count - first), out + first);
  mReadPosition = first == count ? mReadPosition + count : count - first;
  mCount -= count;
}

}  // namespace NoiseSuppression
