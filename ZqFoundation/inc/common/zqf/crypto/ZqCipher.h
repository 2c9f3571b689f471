#pragma once

#include <cstdint>

// The cipher of a cipher stream.
enum class ZqCipher : int32_t {
  AES128CBC_ConfigFileFormat = 0,  // AES-128-CBC, length-header layout (read only)
  AES128CBC_PKCS7Padding = 1,      // AES-128-CBC, PKCS#7 layout
};

// How a reader learns where the plaintext ends.
enum class ZqCipherStreamLengthEncodingMode : int32_t {
  // IV, then E(16-byte block with the decimal length + plaintext + fill), no padding.
  UseLengthHeader = 0,
  // IV, then E(plaintext + PKCS#7 padding).
  UsePKCS7PaddingScheme = 1,
};
