#pragma once

#include <core/stream/StreamGroupSource.h>

#include <zqf/time/ZqTimeInterval.h>

#include <memory>

class AudioEffectFactory;
class ParametricEqualizerPresetManager;

// The audio output endpoint of the listening path.
class AudioEndpoint {
 public:
  // An endpoint at the given sample rate in hertz, without effect factory or preset manager.
  explicit AudioEndpoint(double sampleRateHz = 44100.0) : mSampleRateHz(sampleRateHz) {}

  // The sample period of the endpoint's processing, rounded to whole nanoseconds: 1/44100 s for
  // ArrayRate, 1/48100 s for OmniAudioRate. Throws std::invalid_argument
  // "Unsopprted endpoint sample rate" for any other value.
  static ZqTimeInterval GetAudioEndpointSamplePeriod(StreamGroupSource::EndpointProcessingRate rate);

  double GetSampleRate() const { return mSampleRateHz; }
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
  AudioEffectFactory* mAudioEffectFactory = nullptr;
  std::shared_ptr<ParametricEqualizerPresetManager> mPresetManager;
};
