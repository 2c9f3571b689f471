#pragma once

#include <core/engine/ZqEngineModule.h>

#include <list>
#include <string>

// Plays the listening path on the platform's audio output. Each platform derives its own.
class AudioEngine : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.AudioEngine";
  // The role it fills; no interface of its own yet.
  static constexpr const char* kAudioEndpointRoleId = "com.brellix.app.AudioEndpoint";

  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleRoles() override;
};
