#pragma once

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/graph/node/TerminatingNode.h>
#include <core/module/ZqEngineModule.h>

#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ZqEngine;

// The engine module that plays the live listening path: the terminating node of the live graph
// (node "Audio engine", sinks "Left sink" and "Right sink", or "Mono sink"; each takes one
// source), the module "com.brellix.AudioEngine" that fills the role of the live endpoint, and
// that endpoint. Each platform derives its own, which starts itself when a sink gets a source
// and stops when no sink has one.
class AudioEngine : public TerminatingNode, public ZqEngineModule, public AudioEndpoint {
 public:
  static constexpr const char* kModuleId = "com.brellix.AudioEngine";
  // The role it fills: other parts find the live endpoint through it.
  static constexpr const char* kAudioEndpointRoleId = "com.brellix.app.AudioEndpoint";
  static constexpr const char* kNodeName = "Audio engine";
  static constexpr const char* kLeftSink = "Left sink";
  static constexpr const char* kRightSink = "Right sink";
  static constexpr const char* kMonoSink = "Mono sink";

  explicit AudioEngine(bool mono);
  ~AudioEngine() override;

  // ("Mono sink", single source) for mono, else ("Left sink", single), ("Right sink", single).
  static std::vector<std::pair<std::string, bool>> GetSinkVector(bool mono);

  // Starts playing when a graph has set the endpoint's processing rate and the engine is not
  // playing; stops playing when it plays.
  virtual void Start() = 0;
  virtual void Stop() = 0;

  // Records the engine.
  void OnModuleInstall(ZqEngine& engine) override;
  // Stops, then forgets the engine.
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  // "Audio parameters".
  std::string GetModuleName() override;
  std::list<std::string> GetModuleRoles() override;

  // The name of the output device in use; empty until one is chosen. Any thread.
  std::string GetDeviceName() const;
  void SetDeviceName(std::string name);

 protected:
  // Null until installed and after removal.
  ZqEngine* GetEngine() const { return mEngine; }

 private:
  ZqEngine* mEngine = nullptr;
  mutable std::mutex mDeviceNameMutex;
  std::string mDeviceName;
};
