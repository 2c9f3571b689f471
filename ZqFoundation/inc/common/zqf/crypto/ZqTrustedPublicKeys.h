#pragma once

#include <memory>
#include <string>
#include <vector>

// Public keys that check signatures: Ed25519 keys (signatures of 64 bytes over the message
// itself) and ECDSA keys on the curve P-256 (signatures in DER over the message's SHA-256).
// Each key is named by its fingerprint: the SHA-256 of its DER form (SubjectPublicKeyInfo) as 64
// lower-case hexadecimal digits, which `openssl pkey -pubin -outform DER | sha256sum` prints too.
// Immutable once read; any thread.
class ZqTrustedPublicKeys {
 public:
  // Reads every "PUBLIC KEY" block of the PEM text, in order. A block of another kind (a private
  // key, a certificate), a key of another algorithm or curve, or a block that does not decode is
  // left out, and its reason is added to `skipped` when given ("block 2: an RSA key", ...).
  static ZqTrustedPublicKeys FromPem(const std::string& pem, std::vector<std::string>* skipped = nullptr);

  ZqTrustedPublicKeys();
  ~ZqTrustedPublicKeys();
  ZqTrustedPublicKeys(ZqTrustedPublicKeys&&) noexcept;
  ZqTrustedPublicKeys& operator=(ZqTrustedPublicKeys&&) noexcept;

  size_t Size() const { return mKeys.size(); }
  // The fingerprints, in the order of the text.
  std::vector<std::string> Fingerprints() const;
  bool Has(const std::string& fingerprint) const;
  // Whether the key of that fingerprint made `signature` over `message`; false for a key that is
  // not among these, and for a signature that does not decode.
  bool Verify(const std::string& fingerprint, const std::string& message, const std::string& signature) const;

 private:
  struct Key;
  std::vector<std::shared_ptr<const Key>> mKeys;
};
