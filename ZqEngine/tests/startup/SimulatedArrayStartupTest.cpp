// The program's default input: the demo simulation copied into the user's simulations folder and
// played by a simulated array, paced by the audio engine.
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/simulation/live/ArraySimulatorImpl.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <core/source/discovery/ArraySimulatorDiscovery.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>

#include <core/graph/node/ProcessingBlock.h>
#include <core/graph/node/ZqProcessingNode.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <modules/arrayconnection/DemoSimulation.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/LinuxAudioEngine.h>

#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

namespace simulated_array_startup_test {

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
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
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
  // The engine paces only while something listens: a node of two sources that deliver nothing
  // stands for a beam at its sinks.
  AudioEngine* audio = FindModule<AudioEngine>(engine);
  ASSERT_NE(audio, nullptr);
  audio->InitSamplerate(StreamGroupSource::ArrayRate, true);
  ZqProcessingNode listener("Listener",
                            {{"left", [](unsigned long long) { return std::shared_ptr<const ProcessingBlock>(); }},
                             {"right", [](unsigned long long) { return std::shared_ptr<const ProcessingBlock>(); }}},
                            {});
  audio->GetProcessingSink(AudioEngine::kLeftSink)->ConnectToSource(listener.GetProcessingSource("left"));
  audio->GetProcessingSink(AudioEngine::kRightSink)->ConnectToSource(listener.GetProcessingSource("right"));

  const std::filesystem::path demo = DemoSimulation::Install(ZQ_DEMO_SIMULATION_DIR);
  const auto simulator = sources->StartSimulator(demo);
  ASSERT_TRUE(simulator.has_value());
  const auto connections = sources->GetSourceDiscovery()->GetArraySimulatorDiscovery()->GetConnections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0]->GetType(), "MicrophoneArray");
  const auto arrayAudio = connections[0]->GetFirstBlockInputStreamOfType("ArrayAudio");
  ASSERT_NE(arrayAudio, nullptr);

  std::mutex mutex;
  std::vector<std::shared_ptr<StreamDataBlock>> blocks;
  arrayAudio->Subscribe(
      "startup-test",
      [&](std::shared_ptr<StreamDataBlock> block) {
        std::lock_guard<std::mutex> lock(mutex);
        blocks.push_back(std::move(block));
      },
      BlockInputStream::Direct);
  // A build that computes the demo slower than it plays it (a sanitizer build on a busy machine)
  // has not read the blocks of a range yet when the range comes; the recording then waits for
  // them and publishes its first blocks once they are read.
  const bool published = ZqWaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks.size() >= 3;
      },
      std::chrono::seconds(90));
  arrayAudio->UnSubscribe("startup-test");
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
  audio->GetProcessingSink(AudioEngine::kLeftSink)->DisconnectFromSource(listener.GetProcessingSource("left"));
  audio->GetProcessingSink(AudioEngine::kRightSink)->DisconnectFromSource(listener.GetProcessingSource("right"));
  engine.UnloadModule(SourceDiscoveryModule::kModuleId);
  engine.UnloadModule(AudioEngine::kModuleId);
}

// The demo's recording loops within its ambient noise: no pass reads past the noise, so no wrap
// logs "SpatialWhiteNoiseSimulator has no data". (The demo as shipped, with a loop of one second
// so that it wraps twice.)
TEST(SimulatedArrayStartupTest, TheDemoLoopsWithinItsAmbientNoise) {
  ZqScopedXdgFolders folders;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                            [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
  ZqEngine engine(nullptr, false);
  const std::filesystem::path demo = DemoSimulation::Install(ZQ_DEMO_SIMULATION_DIR);
  const SimulationFolder folder(demo);
  ZqKeyValueList description = folder.LoadDescription();
  description.AddOrOverwrite({"fileDuration", 1.0});
  folder.StoreDescription(description);

  ZqLogCapture log;
  AudioEndpoint endpoint;
  const auto refuse = MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        return MultiplexedInputStreams::PasswordCallbackCancellation{};
      });
  const auto synchronizer = StreamsStorageSynchronizer::Create(demo.string(), {}, refuse, {});
  ArraySimulatorImpl simulator(&endpoint, "d3e0a1", demo, synchronizer);
  simulator.Start();
  const auto connections = simulator.GetConnections();
  ASSERT_EQ(connections.size(), 1u);
  const auto audio = connections[0]->GetFirstBlockInputStreamOfType("ArrayAudio");
  ASSERT_NE(audio, nullptr);
  std::mutex mutex;
  std::vector<ZqTimestamp> published;
  audio->Subscribe(
      "loop-test",
      [&](std::shared_ptr<StreamDataBlock> block) {
        std::lock_guard<std::mutex> lock(mutex);
        published.push_back(block->GetSampleTimestamp());
      },
      BlockInputStream::Direct);
  constexpr long long kRangeNs = 10'000'000;
  const long long liveNs = 5'000'000'000'000LL;
  for (int range = 0; range < 250; ++range) {
    ASSERT_TRUE(synchronizer->AwaitData(0.03, true)) << range;
    endpoint.FireTrigger(StreamGroupSource::ArrayRate,
                         ZqTimeRange(ZqTimestamp(liveNs + range * kRangeNs), ZqTimeInterval(kRangeNs)));
  }
  audio->UnSubscribe("loop-test");
  simulator.Stop();

  EXPECT_EQ(log.Count("SpatialWhiteNoiseSimulator has no data"), 0u);
  std::lock_guard<std::mutex> lock(mutex);
  // 2.5 s of ranges over 5.8 ms blocks.
  EXPECT_GT(published.size(), 400u);
}

#endif

}  // namespace simulated_array_startup_test
