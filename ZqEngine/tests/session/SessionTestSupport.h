#pragma once

// Stand-ins for the session tests: the module that owns the live signal path, a selectable
// source with a synchroniser the test sets, and an engine with the audio engine (not pacing) and
// that module over the listening tests' array rig.
#include "listening/beam/ListeningBeamFixture.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/module/ZqEngineModule.h>
#include <core/session/SessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/SignalPathProvider.h>

#include <modules/audio/AudioEngine.h>

#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace session_test {

// "<kind>: <text>" of a ZqException, else what ZqThrownText says.
inline std::string KindAndText(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZqException& error) {
    return std::string(ZqErrorKindName(error.GetKind())) + ": " + error.what();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "(nothing thrown)";
}

// The audio engine without a clock: the tests trigger its endpoint themselves.
class SilentAudioEngine : public AudioEngine {
 public:
  SilentAudioEngine() : AudioEngine(false) {}
  void Start() override {}
  void Stop() override {}
};

// Owns the live path on the audio engine's endpoint, as the product's main module does.
class TestSignalPathProvider : public ZqEngineModule, public SignalPathProvider {
 public:
  static constexpr const char* kModuleId = "com.brellix.test.SignalPathProvider";
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "Signal path"; }
  std::list<std::string> GetModuleRoles() override { return {SignalPathProvider::kRoleId}; }
  std::list<std::string> GetModuleDependencies() override { return {AudioEngine::kModuleId}; }
  void OnModuleInstall(ZqEngine& engine) override {
    mPath = std::make_shared<SignalPath>(FindRole<AudioEndpoint>(engine), SignalPath::LimiterOn,
                                         ZqSpatialProcessingGraph::MuteOnSpeechOff, SignalPath::UsageModeListening,
                                         SignalPath::BandFilterOn);
  }
  void OnModuleRemove() override {
    if (mPath) mPath->TerminateGraph();
  }
  std::shared_ptr<SignalPath> GetSignalPath() override { return mPath; }

 private:
  std::shared_ptr<SignalPath> mPath;
};

// A selectable source under a key of the test's, with the synchroniser the test gives it.
class FakeSelectableSource : public SessionResource, public SourceSelection {
 public:
  explicit FakeSelectableSource(std::string key, std::shared_ptr<StreamDataSynchronizer> synchronizer = nullptr)
      : mKey(std::move(key)), mSynchronizer(std::move(synchronizer)) {}
  std::string GetId() const override { return mKey; }
  std::string GetSourceName() const override { return mKey; }
  void SetServerConnection(std::shared_ptr<ZqServerConnection>) override {}
  void ClearServerConnection() override {}
  void StartRelay() override { ++relayStarts; }
  void StopRelay() override { ++relayStops; }
  std::shared_ptr<StreamDataSynchronizer> GetStreamDataSynchronizer() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSynchronizer;
  }
  // Replaces the sources of the synchroniser and announces them.
  void SetSources(std::vector<std::shared_ptr<StreamGroupSource>> sources) {
    if (auto synchronizer = GetStreamDataSynchronizer()) {
      synchronizer->UpdateSources(std::move(sources));
    }
    sourcesChangedSignal();
  }

  std::atomic<int> relayStarts{0};
  std::atomic<int> relayStops{0};

 private:
  std::string mKey;
  mutable std::mutex mMutex;
  std::shared_ptr<StreamDataSynchronizer> mSynchronizer;
};

// A source of one group of the type, with one stream.
inline std::shared_ptr<FakeStreamGroupSource> SourceWithGroupOfType(const std::string& identifier,
                                                                    const std::string& type) {
  auto source = std::make_shared<FakeStreamGroupSource>(identifier);
  auto group = std::make_shared<FakeInputStreamGroup>(GroupOfType(type));
  group->SetGroupIndex(0);
  if (type == "OmniAudio") {
    group->AddStream("Audio", ZqKeyValueList{{"SampleRate", 48000.0}});  // the omnidirectional rate
  } else {
    group->AddStream("VideoStream");
  }
  source->AddInputStreamGroup(group);
  return source;
}

// The listening rig's engine with the audio engine and the signal path's owner loaded; the
// engine's main module is the default one unless a test gives its own (set up already).
struct SignalPathRig {
  explicit SignalPathRig(bool withProvider = true, std::unique_ptr<ProductMainModule> mainModule = nullptr)
      : engine(std::move(mainModule), false) {
    engine.RegisterModule(std::make_unique<SilentAudioEngine>());
    if (withProvider) {
      engine.RegisterModule(std::make_unique<TestSignalPathProvider>());
      engine.LoadModule(TestSignalPathProvider::kModuleId);
    } else {
      engine.LoadModule(AudioEngine::kModuleId);
    }
    audioEngine = FindModule<AudioEngine>(engine);
    audioEngine->SetProcessingRate(StreamGroupSource::ArrayRate);
  }
  ~SignalPathRig() {
    if (engine.IsModuleLoaded(TestSignalPathProvider::kModuleId)) {
      engine.UnloadModule(TestSignalPathProvider::kModuleId);
    }
    engine.UnloadModule(AudioEngine::kModuleId);
  }
  std::shared_ptr<SignalPath> Path() { return FindRole<SignalPathProvider>(engine)->GetSignalPath(); }

  // The platform outlives the engine: the audio engine's background work reads it until the
  // engine is destroyed.
  ListeningBeamFixture fixture;
  ZqEngine engine;
  AudioEngine* audioEngine = nullptr;
};

// The rig's platform keeps one settings folder for the whole program: made after the rig, this
// removes the user environment's values an earlier test stored there.
struct FreshUserEnvironmentFile {
  FreshUserEnvironmentFile() { std::filesystem::remove(UserEnvironment::PreferencesFile()); }
};

}  // namespace session_test
