#pragma once

#include <core/health/MicrophoneMonitorOptions.h>
#include <core/quality/ArrayQualityAssuranceMonitor.h>
#include <core/quality/MicrophoneClassification.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimeInterval.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ArrayConfiguration;
class ArrayDataBlock;
class ArrayQualityAssuranceCalculator;
struct ArrayQualityAssuranceCalculatorSelectedTests;
class StreamDataBlock;
class ZqKeyValueList;
struct SystemEvent;

// What GetDetectorHealth says of an array.
enum class DetectorHealth : int32_t { Healthy = 1, Faulty = 2, Degraded = 3, Unknown = 4 };

// Watches the microphones of one array source while its audio flows and switches faulty ones off
// (the configuration's auto-disabled set) and on again once their verdict has cleared.
//
// On the first block seen while active it sets up one quality-assurance instance (dead and level
// tests on 256 samples every 2 s), in complex mode a second one (dead, level, noise and
// correlation tests on 0.5 s every 10 s), and forwards every block to their calculators. Each
// result is smoothed by the instance's scoreboards; the merged verdict per microphone switches
// HIGH, EXTREME HIGH, DEAD, NOISY and EXTREME NOISY microphones off and the others on. Unused
// microphones are never touched. The monitor is stable with the fifth result of each instance
// (and without any); stability is reported once per activation. System events (type
// "MicrophoneMonitor", severity debug) go to the sink given at construction while logging is on.
//
// Threads: DataReady on the delivering thread, one block at a time; results on the calculators'
// threads (or inside DataReady in the blocking context); the sink on the thread of its event,
// under the monitor's mutex. Every operation takes the monitor's recursive mutex, except
// DataReady once it is set up for the blocks' configuration: it then hands each block to the
// calculators without it, which between their buffers only count it. The signals fire after the
// mutex is released, on the thread of the result or of SetActive, and their slots may call back.
// Shared through std::shared_ptr; not copied.
class MicrophoneMonitor : public BlockInputStream::StreamBlockConsumer {
 public:
  // Takes the monitor's system events; empty for none.
  using EventSink = std::function<void(const SystemEvent& event)>;

