#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A key, initialisation vector, digest or signature: a small byte string shared by pointer and
// not changed once handed on.
class ZqCryptoValue {
 public:
  virtual ~ZqCryptoValue() = default;
  virtual uint8_t* Value() = 0;
  virtual const uint8_t* Value() const = 0;
  virtual uint64_t Size() const = 0;

  // Two lower-case hexadecimal digits per byte, no separators.
  virtual std::string HexValue() const;
  // Standard Base64 with padding, no line breaks.
  virtual std::string Base64Value() const;
  // Same size and same bytes.
  virtual bool IsEqualTo(std::shared_ptr<const ZqCryptoValue> other) const;
  // Byte-wise unsigned order; std::runtime_error for values of different sizes.
  virtual bool IsLessThan(std::shared_ptr<const ZqCryptoValue> other) const;

 protected:
  ZqCryptoValue() = default;
  ZqCryptoValue(const ZqCryptoValue&) = default;
  ZqCryptoValue& operator=(const ZqCryptoValue&) = default;
};
