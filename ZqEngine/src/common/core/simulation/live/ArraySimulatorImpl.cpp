#include <core/simulation/live/ArraySimulatorImpl.h>

#include <core/simulation/live/SimulatedTimeline.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/health/MicrophoneMonitorOptions.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/storage/sync/FileStreamConnection.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamEvent.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace {

// The ScopedContiguousPacing objects alive.
std::atomic<int> gContiguousPacing{0};

std::shared_ptr<StreamsStorageSynchronizer> OpenRecording(AudioEndpoint* endpoint, const std::filesystem::path& path,
                                                          ArraySimulatorImpl::OpeningProgress progress) {
  if (endpoint == nullptr) {
    throw std::invalid_argument("ArraySimulatorImpl::ArraySimulatorImpl: No audio endpoint");
  }
  auto onError = [](const std::string& message) {
    ZqPrintError("%s: StreamsStorageSynchronizer error: %s",
                 "ArraySimulatorImpl::ArraySimulatorImpl(AudioEndpoint *, std::string, std::filesystem::path)"
                 "::(lambda)(const std::string &)",
                 message.c_str());
  };
  MultiplexedInputStreams::PasswordCallback refusePassword =
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
    throw std::runtime_error("ArraySimulatorImpl::ArraySimulatorImpl: Encrypted files not supported");
  };
  return StreamsStorageSynchronizer::Create(
      path.string(), onError, MultiplexedInputStreams::PasswordOrDecryptionKey(refusePassword), std::move(progress));
}

// The blocks the receivers have re-timed, as they publish them on the trigger's thread: how many,
// and the recorded time of the latest.
struct Retimed {
  std::atomic<uint64_t> blocks{0};
  std::atomic<long long> latestNs{std::numeric_limits<long long>::min()};

  void Add(ZqTimestamp recorded) {
    ++blocks;
    long long latest = latestNs.load();
    while (latest < recorded.GetNanoSeconds() && !latestNs.compare_exchange_weak(latest, recorded.GetNanoSeconds())) {
    }
  }
};

// Tells a set wall clock (the unit's clock set by hand or synchronised) from a late trigger: the
// distance between the wall clock, which the endpoint's ranges follow, and the monotonic clock
// changes only when the wall clock is set.
class WallClockWatch {
 public:
  // Whether the wall clock was set since the last reading that could tell.
  bool Set() {
    const int64_t beforeNs = ZqMonotonicClock::NowNanoseconds();
    const long long wallNs = ZqTimestamp::Now().GetNanoSeconds();
    const int64_t afterNs = ZqMonotonicClock::NowNanoseconds();
    // Held off between the readings: this one cannot tell.
    if (afterNs - beforeNs > kLongestReadingNs) return false;
    const long long distanceNs = wallNs - (beforeNs + (afterNs - beforeNs) / 2);
    const bool set = mDistanceNs && std::llabs(distanceNs - *mDistanceNs) > kSmallestSetNs;
    mDistanceNs = distanceNs;
    return set;
  }

 private:
  static constexpr int64_t kLongestReadingNs = 2'000'000;
  // Well above the wall clock's resolution and its slewing between two triggers.
  static constexpr long long kSmallestSetNs = 20'000'000;
  std::optional<long long> mDistanceNs;
};

// What the trigger handler carries from one trigger to the next. The pointers stay valid while
// the handler runs: its slot tracks their owners.
struct TriggerState {
  StreamsStorageSynchronizer* synchronizer = nullptr;
  std::atomic<int64_t>* timeOffset = nullptr;
  SimulatedTimeline timeline;
  std::shared_ptr<Retimed> published;
  // Paced contiguously only: following the ranges, a set clock is a jump anyway.
  std::optional<WallClockWatch> wallClock;
};

void HandleTrigger(TriggerState& state, const ZqTimeRange& range) {
  if (state.wallClock && state.wallClock->Set()) state.timeline.ClockSet();
  // Asked before the trigger: asked after it, blocks read while it ran could reach the target
  // although it took none of them, and those before the target would be left behind.
  const StreamsStorageSynchronizer::PassReading reading =
      state.synchronizer->GetPassReading(state.timeline.ReadTarget(range), state.timeline.PassBegun());
  const SimulatedTimeline::Step step = state.timeline.Next(range);
  // The offset is in place before any block of this trigger is re-timed.
  state.timeOffset->store(step.offset.GetNanoSeconds());
  const uint64_t before = state.published->blocks.load();
  // Once this pass has been handed out, what is buffered belongs to the ranges after the wrap (the
  // synchroniser would take the next pass's blocks for late ones of this pass).
  if (reading != StreamsStorageSynchronizer::PassReading::Ended) {
    state.synchronizer->TriggerNextBlock(step.window, step.event);
  }
  const bool handedOut = state.published->blocks.load() != before;
  // A block at or after the target read while the trigger ran and handed out with its window
  // reached the target as well: left where it was, the position would read that window again,
  // find it handed out, and the next blocks would be published a whole range late.
  const bool reachedDuring =
      handedOut && state.published->latestNs.load() >= state.timeline.ReadTarget(range).GetNanoSeconds();
  state.timeline.Done(range, reading != StreamsStorageSynchronizer::PassReading::Behind || reachedDuring, handedOut);
}

