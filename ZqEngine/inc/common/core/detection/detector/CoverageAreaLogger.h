#pragma once

#include <zqf/time/ZqTimeInterval.h>

#include <memory>

class MetricsLoggerDatabase;
class ScanGridBeamformedDataMovingAverage;
class ZqMetricsLoggerTimerConnectionScope;

// Every 30 s, the level (10 log10 of the power, at least of the smallest normal float, plus
// 120 dB) of the mean, the largest and the smallest mean power over a detector's scan grid, for
// the whole band and for 1.5 to 10 kHz, into the metrics environment
// "SpatialAudioScannerController" (reused when it exists). Nothing is logged before the first
// averaged scan. Without a metrics log in the product it does nothing; a set-up that fails is
// logged and leaves it doing nothing. Destroying it stops the logging.
class CoverageAreaLogger {
 public:
  static constexpr const char* kEnvironment = "SpatialAudioScannerController";
  static const ZqTimeInterval kInterval;

  explicit CoverageAreaLogger(std::shared_ptr<ScanGridBeamformedDataMovingAverage> average);
  ~CoverageAreaLogger();

  CoverageAreaLogger(const CoverageAreaLogger&) = delete;
  CoverageAreaLogger& operator=(const CoverageAreaLogger&) = delete;

  // What each tick logs. A band average that the spectra do not reach throws
  // std::invalid_argument after the whole-band points are logged.
  static void LogLevels(const ScanGridBeamformedDataMovingAverage& average, MetricsLoggerDatabase& database);
  // The logged level of a power.
  static double Level(float power);

  bool IsLogging() const { return mConnection != nullptr; }

 private:
  std::unique_ptr<ZqMetricsLoggerTimerConnectionScope> mConnection;
};
