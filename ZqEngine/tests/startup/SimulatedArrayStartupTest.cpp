// The program's default input: the demo simulation copied into the user's simulations folder and
// played by a simulated array, paced by the audio engine.
#include <core/engine/ZqEngine.h>
#include <core/product/ProductMainModule.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/source/discovery/ArraySimulatorDiscovery.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/stream/BlockInputStream.h>
#include <core/stream/InputStreamGroup.h>
#include <core/stream/StreamDataBlock.h>

#include <modules/arrayconnection/DemoSimulation.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/LinuxAudioEngine.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#ifdef ZQ_DEMO_SIMULATION_DIR

namespace {

std::string ConfigOf(const std::filesystem::path& folder) { return ZqTestTempFolder::ReadFile(folder / "config.json"); }

}  // namespace

TEST(SimulatedArrayStartupTest, InstallsTheDemoOnceAndKeepsTheUsersEdits) {
  ZqScopedXdgFolders folders;
  const std::filesystem::path shipped = ZQ_DEMO_SIMULATION_DIR;
  EXPECT_THROW(DemoSimulation::Install(folders.Path() / "nowhere"), std::filesystem::filesystem_error);
  EXPECT_FALSE(std::filesystem::exists(DemoSimulation::GetSimulationsFolder() / "Demo.zqsimulation"));
  const std::filesystem::path installed = DemoSimulation::Install(shipped);
  EXPECT_EQ(installed, ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "Simulations" /
                           "Demo.zqsimulation");
  EXPECT_EQ(ConfigOf(installed), ConfigOf(shipped));

  ZqTestTempFolder::WriteFile(installed / "config.json", "{\"fileDuration\": 3}");
  EXPECT_EQ(DemoSimulation::Install(shipped), installed);
  EXPECT_EQ(ConfigOf(installed), "{\"fileDuration\": 3}");
  // Nothing half-copied is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(installed.parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(SimulatedArrayStartupTest, TheDemoSimulationPublishesArrayBlocksAtLiveTime) {
  ZqScopedXdgFolders folders;
  if (!ZqSpiral64Resources::WriteStore(true)) {
    GTEST_SKIP() << ZqSpiral64Resources::kToolMissing;
  }
  // The program's library carries the simulation folder reader; this test program links it here.
  MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                            [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
  ZqEngine engine(nullptr, false);
  engine.RegisterModule(std::make_unique<LinuxAudioEngine>());
  engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
  engine.LoadModule(AudioEngine::kModuleId);
  engine.LoadModule(SourceDiscoveryModule::kModuleId);
  engine.ModulesFinishedLoaded();
  SourceDiscoveryModule* sources = FindModule<SourceDiscoveryModule>(engine);
  ASSERT_NE(sources, nullptr);

  const std::filesystem::path demo = DemoSimulation::Install(ZQ_DEMO_SIMULATION_DIR);
  const auto simulator = sources->StartSimulator(demo);
  ASSERT_TRUE(simulator.has_value());
  const auto connections = sources->GetSourceDiscovery()->GetArraySimulatorDiscovery()->GetConnections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0]->GetType(), "MicrophoneArray");
  const auto audio = connections[0]->GetFirstBlockInputStreamOfType("ArrayAudio");
  ASSERT_NE(audio, nullptr);

  std::mutex mutex;
  std::vector<std::shared_ptr<StreamDataBlock>> blocks;
  audio->Subscribe(
      "startup-test",
      [&](std::shared_ptr<StreamDataBlock> block) {
        std::lock_guard<std::mutex> lock(mutex);
        blocks.push_back(std::move(block));
      },
      BlockInputStream::Direct);
  // A build that computes the demo slower than it plays it (a sanitizer build on a busy machine)
  // has not read the blocks of a range yet when the range comes; it publishes its first blocks
  // when the 30 s loop comes round to what it has read.
  const bool published = ZqWaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks.size() >= 3;
      },
      std::chrono::seconds(90));
  audio->UnSubscribe("startup-test");
  ASSERT_TRUE(published);

  {
    // Not held while the modules unload: their locks come before it on the delivering thread.
    std::lock_guard<std::mutex> lock(mutex);
    const ZqTimestamp now = ZqTimestamp::Now();
    for (size_t i = 0; i < blocks.size(); ++i) {
      // Stamped on the audio engine's clock, not at the simulation's recorded time.
      EXPECT_LT(std::llabs((now - blocks[i]->GetSampleTimestamp()).GetNanoSeconds()), 30'000'000'000LL) << i;
      EXPECT_GT(blocks[i]->GetSize(), 0u);
      if (i > 0) {
        EXPECT_GT(blocks[i]->GetSampleTimestamp(), blocks[i - 1]->GetSampleTimestamp()) << i;
      }
    }
  }
  engine.UnloadModule(SourceDiscoveryModule::kModuleId);
  engine.UnloadModule(AudioEngine::kModuleId);
}

#endif
