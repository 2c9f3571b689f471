#pragma once

// The module that owns the live listening path, as the product's main module does, without an
// audio endpoint: sessions' signal-path resources find the path through its role. For tests of
// the controllers that bind to a session.
#include <core/engine/ZqEngine.h>
#include <core/module/ZqEngineModule.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/SignalPathProvider.h>

#include <list>
#include <memory>
#include <string>

namespace app_test {

class TestSignalPathOwner : public ZqEngineModule, public SignalPathProvider {
 public:
  static constexpr const char* kModuleId = "com.brellix.test.ApplicationSignalPathOwner";

  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "Signal path"; }
  std::list<std::string> GetModuleRoles() override { return {SignalPathProvider::kRoleId}; }
  void OnModuleInstall(ZqEngine&) override {
    mPath = std::make_shared<SignalPath>(nullptr, SignalPath::LimiterOn, ZqSpatialProcessingGraph::MuteOnSpeechOff,
                                         SignalPath::UsageModeListening, SignalPath::BandFilterOn);
  }
  void OnModuleRemove() override { mPath.reset(); }
  std::shared_ptr<SignalPath> GetSignalPath() override { return mPath; }

 private:
  std::shared_ptr<SignalPath> mPath;
};

// Registers the owner in the engine, and loads it unless told otherwise (the caller then loads
// it with the engine's other modules).
inline void LoadSignalPathOwner(ZqEngine& engine, bool load = true) {
  engine.RegisterModule(std::make_unique<TestSignalPathOwner>());
  if (load) engine.LoadModule(TestSignalPathOwner::kModuleId);
}

}  // namespace app_test
