#pragma once

#include <zqf/io/ZqOutputStream.h>

#include <cstdint>
#include <memory>

// An enciphering output stream over another output stream. Its position cannot be changed.
class ZqStreamCipherOutputStream : public ZqOutputStream {
 public:
  explicit ZqStreamCipherOutputStream(std::shared_ptr<ZqOutputStream> target);

  // Plaintext bytes written but not yet enciphered.
  virtual int64_t UnflushedByteCount() = 0;

  // The underlying stream's write position.
  int64_t GetWritePosition() override;
  // Both throw std::runtime_error: an enciphered stream cannot change position.
  void SetWritePosition(int64_t position) override;
  void OffsetWritePosition(int64_t delta) override;

 protected:
  std::shared_ptr<ZqOutputStream> mTarget;
};
