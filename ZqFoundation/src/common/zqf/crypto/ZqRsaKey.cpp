/*
 * Wraps one OpenSSL RSA key and signs, verifies, encrypts and decrypts with it. LoadFromPem parses
 * the text and gives the constructor the key along with a flag telling whether the private half is
 * present. Sign and Decrypt refuse to run without that half, while VerifySignature and Encrypt
 * need only the public one. Signatures use PKCS#1 v1.5 padding over a digest of the whole stream;
 * encryption is a single OAEP block, so the key size bounds the plaintext.
 */
#include <zqf/crypto/ZqRsaKey.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/text/ZqStringUtils.h>

#include "ZqOpenSsl.h"

#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using zqf::openssl::Owned;

namespace {

constexpr const char* kLoadFromPem =
    "static std::unique_ptr<ZqRsaKey> ZqRsaKey::LoadFromPem(const std::string &, std::function<std::string ()>)";
constexpr const char* kSign =
    "virtual std::shared_ptr<ZqCryptoValue> ZqRsaKey::Sign(std::shared_ptr<ZqInputStream>, ZqHashTypes)";

// OAEP with SHA-1 adds 2 × 20 + 2 bytes.
constexpr int kOaepOverhead = 42;

// OpenSSL calls this when the PEM key is enciphered; context is the address of LoadFromPem's
// password parameter, which outlives the parse. An empty function gives length 0. A password
// longer than size is cut to size bytes, and no terminator is written because the returned count
// carries the length.
int RsaKeyPasswordCallback(char* buffer, int size, int, void* context) {
  const auto& password = *static_cast<std::function<std::string()>*>(context);
  if (!password || size <= 0) {
    return 0;
  }
  const std::string text = password();
  const int count = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(size)));
  std::memcpy(buffer, text.data(), static_cast<size_t>(count));
  return count;
}

// The digest of the whole stream and the matching OpenSSL digest.
std::pair<std::shared_ptr<ZqCryptoValue>, const EVP_MD*> DigestOf(const std::shared_ptr<ZqInputStream>& data,
                                                                  ZqHashTypes kind) {
  if (kind == ZqHashTypes::SHA256) {
    return {ZqCryptoUtils::CalculateSHA256(data, nullptr, 0, 1), EVP_sha256()};
  }
  // Every kind other than SHA256 ends up here, which is why Sign and VerifySignature reject
  // unsupported kinds before they call.
  return {ZqCryptoUtils::CalculateSHA1(data, nullptr, 0, 1), EVP_sha1()};
}

}  // namespace

// Takes ownership of key; the destructor frees it.
ZqRsaKey::ZqRsaKey(evp_pkey_st* key, bool isPrivate) : mKey(key), mIsPrivate(isPrivate) {}

ZqRsaKey::~ZqRsaKey() { EVP_PKEY_free(mKey); }

std::unique_ptr<ZqRsaKey> ZqRsaKey::LoadFromPem(const std::string& pem, std::function<std::string()> password) {
  const std::string text = ZqStringUtils::Trim(pem);
  // The substring also matches labels such as "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY". Text
  // without it is parsed as a public key.
  const bool isPrivate = text.find("PRIVATE KEY") != std::string::npos;
  auto source = zqf::openssl::MemorySource(text);
  // Errors queued earlier on this thread would otherwise end up in the reason text below.
  ERR_clear_error();
  Owned<EVP_PKEY> key(isPrivate ? PEM_read_bio_PrivateKey(source.get(), nullptr, RsaKeyPasswordCallback, &password)
                                : PEM_read_bio_PUBKEY(source.get(), nullptr, nullptr, nullptr));
  std::string reason;
  // A parse failure and a key of another algorithm both end with a null key, so one throw below
  // serves both.
  if (!key) {
    reason = zqf::openssl::TakeErrorText();
  } else if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    reason = "not an RSA key";
    key.reset();
  }
  if (!key) {
    ZqPrintError("%s %s", kLoadFromPem, reason.c_str());
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string(kLoadFromPem) + " Failed to load key. OpenSSL error: " + reason);
  }
  return std::unique_ptr<ZqRsaKey>(new ZqRsaKey(key.release(), isPrivate));
}

// The modulus length in bytes, 256 for a 2048-bit key. Encrypt and Decrypt use it as the
// ciphertext length too.
int ZqRsaKey::SignatureSizeInBytes() const { return EVP_PKEY_get_size(mKey); }

