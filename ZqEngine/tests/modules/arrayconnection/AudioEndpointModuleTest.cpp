/*
 * Checks that GetAudioEndpointModule finds an engine's audio endpoint only once a module that
 * fills the role is loaded, and that it returns the very object that was registered. A silent
 * audio engine plays the endpoint, and a module that merely names the role must be passed over.
 */
#include <modules/arrayconnection/AudioEndpointModule.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ZqEngine.h>
#include <core/module/ZqEngineModule.h>
#include <modules/audio/AudioEngine.h>

#include <gtest/gtest.h>

#include "ConnectionTestEngine.h"

#include <list>
#include <memory>
#include <string>

namespace audio_endpoint_module_test {

namespace {

// An audio engine that opens no device.
class SilentAudioEngine : public AudioEngine {
 public:
  SilentAudioEngine() : AudioEngine(false) {}
  void Start() override {}
  void Stop() override {}
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
};

// Claims the endpoint role without being an endpoint.
class Impostor : public ZqEngineModule {
 public:
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return "com.brellix.test.Impostor"; }
  std::string GetModuleName() override { return "Impostor"; }
  // The role id is all this class offers: it derives from ZqEngineModule and not from
  // AudioEndpoint, so the lookup must give null for it.
  std::list<std::string> GetModuleRoles() override { return {AudioEngine::kAudioEndpointRoleId}; }
};

TEST(AudioEndpointModuleTest, FindsTheLoadedEndpointOfTheRole) {
  EXPECT_EQ(GetAudioEndpointModule(nullptr), nullptr);
  {
    ConnectionTestEngine engine;
    EXPECT_EQ(GetAudioEndpointModule(&engine.Engine()), nullptr);
    auto module = std::make_unique<SilentAudioEngine>();
    // Taken before the move below hands the module to the engine, so the result can be compared by
    // address.
    AudioEndpoint* endpoint = module.get();
    engine.Engine().RegisterModule(std::move(module));
    EXPECT_EQ(GetAudioEndpointModule(&engine.Engine()), nullptr) << "registered, not loaded";
    engine.Engine().LoadModule(AudioEngine::kModuleId);
    EXPECT_EQ(GetAudioEndpointModule(&engine.Engine()), endpoint);
  }
  // A fresh engine, so the endpoint loaded in the block above cannot be found here.
  ConnectionTestEngine engine;
  engine.Engine().RegisterModule(std::make_unique<Impostor>());
  engine.Engine().LoadModule("com.brellix.test.Impostor");
  EXPECT_EQ(GetAudioEndpointModule(&engine.Engine()), nullptr);
}

}  // namespace

}  // namespace audio_endpoint_module_test
