/*
 * Enciphers a plaintext with AES-128-CBC into an output stream while computing the SHA-256 of that
 * same plaintext. The constructor writes the IV, Write collects input into 64-byte blocks and
 * passes them to Impl::Blocks, and Finish pads, writes the rest and returns the digest. Either the
 * interleaved kernels or OpenSSL do the work, chosen once per object, and both routes share the
 * pending and sealed buffers. Finish must be called once, after the last Write; without it the
 * target lacks the padded end.
 */
#include <zqf/crypto/ZqSha256Aes128CbcSealer.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/io/ZqOutputStream.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#include "ZqOpenSsl.h"
#include "ZqSha256Aes128CbcKernels.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

constexpr size_t kHashBlock = 64;
constexpr size_t kCipherBlock = 16;
// Ciphertext written to the target in one call at most; plaintext runs are taken in such steps,
// which stay in the core's cache from the hash to the cipher.
constexpr size_t kStep = 64 * 1024;
// Ciphertext collected before it is written, where the plaintext comes in small pieces.
constexpr size_t kMinimumWrite = 1024;

constexpr uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

bool ZqSha256Aes128CbcSealer::Interleaves() {
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures features = GetCpuFeatures();
  // The kernels need SSSE3 and SSE4.1, and a processor with SSE4.2 has both.
  return features.sha && features.aes && features.sse42;
#else
  return false;
#endif
}

struct ZqSha256Aes128CbcSealer::Impl {
  std::shared_ptr<ZqOutputStream> target;
  bool interleaved = Interleaves();
  bool finished = false;
  // The interleaved kernels' state, or OpenSSL's.
  ZqSha256Aes128Cbc::State state{};
  std::optional<ZqCryptoUtils::IncrementalSha> hash;
  zqf::openssl::Owned<EVP_CIPHER_CTX> cipher;
  uint64_t plainBytes = 0;
  uint8_t pending[kHashBlock] = {};  // plaintext short of a whole 64-byte block
  size_t pendingSize = 0;
  // Before Finish, filled is a multiple of 64 and below kMinimumWrite whenever Blocks has
  // returned.
  std::vector<uint8_t> sealed;  // ciphertext not yet written
  size_t filled = 0;

  ~Impl() {
    // Wipes the round keys and leftover plaintext. The sealed buffer holds ciphertext only and is
    // not wiped.
    OPENSSL_cleanse(&state, sizeof state);
    OPENSSL_cleanse(pending, sizeof pending);
  }

  // Whole 64-byte blocks, at most the room left in `sealed`, sealed there; written once 1 KiB or
  // more is sealed.
  void Blocks(const uint8_t* in, size_t blocks) {
    const size_t bytes = blocks * kHashBlock;
    uint8_t* out = sealed.data() + filled;
    if (interleaved) {
#if defined(__x86_64__) || defined(__i386__)
      ZqSha256Aes128Cbc::HashAndEncipher(state, in, out, blocks);
#endif
    } else {
      hash->AppendData(reinterpret_cast<const char*>(in), bytes);
      EncipherThroughOpenSsl(in, out, bytes);
    }
    plainBytes += bytes;
    filled += bytes;
    if (filled >= kMinimumWrite) Flush();
  }

  // With padding off and bytes a multiple of 16, OpenSSL returns as many bytes as it takes, so any
  // other count is treated as a failure. No final call is needed for the same reason.
  void EncipherThroughOpenSsl(const uint8_t* in, uint8_t* out, size_t bytes) {
    int produced = 0;
    if (EVP_EncryptUpdate(cipher.get(), out, &produced, in, static_cast<int>(bytes)) != 1 ||
        static_cast<size_t>(produced) != bytes) {
      zqf::openssl::LogErrors("ZqSha256Aes128CbcSealer");
      throw std::runtime_error("ZqSha256Aes128CbcSealer: OpenSSL could not encipher");
    }
  }

  void Flush() {
    const auto size = static_cast<int64_t>(filled);
    // Reset before the write, so a target that throws does not get the same bytes a second time.
    filled = 0;
    if (size > 0) target->Write(sealed.data(), size);
  }
};

