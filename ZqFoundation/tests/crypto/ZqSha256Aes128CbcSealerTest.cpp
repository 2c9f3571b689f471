/*
 * Holds a writer that encrypts with AES-128-CBC and hashes with SHA-256 in one pass against the
 * same two results made separately. The helpers give a fixed key, IV and plain text, so both sides
 * work on equal input and their output can be compared byte for byte. The hash covers the plain
 * text, not the cipher text. The sealer takes any number of Write calls and then one Finish, which
 * gives the digest; the target is read only after that.
 */
#include "support/ZqRecordingStream.h"

#include <zqf/crypto/ZqAES128CBCOutputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/crypto/ZqSha256Aes128CbcSealer.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::shared_ptr<ZqCryptoValueHeapBuffer> SealerKey() {
  return ZqCryptoValueHeapBuffer::FromHex("2b7e151628aed2a6abf7158809cf4f3c");
}
std::shared_ptr<ZqCryptoValueHeapBuffer> SealerIv() {
  return ZqCryptoValueHeapBuffer::FromHex("000102030405060708090a0b0c0d0e0f");
}

// Gives the same bytes for the same size on each call. The 32-bit state wraps on overflow by
// design of such a generator, and the character is cut from bits 23 to 30 because the low bits of
// this kind of sequence repeat after short periods.
std::string SealerPlain(size_t size) {
  std::string text(size, '\0');
  uint32_t x = 12345;
  for (auto& c : text) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return text;
}

// OpenSSL's AES-128-CBC stream and SHA-256, each on its own.
std::string OpenSslCipher(const std::string& plain) {
  auto target = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqAES128CBCOutputStream stream(target, SealerKey(), SealerIv(),
                                 ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme);
  stream.Write(plain.data(), static_cast<int64_t>(plain.size()));
  // Close has to come before the contents are read: PKCS#7 padding can only be added once the end
  // of the input is known.
  stream.Close();
  return target->GetContentsAsString();
}

std::string OpenSslDigest(const std::string& plain) {
  ZqCryptoUtils::IncrementalSha hash(ZqHashTypes::SHA256);
  hash.AppendData(plain.data(), plain.size());
  return hash.Finalize()->HexValue();
}

struct Sealed {
  std::string cipher;
  std::string digest;
  bool interleaved;
};

Sealed SealInPieces(const std::string& plain, size_t step) {
  auto target = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqSha256Aes128CbcSealer sealer(target, *SealerKey(), *SealerIv());
  // For an empty text the loop does not run, so the sealer goes straight to Finish. The last piece
  // is cut to what is left: 17 bytes in steps of 7 go in as 7, 7 and 3.
  for (size_t offset = 0; offset < plain.size(); offset += step) {
    sealer.Write(plain.data() + offset, std::min(step, plain.size() - offset));
  }
  // Finish must run before the target is read, as it writes the last padded block.
  const std::string digest = sealer.Finish()->HexValue();
  return {target->GetContentsAsString(), digest, sealer.IsInterleaved()};
}

// Sizes around the hash's and the cipher's block edges and the 64 KiB step, written whole and in
// uneven pieces, on this processor's path and on OpenSSL's.
TEST(ZqSha256Aes128CbcSealerTest, GivesOpenSslsCipherAndDigestForEverySizeAndPieceOnBothPaths) {
  // SHA-256 padding takes at least 9 bytes, so 55 bytes still fit one 64-byte block and 56 need a
  // second; 119 and 120 are the same edge one block later. The last size is three full 64 KiB
  // steps and 17 bytes.
  const std::vector<size_t> sizes = {0,  1,   15,  16,  17,   55,    56,    63,    64,
                                     65, 119, 120, 128, 1000, 65535, 65536, 65600, 3 * 65536 + 17};
  const std::vector<size_t> steps = {1, 7, 64, 1000, 70000, 1 << 20};
  for (const bool portable : {false, true}) {
    std::optional<ZqScopedCpuFeaturesOverride> none;
    // The override lives in the optional and so ends with this round of the loop. Default features
    // claim neither AES nor SHA, which must turn interleaving off.
    if (portable) none.emplace(CpuFeatures{});
    for (const size_t size : sizes) {
      const std::string plain = SealerPlain(size);
      const std::string cipher = OpenSslCipher(plain);
      const std::string digest = OpenSslDigest(plain);
      for (const size_t step : steps) {
        if (step == 1 && size > 1000) continue;
        const Sealed sealed = SealInPieces(plain, step);
        SCOPED_TRACE("size " + std::to_string(size) + ", pieces of " + std::to_string(step) +
                     (sealed.interleaved ? ", interleaved" : ", through OpenSSL"));
        EXPECT_EQ(sealed.interleaved, !portable && GetCpuFeatures().aes && GetCpuFeatures().sha);
        EXPECT_EQ(sealed.cipher, cipher);
        EXPECT_EQ(sealed.digest, digest);
      }
    }
  }
}

TEST(ZqSha256Aes128CbcSealerTest, WritesTheIvThenStepsOf1To64KiBAndLeavesTheTargetOpen) {
  auto target = std::make_shared<zqtest::RecordingStream>();
  ZqSha256Aes128CbcSealer sealer(target, *SealerKey(), *SealerIv());
  const std::string plain = SealerPlain(150020);
  sealer.Write(plain.data(), 20);
  sealer.Write(plain.data() + 20, 150000);
  sealer.Finish();
  // The 16 bytes of the IV come first. The 20-byte piece causes no write of its own. Of the 150020
  // bytes, two steps of 65536 and one of 18944 cover 150016, and the 4 left over are padded to a
  // last block of 16.
  EXPECT_EQ(target->writes, (std::vector<int64_t>{16, 65536, 65536, 18944, 16}));
  EXPECT_EQ(target->closed, 0);
  EXPECT_EQ(target->GetContentsAsString(), OpenSslCipher(plain));
}

TEST(ZqSha256Aes128CbcSealerTest, RefusesWrongKeyOrIvSizesAndUseAfterFinish) {
  auto target = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  EXPECT_THROW(ZqSha256Aes128CbcSealer(target, ZqCryptoValueHeapBuffer(15), *SealerIv()), std::runtime_error);
  EXPECT_THROW(ZqSha256Aes128CbcSealer(target, *SealerKey(), ZqCryptoValueHeapBuffer(32)), std::runtime_error);
  // A refused key or IV must leave nothing in the target, which is why the same target can serve
  // the valid sealer below.
  EXPECT_EQ(target->GetContentsAsString(), "");
  ZqSha256Aes128CbcSealer sealer(target, *SealerKey(), *SealerIv());
  sealer.Write("abc", 3);
  sealer.Finish();
  EXPECT_THROW(sealer.Write("d", 1), std::runtime_error);
  EXPECT_THROW(sealer.Finish(), std::runtime_error);
  EXPECT_EQ(target->GetContentsAsString(), OpenSslCipher("abc"));
}

}  // namespace
