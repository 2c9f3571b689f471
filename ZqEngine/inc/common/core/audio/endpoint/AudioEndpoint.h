#pragma once

#include <core/stream/block/StreamGroupSource.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqReadWriteLock.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>

#include <atomic>
#include <memory>
#include <utility>

class AudioEffectFactory;
class ParametricEqualizerPresetManager;

// The audio output endpoint of the listening path.
class AudioEndpoint {
 public:
  // The role that the live endpoint's module fills (the audio engine).
  static constexpr const char* kRoleId = "com.brellix.app.AudioEndpoint";

  // An endpoint at the given sample rate in hertz, without effect factory or preset manager.
  explicit AudioEndpoint(double sampleRateHz = 44100.0) : mSampleRateHz(sampleRateHz) {}

  // The sample period of the endpoint's processing, rounded to whole nanoseconds: 1/44100 s for
  // ArrayRate, 1/48100 s for OmniAudioRate. Throws std::invalid_argument
  // "Unsopprted endpoint sample rate" for any other value.
  static ZqTimeInterval GetAudioEndpointSamplePeriod(StreamGroupSource::EndpointProcessingRate rate);

  double GetSampleRate() const { return mSampleRateHz; }

  // Connects the slot to the trigger of processing rate OmniAudioRate when rate is that, and to
  // the trigger of ArrayRate otherwise. The slot is called with the time range of each audio
  // block the engine pulls, before it pulls the graph, on the engine's "Audio processing"
  // thread; a slot that tracks objects is dropped once one of them is gone. The connection
  // returned does not disconnect by itself.
  ZqConnection ConnectToTrigger(const ZqSlot<void(ZqTimeRange)>& slot, StreamGroupSource::EndpointProcessingRate rate);
  // Fires the trigger of the rate (OmniAudioRate, else ArrayRate) with the block's range: the
  // audio engine calls it once per pulled block, at 48000 Hz the OmniAudioRate trigger, at any
  // other rate the ArrayRate one. Slots run on the calling thread; their exceptions pass out.
  void FireTrigger(StreamGroupSource::EndpointProcessingRate rate, ZqTimeRange range);

  // The lock of the graph behind this endpoint: held for reading while the graph is pulled or
  // its parameters change, for writing while its structure changes.
  ZqReadWriteLock& GetGraphLock() const { return *mGraphLock; }

  // The processing rate of the graph, set when the graph is set up. Throws std::runtime_error
  // "GetProcessingRate() can only be called after ZqSpatialProcessingGraph::SetupGraph has been
  // called." before that.
  StreamGroupSource::EndpointProcessingRate GetProcessingRate() const;
  void SetProcessingRate(StreamGroupSource::EndpointProcessingRate rate) { mProcessingRate = rate; }
  // Called when a graph is set up on the endpoint: takes the processing rate of its first
  // source. restartOutput is for endpoints that drive a device; this one has none to restart.
  void InitSamplerate(StreamGroupSource::EndpointProcessingRate rate, bool restartOutput) {
    (void)restartOutput;
    SetProcessingRate(rate);
  }
  // The playback speed-up of the graph on this endpoint, 1.0 until set.
  double GetSpeedupFactor() const { return mSpeedupFactor; }
  void SetSpeedupFactor(double factor) { mSpeedupFactor = factor; }

  // The (up, down) factors that bring a beamformer rate to the processing rate: (1, 1) for
  // 44100 Hz, (4, 3) for 33075 Hz and (2, 1) for 22050 Hz at ArrayRate. Anything else throws
  // std::invalid_argument "Unsupported combination of audio endpoint sample rate and beamformer
  // sample rate".
  static std::pair<int, int> GetResamplingFactors(double beamformerRateHz,
                                                  StreamGroupSource::EndpointProcessingRate rate);
  // The factory handed to the equaliser; null when none was given.
  AudioEffectFactory* GetAudioEffectFactory() const { return mAudioEffectFactory; }
  void SetAudioEffectFactory(AudioEffectFactory* factory) { mAudioEffectFactory = factory; }
  // The equaliser presets of this endpoint; null when none was given.
  std::shared_ptr<ParametricEqualizerPresetManager> GetParametricEqualizerPresetManager() const {
    return mPresetManager;
  }
  void SetParametricEqualizerPresetManager(std::shared_ptr<ParametricEqualizerPresetManager> manager) {
    mPresetManager = std::move(manager);
  }

 private:
  double mSampleRateHz;
  ZqSignal<void(ZqTimeRange)> mArrayRateTrigger;
  ZqSignal<void(ZqTimeRange)> mOmniAudioRateTrigger;
  std::shared_ptr<ZqReadWriteLock> mGraphLock = std::make_shared<ZqReadWriteLock>();
  std::atomic<int> mProcessingRate{-1};  // -1 until set
  std::atomic<double> mSpeedupFactor{1.0};
  AudioEffectFactory* mAudioEffectFactory = nullptr;
  std::shared_ptr<ParametricEqualizerPresetManager> mPresetManager;
};
