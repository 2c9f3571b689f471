#pragma once

#include <cstddef>
#include <memory>

class ZqCryptoValue;
class ZqOutputStream;

// Hashes a plaintext with SHA-256 and enciphers it with AES-128-CBC and PKCS#7 padding in one
// pass: writes the 16-byte IV at once, then the ciphertext in writes of up to 64 KiB. Where the
// processor has the SHA and AES instructions, both run interleaved in one loop over each 64-byte
// block (the hash and the cipher chain then share the core's time instead of adding up); else
// each stretch is hashed and then enciphered through OpenSSL. Same bytes and digest either way.
class ZqSha256Aes128CbcSealer {
 public:
  // The key and the IV must be 16 bytes (std::runtime_error otherwise).
  ZqSha256Aes128CbcSealer(std::shared_ptr<ZqOutputStream> target, const ZqCryptoValue& key, const ZqCryptoValue& iv);
  // Clears the key material.
  ~ZqSha256Aes128CbcSealer();
  ZqSha256Aes128CbcSealer(const ZqSha256Aes128CbcSealer&) = delete;
  ZqSha256Aes128CbcSealer& operator=(const ZqSha256Aes128CbcSealer&) = delete;

  // std::runtime_error after Finish; the target's errors pass through.
  void Write(const void* data, size_t size);
  // Writes the rest and the padded last block; the SHA-256 digest of the whole plaintext. Once;
  // the target stays open.
  std::shared_ptr<ZqCryptoValue> Finish();

  // Whether this sealer runs the hash and the cipher interleaved.
  bool IsInterleaved() const;
  // Whether sealers made now do (the processor's features, see GetCpuFeatures).
  static bool Interleaves();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
