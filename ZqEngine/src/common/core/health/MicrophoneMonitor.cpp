/*
 * Watches an array's microphones, switches faulty ones off in its configuration and switches them
 * on again when they recover. DataReady feeds blocks to one or two calculators, set up when a new
 * configuration arrives. When a calculator finishes a pass, QAFinished scores its classifications
 * in the paired monitor, merges the monitors and writes the disabled set back. Calculators and
 * qaMonitors are paired by index, the simple instance first. The recursive mutex guards this
 * state, except on DataReady's fast path, which intakeConfiguration opens and closes.
 */
#include <core/health/MicrophoneMonitor.h>

#include <core/array/ArrayConfiguration.h>
#include <core/quality/ArrayQualityAssuranceCalculator.h>
#include <core/store/events/SystemEvent.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

using enum MicrophoneClassification;

namespace {

constexpr const char* kEventCategory = "MicrophoneMonitor";

// Dead and level tests on 256 samples at 44.1 kHz every 2 s; scores bounded by 2.
ArrayQualityAssuranceMonitorSettings SimpleSettings() {
  // The first value is in nanoseconds: 256 / 44100 s = 0.005804989 s.
  return {ZqTimeInterval(5804989), ZqTimeInterval::Seconds(2.0), ZqTimeInterval::Seconds(5.0)};
}

// Dead, level, noise and correlation tests on 0.5 s every 10 s; scores bounded by 3.
ArrayQualityAssuranceMonitorSettings ComplexSettings() {
  return {ZqTimeInterval::Seconds(0.5), ZqTimeInterval::Seconds(10.0), ZqTimeInterval::Seconds(30.0)};
}

// The number appended is the count of instances, not the index that was asked for.
std::string IndexError(const char* signature, const char* text, size_t instances) {
  return std::string(signature) + ": " + text + std::to_string(instances);
}

}  // namespace

struct MicrophoneMonitor::Signals {
  ZqSignal<void()> statusChanged;
  ZqSignal<void()> stable;
};

MicrophoneMonitor::MicrophoneMonitor(MicrophoneMonitorOptions monitorOptions, bool logging, std::string serial,
                                     EventSink eventSink, ZqTimeInterval interval)
    : options(monitorOptions),
      loggingEnabled(logging),
      events(std::move(eventSink)),
      monitorSignals(std::make_unique<Signals>()),
      arraySerialNumber(std::move(serial)),
      reportInterval(interval) {}

MicrophoneMonitor::~MicrophoneMonitor() {
  std::vector<std::shared_ptr<ArrayQualityAssuranceCalculator>> stopped;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Once the list is empty, a late result no longer finds its calculator in QAFinished and
    // returns early. Stopping without the mutex lets a handler that is waiting for it get through.
    stopped.swap(calculators);
  }
  StopCalculators(std::move(stopped));
  std::lock_guard<std::recursive_mutex> lock(mutex);
  connections.clear();
}

void MicrophoneMonitor::StopCalculators(std::vector<std::shared_ptr<ArrayQualityAssuranceCalculator>> stopped) {
  for (size_t i = 0; i < stopped.size(); ++i) {
    // The position tells the mode, because SetUp adds the simple instance before the complex one.
    ZqPrintMessage("MicMonitor:: Stopping monitoring '%s' in %s mode", arraySerialNumber.c_str(),
                   i == 0 ? "simple" : "complex");
    // A calculator that fails to stop must not keep the next one from being stopped, nor let its
    // exception escape from the destructor.
    try {
      stopped[i]->Stop();
    } catch (const std::exception& error) {
      ZqPrintError("MicMonitor:: Stopping monitoring '%s' failed: %s", arraySerialNumber.c_str(), error.what());
    }
    ZqPrintMessage("MicMonitor:: Stopping monitoring '%s' done", arraySerialNumber.c_str());
  }
}

void MicrophoneMonitor::LogEvent(const std::string& name, const std::string& message,
                                 const ZqKeyValueList& list) const {
  if (!loggingEnabled || !events) return;
  events(SystemEvent(kEventCategory, name, SystemEventSeverity::Debug, message, list));
}