  // The time of monitored audio between two periodic reports.
  static constexpr ZqTimeInterval kReportInterval = ZqTimeInterval(3600LL * 1'000'000'000LL);

  // Active; no instance until the first block. A "Report" event follows every reportInterval of
  // monitored audio, counted by the results of the first (simple) instance alone.
  MicrophoneMonitor(MicrophoneMonitorOptions options, bool loggingEnabled, std::string arraySerialNumber,
                    EventSink events, ZqTimeInterval reportInterval = kReportInterval);
  // Stops the calculators without the mutex; an error of one is logged and the others still stop.
  ~MicrophoneMonitor() override;

  MicrophoneMonitor(const MicrophoneMonitor&) = delete;
  MicrophoneMonitor& operator=(const MicrophoneMonitor&) = delete;

  void DataReady(std::shared_ptr<StreamDataBlock> block) override;
  // The result handler of a calculator; not for other callers.
  void QAFinished(std::weak_ptr<ArrayQualityAssuranceCalculator> calculator,
                  std::weak_ptr<ArrayQualityAssuranceMonitor> qaMonitor);

  // Off: the auto-disabled set is emptied, the stage becomes DISABLED and the instances start
  // afresh; on: AWAITING RESULT. Without a configuration only the flag changes.
  void SetActive(bool value);
  bool IsActive() const;
  void SetLoggingEnabled(bool value) { loggingEnabled = value; }
  bool IsLoggingEnabled() const { return loggingEnabled; }
  const MicrophoneMonitorOptions& GetOptions() const { return options; }
  std::string GetArraySerialNumber() const { return arraySerialNumber; }
  // Blocks taken in while active.
  uint64_t GetMonitoredBlockCount() const { return monitoredBlocks; }

  std::vector<MicrophoneClassification> GetArrayStatus() const;
  // The configuration's auto-disabled set; empty before the first block.
  std::set<ArrayDescription::MicrophoneName> GetDisabledMicrophones() const;
  MicrophoneMonitorStage GetMonitorStage() const;
  DetectorHealth GetDetectorHealth() const;
  bool IsStable() const;
  size_t GetNumberOfQaInstances() const;
  std::shared_ptr<ArrayQualityAssuranceCalculator> GetArrayQualityAssuranceCalculator(size_t selectedQaInstance);
  std::shared_ptr<ArrayQualityAssuranceMonitor> GetArrayQualityAssuranceMonitor(size_t selectedQaInstance);
  std::vector<MicrophoneClassificationScoreboard> GetMonitorScoreboard(size_t selectedQaInstance);
  // Scores one verdict per channel into the instance and stores the smoothed verdicts.
  void UpdateMonitor(std::shared_ptr<ArrayQualityAssuranceMonitor> qaMonitor,
                     const std::vector<MicrophoneClassification>& classifications);
  // HIGH, EXTREME HIGH, DEAD, NOISY and EXTREME NOISY.
  static bool ShouldKill(MicrophoneClassification classification);

  // After every processed result and every SetActive that found a configuration.
  ZqScopedConnection ConnectToMonitorStatusChangedSignal(std::function<void()> slot);
  // When the monitor has become stable (once per activation).
  ZqScopedConnection ConnectToIsStableSignal(std::function<void()> slot);

  // {"MicrophoneMonitorStage", "MicrophoneMonitorActive", "ArrayClassificationAndStatistics": one
  // entry per channel whose merged verdict is not OK, "ArrayConfig"}; before the first block the
  // list is empty and "ArrayConfig" an empty key-value list.
  operator ZqKeyValueList() const;  // NOLINT: the monitor's key-value form

 private:
  struct Signals;
  // DataReady under the mutex: sets up for a new configuration, or resumes after SetActive.
  void SetUpAndTake(const std::shared_ptr<StreamDataBlock>& block, const ArrayDataBlock& array);
  // Hands the block to the calculators from that index on, under the mutex.
  void TakeFrom(size_t first, const std::shared_ptr<StreamDataBlock>& block, const ArrayDataBlock& array);
  // Under the mutex.
  void SetUp(const std::shared_ptr<ArrayConfiguration>& configuration, const StreamDataBlock& block);
  void AddInstance(const ArrayQualityAssuranceMonitorSettings& settings,
                   const ArrayQualityAssuranceCalculatorSelectedTests& tests, int channels,
                   const std::map<StreamIdentifier, int64_t>& channelMap, double sampleRate, const char* mode);
  void StopCalculators(std::vector<std::shared_ptr<ArrayQualityAssuranceCalculator>> stopped);
  void LogEvent(const std::string& name, const std::string& message, const ZqKeyValueList& list) const;
  ZqKeyValueList KeyValueForm() const;

  const MicrophoneMonitorOptions options;
  std::atomic<bool> loggingEnabled;
  const EventSink events;
  std::vector<std::shared_ptr<ArrayQualityAssuranceCalculator>> calculators;
  std::vector<std::shared_ptr<ArrayQualityAssuranceMonitor>> qaMonitors;
  std::list<ZqScopedConnection> connections;
  const std::unique_ptr<Signals> monitorSignals;
  mutable std::recursive_mutex mutex;
  const std::string arraySerialNumber;
  std::shared_ptr<ArrayConfiguration> arrayConfiguration;
  MicrophoneMonitorStage stage = MicrophoneMonitorStage::AwaitingResult;
  bool active = true;
  bool stabilityReported = false;
  std::shared_ptr<MicrophoneMonitorArrayStatistics> statistics;
  const ZqTimeInterval reportInterval;
  std::vector<MicrophoneClassification> arrayStatus;
  std::atomic<uint64_t> monitoredBlocks{0};
  // The configuration whose blocks go straight to the calculators, without the mutex: set while
  // active and set up for it; null otherwise.
  std::atomic<const ArrayConfiguration*> intakeConfiguration{nullptr};
};