// The 16-bit interleaved samples of `channels` channels with the gains applied, clipped.
std::shared_ptr<const ZqDataBlock> WithGains(const ZqDataBlock& data, size_t channels,
                                             const std::map<size_t, float>& gains) {
  std::vector<int16_t> samples(data.Size() / sizeof(int16_t));
  std::copy_n(static_cast<const int16_t*>(data.Data()), samples.size(), samples.data());
  for (const auto& [channel, gain] : gains) {
    for (size_t i = channel; i < samples.size(); i += channels) {
      const float value = std::clamp(std::round(static_cast<float>(samples[i]) * gain), -32768.0f, 32767.0f);
      samples[i] = static_cast<int16_t>(value);
    }
  }
  return ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t));
}

}  // namespace

ArraySimulatorImpl::ScopedContiguousPacing::ScopedContiguousPacing() { ++gContiguousPacing; }

ArraySimulatorImpl::ScopedContiguousPacing::~ScopedContiguousPacing() { --gContiguousPacing; }

struct ArraySimulatorImpl::MicrophoneGains {
  std::mutex mutex;
  std::map<size_t, float> gains;  // guarded by mutex; channels at gain 1 are left out
};

void ArraySimulatorImpl::SetMicrophoneGain(size_t channel, float gain) {
  std::lock_guard<std::mutex> lock(mGains->mutex);
  if (gain == 1.0f) {
    mGains->gains.erase(channel);
  } else {
    mGains->gains[channel] = gain;
  }
}

ArraySimulatorImpl::ArraySimulatorImpl(AudioEndpoint* endpoint, std::string identifier, std::filesystem::path filepath,
                                       OpeningProgress progress)
    : mIdentifier(std::move(identifier)),
      mEndpoint(endpoint),
      mFilepath(std::move(filepath)),
      mTimeOffset(std::make_shared<TimeOffset>(0)),
      mGains(std::make_shared<MicrophoneGains>()) {
  mSynchronizer = OpenRecording(mEndpoint, mFilepath, std::move(progress));
}

ArraySimulatorImpl::ArraySimulatorImpl(AudioEndpoint* endpoint, std::string identifier, std::filesystem::path filepath,
                                       std::shared_ptr<StreamsStorageSynchronizer> synchronizer)
    : mIdentifier(std::move(identifier)),
      mEndpoint(endpoint),
      mFilepath(std::move(filepath)),
      mSynchronizer(std::move(synchronizer)),
      mTimeOffset(std::make_shared<TimeOffset>(0)),
      mGains(std::make_shared<MicrophoneGains>()) {
  if (mEndpoint == nullptr) {
    throw std::invalid_argument("ArraySimulatorImpl::ArraySimulatorImpl: No audio endpoint");
  }
  if (!mSynchronizer) {
    throw std::invalid_argument("ArraySimulatorImpl::ArraySimulatorImpl: No synchronizer");
  }
}

ArraySimulatorImpl::~ArraySimulatorImpl() {
  if (mSynchronizer) {
    Stop();
  }
}