void MicrophoneMonitor::DataReady(std::shared_ptr<StreamDataBlock> block) {
  const ArrayDataBlock* array = ArrayQualityAssuranceCalculator::AsArrayBlock(block);
  if (!array) return;
  const std::shared_ptr<ArrayConfiguration>& configuration = array->GetArrayConfiguration();
  // Only the address is compared. While it is set, arrayConfiguration holds the object, so no
  // other configuration can take the same address. Null means inactive or not set up, and sends
  // the block the slow way.
  if (configuration && configuration.get() == intakeConfiguration.load(std::memory_order_acquire)) [[likely]] {
    // Active and set up for this configuration: blocks between buffers are counted without the
    // mutex. The calculators change only on this thread (below), and results read them under the
    // mutex. A block that goes into a buffer is taken under the mutex, which a pass in the
    // blocking context takes inside the calculator's locks: always in that order.
    monitoredBlocks.store(monitoredBlocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    for (size_t i = 0; i < calculators.size(); ++i) {
      if (!calculators[i]->CountBlock(*array)) {
        // The calculators before this one have already counted the block, so TakeFrom starts at i;
        // starting at 0 would hand it to them a second time.
        TakeFrom(i, block, *array);
        return;
      }
    }
    return;
  }
  SetUpAndTake(block, *array);
}

void MicrophoneMonitor::TakeFrom(size_t first, const std::shared_ptr<StreamDataBlock>& block,
                                 const ArrayDataBlock& array) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // SetActive(false) may have come between the check in DataReady and this lock.
  if (!active) return;
  for (size_t i = first; i < calculators.size(); ++i) calculators[i]->TakeBlock(block, array);
}

void MicrophoneMonitor::SetUpAndTake(const std::shared_ptr<StreamDataBlock>& block, const ArrayDataBlock& array) {
  const std::shared_ptr<ArrayConfiguration>& configuration = array.GetArrayConfiguration();
  std::unique_lock<std::recursive_mutex> lock(mutex);
  if (!active) return;
  if (configuration != arrayConfiguration && !calculators.empty()) {
    // A new configuration: the earlier instances go, and deliver nothing more. Their calculators
    // are stopped without the mutex, which their result handlers may be waiting for.
    intakeConfiguration = nullptr;
    std::vector<std::shared_ptr<ArrayQualityAssuranceCalculator>> earlier;
    earlier.swap(calculators);
    // Calculators, monitors and connections are dropped together, which keeps the pairing by index
    // intact for the next setup.
    qaMonitors.clear();
    connections.clear();
    lock.unlock();
    StopCalculators(std::move(earlier));
    lock.lock();
    // The mutex was free during the stop, so the monitor may have been deactivated meanwhile.
    if (!active) return;
  }
  ++monitoredBlocks;
  // Compares object identity: an equal configuration in a new object also starts monitoring
  // afresh, with new scores and statistics.
  if (configuration != arrayConfiguration) {
    try {
      SetUp(configuration, *block);
    } catch (const std::exception& error) {
      // The configuration stays known: its further blocks set up nothing and reach no calculator.
      ZqPrintError("MicMonitor:: Could not start monitoring '%s': %s", arraySerialNumber.c_str(), error.what());
      return;
    }
  }
  // Opens the fast path, so it must follow the setup: from then on DataReady reads calculators
  // without the mutex. A null configuration leaves it null, and such blocks keep coming through
  // here.
  intakeConfiguration = configuration.get();
  for (const std::shared_ptr<ArrayQualityAssuranceCalculator>& calculator : calculators) {
    calculator->TakeBlock(block, array);
  }
}

