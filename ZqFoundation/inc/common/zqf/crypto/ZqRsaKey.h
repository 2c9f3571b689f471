#pragma once

#include <zqf/crypto/ZqSignatureKey.h>

#include <functional>
#include <memory>
#include <string>

class ZqDataBlock;
struct evp_pkey_st;

// An RSA key read from PEM text: signs and verifies (PKCS#1 v1.5 over the stream's SHA-256 or
// SHA-1 digest) and wraps and unwraps short secrets (RSA-OAEP with SHA-1).
class ZqRsaKey : public ZqSignatureKey {
 public:
  ~ZqRsaKey() override;
  ZqRsaKey(const ZqRsaKey&) = delete;
  ZqRsaKey& operator=(const ZqRsaKey&) = delete;

  // A private key when the text holds a "PRIVATE KEY" header (PKCS#1 or PKCS#8, plain or
  // enciphered; `password` is asked once, only for an enciphered key), else a public key
  // (SubjectPublicKeyInfo). Surrounding white space is ignored. Throws std::runtime_error when
  // the key cannot be read; the key text is never logged.
  static std::unique_ptr<ZqRsaKey> LoadFromPem(const std::string& pem, std::function<std::string()> password);

  // Digest of the whole stream from its first byte. `kind` SHA256 or SHA1, else
  // std::invalid_argument. A wrong signature gives false.
  bool VerifySignature(std::shared_ptr<ZqInputStream> data, std::shared_ptr<ZqCryptoValue> signature,
                       ZqHashTypes kind) const override;
  // Throws std::runtime_error for a public key.
  std::shared_ptr<ZqCryptoValue> Sign(std::shared_ptr<ZqInputStream> data, ZqHashTypes kind) override;
  bool CanSign() const override { return mIsPrivate; }
  // The modulus size in bytes.
  int SignatureSizeInBytes() const override;

  // At most SignatureSizeInBytes() - 42 bytes; the result has SignatureSizeInBytes() bytes.
  // Throws std::runtime_error for longer input.
  std::shared_ptr<ZqDataBlock> Encrypt(std::shared_ptr<const ZqDataBlock> plain);
  // The ciphertext must hold SignatureSizeInBytes() bytes. Throws std::runtime_error for a
  // public key or a wrong size, std::out_of_range when the data does not decrypt.
  std::shared_ptr<ZqDataBlock> Decrypt(std::shared_ptr<const ZqDataBlock> cipher);

 private:
  ZqRsaKey(evp_pkey_st* key, bool isPrivate);

  evp_pkey_st* mKey;
  bool mIsPrivate = false;
};
