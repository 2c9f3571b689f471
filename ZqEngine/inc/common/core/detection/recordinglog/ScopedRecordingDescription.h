#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <string>
#include <vector>

// One session of automatic recordings: its recording files, its start and its end.
struct ScopedRecordingDescription {
  std::vector<std::string> filePaths;
  ZqTimestamp start;
  ZqTimestamp end;

  bool operator==(const ScopedRecordingDescription&) const = default;
};