void ArraySimulatorImpl::Start() {
  ZqPrintMessage("ArraySimulatorImpl::Start");
  std::shared_ptr<TimeOffset> timeOffset;
  {
    std::lock_guard<std::mutex> lock(mOffsetMutex);
    timeOffset = mTimeOffset;
  }
  if (!mSynchronizer || !timeOffset) {
    throw std::runtime_error("void ArraySimulatorImpl::Start(): The simulator has stopped");
  }
  if (!mConnections.empty()) {
    throw std::runtime_error("void ArraySimulatorImpl::Start(): The simulator has started already");
  }

  // A receiver may outlive the simulator in a connection held elsewhere: it sees the offset
  // through a weak reference, and publishes nothing once the simulator has stopped.
  const std::weak_ptr<TimeOffset> weakOffset = timeOffset;
  // Array audio of 16-bit interleaved samples (channels > 0) also takes the microphone gains.
  const std::shared_ptr<MicrophoneGains> gains = mGains;
  const auto published = std::make_shared<Retimed>();
  auto retimer = [weakOffset, gains, published](size_t channels) {
    return [weakOffset, gains, published,
            channels](const MultiplexedStreamBlock& block) -> std::unique_ptr<const MultiplexedStreamBlock> {
      const std::shared_ptr<TimeOffset> offset = weakOffset.lock();
      if (!offset) {
        return nullptr;
      }
      published->Add(block.blockIdentifier.sampleTimestamp);
      auto live = std::make_unique<MultiplexedStreamBlock>();
      live->blockIdentifier = block.blockIdentifier;
      live->blockIdentifier.sampleTimestamp += ZqTimeInterval(offset->load());
      live->data = block.data;  // the samples stay shared
      if (channels > 0 && block.data) {
        std::map<size_t, float> scaled;
        {
          std::lock_guard<std::mutex> lock(gains->mutex);
          scaled = gains->gains;
        }
        if (!scaled.empty()) live->data = WithGains(*block.data, channels, scaled);
      }
      return live;
    };
  };

  MicrophoneMonitorOptions options;
  options.bufferReadyContext = 0;
  options.complexity = DefaultMicMonitorComplexityForPlatform();
  std::vector<std::shared_ptr<FileStreamConnection>> connections;
  for (uint64_t group = 0; group < mSynchronizer->StreamGroupCount(); ++group) {
    auto connection = std::make_shared<FileStreamConnection>(group, mSynchronizer, options);
    size_t channels = 0;
    if (connection->GetMicrophoneMonitor()) {  // an array group
      const std::shared_ptr<const ArrayConfiguration> configuration = connection->GetArrayConfiguration();
      if (configuration && configuration->Good()) channels = static_cast<size_t>(configuration->GetNumberOfChannels());
    }
    for (uint64_t stream = 0; stream < mSynchronizer->GetBlockInputsForInputStreamAtIndex(group); ++stream) {
      const ZqKeyValueList attributes = mSynchronizer->GetBlockInputStreamAttributes(StreamIdentifier{group, stream});
      const bool int16Audio = attributes.HasKey("Type") && attributes.Get("Type").GetString() == "ArrayAudio" &&
                              attributes.HasKey("ArrayAudioFormat") &&
                              attributes.Get("ArrayAudioFormat").GetString() == "Int16Interleaved";
      try {
        connection->AddFileReceiver(stream, retimer(int16Audio ? channels : 0));
      } catch (const std::exception&) {
        ZqPrintWarning("%s: Failed to add file receiver", "void ArraySimulatorImpl::Start()");
      }
    }
    connections.push_back(std::move(connection));
  }
  mConnections = std::move(connections);

  const ZqTimestamp start = mSynchronizer->GetStartPosition();
  const ZqTimestamp end = mSynchronizer->GetEndPosition();
  // The synchroniser's loop leaves out a block at its end; ending it just after the last block
  // plays that block too, so that no range near the end finds nothing but the wrapped start
  // (which the synchroniser would then clear and read again).
  mSynchronizer->AddSetLoopCommand(start, end + ZqTimeInterval(1));
  const SimulatedTimeline::Pacing pacing =
      gContiguousPacing.load() > 0 ? SimulatedTimeline::Pacing::Contiguous : SimulatedTimeline::Pacing::FollowTheRanges;
  auto state = std::make_shared<TriggerState>(TriggerState{
      mSynchronizer.get(), timeOffset.get(), SimulatedTimeline(start, end, pacing), published,
      pacing == SimulatedTimeline::Pacing::Contiguous ? std::optional<WallClockWatch>(std::in_place) : std::nullopt});

  ZqSlot<void(ZqTimeRange)> slot([state](ZqTimeRange range) { HandleTrigger(*state, range); });
  slot.track_foreign(timeOffset);
  slot.track_foreign(mSynchronizer);
  // The connection is not kept: the slot goes by itself once the simulator has stopped.
  mEndpoint->ConnectToTrigger(slot, StreamGroupSource::ArrayRate);
}

void ArraySimulatorImpl::Stop() {
  if (!mSynchronizer) {
    return;
  }
  ZqPrintMessage("ArraySimulatorImpl::Stop");
  mConnections.clear();
  {
    std::lock_guard<std::mutex> lock(mOffsetMutex);
    mTimeOffset.reset();
  }
  std::shared_ptr<StreamsStorageSynchronizer> synchronizer = std::move(mSynchronizer);
  mSynchronizer.reset();
  synchronizer->Teardown();
}

ZqTimeInterval ArraySimulatorImpl::GetCurrentTimeOffset() const {
  std::lock_guard<std::mutex> lock(mOffsetMutex);
  return mTimeOffset ? ZqTimeInterval(mTimeOffset->load()) : ZqTimeInterval();
}

std::vector<std::shared_ptr<ArrayInputStreamGroup>> ArraySimulatorImpl::GetConnections() const {
  return {mConnections.begin(), mConnections.end()};
}
