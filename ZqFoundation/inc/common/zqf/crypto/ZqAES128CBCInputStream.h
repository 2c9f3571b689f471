#pragma once

#include <zqf/crypto/ZqCipher.h>
#include <zqf/crypto/ZqStreamCipherInputStream.h>

#include <cstdint>
#include <memory>
#include <string>

class ZqCryptoValue;
class ZqAES128CBCInputStreamImpl;

// Deciphers AES-128-CBC from a source that starts with the 16-byte initialisation vector, in the
// PKCS#7 or the length-header layout. Not seekable. A source whose ciphertext is not a multiple
// of 16 bytes ends with the source's own end-of-stream exception when the short block is reached.
class ZqAES128CBCInputStream : public ZqStreamCipherInputStream {
 public:
  // Rewinds the source, reads the IV (and, with the length header, the length). Throws
  // std::runtime_error for a key that is not 16 bytes or an unknown mode; source errors pass.
  ZqAES128CBCInputStream(const std::shared_ptr<ZqInputStream>& source, std::shared_ptr<ZqCryptoValue> key,
                         ZqCipherStreamLengthEncodingMode mode);
  ~ZqAES128CBCInputStream() override;

  // Exactly `size` plaintext bytes, or ZqEndOfStreamException with the bytes delivered. A wrong
  // key shows in the PKCS#7 layout as std::runtime_error at the end.
  void Read(void* buffer, int64_t size) override;
  // Plaintext bytes delivered so far.
  int64_t GetReadPosition() const override;
  bool HasReachedEndOfStream() const override;
  // The plaintext length of the length-header layout; -1 in the PKCS#7 layout.
  int64_t Length() const override;
  int64_t Available() const override;

  // "AES128CBC buffer: " and the source's id.
  std::string GetId() const override;
  // Passed to the source.
  void Close() override;
  void SetCachingDisabled(bool disabled) override;
  bool IsSeekable() const override { return false; }
  void SetBufferSize(int64_t size) override;

 private:
  std::unique_ptr<ZqAES128CBCInputStreamImpl> mImpl;
};