void MicrophoneMonitor::SetUp(const std::shared_ptr<ArrayConfiguration>& configuration, const StreamDataBlock& block) {
  statistics = std::make_shared<MicrophoneMonitorArrayStatistics>();
  arrayConfiguration = configuration;
  // Without a configuration the statistics are renewed but no instance is started.
  if (!configuration) return;
  const int channels = configuration->GetNumberOfChannels();
  // The calculators are told of one stream only, the one that the block causing the setup belongs
  // to.
  const std::map<StreamIdentifier, int64_t> channelMap{{block.GetStreamIdentifier(), channels}};
  connections.clear();
  // The simple instance must come first: StopCalculators names the modes by position, and
  // QAFinished uses the front calculator as the clock of the statistics.
  AddInstance(SimpleSettings(), ArrayQualityAssuranceCalculatorSelectedTests::SimplifiedVersion(), channels, channelMap,
              configuration->GetArraySampleRate(), "simple");
  if (options.complexity != MicrophoneMonitorComplexity::Simple) {
    AddInstance(ComplexSettings(), ArrayQualityAssuranceCalculatorSelectedTests::NoisyOnlyVersion(), channels,
                channelMap, configuration->GetArraySampleRate(), "complex");
  }
  // The calculators are already running, but results from other threads wait for the mutex in
  // QAFinished, so the monitors are initialised before any such result is scored.
  for (const std::shared_ptr<ArrayQualityAssuranceMonitor>& qaMonitor : qaMonitors) {
    qaMonitor->InitDataStructures(channels);
  }
  LogEvent("Status", "Started microphone monitor on: " + arraySerialNumber, ZqKeyValueList());
}

void MicrophoneMonitor::AddInstance(const ArrayQualityAssuranceMonitorSettings& settings,
                                    const ArrayQualityAssuranceCalculatorSelectedTests& tests, int channels,
                                    const std::map<StreamIdentifier, int64_t>& channelMap, double sampleRate,
                                    const char* mode) {
  auto shared = std::make_shared<const ArrayQualityAssuranceMonitorSettings>(settings);
  auto qaMonitor = std::make_shared<ArrayQualityAssuranceMonitor>(shared);
  auto calculator =
      std::make_shared<ArrayQualityAssuranceCalculator>(tests, channels, channelMap, settings.sampleLength, sampleRate,
                                                        settings.interval, options.bufferReadyContext == 1);
  calculators.push_back(calculator);
  qaMonitors.push_back(qaMonitor);
  // The slot owns the calculator whose signal it hangs on, a cycle that keeps the calculator alive
  // until the slot is disconnected. Dropping the entry from calculators alone does not free it.
  connections.push_back(calculator->ConnectToClassificationFinishedSignal(
      [this, calculator, qaMonitor] { QAFinished(calculator, qaMonitor); }));
  // Started last, once listed and connected: a result before the connection would be lost, and
  // QAFinished ignores a calculator that is not in the list.
  calculator->Start();
  ZqPrintMessage("MicMonitor:: Started monitoring '%s' in %s mode", arraySerialNumber.c_str(), mode);
}

