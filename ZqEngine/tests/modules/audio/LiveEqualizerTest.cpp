#include <modules/audio/LinuxAudioEngine.h>
#include <modules/audio/NullAudioOutput.h>

#include "modules/audio/AudioEngineTestDoubles.h"

#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerPresetManager.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/settings/ProcessingSettings.h>

#include <zqf/crypto/ZqCryptoValue.h>

#include "support/ZqEqualizerFilterTables.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

const std::string kFactoryPresets = std::string(ZQ_SOURCE_DIR) + "/app/resources/eqpresets";
constexpr const char* kTablesMissing = "The equaliser's filter tables cannot be read";
constexpr const char* kPresetsMissing = "beams start with a flat equaliser";
constexpr size_t kSkipped = 16384;  // the chain's fades and the filters' start
constexpr size_t kMeasured = 8192;

// The live engine on the null output, loaded as the program loads it, with the equaliser presets
// of `factory` and a user folder of its own; made once its table task has ended.
class LiveEngine {
 public:
  // With early, the beam made by MakeEarlyBeam is made as soon as the module is installed, while
  // its tables may still be read.
  LiveEngine(const std::string& factory, ZqLogCapture& log, bool early = false) {
    mOwner.RegisterModule(
        std::make_unique<LinuxAudioEngine>(std::make_shared<NullAudioOutputSystem>(),
                                           AudioEngine::EqualizerPresetFolders{factory, mUser.Path() / "eqpresets"}));
    mOwner.LoadModule(AudioEngine::kModuleId);
    engine = FindModule<AudioEngine>(mOwner);
    engine->InitSamplerate(StreamGroupSource::ArrayRate, true);
    if (early) earlyBeam = OutputEffectNode::Create(engine, 44100.0, "early");
    EXPECT_TRUE(
        ZqWaitUntil([&] { return log.Count(AudioEngine::kTablesReadMessage) + log.Count(kTablesMissing) > 0; }));
  }
  ~LiveEngine() { mOwner.UnloadModule(AudioEngine::kModuleId); }

  // The RMS of the left channel the engine pulls through a beam's output chain (made now, with
  // the product's default preset) while it plays a sine of frequencyHz, past its first 16384
  // samples.
  double PlayThroughABeam(double frequencyHz, std::shared_ptr<OutputEffectNode>* made = nullptr,
                          std::shared_ptr<OutputEffectNode> given = nullptr) {
    SineSourceNode source(frequencyHz, 44100.0, 256);
    const auto beam = given ? given : OutputEffectNode::Create(engine, 44100.0, "beam");
    if (made) *made = beam;
    beam->GetProcessingSink(OutputEffectNode::kSinkId)->ConnectToSource(source.GetProcessingSource("left"));
    std::mutex mutex;
    std::vector<float> left;
    const ZqScopedConnection taken =
        engine->ConnectToStereoOutputSamples([&](const float* samples, const float*, long long count, ZqTimestamp) {
          std::lock_guard<std::mutex> lock(mutex);
          left.insert(left.end(), samples, samples + count);
        });
    engine->GetProcessingSink(AudioEngine::kLeftSink)->ConnectToSource(beam->GetLeftSource());
    engine->GetProcessingSink(AudioEngine::kRightSink)->ConnectToSource(beam->GetRightSource());
    const bool played = ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return left.size() >= kSkipped + kMeasured;
    });
    engine->GetProcessingSink(AudioEngine::kLeftSink)->DisconnectFromSource(beam->GetLeftSource());
    engine->GetProcessingSink(AudioEngine::kRightSink)->DisconnectFromSource(beam->GetRightSource());
    engine->Stop();
    EXPECT_TRUE(played) << "the engine pulled too little";
    std::lock_guard<std::mutex> lock(mutex);
    double sum = 0.0;
    for (size_t i = kSkipped; i < kSkipped + kMeasured && i < left.size(); ++i) {
      sum += static_cast<double>(left[i]) * left[i];
    }
    return std::sqrt(sum / static_cast<double>(kMeasured));
  }

  AudioEngine* engine = nullptr;
  std::shared_ptr<OutputEffectNode> earlyBeam;

 private:
  ZqTestTempFolder mUser;
  ZqEngine mOwner{nullptr, false};
};

