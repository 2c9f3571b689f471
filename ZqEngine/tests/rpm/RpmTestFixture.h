#pragma once

// A recording of a machine run for the order analysis: an array group with an RPM sensor stream
// whose pulse counter follows a speed ramp, read every 10 ms, and a renderer of beam audio whose
// tone follows an order of the same ramp.

#include "../stream/block/SeekableTestFakes.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/module/ZqEngineModule.h>
#include <core/rpm/RpmProcessing.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/SignalPathProvider.h>
#include <core/stream/block/SensorDataBlock.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Hands out the live signal path a test made, as the product's main module does.
class LiveSignalPathProvider : public ZqEngineModule, public SignalPathProvider {
 public:
  static constexpr const char* kModuleId = "com.brellix.test.LiveSignalPath";
  explicit LiveSignalPathProvider(std::shared_ptr<SignalPath> path) : mPath(std::move(path)) {}
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "Live signal path"; }
  std::list<std::string> GetModuleRoles() override { return {SignalPathProvider::kRoleId}; }
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::shared_ptr<SignalPath> GetSignalPath() override { return mPath; }

 private:
  std::shared_ptr<SignalPath> mPath;
};

// Loads the provider of the path into the engine, for a session's signal-path resource.
inline void ProvideSignalPath(ZqEngine& engine, std::shared_ptr<SignalPath> path) {
  engine.RegisterModule(std::make_unique<LiveSignalPathProvider>(std::move(path)));
  engine.LoadModule(LiveSignalPathProvider::kModuleId);
}

// A linear speed ramp (rev/min) from v0 at t = 0 to v1 at t = seconds, held after that.
struct SpeedRamp {
  double v0 = 600.0;
  double v1 = 1800.0;
  double seconds = 3.0;

  double SpeedAt(double t) const { return t <= 0 ? v0 : t >= seconds ? v1 : v0 + (v1 - v0) * t / seconds; }
  // Revolutions since t = 0.
  double RevolutionsAt(double t) const {
    const double ramp = std::min(std::max(t, 0.0), seconds);
    const double revs = (v0 * ramp + (v1 - v0) * ramp * ramp / (2.0 * seconds)) / 60.0;
    return revs + (t > seconds ? v1 * (t - seconds) / 60.0 : 0.0);
  }
};

// A recording whose selections of the sensor stream deliver one packed reading every 10 ms in
// [from, to), the first with event 4 and the last with event 5. holdAfterBlocks > 0 makes the
// delivery wait after that many blocks until the selection is cancelled; dropLastEvent delivers
// the last block as an ordinary one.
class PulseRecording : public FakeSeekableSource {
 public:
  static constexpr double kReadingSeconds = 0.01;

  PulseRecording(ZqTimestamp start, ZqTimestamp end, SpeedRamp ramp, double pulsesPerRound)
      : FakeSeekableSource(start, end),
        ramp_(ramp),
        pulsesPerRound_(pulsesPerRound),
        description_(std::make_shared<const SensorDescription>(ArrayDescription())) {}