ZqSha256Aes128CbcSealer::ZqSha256Aes128CbcSealer(std::shared_ptr<ZqOutputStream> target, const ZqCryptoValue& key,
                                                 const ZqCryptoValue& iv)
    : mImpl(std::make_unique<Impl>()) {
  if (key.Size() != kCipherBlock || iv.Size() != kCipherBlock) {
    throw std::runtime_error("ZqSha256Aes128CbcSealer: the key and the IV must be 16 bytes");
  }
  Impl& impl = *mImpl;
  impl.target = std::move(target);
  // Sized once: Blocks and Finish write through raw pointers into it and never grow it.
  impl.sealed.resize(kStep + kCipherBlock);  // room for the last block
  if (impl.interleaved) {
#if defined(__x86_64__) || defined(__i386__)
    std::memcpy(impl.state.hash, kInitialHash, sizeof kInitialHash);
    ZqSha256Aes128Cbc::ExpandKey(key.Value(), impl.state.keys);
    std::memcpy(impl.state.chain, iv.Value(), kCipherBlock);
#endif
  } else {
    impl.hash.emplace(ZqHashTypes::SHA256);
    impl.cipher.reset(EVP_CIPHER_CTX_new());
    if (!impl.cipher ||
        EVP_EncryptInit_ex(impl.cipher.get(), EVP_aes_128_cbc(), nullptr, key.Value(), iv.Value()) != 1 ||
        EVP_CIPHER_CTX_set_padding(impl.cipher.get(), 0) != 1) {
      zqf::openssl::LogErrors("ZqSha256Aes128CbcSealer");
      throw std::runtime_error("ZqSha256Aes128CbcSealer: OpenSSL could not set up AES-128-CBC");
    }
  }
  // Comes after all setup, so a constructor that throws earlier has written nothing. The output is
  // the IV followed by the ciphertext: 100 bytes of plaintext give 16 + 112 bytes.
  impl.target->Write(iv.Value(), kCipherBlock);
}

ZqSha256Aes128CbcSealer::~ZqSha256Aes128CbcSealer() = default;

bool ZqSha256Aes128CbcSealer::IsInterleaved() const { return mImpl->interleaved; }

void ZqSha256Aes128CbcSealer::Write(const void* data, size_t size) {
  Impl& impl = *mImpl;
  if (impl.finished) throw std::runtime_error("ZqSha256Aes128CbcSealer: Write after Finish");
  const auto* in = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // Input goes through pending when something already waits there or less than a block is left;
    // otherwise whole blocks are taken straight from the caller's memory.
    if (impl.pendingSize > 0 || size < kHashBlock) {
      const size_t taken = std::min(kHashBlock - impl.pendingSize, size);
      std::memcpy(impl.pending + impl.pendingSize, in, taken);
      impl.pendingSize += taken;
      in += taken;
      size -= taken;
      if (impl.pendingSize == kHashBlock) {
        impl.pendingSize = 0;
        impl.Blocks(impl.pending, 1);
      }
    } else {
      // Always at least one block, because filled stays below 1024 and size is at least 64 here.
      // With filled = 960 and 100000 bytes left, (65536 - 960) / 64 gives 1009 blocks, which fill
      // the step exactly.
      const size_t blocks = std::min(size, kStep - impl.filled) / kHashBlock;
      impl.Blocks(in, blocks);
      in += blocks * kHashBlock;
      size -= blocks * kHashBlock;
    }
  }
}

std::shared_ptr<ZqCryptoValue> ZqSha256Aes128CbcSealer::Finish() {
  Impl& impl = *mImpl;
  if (impl.finished) throw std::runtime_error("ZqSha256Aes128CbcSealer: Finish called twice");
  // Set before the work, so a Finish that throws cannot be repeated.
  impl.finished = true;
  // PKCS#7: 1 to 16 bytes, each the count.
  const size_t rest = impl.pendingSize;
  // Rounds up to the next multiple of 16 and adds a full block when rest is already one: 20
  // becomes 32 with twelve bytes of 12, and 0 becomes 16 with sixteen bytes of 16.
  const size_t padded = (rest / kCipherBlock + 1) * kCipherBlock;
  uint8_t last[kHashBlock + kCipherBlock];
  std::memcpy(last, impl.pending, rest);
  std::memset(last + rest, static_cast<int>(padded - rest), padded - rest);
  std::shared_ptr<ZqCryptoValue> digest;
  if (impl.interleaved) {
#if defined(__x86_64__) || defined(__i386__)
    ZqSha256Aes128Cbc::Encipher(impl.state, last, impl.sealed.data() + impl.filled, padded / kCipherBlock);
    // The hash's own padding: 0x80, zeros, the length in bits, big-endian, in one or two blocks.
    uint8_t tail[2 * kHashBlock] = {};
    std::memcpy(tail, impl.pending, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8-byte length must fit behind the rest: 55 bytes still fit in one
    // block, 56 need two.
    const size_t tailSize = rest + 1 + 8 <= kHashBlock ? kHashBlock : 2 * kHashBlock;
    // plainBytes counts only whole blocks passed through Blocks, so the waiting rest is added
    // here.
    const uint64_t bits = (impl.plainBytes + rest) * 8;
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    ZqSha256Aes128Cbc::Hash(impl.state, tail, tailSize / kHashBlock);
    OPENSSL_cleanse(tail, sizeof tail);
    digest = std::make_shared<ZqCryptoValueHeapBuffer>(32);
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 4; ++j) digest->Value()[4 * i + j] = static_cast<uint8_t>(impl.state.hash[i] >> (24 - 8 * j));
    }
#endif
  } else {
    impl.EncipherThroughOpenSsl(last, impl.sealed.data() + impl.filled, padded);
    // The digest covers the plaintext without its cipher padding, so both routes give the same
    // value.
    impl.hash->AppendData(reinterpret_cast<const char*>(impl.pending), rest);
    digest = impl.hash->Finalize();
  }
  OPENSSL_cleanse(last, sizeof last);
  impl.filled += padded;
  impl.Flush();
  return digest;
}
