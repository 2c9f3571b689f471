#pragma once

#include <core/engine/ZqEngineModule.h>

#include <list>
#include <string>

// The module "com.brellix.AudioEngine": plays the listening path on the platform's audio output.
// It fills the role "com.brellix.app.AudioEndpoint". Each platform derives its own.
class AudioEngine : public ZqEngineModule {
 public:
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleRoles() override;
};
