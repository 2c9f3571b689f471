#pragma once

#include <modules/audio/AudioEngine.h>

// The audio engine of Linux.
class LinuxAudioEngine : public AudioEngine {
 public:
  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
};