std::shared_ptr<ZqCryptoValue> ZqRsaKey::Sign(std::shared_ptr<ZqInputStream> data, ZqHashTypes kind) {
  if (!mIsPrivate) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kSign) + " A public key cannot be used for signing.");
  }
  if (kind != ZqHashTypes::SHA256 && kind != ZqHashTypes::SHA1) {
    throw std::invalid_argument("ZqRsaKey::Sign. Unsupported hashType requested");
  }
  const auto [digest, md] = DigestOf(data, kind);
  auto signature = std::make_shared<ZqCryptoValueHeapBuffer>(static_cast<size_t>(SignatureSizeInBytes()));
  // On input to EVP_PKEY_sign this is the room in the buffer, on return the bytes written; the
  // Resize below trims to that.
  size_t size = signature->Size();
  Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(mKey, nullptr));
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1 ||
      EVP_PKEY_sign(context.get(), signature->Value(), &size, digest->Value(), digest->Size()) != 1) {
    throw std::runtime_error(std::string(kSign) + " OpenSSL error: " + zqf::openssl::TakeErrorText());
  }
  signature->Resize(size);
  return signature;
}

bool ZqRsaKey::VerifySignature(std::shared_ptr<ZqInputStream> data, std::shared_ptr<ZqCryptoValue> signature,
                               ZqHashTypes kind) const {
  if (kind != ZqHashTypes::SHA256 && kind != ZqHashTypes::SHA1) {
    throw std::invalid_argument("ZqRsaKey::VerifySignature. Unsupported hashType requested");
  }
  // The stream is read before the null check, so it is consumed even when there is no signature to
  // compare.
  const auto [digest, md] = DigestOf(data, kind);
  if (!signature) {
    return false;
  }
  Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(mKey, nullptr));
  // EVP_PKEY_verify gives 0 for a mismatch and may give a negative value for other failures.
  // Comparing with 1 turns both into false, so callers cannot tell them apart.
  const bool valid =
      context && EVP_PKEY_verify_init(context.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(context.get(), md) == 1 &&
      EVP_PKEY_verify(context.get(), signature->Value(), signature->Size(), digest->Value(), digest->Size()) == 1;
  ERR_clear_error();
  return valid;
}

std::shared_ptr<ZqDataBlock> ZqRsaKey::Encrypt(std::shared_ptr<const ZqDataBlock> plain) {
  const int modulusSize = SignatureSizeInBytes();
  auto cipher = ZqHeapDataBlock::Create(static_cast<unsigned long>(modulusSize));
  size_t size = cipher->Size();
  Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(mKey, nullptr));
  // With a 2048-bit key, 256 - 42 leaves room for at most 214 bytes of plaintext.
  const bool fits = plain->Size() <= static_cast<uint64_t>(modulusSize - kOaepOverhead);
  if (!fits || !context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_encrypt(context.get(), static_cast<unsigned char*>(cipher->Data()), &size,
                       static_cast<const unsigned char*>(plain->Data()), plain->Size()) != 1) {
    // An oversized plaintext never reached OpenSSL, so the error queue has nothing to say about it
    // and the reason is fixed text.
    const std::string reason = fits ? zqf::openssl::TakeErrorText() : "data too large for key size";
    std::printf("ERROR: RSA_public_encrypt: %s\n", reason.c_str());
    throw ZqException(fits ? ZqErrorKind::Internal : ZqErrorKind::InvalidInput, "ZqRsaKey::Encrypt failed: " + reason);
  }
  return cipher;
}

std::shared_ptr<ZqDataBlock> ZqRsaKey::Decrypt(std::shared_ptr<const ZqDataBlock> cipher) {
  if (!mIsPrivate) {
    throw ZqException(ZqErrorKind::InvalidInput, "Cannot decrypt with public key");
  }
  const int modulusSize = SignatureSizeInBytes();
  // An RSA ciphertext is exactly as long as the modulus, so any other length is refused before
  // OpenSSL sees it.
  if (cipher->Size() != static_cast<uint64_t>(modulusSize)) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZqRsaKey::Decrypt: the ciphertext must hold " +
                                                     std::to_string(modulusSize) + " bytes, not " +
                                                     std::to_string(cipher->Size()));
  }
  auto plain = ZqHeapDataBlock::Create(static_cast<unsigned long>(modulusSize));
  size_t size = plain->Size();
  Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(mKey, nullptr));
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_decrypt(context.get(), static_cast<unsigned char*>(plain->Data()), &size,
                       static_cast<const unsigned char*>(cipher->Data()), cipher->Size()) != 1) {
    std::printf("ERROR: RSA_private_decrypt: %s\n", zqf::openssl::TakeErrorText().c_str());
    // Failed decryption raises std::out_of_range, unlike the ZqException of the two checks above;
    // callers that handle both need both types.
    throw std::out_of_range("ZqRsaKey::Decrypt: the data does not decrypt with this key");
  }
  if (size == 0) {
    return ZqHeapDataBlock::Create(0);
  }
  // The plaintext is shorter than the modulus-sized buffer, so only its first size bytes are
  // exposed.
  return ZqDataSubBlock::GetSubBlockOf(plain, 0, size);
}
