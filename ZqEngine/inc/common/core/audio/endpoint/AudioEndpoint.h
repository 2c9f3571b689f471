#pragma once

#include <core/stream/block/StreamGroupSource.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqReadWriteLock.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

class AudioEffectFactory;
class ParametricEqualizerPresetManager;

// The sink side of every signal path: the processing rate a graph set up on it runs at (with
// its sample rate and period), the speed-up factor, the lock of the graph's structure, one
// trigger per processing rate and the warning signal of a pull slower than real time. The
// endpoint pulls nothing itself: the audio engine and the offline endpoint do.
//
// Threads: the rate, the speed-up factor and the factory pointers are set while the graph is
// set up (under the graph lock, for writing) and read from any thread; the triggers and the
// warning signal fire on the pulling thread.
class AudioEndpoint {
 public:
  // The role that the live endpoint's module fills (the audio engine).
  static constexpr const char* kRoleId = "com.brellix.app.AudioEndpoint";

  // An endpoint without a processing rate: the rate getters throw until InitSamplerate (or
  // SetProcessingRate) has set one.
  AudioEndpoint();
  // An endpoint whose sample rate is fixed at sampleRateHz, whatever its processing rate, and
  // known from the start: for processing code run at rates that no processing rate gives
  // (tools, tests). Its period is 1/sampleRateHz, rounded to whole nanoseconds.
  explicit AudioEndpoint(double sampleRateHz);
  virtual ~AudioEndpoint();
  AudioEndpoint(const AudioEndpoint&) = delete;
  AudioEndpoint& operator=(const AudioEndpoint&) = delete;

  // 1/44100 s for ArrayRate, 1/48000 s for OmniAudioRate, rounded to whole nanoseconds. Throws
  // std::invalid_argument "Unsopprted endpoint sample rate" for any other value.
  static ZqTimeInterval GetAudioEndpointSamplePeriod(StreamGroupSource::EndpointProcessingRate rate);

  // Sets the processing rate; called by a graph's set-up. skipFilterTable is for endpoints that
  // keep coefficient tables loaded; this one keeps none.
  void InitSamplerate(StreamGroupSource::EndpointProcessingRate rate, bool skipFilterTable);
  void SetProcessingRate(StreamGroupSource::EndpointProcessingRate rate);
  // The rate set last. Throws std::runtime_error "GetProcessingRate() can only be called after
  // ZqSpatialProcessingGraph::SetupGraph has been called." before one is set.
  StreamGroupSource::EndpointProcessingRate GetProcessingRate() const;
  // 44100 Hz for ArrayRate, 48000 Hz for OmniAudioRate (or the fixed rate). Throws
  // std::runtime_error "GetSampleRate() can only be called after ZqSpatialProcessingGraph::
  // SetupGraph has been called." before a rate is set.
  double GetSampleRate() const;
  // The period of GetAudioEndpointSamplePeriod for the rate (1/fixed rate for a fixed rate).
  // Throws std::runtime_error "GetSamplePeriod() can only be called after ZqSpatialProcessing
  // Graph::SetupGraph has been called." before a rate is set.
  ZqTimeInterval GetSamplePeriod() const;

  // Connects the slot to the trigger of processing rate OmniAudioRate when rate is that, and to
  // the trigger of ArrayRate otherwise. The slot is called with the time range of each audio
  // block the endpoint is about to pull, on the pulling thread, outside the graph lock; a slot
  // that tracks objects is dropped once one of them is gone. The connection returned does not
  // disconnect by itself.
  ZqConnection ConnectToTrigger(const ZqSlot<void(ZqTimeRange)>& slot, StreamGroupSource::EndpointProcessingRate rate);
  // Fires the trigger of the rate (OmniAudioRate, else ArrayRate) with the block's range. Slots
  // run on the calling thread; their exceptions pass out.
  void FireTrigger(StreamGroupSource::EndpointProcessingRate rate, ZqTimeRange range);

  // The lock of the graph behind this endpoint: held for reading while the graph is pulled or
  // its parameters change, for writing while its structure changes.
  ZqReadWriteLock& GetGraphLock() const { return *mGraphLock; }

  // The multiple of real time at which the live engine paces its pulls; 1.0 until set.
  double GetSpeedupFactor() const { return mSpeedupFactor; }
  void SetSpeedupFactor(double factor) { mSpeedupFactor = factor; }

  // The (up, down) factors that bring a beamformer rate to the processing rate: (1, 1) for
  // 44100 Hz, (4, 3) for 33075 Hz and (2, 1) for 22050 Hz at ArrayRate. Anything else throws
  // std::invalid_argument "Unsupported combination of audio endpoint sample rate and beamformer
  // sample rate".
  static std::pair<int, int> GetResamplingFactors(double beamformerRateHz,
                                                  StreamGroupSource::EndpointProcessingRate rate);

  // The factory handed to the equaliser; null when none was given. Not owned. The engine drops
  // it on its table-reading thread while sessions read it on theirs.
  AudioEffectFactory* GetAudioEffectFactory() const { return mAudioEffectFactory; }
  void SetAudioEffectFactory(AudioEffectFactory* factory) { mAudioEffectFactory = factory; }
  // The equaliser presets of this endpoint; null when none was given.
  std::shared_ptr<ParametricEqualizerPresetManager> GetParametricEqualizerPresetManager() const {
    return mPresetManager;
  }
  void SetParametricEqualizerPresetManager(std::shared_ptr<ParametricEqualizerPresetManager> manager) {
    mPresetManager = std::move(manager);
  }

  // Fired by the audio engine after each pull-rate check: true when the signal path is pulled
  // slower than real time, and the measured rate in samples per second. Receivers connect to it
  // directly; it fires on the pulling thread.
  ZqSignal<void(bool, double)> endpointWarningSignal;

 private:
  ZqSignal<void(ZqTimeRange)> mArrayRateTrigger;
  ZqSignal<void(ZqTimeRange)> mOmniAudioRateTrigger;
  std::atomic<int> mProcessingRate{-1};  // -1 until set
  const std::optional<double> mFixedSampleRateHz;
  std::atomic<double> mSpeedupFactor{1.0};
  std::shared_ptr<ZqReadWriteLock> mGraphLock = std::make_shared<ZqReadWriteLock>();
  std::atomic<AudioEffectFactory*> mAudioEffectFactory{nullptr};
  std::shared_ptr<ParametricEqualizerPresetManager> mPresetManager;
};
