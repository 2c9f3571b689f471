#pragma once

#include <core/store/metrics/ZqMetricsFilter.h>

#include <zqf/time/ZqTimestamp.h>
#include <zqf/time/ZqTimestampUtils.h>

#include <cstdint>
#include <memory>
#include <vector>

// Reads one metric series.
class MetricsView {
 public:
  virtual ~MetricsView() = default;
  // The newest `count` points (through the filter when given), oldest first.
  virtual std::vector<ZqTimestampUtils::Point> LoadMetricSeries(uint64_t count,
                                                                std::shared_ptr<ZqMetricsFilter> filter) const = 0;
  // The points in [from, to) (through the filter when given), oldest first.
  virtual std::vector<ZqTimestampUtils::Point> LoadMetricSeries(const ZqTimestamp& from, const ZqTimestamp& to,
                                                                std::shared_ptr<ZqMetricsFilter> filter) const = 0;
  virtual uint64_t GetCount() const = 0;
};
