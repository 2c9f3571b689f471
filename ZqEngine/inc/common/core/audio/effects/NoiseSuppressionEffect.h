#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class AudioEndpoint;
class CoreMLModelLoader;
class NoiseSuppressor;

namespace NoiseSuppression {

// processed x factor + unprocessed x (1 - factor), sample by sample: a copy of the processed
// samples for factor 1 and of the unprocessed ones for factor 0 (lengths not compared then).
// Throws std::invalid_argument "Value is less than lower bound." or "Value is greater upper
// bound." for a factor outside [0, 1], and "NoiseSuppression: Cannot mix two data blocks of
// different sizes" for spans of different lengths.
std::vector<float> GetMixedDataBlock(std::span<const float> processed, std::span<const float> unprocessed,
                                     float factor);

}  // namespace NoiseSuppression

// The noise suppression of a listening beam's output chain, for mono 44.1 kHz blocks of 256
// samples. While on, it high-pass filters the stream, gathers it into windows of 45056 samples
// (each 34048 samples after the one before), lets the noise suppression model clean each
// window, cross-fades consecutive results over 11008 samples and mixes the cleaned sound with
// the unprocessed sound in the configured share. It then delays the stream by 44800 samples and
// reports that delay: after switching on, the first 175 blocks are silent. Off, blocks pass
// through untouched and no delay is reported.
//
// The model is our protected archive "cml_small_noise_suppression_model_post_normalize_
// 36fff17eeade41718ed62f9929839232_linux.mlarchive" (see CoreMLModelLoader), unpacked at
// construction and kept for the effect's life.
//
// Threads: ProcessAudioData on the processing thread and SetConfig from any thread hold the
// effect's mutex (a switch-on loads the model under it); GetConfig reads without it.
class NoiseSuppressionEffect : public AudioEffect {
 public:
  // The same four fields, in the same order, as OutputEffectNode::NoiseSuppressionConfig.
  struct Config {
    bool enabled = false;           // suppression on
    float amount = 0.87f;           // 0 to 1: share of the processed sound in the output
    bool highpassEnabled = true;    // the high-pass filter on
    float highpassCutoff = 100.0f;  // the high-pass cut-off in hertz
    bool operator==(const Config&) const = default;
  };

  static constexpr const char* kModelArchive =
      "cml_small_noise_suppression_model_post_normalize_36fff17eeade41718ed62f9929839232_linux.mlarchive";
  static constexpr double kSampleRateHz = 44100.0;
  static constexpr uint64_t kBlockLength = 256;
  static constexpr uint64_t kWindow = 45056;
  static constexpr uint64_t kOverlap = 11008;
  static constexpr uint64_t kZeroPadding = 102;
  static constexpr int64_t kDelaySamples = 44800;

  // Unpacks the model archive first, so its errors come first (the loader's, see
  // CoreMLModelLoader); then throws std::invalid_argument "The noise suppression model does not
  // currently support this samplerate" for any rate but 44100 Hz.
  NoiseSuppressionEffect(double sampleRateHz, AudioEndpoint& endpoint);
  ~NoiseSuppressionEffect() override;

  // Off: the very block given. On: a new block of 256 samples at 44100 Hz stamped 44800
  // samples earlier, with stream event Continuing. Throws the model runner's error for a block
  // that is not 256 samples long, and the model's errors.
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // Throws std::runtime_error "Not implemented clone for noise suppression".
  std::shared_ptr<AudioEffect> Clone() const override;
  // One delay "Noise Suppression" of 44800 samples while on, none while off.
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays() override;

  // Stores the settings; switching suppression on loads a fresh model and empties every buffer.
  void SetConfig(const Config& config);
  Config GetConfig() const;

 private:
  void ResetBuffers();
  void UpdateHighpassFilter();
  std::vector<float> GetOutputData();

  class HighpassFilter;
  class RingBuffer;

  Config mConfig;
  mutable std::mutex mConfigMutex;  // guards mConfig for GetConfig
  double mSampleRateHz;
  std::mutex mMutex;
  bool mWetAvailable = false;
  std::unique_ptr<CoreMLModelLoader> mLoader;
  std::unique_ptr<NoiseSuppressor> mSuppressor;
  std::unique_ptr<HighpassFilter> mHighpassFilter;
  uint64_t mWetReadPosition = 0;
  uint64_t mBlockLength = kBlockLength;
  std::vector<float> mWetBuffer;
  std::unique_ptr<RingBuffer> mDryBuffer;
};
