#pragma once

#include <zqf/io/ZqStream.h>

#include <cstdint>

// A readable byte stream. Sizes and positions are signed 64-bit byte counts from the first
// byte of the stream.
class ZqInputStream : public virtual ZqStream {
 public:
  // Copies exactly `size` bytes from the read position into `buffer` and advances the position.
  // When fewer bytes exist, those are copied, the position advances over them and
  // ZqEndOfStreamException carrying their count is thrown.
  virtual void Read(void* buffer, int64_t size) = 0;
  virtual int64_t GetReadPosition() const = 0;
  // A position after the end is accepted (the next Read ends the stream); streams that check
  // positions refuse a negative one with ZqPositionBeforeStreamStartException.
  virtual void SetReadPosition(int64_t position) = 0;
  virtual void OffsetReadPosition(int64_t delta) = 0;
  // True when the read position has reached Length().
  virtual bool HasReachedEndOfStream() const = 0;
  // The current number of bytes in the stream (-1 where a stream cannot know it).
  virtual int64_t Length() const = 0;
};