// Turns one finished pass into a new disabled set: the classifications are scored, merged with
// those of the other instance and compared with what is switched off now. State changes happen
// under the mutex, and the signals follow after it is released. An early return, for an inactive
// monitor or an outdated calculator, sends no signal.
void MicrophoneMonitor::QAFinished(std::weak_ptr<ArrayQualityAssuranceCalculator> weakCalculator,
                                   std::weak_ptr<ArrayQualityAssuranceMonitor> weakMonitor) {
  bool becameStable = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const bool wasReported = stabilityReported;
    const std::shared_ptr<ArrayQualityAssuranceCalculator> calculator = weakCalculator.lock();
    const std::shared_ptr<ArrayQualityAssuranceMonitor> qaMonitor = weakMonitor.lock();
    if (!calculator || !qaMonitor || !active || !arrayConfiguration) return;
    // A result of an instance that is no longer the monitor's (configuration changed, stopping).
    if (std::find(calculators.begin(), calculators.end(), calculator) == calculators.end()) return;

    qaMonitor->ProgressTime();
    UpdateMonitor(qaMonitor, calculator->GetMicrophoneClassification());
    // Both instances share one disabled set, so the new scores are judged together with the other
    // instance's latest ones.
    std::vector<MicrophoneClassification> merged = ArrayQualityAssuranceMonitor::CombineClassifications(qaMonitors);

    // A working copy: the configuration keeps its old set until the loop is done and then gets the
    // complete new one in a single call.
    ArrayConfiguration::MicrophoneNameSet disabled = arrayConfiguration->GetAutoDisabledMicrophones();
    const ArrayConfiguration::MicrophoneNameSet unused = arrayConfiguration->GetUnusedMicrophones();
    const ArrayDescription::MicrophoneElementVector& elements = arrayConfiguration->GetMicrophoneElements();
    bool changed = false;
    // The smaller count bounds the loop, so neither list is read past its end when their lengths
    // differ.
    const size_t channels = std::min(elements.size(), merged.size());
    for (size_t i = 0; i < channels; ++i) {
      const ArrayDescription::MicrophoneName& name = elements[i].name;
      if (unused.contains(name)) {
        // Unused microphones are marked for the status but neither disabled nor enabled here.
        merged[i] = UNUSED;
        continue;
      }
      const bool kill = ShouldKill(merged[i]);
      const bool off = disabled.contains(name);
      // Only transitions act: a bad microphone that is already off, or a good one that is on,
      // changes nothing and logs nothing.
      if (kill && !off) {
        disabled.insert(name);
        changed = true;
        LogEvent("DisableElement",
                 "Microphone with name='" + name.GetText() + "' and index='" + std::to_string(i) + "' on " +
                     arraySerialNumber + " is " + GetClassificationStr(merged[i]) + " ... Disabling it",
                 ZqKeyValueList());
      } else if (!kill && off) {
        disabled.erase(name);
        LogEvent("EnableElement",
                 "Re-enabling microphone with name='" + name.GetText() + "' and index='" + std::to_string(i) + "' on " +
                     arraySerialNumber,
                 ZqKeyValueList());
        changed = true;
        // Only the calculator that delivered this result is cleared; the other instance keeps its
        // history.
        calculator->ClearNoisyHistory(static_cast<int>(i));
      }
    }
    // Stored after the loop so that GetArrayStatus also shows the UNUSED marks.
    arrayStatus = merged;
    if (changed && active) arrayConfiguration->SetAutoDisabledMicrophones(disabled);

    statistics->UpdateStatistics(calculator->GetArrayQualityInfo());
    // One clock for the report: the first instance's results follow the audio; the complex
    // instance's would count the same time a second time.
    if (calculator == calculators.front()) statistics->AdvanceTime(qaMonitor->settings->interval);
    // Read back after the new set has been written, so the number includes the changes of this
    // pass.
    const std::string report = std::to_string(arrayConfiguration->GetAutoDisabledMicrophones().size()) +
                               " microphones are disabled on array " + arraySerialNumber;
    if (statistics->StatisticsAreReady(reportInterval)) {
      LogEvent("Report", report, KeyValueForm());
      // Must follow the event, because KeyValueForm reads its averages from these statistics.
      statistics->Reset();
    }
    if (stage == MicrophoneMonitorStage::AwaitingResult || stage == MicrophoneMonitorStage::FullQa) {
      stage = MicrophoneMonitorStage::Monitor;
    }
    const bool stable = ArrayQualityAssuranceMonitor::AllMonitorsAreStable(qaMonitors);
    if (!stabilityReported && stable) {
      LogEvent("Report", report, KeyValueForm());
      LogEvent("Status", "Is stable (" + arraySerialNumber + ")", ZqKeyValueList());
      stabilityReported = true;
    }
    // True only for the result that first finds all monitors stable, so the stable signal goes out
    // once until SetActive(false) clears the flag.
    becameStable = !wasReported && stable;
  }
  // Sent after this function's lock is released: a slot that waits for another thread needing the
  // mutex would otherwise hang.
  if (becameStable) monitorSignals->stable();
  monitorSignals->statusChanged();
}

void MicrophoneMonitor::UpdateMonitor(std::shared_ptr<ArrayQualityAssuranceMonitor> qaMonitor,
                                      const std::vector<MicrophoneClassification>& classifications) {
  // QAFinished already holds the mutex; taking it again works because it is recursive.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (size_t i = 0; i < classifications.size(); ++i) {
    // With more classifications than scoreboards, at() throws instead of writing past the end.
    MicrophoneClassificationScoreboard& scoreboard = qaMonitor->scoreboards.at(i);
    scoreboard.Score(classifications[i]);
    qaMonitor->classifications.at(i) = scoreboard.GetMicrophoneClassification();
  }
}

