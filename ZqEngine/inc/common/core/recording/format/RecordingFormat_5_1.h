#pragma once

#include <core/recording/format/RecordingSchemes.h>

#include <zqf/crypto/ZqCryptoUtils.h>

#include <cstdint>
#include <optional>

// Constants of the 5.1 recording format shared by its writer, its reader and their tests.
namespace RecordingFormat_5_1 {

constexpr uint16_t kMajorVersion = 5;
constexpr uint16_t kMinorVersion = 1;
// Size of the fixed part of the prefix: "ZQLF", major, minor, header length, the two schemes.
constexpr int64_t kFixedPrefixSize = 14;
// The marker that ends every slice (stored little-endian: c8 5a e1 6c 04 3f e3 a5).
constexpr uint64_t kMagicMarker = 0xa5e33f046ce15ac8ULL;
// Slices begin with the first block that lies more than this after the slice's start.
constexpr int64_t kSliceSpanNanoseconds = 1000000000;
constexpr uint8_t kEndRecord = 3;
constexpr int64_t kFirstBlockIdentifier = 16;

// Digest length of a scheme: 32, 20, or 0 (none, and values above 3). XxHash answers 0; writer
// and reader refuse it before they ask.
constexpr int64_t DigestLength(HashingScheme scheme) {
  return scheme == HashingScheme::Sha256 ? 32 : scheme == HashingScheme::Sha1 ? 20 : 0;
}
// 28 bytes without digests, 68 with SHA-1, 92 with SHA-256.
constexpr int64_t TrailerSize(HashingScheme scheme) { return 2 * DigestLength(scheme) + 28; }

// A fresh hash of the scheme; none for no hashing and values above 3. std::runtime_error
// "xxHash not implemented" for XxHash.
std::optional<ZqCryptoUtils::IncrementalSha> CreateIncrementalHash(HashingScheme scheme);

}  // namespace RecordingFormat_5_1
