#pragma once

#include <string>
#include <unordered_map>

namespace ZqMetric {

// What a series measures: the quantity's name and its unit. The series itself is named by the
// key under which the metric is registered.
struct Metric {
  std::string name;
  std::string unit;

  bool operator==(const Metric&) const = default;
};

namespace Battery {
extern const Metric BatteryVoltage;
extern const Metric BatteryLevel;
extern const Metric BatteryCharging;
extern const Metric BatteryCurrent;
extern const Metric BatteryTime;
}  // namespace Battery

namespace Environmental {
extern const Metric TemperatureInCelsius;
}  // namespace Environmental

namespace Performance {
extern const Metric Datarate;
extern const Metric UtilizationInPercent;
extern const Metric CpuFrequency;
extern const Metric DataLoss;
extern const Metric Flops;
}  // namespace Performance

namespace Ruvodezus {
extern const Metric SoundLevel;
}  // namespace Ruvodezus

// Metric key -> description.
using MetricSet = std::unordered_map<std::string, Metric>;

}  // namespace ZqMetric
