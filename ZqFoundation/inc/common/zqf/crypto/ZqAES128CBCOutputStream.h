#pragma once

#include <zqf/crypto/ZqCipher.h>
#include <zqf/crypto/ZqStreamCipherOutputStream.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class ZqCryptoValue;
class ZqAES128CBCOutputStreamImpl;

// Enciphers with AES-128-CBC and PKCS#7 padding: writes the 16-byte IV at once, then the
// ciphertext in writes of 1024 bytes, or of up to 64 KiB (multiples of 1024) where one call
// brings that much; Close writes the padded last block and closes the target.
class ZqAES128CBCOutputStream : public ZqStreamCipherOutputStream {
 public:
  // `mode` must be UsePKCS7PaddingScheme; the key and a given IV must be 16 bytes; a null or
  // empty IV is replaced by a random one. Throws std::runtime_error otherwise.
  ZqAES128CBCOutputStream(const std::shared_ptr<ZqOutputStream>& target, std::shared_ptr<const ZqCryptoValue> key,
                          std::shared_ptr<const ZqCryptoValue> iv, ZqCipherStreamLengthEncodingMode mode);
  // Finishes the ciphertext of an unclosed stream (a failure is logged) and leaves the target open.
  ~ZqAES128CBCOutputStream() override;

  // Throws std::runtime_error on a closed stream.
  void Write(const void* data, int64_t size) override;
  int64_t UnflushedByteCount() override;
  void SetWritePosition(int64_t position) override;
  void OffsetWritePosition(int64_t delta) override;
  // Passed to the target; staged bytes stay staged.
  void Sync() override;
  void SetFinalPath(const std::filesystem::path& finalPath, bool fsyncOnClose) override;

  // "AES128CBC buffer: " and the target's id.
  std::string GetId() const override;
  // Writes the last block once, then closes the target.
  void Close() override;
  void SetCachingDisabled(bool disabled) override;
  bool IsSeekable() const override { return false; }
  void SetBufferSize(int64_t size) override;

 private:
  void Finish();

  std::unique_ptr<ZqAES128CBCOutputStreamImpl> mImpl;
};
