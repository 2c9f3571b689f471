#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <memory>

class ZqInputStream;
class ZqOutputStream;

// Turns key-value lists into bytes on a stream and back, in one encoding. The streams stay the
// caller's: a store neither keeps nor closes them.
class ZqKeyValueStore {
 public:
  virtual ~ZqKeyValueStore() = default;
  virtual ZqKeyValueList Load(std::shared_ptr<ZqInputStream> stream) = 0;
  virtual void Store(const ZqKeyValueList& list, std::shared_ptr<ZqOutputStream> stream) = 0;
};
