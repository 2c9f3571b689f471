#pragma once

#include <core/recording/format/ZqSourceFile.h>

#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <string>
#include <vector>

// One contiguous span of recordings: recordings that overlap or touch, from the earliest start
// to the latest end.
struct ZqSourceRange {
  ZqTimestamp start = ZqTimestamp::DistantPast();
  ZqTimestamp end = ZqTimestamp::DistantPast();
  std::vector<ZqSourceFile> sourceFiles;
};

// The answer of a callback list query of a source archive.
template <typename T>
struct ZqListResult {
  std::vector<T> values;
  bool success = true;
  std::string error;
};

// The answer of a callback value query: success exactly when the value is set; an empty value
// carries the error text "<constructor signature> Constructor called with nullptr".
template <typename T>
struct ZqValueResult {
  ZqValueResult(std::shared_ptr<T> result, std::string typeName) : value(std::move(result)), success(value != nullptr) {
    if (!success) {
      error = "ZqValueResult<" + typeName + ">::ZqValueResult(std::shared_ptr<RetType>) [RetType = " + typeName +
              "] Constructor called with nullptr";
    }
  }
  ZqValueResult(std::shared_ptr<T> result, bool ok, std::string errorText)
      : value(std::move(result)), success(ok), error(std::move(errorText)) {}

  std::shared_ptr<T> value;
  bool success;
  std::string error;
};
