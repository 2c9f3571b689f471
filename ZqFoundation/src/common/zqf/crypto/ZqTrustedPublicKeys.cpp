/*
 * Reads public keys from PEM text and checks signatures against the one a caller names by
 * fingerprint. FromPem goes through the text block by block, keeps Ed25519 and P-256 keys, and
 * reports each other block through the optional skipped list instead of throwing. Each kept key is
 * stored with its fingerprint and the digest its algorithm needs, which Verify later hands to
 * OpenSSL.
 */
#include <zqf/crypto/ZqTrustedPublicKeys.h>

#include "ZqOpenSsl.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

using zqf::openssl::Owned;

struct ZqTrustedPublicKeys::Key {
  std::string fingerprint;
  Owned<EVP_PKEY> key;
  // Null for Ed25519, which signs the message itself.
  const EVP_MD* digest;
};

namespace {

// Two lower-case digits per byte, high half first: 0xaf gives "af". Has and Verify compare
// fingerprints exactly, so upper-case input does not match.
std::string Hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

// The fingerprint of the key; empty when it cannot be encoded.
std::string FingerprintOf(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // The key is encoded afresh rather than hashed from the PEM text, so line breaks and surrounding
  // text do not affect the fingerprint. With der null, OpenSSL allocates the buffer, which is
  // freed below.
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(length), digest);
  OPENSSL_free(der);
  return Hex(digest, sizeof digest);
}

// Why the key cannot check update signatures; empty when it can.
std::string Unsupported(EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_ED25519:
      return {};
    case EVP_PKEY_EC: {
      char curve[64] = {};
      size_t length = 0;
      // Fails when the curve has no name to report or the name does not fit in 64 bytes; the key
      // is then refused.
      if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &length) != 1) {
        return "an EC key of an unknown curve";
      }
      // The same curve goes by either of these names, so both are accepted.
      if (std::strcmp(curve, "prime256v1") == 0 || std::strcmp(curve, "P-256") == 0) return {};
      return std::string("an EC key on the curve ") + curve + ", not P-256";
    }
    case EVP_PKEY_RSA:
      return "an RSA key";
    case EVP_PKEY_ED448:
      return "an Ed448 key";
    default:
      return "a key of another algorithm";
  }
}

}  // namespace

ZqTrustedPublicKeys::ZqTrustedPublicKeys() = default;
ZqTrustedPublicKeys::~ZqTrustedPublicKeys() = default;
ZqTrustedPublicKeys::ZqTrustedPublicKeys(ZqTrustedPublicKeys&&) noexcept = default;
ZqTrustedPublicKeys& ZqTrustedPublicKeys::operator=(ZqTrustedPublicKeys&&) noexcept = default;

// A null skipped drops the reasons. Text without any usable key gives an empty set, not an
// exception. A key that occurs twice is stored twice.
ZqTrustedPublicKeys ZqTrustedPublicKeys::FromPem(const std::string& pem, std::vector<std::string>* skipped) {
  ZqTrustedPublicKeys keys;
  const auto skip = [skipped](int block, const std::string& reason) {
    if (skipped != nullptr) skipped->push_back("block " + std::to_string(block) + ": " + reason);
  };
  Owned<BIO> source = zqf::openssl::MemorySource(pem);
  // The loop reads the error queue to tell the end of the text from a broken block, so an older
  // error must not be left in it.
  ERR_clear_error();
  // Counts every block, skipped ones included, so the number in a reason is the block's position
  // in the text, starting at 1.
  for (int block = 1;; ++block) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(source.get(), &name, &header, &data, &length) != 1) {
      const unsigned long error = ERR_peek_last_error();
      // The end of the text ends the reading quietly; anything else is a block that does not decode.
      if (ERR_GET_REASON(error) != PEM_R_NO_START_LINE) skip(block, "does not decode; no later block is read");
      ERR_clear_error();
      break;
    }
    // Copied because the name buffer is freed before the label is tested again.
    const std::string kind = name;
    Owned<EVP_PKEY> key;
    if (kind == "PUBLIC KEY") {
      // d2i_PUBKEY advances the pointer it is given; the copy leaves data at the address that has
      // to be freed.
      const unsigned char* cursor = data;
      key.reset(d2i_PUBKEY(nullptr, &cursor, length));
    }
    // The three buffers belong to the caller of PEM_read_bio. Freeing them here, ahead of the
    // checks, covers every continue below.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (kind != "PUBLIC KEY") {
      skip(block, kind.find("PRIVATE KEY") != std::string::npos ? "a private key (only public keys are read)"
                                                                : "a \"" + kind + "\" block, not a public key");
      continue;
    }
    if (!key) {
      skip(block, "a public key that does not decode (" + zqf::openssl::TakeErrorText() + ")");
      continue;
    }
    if (const std::string reason = Unsupported(key.get()); !reason.empty()) {
      skip(block, reason);
      continue;
    }
    std::string fingerprint = FingerprintOf(key.get());
    if (fingerprint.empty()) {
      skip(block, "a public key that cannot be encoded (" + zqf::openssl::TakeErrorText() + ")");
      continue;
    }
    // Chosen before key is moved into the entry on the next line.
    const EVP_MD* digest = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC ? EVP_sha256() : nullptr;
    keys.mKeys.push_back(std::make_shared<const Key>(Key{std::move(fingerprint), std::move(key), digest}));
  }
  return keys;
}

std::vector<std::string> ZqTrustedPublicKeys::Fingerprints() const {
  std::vector<std::string> fingerprints;
  for (const auto& key : mKeys) fingerprints.push_back(key->fingerprint);
  return fingerprints;
}

bool ZqTrustedPublicKeys::Has(const std::string& fingerprint) const {
  return std::any_of(mKeys.begin(), mKeys.end(), [&](const auto& key) { return key->fingerprint == fingerprint; });
}

// An unknown fingerprint gives false, just like a signature that does not match.
bool ZqTrustedPublicKeys::Verify(const std::string& fingerprint, const std::string& message,
                                 const std::string& signature) const {
  const auto found =
      std::find_if(mKeys.begin(), mKeys.end(), [&](const auto& key) { return key->fingerprint == fingerprint; });
  if (found == mKeys.end()) return false;
  const Key& key = **found;
  Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  // The one-shot EVP_DigestVerify takes the whole message at once, as Ed25519 requires; P-256 goes
  // the same way with SHA-256 and expects a DER-encoded signature. Only a result of 1 counts,
  // since errors may come back as negative values.
  const bool valid =
      context && EVP_DigestVerifyInit(context.get(), nullptr, key.digest, nullptr, key.key.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A signature that does not verify leaves its reason queued; it is not this thread's next error.
  ERR_clear_error();
  return valid;
}
