/*
 * Provides fallbacks for optional writer settings: hashing and encryption schemes are refused with
 * an exception, while a fixed block size is silently ignored.
 */
#include <core/recording/format/MultiplexedOutputStreams.h>

#include <stdexcept>

void MultiplexedOutputStreams::SetHashingScheme(HashingScheme) {
  throw std::runtime_error("SetHashingScheme not supported");
}

void MultiplexedOutputStreams::SetEncryptionScheme(EncryptionScheme, const ZqCryptoUtils::StoredRsaKey&) {
  throw std::runtime_error("SetEncryptionScheme not supported");
}

void MultiplexedOutputStreams::SetFixedBlockSizeForStream(StreamIdentifier, long long) {}
