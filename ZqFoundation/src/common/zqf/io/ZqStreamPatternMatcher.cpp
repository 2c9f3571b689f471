/*
 * Slides over a stream one byte at a time and tests the added patterns at each position until one
 * matches. AdvanceStreamUntilMatch works on a buffered window that Refill loads; mBufferStart is
 * the stream position of the window's first byte and mScanOffset the place under test within it.
 * Both outlive the call, so a following search can go on in bytes already read. At least one
 * AddPattern must come first, and running out of data ends in ZqEndOfStreamException.
 */
#include <zqf/io/ZqStreamPatternMatcher.h>

#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoException.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// Has no general definition, so an id type without a specialisation here cannot be built.
template <typename T>
const char* IdentifierTypeName();
template <>
const char* IdentifierTypeName<int>() {
  return "int";
}
template <>
const char* IdentifierTypeName<unsigned int>() {
  return "unsigned int";
}
template <>
const char* IdentifierTypeName<long>() {
  return "long";
}
template <>
const char* IdentifierTypeName<unsigned long>() {
  return "unsigned long";
}

}  // namespace

template <typename T>
ZqStreamPatternMatcher<T>::ZqStreamPatternMatcher(std::shared_ptr<ZqInputStream> stream) : mStream(std::move(stream)) {}

// Keeps a copy of the pattern; adding the same id again replaces the earlier one.
template <typename T>
void ZqStreamPatternMatcher<T>::AddPattern(const T& id, const pattern::CompoundPattern& compound) {
  mPatterns[id] = std::make_shared<pattern::CompoundPattern>(compound);
}

template <typename T>
void ZqStreamPatternMatcher<T>::Refill() {
  if (mStream->HasReachedEndOfStream()) {
    throw ZqEndOfStreamException(*mStream, 0);
  }
  // Goes back to the first unscanned byte, so a pattern cut by the window's end is seen whole:
  // start 1000 and offset 90 give a new start of 1090.
  mStream->SetReadPosition(mBufferStart + mScanOffset);
  mBufferStart = mStream->GetReadPosition();
  const int64_t count = std::min<int64_t>(static_cast<int64_t>(kBufferSize), mStream->Length() - mBufferStart);
  mValidBytes = 0;
  mScanOffset = 0;
  if (count > 0) {
    mStream->Read(mBuffer.data(), count);
    mValidBytes = count;
  }
}

template <typename T>
void ZqStreamPatternMatcher<T>::AdvanceStreamUntilMatch(std::function<void(const T&, int64_t, int64_t)> onMatch,
                                                        std::function<void(int64_t)> onRead,
                                                        std::atomic<bool>* cancel) {
  if (mPatterns.empty()) {
    const std::string type = IdentifierTypeName<T>();
    throw std::runtime_error("void ZqStreamPatternMatcher<" + type +
                             ">::AdvanceStreamUntilMatch(std::function<void (const T &, int64_t, int64_t)>, "
                             "std::function<void (int64_t)>, std::atomic<bool> *) [T = " +
                             type + "]" + " No patterns added.");
  }
  mBuffer.resize(kBufferSize);
  const int64_t position = mStream->GetReadPosition();
  if (position != mBufferStart + mScanOffset) {
    if (position > mBufferStart && position < mBufferStart + mValidBytes) {
      mScanOffset = position - mBufferStart;
    } else {
      mValidBytes = 0;
      mScanOffset = 0;
      mBufferStart = position;
      Refill();
      if (onRead) onRead(mBufferStart);
    }
  }
  for (;;) {
    if (cancel != nullptr && cancel->load()) {
      return;
    }
    std::size_t untestable = 0;
    for (const auto& [id, compound] : mPatterns) {
      const auto size = static_cast<int64_t>(compound->Size());
      // Refill moves mBufferStart and mScanOffset but keeps their sum, so the remaining patterns
      // are still tested at the same stream position.
      if (mValidBytes - mScanOffset < size) {
        Refill();
        if (onRead) onRead(mBufferStart);
      }
      if (mValidBytes - mScanOffset < size) {
        ++untestable;
        continue;
      }
      const std::size_t length = compound->MatchAt(mBuffer.data() + mScanOffset);
      if (length > 0) {
        const int64_t start = mBufferStart + mScanOffset;
        // The stream is left at the start of the match, before the callback runs. Unless the
        // callback or the caller moves it on, the next search finds the same match again.
        mStream->SetReadPosition(start);
        onMatch(id, start, start + static_cast<int64_t>(length));
        return;
      }
    }
    if (untestable == mPatterns.size()) {
      throw ZqEndOfStreamException(*mStream, 0);
    }
    ++mScanOffset;
  }
}

// The template bodies live in this source file, so other files can link just these four id types.
template class ZqStreamPatternMatcher<int>;
template class ZqStreamPatternMatcher<unsigned int>;
template class ZqStreamPatternMatcher<long>;
template class ZqStreamPatternMatcher<unsigned long>;