// Classes not listed, among them OK and UNUSED, do not switch a microphone off, and one that was
// off is enabled again when it reaches such a class.
bool MicrophoneMonitor::ShouldKill(MicrophoneClassification classification) {
  return classification == HIGH || classification == EXTREME_HIGH || classification == DEAD ||
         classification == NOISY || classification == EXTREME_NOISY;
}

void MicrophoneMonitor::SetActive(bool value) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    active = value;
    // Closes the fast path. A block already past the check in DataReady is held back by the active
    // test in TakeFrom if it needs a buffer. Activation does not reopen the path; the next block
    // does so through SetUpAndTake.
    if (!value) intakeConfiguration = nullptr;
    // Before the first configuration only the flag changes: the stage stays as it is and no signal
    // is sent.
    if (!arrayConfiguration) return;
    if (value) {
      stage = MicrophoneMonitorStage::AwaitingResult;
    } else {
      // Gives back the microphones that were switched off automatically. The calculators are not
      // stopped, they merely get no more blocks, and the monitors are initialised again so that
      // old scores do not count after reactivation.
      arrayConfiguration->SetAutoDisabledMicrophones({});
      stage = MicrophoneMonitorStage::Disabled;
      stabilityReported = false;
      if (!qaMonitors.empty()) {
        const int channels = arrayConfiguration->GetNumberOfChannels();
        for (const std::shared_ptr<ArrayQualityAssuranceMonitor>& qaMonitor : qaMonitors) {
          qaMonitor->InitDataStructures(channels);
        }
      }
    }
  }
  monitorSignals->statusChanged();
}

bool MicrophoneMonitor::IsActive() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return active;
}

std::vector<MicrophoneClassification> MicrophoneMonitor::GetArrayStatus() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return arrayStatus;
}

std::set<ArrayDescription::MicrophoneName> MicrophoneMonitor::GetDisabledMicrophones() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The configuration holds the only copy of the set, so the answer is empty until one is known.
  return arrayConfiguration ? arrayConfiguration->GetAutoDisabledMicrophones()
                            : std::set<ArrayDescription::MicrophoneName>();
}

MicrophoneMonitorStage MicrophoneMonitor::GetMonitorStage() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return stage;
}

DetectorHealth MicrophoneMonitor::GetDetectorHealth() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Until all monitors are stable the number of disabled microphones is not yet taken as a
  // verdict.
  if (!arrayConfiguration || !ArrayQualityAssuranceMonitor::AllMonitorsAreStable(qaMonitors)) {
    return DetectorHealth::Unknown;
  }
  // Of 64 microphones, 6 off give 0.094 and Healthy, 7 give 0.109 and Degraded, 13 give 0.203 and
  // Faulty. An element count of 0 gives NaN or infinity, which fails both tests and ends as
  // Faulty.
  const double ratio = static_cast<double>(arrayConfiguration->GetAutoDisabledMicrophones().size()) /
                       static_cast<double>(arrayConfiguration->GetMicrophoneElementCount());
  if (ratio < 0.1) return DetectorHealth::Healthy;
  if (ratio < 0.2) return DetectorHealth::Degraded;
  return DetectorHealth::Faulty;
}

bool MicrophoneMonitor::IsStable() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return ArrayQualityAssuranceMonitor::AllMonitorsAreStable(qaMonitors);
}

// Gives 0 until a configuration has been set up, then 1 with simple complexity and 2 otherwise.
// The accessors below accept indexes under this number.
size_t MicrophoneMonitor::GetNumberOfQaInstances() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return calculators.size();
}

std::shared_ptr<ArrayQualityAssuranceCalculator> MicrophoneMonitor::GetArrayQualityAssuranceCalculator(
    size_t selectedQaInstance) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (selectedQaInstance >= calculators.size()) {
    throw std::runtime_error(
        IndexError("std::shared_ptr<ArrayQualityAssuranceCalculator> "
                   "MicrophoneMonitor::GetArrayQualityAssuranceCalculator(size_t)",
                   "selectedQainstance >= ", calculators.size()));
  }
  return calculators[selectedQaInstance];
}