double Decibels(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace

// The product's default preset reaches every beam made on the live endpoint, and the beam's
// equaliser filters the live audio as that preset says.
TEST(LiveEqualizerTest, ABeamOnTheLiveEngineFiltersAsTheProductsPresetSays) {
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  ZQ_REQUIRE_PYTHON_MODULE("cryptography");
  const ZqScopedXdgFolders xdg;
  std::string output;
  ASSERT_TRUE(ZqEqualizerFilterTables::WriteStore("", &output)) << output;
  ZqLogCapture log;
  // Each case's settings stay alive until the engine is gone: its update queue may still start
  // the audio thread once more, which reads the settings in force, after a case has stopped it.
  std::list<ScopedProcessingSettings> products;
  LiveEngine live(kFactoryPresets, log);
  ASSERT_NE(live.engine->GetAudioEffectFactory(), nullptr);
  const auto presets = live.engine->GetParametricEqualizerPresetManager();
  ASSERT_NE(presets, nullptr);

  struct Case {
    std::string preset;
    double frequencyHz;
    double lowestDb;  // against the same chain at 1 kHz
    double highestDb;
  };
  // "Default band": high-pass at 210 Hz and low-pass at 4801 Hz, six sections each.
  for (const Case& c : {Case{"No filter", 100.0, -1.0, 1.0}, Case{"No filter", 8000.0, -1.0, 1.0},
                        Case{"Default band", 100.0, -1000.0, -30.0}, Case{"Default band", 8000.0, -1000.0, -30.0},
                        Case{"Default band", 600.0, -1.0, 1.0}}) {
    ProcessingSettings settings;
    settings.defaultEqualizerPreset = c.preset;
    products.emplace_back(settings);
    std::shared_ptr<OutputEffectNode> beam;
    const double tone = live.PlayThroughABeam(c.frequencyHz, &beam);
    const double reference = live.PlayThroughABeam(1000.0);
    EXPECT_TRUE(beam->GetParametricEqualizerConfig()->GetHashValue()->IsEqualTo(
        presets->GetEqualizerConfigForPreset({ParametricEqualizerPresetManager::SystemPreset, c.preset})
            ->GetHashValue()))
        << c.preset;
    ASSERT_GT(reference, 0.5) << c.preset;
    const double level = Decibels(std::max(tone, 1e-12) / reference);
    EXPECT_GE(level, c.lowestDb) << c.preset << " at " << c.frequencyHz << " Hz";
    EXPECT_LE(level, c.highestDb) << c.preset << " at " << c.frequencyHz << " Hz";
  }
}

// Without the tables, or without the factory presets, the engine says so once and the beams
// made on it pass the audio unfiltered, whatever the product's preset says.
TEST(LiveEqualizerTest, WithoutTablesOrPresetsBeamsPlayThroughAFlatEqualizer) {
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  ZQ_REQUIRE_PYTHON_MODULE("cryptography");
  ProcessingSettings settings;
  settings.defaultEqualizerPreset = "Default band";
  const ScopedProcessingSettings product(settings);
  const ZqTestTempFolder emptyFolder;
  struct Case {
    bool tables;
    bool presets;
  };
  for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    const ZqScopedXdgFolders xdg;
    if (c.tables) {
      std::string output;
      ASSERT_TRUE(ZqEqualizerFilterTables::WriteStore("", &output)) << output;
    }
    ZqLogCapture log;
    LiveEngine live(c.presets ? kFactoryPresets : emptyFolder.Path().string(), log);
    EXPECT_EQ(live.engine->GetAudioEffectFactory() != nullptr, c.tables);
    EXPECT_EQ(live.engine->GetParametricEqualizerPresetManager() != nullptr, c.presets);
    const double tone = live.PlayThroughABeam(100.0);
    const double reference = live.PlayThroughABeam(1000.0);
    ASSERT_GT(reference, 0.5);
    EXPECT_NEAR(Decibels(tone / reference), 0.0, 1.0) << c.tables << c.presets;
    EXPECT_EQ(log.Count(kTablesMissing), c.tables ? 0u : 1u) << c.tables << c.presets;
    EXPECT_EQ(log.Count(AudioEngine::kTablesReadMessage), c.tables ? 1u : 0u) << c.tables << c.presets;
    EXPECT_EQ(log.Count(kPresetsMissing), c.presets ? 0u : 1u) << c.tables << c.presets;
  }
}

// A beam made right after the engine is installed, before its tables can have been read, is
// equalised as one made later: its filters wait for the tables.
TEST(LiveEqualizerTest, ABeamMadeWhileTheTablesAreReadIsEqualisedAsLaterOnes) {
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  ZQ_REQUIRE_PYTHON_MODULE("cryptography");
  const ZqScopedXdgFolders xdg;
  std::string output;
  ASSERT_TRUE(ZqEqualizerFilterTables::WriteStore("", &output)) << output;
  ZqLogCapture log;
  LiveEngine live(kFactoryPresets, log, true);
  ASSERT_TRUE(live.earlyBeam);
  const auto highpass = live.earlyBeam->GetParametricEqualizerConfig()->GetHighpassFilter();
  highpass->SetEnabled(true);
  highpass->SetCutoffFrequency(4000.0);
  const double tone = live.PlayThroughABeam(1000.0, nullptr, live.earlyBeam);
  const double reference = live.PlayThroughABeam(1000.0);
  ASSERT_GT(reference, 0.5);
  EXPECT_LT(Decibels(std::max(tone, 1e-12) / reference), -30.0) << "1 kHz lies below the early beam's band";
}
