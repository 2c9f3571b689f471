#pragma once

#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoException.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

// A read-only stream over the bytes [first, last) of a buffer (a line received from gpsd), read
// in place: it neither copies nor owns the bytes and must not outlive them. A
// Read past the end copies what remains and then throws ZqEndOfStreamException, which tells the
// JSON parser where the text ends.
template <typename Iterator>
class ZqInputStreamWiew : public ZqInputStream {
 public:
  ZqInputStreamWiew(Iterator first, Iterator last)
      : mFirst(first), mPosition(first), mLength(static_cast<int64_t>(std::distance(first, last))) {}

  void Close() override {}
  std::string GetId() const override { return "ZqInputStreamWiew"; }
  void SetCachingDisabled(bool) override {}
  bool IsSeekable() const override { return true; }
  void SetBufferSize(int64_t) override {}

  void Read(void* buffer, int64_t size) override {
    const int64_t count = std::max<int64_t>(0, std::min(size, mLength - mOffset));
    std::copy_n(mPosition, count, static_cast<char*>(buffer));
    Advance(count);
    if (count < size) throw ZqEndOfStreamException(*this, count);
  }
  int64_t GetReadPosition() const override { return mOffset; }
  void SetReadPosition(int64_t position) override {
    mPosition = mFirst;
    mOffset = 0;
    Advance(std::clamp<int64_t>(position, 0, mLength));
  }
  void OffsetReadPosition(int64_t delta) override { SetReadPosition(mOffset + delta); }
  bool HasReachedEndOfStream() const override { return mOffset >= mLength; }
  int64_t Length() const override { return mLength; }

 private:
  void Advance(int64_t count) {
    std::advance(mPosition, count);
    mOffset += count;
  }

  Iterator mFirst;
  Iterator mPosition;
  int64_t mOffset = 0;
  int64_t mLength;
};

// The view of [first, last) as a shared input stream.
template <typename Iterator>
std::shared_ptr<ZqInputStream> InputStreamWiew(Iterator first, Iterator last) {
  return std::make_shared<ZqInputStreamWiew<Iterator>>(first, last);
}
