#pragma once

// A session as the application starts one, without its windows: an engine with the audio
// engine's clock, the source discovery playing the program's demo simulation as a simulated
// array, and the owner of the live signal path; a session filled with the live, file, signal
// path and plotting resources (the live and file resources selectable), then started.
#include "SessionTestSupport.h"

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestCache.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqWaitUntil.h"

#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/engine/DefaultMainModule.h>
#include <core/engine/ProductConfigurationParameters.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/source/discovery/ArraySimulatorDiscovery.h>
#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <modules/arrayconnection/DemoSimulation.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/LinuxAudioEngine.h>

#include <zqf/math/geometry/ZqQuad3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace session_test {

class HeadlessDemoSession {
 public:
  // The default main module under another product id.
  class ProductMain : public DefaultMainModule {
   public:
    explicit ProductMain(uint32_t id) : mId(id) {}
    void SetConfigParameters(ProductConfigurationParameters& parameters) override {
      DefaultMainModule::SetConfigParameters(parameters);
      parameters.productId = mId;
    }

   private:
    const uint32_t mId;
  };

  static constexpr const char* kLive = LiveSessionResource::kResourceKey;
  // The demo's array and tone without its camera: a live source without video.
  static constexpr const char* kDemoWithoutCamera = R"({
    "array": "VRC-Spiral64",
    "sampleRate": "44100",
    "fileDuration": 30,
    "ambientNoiseLevel": 30,
    "pointSources": [
      {"position": {"point": [-1.5, 0.5, 5]}, "soundSource": {"type": "sin", "spl": 70, "frequency": 1000},
       "label": "1 kHz tone"}
    ]
  })";

  // The shipped demo with its camera's pictures at 64 x 48 instead of 1280 x 720: a live source
  // and its recordings keep their video stream without drawing and compressing large frames.
  static std::string DemoWithASmallCamera() {
    std::ifstream in(std::filesystem::path(ZQ_SOURCE_DIR) / "app/resources/Demo.zqsimulation/config.json");
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string large = "\"dimensions\": [1280, 720]";
    const size_t at = config.find(large);
    if (at != std::string::npos) config.replace(at, large.size(), "\"dimensions\": [64, 48]");
    return config;
  }

  // Done when the demo runs; the demo array's description not written, or the program's failure
  // to start the demo or to list its array (require it with ZQ_REQUIRE_SET_UP).
  ZqSetUp Open() {
    if (!ZqSpiral64Resources::WriteStore(true)) {
      return ZqSetUp::NotProvided(ZqSpiral64Resources::kNotWritten);
    }
    // The FFT plans measured by one test program serve the next, as the program's serve its next start.
    if (const auto cache = ZqTestCache::Folder()) {
      std::error_code error;
      std::filesystem::create_directories(*cache, error);
      if (!error) ZqFft::ZqRealFourierTransform::KeepPlansIn(*cache / ZqFft::ZqRealFourierTransform::kPlansFileName);
    }
    // The program's library carries the simulation folder reader; the test program links it here.
    MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                              [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
    std::unique_ptr<ProductMainModule> main;
    if (productId) {
      main = std::make_unique<ProductMain>(*productId);
      main->Setup(nullptr);
    }
    engine = std::make_unique<ZqEngine>(std::move(main), false);
    engine->RegisterModule(std::make_unique<LinuxAudioEngine>());
    engine->RegisterModule(std::make_unique<SourceDiscoveryModule>());
    engine->RegisterModule(std::make_unique<TestSignalPathProvider>());
    const std::vector<std::string> added = addModules ? addModules(*engine) : std::vector<std::string>();
    engine->LoadModule(AudioEngine::kModuleId);
    engine->LoadModule(SourceDiscoveryModule::kModuleId);
    engine->LoadModule(TestSignalPathProvider::kModuleId);
    for (const std::string& id : added) engine->LoadModule(id);
    engine->ModulesFinishedLoaded();
    sources = FindModule<SourceDiscoveryModule>(*engine);
    audioEngine = FindModule<AudioEngine>(*engine);

    // The session, filled as the product's main module fills it.
    DiscoveryOptions options;
    options.discoverSimulatedArrays = true;
    live =
        std::make_shared<LiveSessionResource>(engine.get(), sources->GetSourceDiscovery()->AskForLiveSources(options));
    file = std::make_shared<FileSessionResource>(engine.get());
    signalPath = std::make_shared<SignalPathSessionResource>(engine.get());
    plotting = std::make_shared<PlottingResource>(audioEngine);
    for (const std::shared_ptr<SessionResource>& resource :
         std::vector<std::shared_ptr<SessionResource>>{live, file, signalPath, plotting}) {
      session.AddSessionResource(resource);
    }
    signalPath->AddResource(live);
    signalPath->AddResource(file);
    if (addResources) addResources(session);
    session.Start();

    // The demo, played as the program plays it; a user's own demo is kept by the installation.
    if (demoConfig) {
      const std::filesystem::path own = DemoSimulation::GetSimulationsFolder() / DemoSimulation::kFolderName;
      std::filesystem::create_directories(own);
      std::ofstream(own / "config.json") << *demoConfig;
    }
    demo = simulation.empty()
               ? DemoSimulation::Install(std::filesystem::path(ZQ_SOURCE_DIR) / "app/resources/Demo.zqsimulation")
               : simulation;
    if (!sources->StartSimulator(demo)) {
      return ZqSetUp::Failed("the demo simulation did not start");
    }
    if (!ZqWaitUntil([&] { return !live->GetSyncedSources().empty(); }, std::chrono::seconds(120))) {
      return ZqSetUp::Failed("the simulated array was not listed within 120 s");
    }
    return ZqSetUp::Done();
  }

  ~HeadlessDemoSession() {
    if (!engine) {
      return;
    }
    session.Stop();
    engine->UnloadModule(TestSignalPathProvider::kModuleId);
    engine->UnloadModule(SourceDiscoveryModule::kModuleId);
    engine->UnloadModule(AudioEngine::kModuleId);
  }

  // The identifier of the simulated array's live source.
  std::string ArraySourceIdentifier() const { return live->GetSyncedSources().at(0).source->GetUniqueIdentifier(); }
  // The simulated array's input stream group (audio and camera).
  std::shared_ptr<InputStreamGroup> ArrayGroup() const {
    return sources->GetSourceDiscovery()->GetArraySimulatorDiscovery()->GetConnections().at(0);
  }
  ZqKeyValueList SelectArray() {
    return signalPath->HandleCommand(
        "SetResource", ZqKeyValueList{{"resource", kLive}, {"streamGroupSourceIdentifier", ArraySourceIdentifier()}});
  }
  std::shared_ptr<ZqSoundVisualization> Visualization() const { return plotting->GetSoundVisualization(); }

  // The process's product, when not the default's (a process makes its main module once).
  std::optional<uint32_t> productId;
  // What the simulated array plays: the program's demo when empty.
  std::filesystem::path simulation;
  // Adds the test's own resources to the session before it starts.
  std::function<void(Session&)> addResources;
  // Registers the test's own modules; the ids it returns are loaded after the others.
  std::function<std::vector<std::string>(ZqEngine&)> addModules;
  // The simulation's description played instead of the shipped demo's (its config.json).
  std::optional<std::string> demoConfig;
  ZqScopedXdgFolders folders;
  // The installed demo, which is also a recording the file resource plays.
  std::filesystem::path demo;
  std::unique_ptr<ZqEngine> engine;
  SourceDiscoveryModule* sources = nullptr;
  AudioEngine* audioEngine = nullptr;
  Session session;
  std::shared_ptr<LiveSessionResource> live;
  std::shared_ptr<FileSessionResource> file;
  std::shared_ptr<SignalPathSessionResource> signalPath;
  std::shared_ptr<PlottingResource> plotting;
};

}  // namespace session_test
