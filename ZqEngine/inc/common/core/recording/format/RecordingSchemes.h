#pragma once

#include <cstdint>

// The integrity digests a recording writer puts into its file. Stored as one byte; values above 3
// are read as no hashing.
enum class HashingScheme : uint8_t {
  None = 0,
  XxHash = 1,  // reserved: refused with "xxHash not implemented"
  Sha256 = 2,
  Sha1 = 3,
};

// The encryption of a recording. Stored as one byte in the 5.1 format.
enum class EncryptionScheme : int32_t {
  None = 0,
  // The content under AES-128-CBC with one random key per file, that key wrapped with the user's
  // RSA public key (RSA-OAEP).
  RSA4096_AES128 = 1,
};
