#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <string>

// A record of named key-value entries, appended one at a time.
class ZqKeyValueStoreLog {
 public:
  virtual ~ZqKeyValueStoreLog() = default;
  virtual void LogEntry(const std::string& key, const ZqKeyValueList& value) = 0;
};
