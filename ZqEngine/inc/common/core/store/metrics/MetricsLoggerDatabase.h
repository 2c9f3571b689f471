#pragma once

#include <zqf/time/ZqTimestamp.h>
#include <zqf/time/ZqTimestampUtils.h>

#include <string>
#include <utility>
#include <vector>

// Writes points into the series of one metrics environment.
class MetricsLoggerDatabase {
 public:
  virtual ~MetricsLoggerDatabase() = default;
  virtual void LogPoint(const std::string& key, const ZqTimestampUtils::Point& point) = 0;
  // A whole batch in one transaction: all of it is stored, or none.
  virtual void LogPoints(const std::vector<std::pair<std::string, ZqTimestampUtils::Point>>& points) = 0;
  virtual void LogPoints(const ZqTimestamp& timestamp, const std::vector<std::pair<std::string, double>>& values) = 0;
};
