#pragma once

#include <modules/audio/AudioOutputDevice.h>

#include <filesystem>
#include <memory>
#include <optional>

// A sound system of one device, "Null output", that plays nothing: two channels at 48000 Hz,
// whose stream takes one buffer per buffer duration on its own thread "Null audio output", as a
// device would, after a start latency of four buffers (a device's output buffer filling). With
// a file it writes every buffer it takes to that WAV file (stereo, 32-bit float, 48000 Hz, with
// the fmt chunk's extension and the "fact" chunk that a float WAV file has) from
// its first start to its destruction, across stops and starts.
class NullAudioOutputSystem : public AudioOutputSystem {
 public:
  static constexpr const char* kDeviceName = "Null output";
  static constexpr double kSampleRateHz = 48000.0;

  explicit NullAudioOutputSystem(std::optional<std::filesystem::path> wavFile = std::nullopt);
  ~NullAudioOutputSystem() override;

  std::vector<std::shared_ptr<AudioOutputDevice>> ListAvailableOutputs() override;
  std::shared_ptr<AudioOutputDevice> GetDefaultOutputDevice() override;

  // The null device on its own, for an engine whose device could not be set up.
  static std::shared_ptr<AudioOutputDevice> CreateDevice(std::optional<std::filesystem::path> wavFile);

 private:
  std::shared_ptr<AudioOutputDevice> mDevice;
};
