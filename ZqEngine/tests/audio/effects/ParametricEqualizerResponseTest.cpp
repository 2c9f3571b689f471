/*
 * Checks that a filter configuration signals its effective changes and that the effect using it
 * reports the right frequency response. The first tests alter filters through the configuration
 * and count what a connected handler receives. The later ones sample the effect's response curve,
 * a pair of frequencies (as fractions of the sample rate) and values, and compare it with closed
 * formulas. The flag of the curve call picks decibels over plain gain.
 */
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerEffect.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ParametricEqualizerConfigSignal, CreateGivesTheVisualisationBand) {
  const auto config = ParametricEqualizerConfig::Create();
  EXPECT_TRUE(config->GetHighpassFilter()->IsEnabled());
  EXPECT_EQ(config->GetHighpassFilter()->GetCutoffFrequency(), 355.0);
  EXPECT_TRUE(config->GetLowpassFilter()->IsEnabled());
  EXPECT_EQ(config->GetLowpassFilter()->GetCutoffFrequency(), 2840.0);
}

TEST(ParametricEqualizerConfigSignal, FiresOncePerEffectiveFilterChange) {
  const auto config = ParametricEqualizerConfig::Create();
  std::vector<std::shared_ptr<ParametricEqualizerConfig>> seen;
  auto connection = config->ConnectToConfigChangedSignal(
      [&](std::shared_ptr<ParametricEqualizerConfig> changed) { seen.push_back(std::move(changed)); });
  struct Case {
    std::string name;
    std::function<void()> change;
    size_t signals;
  };
  // The steps share one configuration and build on each other, so their order matters. Before the
  // last one the cut-offs stand at 400 and 5000 and the low-pass is off, against 355, 2840 and on
  // in a fresh configuration, hence three signals.
  const std::vector<Case> cases = {
      {"high-pass cut-off", [&] { config->GetHighpassFilter()->SetCutoffFrequency(400.0); }, 1},
      {"same cut-off", [&] { config->GetHighpassFilter()->SetCutoffFrequency(400.0); }, 0},
      {"low-pass cut-off", [&] { config->GetLowpassFilter()->SetCutoffFrequency(5000.0); }, 1},
      {"low-pass off", [&] { config->GetLowpassFilter()->SetEnabled(false); }, 1},
      {"low-pass off again", [&] { config->GetLowpassFilter()->SetEnabled(false); }, 0},
      {"copy: two cut-offs and a switch differ", [&] { config->Copy(ParametricEqualizerConfig::Create()); }, 3},
  };
  for (const Case& c : cases) {
    const size_t before = seen.size();
    c.change();
    EXPECT_EQ(seen.size() - before, c.signals) << c.name;
  }
  // The handler must receive the shared configuration itself, not a copy: comparing shared
  // pointers compares addresses.
  for (const auto& changed : seen) {
    EXPECT_EQ(changed, config);
  }
}

TEST(ParametricEqualizerConfigSignal, FilterOutlivingItsConfigurationNotifiesNobody) {
  std::shared_ptr<EqLowpassFilter> filter;
  int signals = 0;
  {
    const auto config = ParametricEqualizerConfig::Create();
    auto connection = config->ConnectToConfigChangedSignal([&](std::shared_ptr<ParametricEqualizerConfig>) { ++signals; });
    // Only the filter pointer is kept past the block. The setter below must still store its value
    // with no configuration left to tell.
    filter = config->GetLowpassFilter();
  }
  filter->SetCutoffFrequency(1000.0);
  EXPECT_EQ(signals, 0);
  EXPECT_EQ(filter->GetCutoffFrequency(), 1000.0);
}