  std::shared_ptr<SensorDescription::SensorInstance> Sensor() const {
    return std::make_shared<SensorDescription::SensorInstance>(
        *description_->GetSensors(ZqSensorType::ExternalInput)[0]);
  }

  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    windows.emplace_back(from, to);
    const StreamIdentifier stream = *streams.begin();
    std::vector<ZqTimestamp> times;
    for (long long i = 0;; ++i) {
      const ZqTimestamp time = start_ + ZqTimeInterval(i * 10000000LL);
      if (!(time < to)) {
        break;
      }
      if (!(time < from)) {
        times.push_back(time);
      }
    }
    std::vector<StreamDataBlockPtr> made;
    for (size_t n = 0; n < times.size(); ++n) {
      int32_t code = StreamEvent::Continuing;
      if (n == 0) code = StreamEvent::SelectionFirst;
      if (n + 1 == times.size() && !dropLastEvent) code = StreamEvent::SelectionLast;
      made.push_back(MakeBlock(stream, times[n], code));
    }
    auto selection = std::make_shared<HoldingSelection>(std::move(made), holdAfterBlocks);
    std::lock_guard<std::mutex> lock(selectionMutex_);
    lastSelection_ = selection;
    return selection;
  }

  // Delivers its blocks; with a hold it waits after that many blocks until cancelled.
  class HoldingSelection : public FakeMemorySelection {
   public:
    HoldingSelection(std::vector<StreamDataBlockPtr> blocks, int holdAfter)
        : FakeMemorySelection({}), blocks_(std::move(blocks)), holdAfter_(holdAfter) {}
    void ProcessBlocks(BlockFunction function) override {
      int delivered = 0;
      for (const auto& block : blocks_) {
        if (holdAfter_ > 0 && delivered == holdAfter_) {
          held = true;
          std::unique_lock<std::mutex> lock(mutex_);
          condition_.wait(lock, [&] { return stopped_; });
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (stopped_) return;
        }
        function(block);
        ++delivered;
      }
    }
    void Cancel() override {
      FakeMemorySelection::Cancel();
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      condition_.notify_all();
    }
    std::atomic<bool> held{false};

   private:
    std::vector<StreamDataBlockPtr> blocks_;
    int holdAfter_;
    std::mutex mutex_;
    std::condition_variable condition_;
    bool stopped_ = false;
  };

  // The pulse counter at a time; idle holds it at 0.
  uint32_t CounterAt(ZqTimestamp time) const {
    if (idle) return 0;
    return static_cast<uint32_t>(std::floor(pulsesPerRound_ * ramp_.RevolutionsAt((time - start_).GetSeconds())));
  }

  int holdAfterBlocks = 0;
  bool dropLastEvent = false;
  bool idle = false;
  // The selection made last; empty before the first.
  std::shared_ptr<HoldingSelection> LastSelection() const {
    std::lock_guard<std::mutex> lock(selectionMutex_);
    return lastSelection_;
  }

 private:
  StreamDataBlockPtr MakeBlock(StreamIdentifier stream, ZqTimestamp time, int32_t code) const {
    const uint32_t counter = CounterAt(time);
    std::vector<uint8_t> bytes = {1, 0, 1, 0};  // one entry, input 1
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{stream, time}, ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size())});
    return StreamDataBlock::Create("ArraySensor", std::move(streamBlock), StreamEvent{code}, nullptr, nullptr,
                                   description_, nullptr, false, time, nullptr);
  }

  mutable std::mutex selectionMutex_;
  std::shared_ptr<HoldingSelection> lastSelection_;
  SpeedRamp ramp_;
  double pulsesPerRound_;
  std::shared_ptr<const SensorDescription> description_;
};

inline ZqKeyValueList SensorKeys(long long sensorId, const std::string& type, double pulsesPerRound,
                                 double averageSeconds) {
  return ZqKeyValueList{
      {"SensorKeys", ZqValue(ZqValueList{ZqValue(ZqKeyValueList{{"SensorId", static_cast<int>(sensorId)},
                                                                {"SensorType", type},
                                                                {"SensorPulsesPerRound", pulsesPerRound},
                                                                {"SensorPulsesAverageTime", averageSeconds}})})}};
}

// Beam audio: a unit sine whose frequency is k × the ramp's speed at each instant, at the
// instants where the analysis files the samples (block time + (i + 1) / rate).
class ToneRenderer {
 public:
  ToneRenderer(ZqTimestamp origin, SpeedRamp ramp, double k, double sampleRate)
      : origin_(origin), ramp_(ramp), k_(k), sampleRate_(sampleRate) {}

  bool operator()(ZqTimestamp from, ZqTimestamp to, const RpmProcessing::BeamSampleFunction& deliver,
                  ZqSignal<void()>& cancelSignal) {
    ++runs;
    requested.emplace_back(from, to);
    if (waitForCancel) {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto connection = cancelSignal.connect([this] {
        std::lock_guard<std::mutex> inner(mutex_);
        cancelled_ = true;
        condition_.notify_all();
      });
      waiting = true;
      condition_.wait(lock, [&] { return cancelled_; });
      connection.disconnect();
      return true;
    }
    const long long block = 512;
    std::vector<float> samples(block);
    for (ZqTimestamp blockTime = from; blockTime < to;) {
      for (long long i = 0; i < block; ++i) {
        samples[i] = static_cast<float>(ValueAt(blockTime + static_cast<double>(i + 1) / sampleRate_));
      }
      deliver(samples.data(), block, blockTime);
      blockTime = blockTime + static_cast<double>(block) / sampleRate_;
    }
    return false;
  }

  // sin(2π k × revolutions × 60): the instantaneous frequency is k × speed (rev/min).
  double ValueAt(ZqTimestamp time) const {
    return std::sin(2.0 * M_PI * k_ * 60.0 * ramp_.RevolutionsAt((time - origin_).GetSeconds()));
  }

  int runs = 0;
  std::vector<ZqTimeRange> requested;
  bool waitForCancel = false;
  std::atomic<bool> waiting{false};

 private:
  ZqTimestamp origin_;
  SpeedRamp ramp_;
  double k_;
  double sampleRate_;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool cancelled_ = false;
};
