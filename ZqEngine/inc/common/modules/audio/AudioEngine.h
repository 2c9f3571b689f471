#pragma once

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/graph/node/TerminatingNode.h>
#include <core/module/ZqEngineModule.h>

#include <list>
#include <string>

// Plays the listening path on the platform's audio output and is the live audio endpoint that
// the live graph and the live sources are paced by; the live graph ends in it, in its sinks
// "left" and "right". Each platform derives its own.
class AudioEngine : public ZqEngineModule, public AudioEndpoint, public TerminatingNode {
 public:
  static constexpr const char* kModuleId = "com.brellix.AudioEngine";
  // The role it fills: other parts find the live endpoint through it.
  static constexpr const char* kAudioEndpointRoleId = "com.brellix.app.AudioEndpoint";

  // The endpoint runs at the given sample rate in hertz.
  explicit AudioEngine(double sampleRateHz = 44100.0);

  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleRoles() override;
};
