#pragma once

#include <zqf/crypto/ZqHashTypes.h>

#include <memory>

class ZqCryptoValue;
class ZqInputStream;

// A key that checks and, when it is private, makes signatures of a stream's digest.
class ZqSignatureKey {
 public:
  virtual ~ZqSignatureKey() = default;
  virtual bool VerifySignature(std::shared_ptr<ZqInputStream> data, std::shared_ptr<ZqCryptoValue> signature,
                               ZqHashTypes kind) const = 0;
  virtual std::shared_ptr<ZqCryptoValue> Sign(std::shared_ptr<ZqInputStream> data, ZqHashTypes kind) = 0;
  virtual bool CanSign() const = 0;
  virtual int SignatureSizeInBytes() const = 0;
};
