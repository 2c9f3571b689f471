#pragma once

#include <modules/audio/AudioOutputDevice.h>

#include <memory>

// The sound devices of ALSA through PortAudio. PortAudio is initialised while the system lives.
// It reports no change of the default device: a stream that stops by itself stands for one.
class PortAudioOutputSystem : public AudioOutputSystem {
 public:
  // Throws std::runtime_error "PortAudio: <reason>" when PortAudio cannot start.
  PortAudioOutputSystem();
  ~PortAudioOutputSystem() override;

  std::vector<std::shared_ptr<AudioOutputDevice>> ListAvailableOutputs() override;
  std::shared_ptr<AudioOutputDevice> GetDefaultOutputDevice() override;
};
