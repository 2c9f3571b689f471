#include <core/detection/detector/CoverageAreaLogger.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/spatialscanner/ScanGridBeamformedDataMovingAverage.h>
#include <core/store/metrics/LmdbMetricsLogger.h>
#include <core/store/metrics/MetricsLoggerDatabase.h>
#include <core/store/metrics/ZqMetric.h>
#include <core/store/metrics/ZqMetricsLoggerTimer.h>

#include <zqf/log/ZqLog.h>
#include <zqf/numeric/FrequencyRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kWholeBand[3] = {"Coverage area mean", "Coverage area max", "Coverage area min"};
const char* const kBand[3] = {"Coverage area mean [1.5 10] KHz", "Coverage area max [1.5 10] KHz",
                              "Coverage area min [1.5 10] KHz"};

void LogAverage(const std::optional<ScanGridBeamformedData>& average, const char* const (&names)[3],
                MetricsLoggerDatabase& database) {
  if (!average || average->points.empty()) return;
  const ZqTimestamp now = ZqTimestamp::Now();
  float sum = 0.0f;
  float highest = average->points.front().meanPower;
  float lowest = highest;
  for (const ScanGridPointBeamformedData& point : average->points) {
    sum += point.meanPower;
    highest = std::max(highest, point.meanPower);
    lowest = std::min(lowest, point.meanPower);
  }
  const float mean = sum / static_cast<float>(average->points.size());
  database.LogPoints(now, {{names[0], CoverageAreaLogger::Level(mean)},
                           {names[1], CoverageAreaLogger::Level(highest)},
                           {names[2], CoverageAreaLogger::Level(lowest)}});
}

}  // namespace

const ZqTimeInterval CoverageAreaLogger::kInterval = ZqTimeInterval::Seconds(30.0);

CoverageAreaLogger::CoverageAreaLogger(std::shared_ptr<ScanGridBeamformedDataMovingAverage> average) {
  const std::shared_ptr<LmdbMetricsLogger> metrics = ZqEngine::GetMainModule().GetMetricsLogger();
  if (!metrics || !average) return;
  try {
    ZqMetric::MetricSet set;
    for (const char* name : kWholeBand) set.emplace(name, ZqMetric::Ruvodezus::SoundLevel);
    for (const char* name : kBand) set.emplace(name, ZqMetric::Ruvodezus::SoundLevel);
    MetricsLoggerDatabase& database =
        metrics->AddOrGetEnvironment(kEnvironment, set, LmdbMetricsLog::EnvironmentOptions{200000, 0, true, 20000, 1});
    mConnection = metrics->CreatePerodicLoggingConnection(
        database, kInterval, [average](MetricsLoggerDatabase& target) { LogLevels(*average, target); });
  } catch (const std::exception& error) {
    ZqPrintError("Unable to set up metrics logging in SpatialAudioScannerController: %s", error.what());
    mConnection.reset();
  }
}

CoverageAreaLogger::~CoverageAreaLogger() { mConnection.reset(); }

double CoverageAreaLogger::Level(float power) {
  return static_cast<double>(10.0f * std::log10(std::max(power, std::numeric_limits<float>::min())) + 120.0f);
}

void CoverageAreaLogger::LogLevels(const ScanGridBeamformedDataMovingAverage& average,
                                   MetricsLoggerDatabase& database) {
  LogAverage(average.GetAverage(), kWholeBand, database);
  LogAverage(average.GetAverage(FrequencyRange<double>(1500.0, 10000.0)), kBand, database);
}
