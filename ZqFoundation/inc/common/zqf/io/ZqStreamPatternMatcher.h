#pragma once

#include <zqf/io/ZqPattern.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class ZqInputStream;

// Finds registered patterns in a seekable input stream of any length through a 32 KiB buffer
// that the first search allocates.
// Each search starts where the stream's read position stands; on a match the stream is left
// at the match start, so callers move it (typically to the match end) inside onMatch. Not for
// concurrent use. Compiled for int, unsigned int, long and unsigned long identifiers.
template <typename T>
class ZqStreamPatternMatcher {
 public:
  static constexpr std::size_t kBufferSize = 32768;

  explicit ZqStreamPatternMatcher(std::shared_ptr<ZqInputStream> stream);

  // Replaces any pattern held under `id`.
  void AddPattern(const T& id, const pattern::CompoundPattern& compound);

  // Scans to the next match and calls onMatch(id, start, end); the lowest id wins at one
  // position. onRead (may be empty) gets the stream position of every buffer fill; a set
  // `cancel` (may be null) returns without a match. Throws ZqEndOfStreamException (count 0)
  // when the data ends first and std::runtime_error when no pattern was added.
  void AdvanceStreamUntilMatch(std::function<void(const T&, int64_t, int64_t)> onMatch,
                               std::function<void(int64_t)> onRead, std::atomic<bool>* cancel);

 private:
  void Refill();

  std::shared_ptr<ZqInputStream> mStream;
  std::map<T, std::shared_ptr<pattern::CompoundPattern>> mPatterns;
  std::vector<uint8_t> mBuffer;
  int64_t mValidBytes = 0;
  int64_t mScanOffset = 0;
  int64_t mBufferStart = 0;
};

extern template class ZqStreamPatternMatcher<int>;
extern template class ZqStreamPatternMatcher<unsigned int>;
extern template class ZqStreamPatternMatcher<long>;
extern template class ZqStreamPatternMatcher<unsigned long>;
