/*
 * Turns a hashing scheme into a fresh incremental hash: SHA-256 and SHA-1 get one, xxHash throws,
 * and other values give nullopt.
 */
#include <core/recording/format/RecordingFormat_5_1.h>

#include <stdexcept>

std::optional<ZqCryptoUtils::IncrementalSha> RecordingFormat_5_1::CreateIncrementalHash(HashingScheme scheme) {
  switch (scheme) {
    case HashingScheme::XxHash:
      throw std::runtime_error("xxHash not implemented");
    case HashingScheme::Sha256:
      return ZqCryptoUtils::IncrementalSha(ZqHashTypes::SHA256);
    case HashingScheme::Sha1:
      return ZqCryptoUtils::IncrementalSha(ZqHashTypes::SHA1);
    default:
      return std::nullopt;
  }
}
