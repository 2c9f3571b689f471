#pragma once

#include <core/recording/format/ZqSourceFile.h>

#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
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

// The files in start order, merged into ranges: a file joins the current range unless its start
// and its end both lie outside the range's span, so files that overlap or touch share a range and
// any gap starts a new one.
inline std::vector<ZqSourceRange> ZqSourceRangesOf(std::vector<ZqSourceFile> files) {
  std::sort(files.begin(), files.end());
  std::vector<ZqSourceRange> ranges;
  ZqSourceRange current;
  for (ZqSourceFile& file : files) {
    const auto outside = [&](ZqTimestamp t) { return t < current.start || current.end < t; };
    if (!current.sourceFiles.empty() && outside(file.start) && outside(file.end)) {
      ranges.push_back(std::move(current));
      current = ZqSourceRange();
    }
    if (current.sourceFiles.empty() || file.start < current.start) current.start = file.start;
    if (current.sourceFiles.empty() || current.end < file.end) current.end = file.end;
    current.sourceFiles.push_back(std::move(file));
  }
  if (!current.sourceFiles.empty()) ranges.push_back(std::move(current));
  return ranges;
}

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