TEST(ParametricEqualizerResponse, GridRunsLogarithmicallyBelowHalfTheSampleRate) {
  ParametricEqualizerEffect effect(nullptr, 48000.0);
  for (int points : {2, 256, 2048}) {
    const auto [frequencies, response] = effect.CalculateNormalizedFrequencyResponseCurve(points, false);
    ASSERT_EQ(frequencies.size(), static_cast<size_t>(points));
    ASSERT_EQ(response.size(), static_cast<size_t>(points));
    EXPECT_EQ(frequencies.front(), 0.0002f);
    EXPECT_LT(frequencies.back(), 0.5f);
    // The grid covers 0.0002 to 0.5, a ratio of 2500 or 2^11.287712, in as many equal ratios as
    // there are points, so the last point sits one step short of 0.5. With 2 points the step is
    // 50, giving 0.0002 and 0.01.
    EXPECT_NEAR(frequencies.back() * std::pow(2.0f, 11.287712f / static_cast<float>(points)), 0.5f, 1e-3f) << points;
    for (float value : response) {
      EXPECT_EQ(value, 1.0f) << "the default filters are off";
    }
  }
  EXPECT_NEAR(effect.CalculateNormalizedFrequencyResponseCurve(2, true).first[1], 0.01f, 1e-4f);
  for (int points : {1, 0, -3}) {
    try {
      effect.CalculateNormalizedFrequencyResponseCurve(points, false);
      ADD_FAILURE() << points << " points accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(),
                   "std::pair<std::vector<float>, std::vector<float>> "
                   "ParametricEqualizerEffect::CalculateNormalizedFrequencyResponseCurve(int, bool) numberOfPoints < "
                   "2. This does not make sense.");
    }
  }
}

TEST(ParametricEqualizerResponse, CutOffFiltersAreThreeDecibelsDownAtTheirCutOff) {
  ParametricEqualizerEffect effect(nullptr, 44100.0);
  effect.SetConfig(ParametricEqualizerConfig::Create());
  effect.GetConfig()->GetHighpassFilter()->SetCutoffFrequency(100.0);
  effect.GetConfig()->GetLowpassFilter()->SetCutoffFrequency(10000.0);
  const auto [frequencies, levels] = effect.CalculateNormalizedFrequencyResponseCurve(2048, true);
  const auto [sameFrequencies, gains] = effect.CalculateNormalizedFrequencyResponseCurve(2048, false);
  // Level at the grid point nearest a frequency.
  const auto levelAt = [&frequencies = frequencies, &levels = levels](double frequencyHz) {
    // Needs a non-empty grid. Neighbouring points differ by a factor of 2500^(1/2048), about 0.4
    // %, so the hit lies within about 0.2 % of the frequency asked for.
    size_t best = 0;
    for (size_t i = 0; i < frequencies.size(); ++i) {
      if (std::abs(frequencies[i] * 44100.0 - frequencyHz) < std::abs(frequencies[best] * 44100.0 - frequencyHz)) {
        best = i;
      }
    }
    return levels[best];
  };
  struct Case {
    double frequencyHz;
    float levelDb;
    float tolerance;
  };
  // Six sections of (1 + (f / anchor)^4)^-1/2, anchors placed for -3 dB at the cut-offs (values
  // computed independently of the code).
  const std::vector<Case> cases = {
      {100.0, -3.01f, 0.1f}, {1000.0, 0.0f, 0.01f}, {10000.0, -3.01f, 0.1f}, {50.0, -28.27f, 0.3f},
      {20000.0, -28.27f, 0.3f},
  };
  // At a cut-off the fourth-power term is 2^(1/6) - 1 = 0.1225, so that six sections multiply to
  // 0.7071. One octave outside it is 16 times that, 1.959, and -60 * log10(2.959) gives -28.27 dB.
  // The slope is steep there, so the same grid error needs a wider tolerance.
  for (const Case& c : cases) {
    EXPECT_NEAR(levelAt(c.frequencyHz), c.levelDb, c.tolerance) << c.frequencyHz << " Hz";
  }
  for (size_t i = 0; i < gains.size(); ++i) {
    // Above 1 dB the tolerance is relative: at the first grid point, 8.8 Hz, the level is near
    // -198 dB and may be off by 0.2 dB.
    EXPECT_NEAR(20.0f * std::log10(gains[i]), levels[i], 1e-3f * std::max(1.0f, std::abs(levels[i])));
  }
}

}  // namespace