std::shared_ptr<ArrayQualityAssuranceMonitor> MicrophoneMonitor::GetArrayQualityAssuranceMonitor(
    size_t selectedQaInstance) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The size of calculators also bounds qaMonitors, since AddInstance adds to both.
  if (selectedQaInstance >= calculators.size()) {
    throw std::runtime_error(IndexError(
        "std::shared_ptr<ArrayQualityAssuranceMonitor> MicrophoneMonitor::GetArrayQualityAssuranceMonitor(size_t)",
        "selectedQaInstance >= ", calculators.size()));
  }
  // This is the live object, which later results go on changing under the mutex;
  // GetMonitorScoreboard returns a copy instead.
  return qaMonitors[selectedQaInstance];
}

std::vector<MicrophoneClassificationScoreboard> MicrophoneMonitor::GetMonitorScoreboard(size_t selectedQaInstance) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (selectedQaInstance >= calculators.size()) {
    throw std::runtime_error(
        IndexError("std::vector<MicrophoneClassificationScoreboard> MicrophoneMonitor::GetMonitorScoreboard(size_t)",
                   "selectedQainstance >= ", calculators.size()));
  }
  return qaMonitors[selectedQaInstance]->scoreboards;
}

ZqScopedConnection MicrophoneMonitor::ConnectToMonitorStatusChangedSignal(std::function<void()> slot) {
  return ZqScopedConnection::Create(monitorSignals->statusChanged.connect(std::move(slot)));
}

ZqScopedConnection MicrophoneMonitor::ConnectToIsStableSignal(std::function<void()> slot) {
  return ZqScopedConnection::Create(monitorSignals->stable.connect(std::move(slot)));
}

MicrophoneMonitor::operator ZqKeyValueList() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return KeyValueForm();
}

// Takes no lock itself, so the caller must hold the mutex, as QAFinished and the conversion
// operator do.
ZqKeyValueList MicrophoneMonitor::KeyValueForm() const {
  const std::vector<MicrophoneClassification> merged = ArrayQualityAssuranceMonitor::CombineClassifications(qaMonitors);
  const std::map<int, MicrophoneQualityInfo> averages =
      statistics ? statistics->GetArrayStatistics() : std::map<int, MicrophoneQualityInfo>();
  ZqValueList entries;
  for (size_t i = 0; i < merged.size(); ++i) {
    // Only microphones that are not OK are listed, so positions in the list say nothing and each
    // entry carries its own index.
    if (merged[i] == OK) continue;
    const auto found = averages.find(static_cast<int>(i));
    // A microphone without averages is still listed, with default values.
    const MicrophoneQualityInfo average = found != averages.end() ? found->second : MicrophoneQualityInfo();
    ZqKeyValueList entry;
    entry.Add({"Index", static_cast<int>(i)});
    entry.Add({"Classification", GetClassificationStr(merged[i])});
    // A dead microphone is listed without figures. The others get the variance deviation, and the
    // two noisy classes one further value each.
    if (merged[i] != DEAD) {
      entry.Add({"VarianceDeviationInDb", average.varianceDeviation});
      if (merged[i] == NOISY) {
        entry.Add({"CorrelationScore", average.kurtosisOfCorrelationValues});
      } else if (merged[i] == EXTREME_NOISY) {
        entry.Add({"NoiseDeviationInDb", average.highFrequencyBandVarianceDeviation});
      }
    }
    entries.push_back(ZqValue(std::move(entry)));
  }
  ZqKeyValueList form;
  form.Add({"MicrophoneMonitorStage", GetMicrophoneMonitorStageString(stage)});
  form.Add({"MicrophoneMonitorActive", active});
  form.Add({"ArrayClassificationAndStatistics", ZqValue(std::move(entries))});
  // An empty list stands in until a configuration is known, so the key is present in each report.
  form.Add({"ArrayConfig", arrayConfiguration ? arrayConfiguration->GetStateInfo() : ZqKeyValueList()});
  return form;
}
