#pragma once

#include <core/store/lmdb/ZqMessageError.h>

#include <zqf/value/ZqKeyValueList.h>

#include <string>

// Named key-value lists that survive restarts.
class ZqKeyValuePersistentStore {
 public:
  virtual ~ZqKeyValuePersistentStore() = default;
  // Throws ZqKeyNotFoundException when the name has no list.
  virtual ZqKeyValueList Load(const std::string& name) const = 0;
  virtual ZqKeyValueList LoadWithDefault(const std::string& name, ZqKeyValueList defaultList) const = 0;
  virtual void Store(const std::string& name, ZqKeyValueList list) = 0;
  virtual void Erase(const std::string& name) = 0;
};

// A name without a list.
class ZqKeyNotFoundException : public ZqMessageError {
 public:
  using ZqMessageError::ZqMessageError;
};
