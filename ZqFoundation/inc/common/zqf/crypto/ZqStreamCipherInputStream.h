#pragma once

#include <zqf/io/ZqInputStream.h>

#include <cstdint>
#include <memory>

// A deciphering input stream over another input stream. Its position cannot be changed.
class ZqStreamCipherInputStream : public ZqInputStream {
 public:
  explicit ZqStreamCipherInputStream(std::shared_ptr<ZqInputStream> source);

  // Plaintext bytes that can be read without touching the underlying stream.
  virtual int64_t Available() const = 0;

  int64_t GetReadPosition() const override;
  bool HasReachedEndOfStream() const override;
  int64_t Length() const override;
  // Both throw std::runtime_error: an enciphered stream cannot change position.
  void SetReadPosition(int64_t position) override;
  void OffsetReadPosition(int64_t delta) override;

 protected:
  std::shared_ptr<ZqInputStream> mSource;
};
