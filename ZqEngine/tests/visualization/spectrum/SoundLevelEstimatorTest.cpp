/*
 * Feeds synthetic sine audio through fake array streams into a sound level estimator and checks
 * the levels it signals. Fixture publishes blocks to the source the estimator listens to, and
 * Levels records the signalled values under a mutex. Estimator() returns an estimator that is
 * already configured and attached, so a test connects Levels, publishes whole windows and counts
 * the values. In blocking mode the values are there when PublishSine returns, while the live test
 * has to wait for them. The estimator is torn down while its source and listener still exist.
 */
#include <core/visualization/spectrum/SoundLevelEstimator.h>

#include "stream/block/StreamGroupTestFakes.h"

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kRateHz = 48000.0;
// Equals seven of the default 240-frame blocks, so publishing n windows ends exactly where the nth
// value is due.
constexpr size_t kWindow = 1680;  // 35 ms at 48000 Hz
constexpr long long kOriginNs = 1'000'000'000'000;

// A configuration of `channels` microphones "M0", "M1", ... at 48000 Hz, the listed ones
// switched off by monitoring.
std::shared_ptr<ArrayConfiguration> Configuration(int channels, const std::set<int>& off = {}) {
  ArrayDescription description;
  description.SetElementCount(channels);
  description.SetGood(true);
  for (int i = 0; i < channels; ++i) {
    description.InitiateElement(i, ArrayDescription::MicrophoneName("M" + std::to_string(i)), 0.0f, 0.0f, 0.0f, {});
  }
  auto configuration = std::make_shared<ArrayConfiguration>(description, kRateHz, 240);
  ArrayConfiguration::MicrophoneNameSet names;
  for (const int i : off) {
    // Microphones are switched off by name and not by index, so these names must be built the same
    // way as those given to the elements above.
    names.insert(ArrayDescription::MicrophoneName("M" + std::to_string(i)));
  }
  configuration->SetAutoDisabledMicrophones(names);
  return configuration;
}

// One array's source with its audio stream; blocks are published on the calling thread.
struct Fixture {
  // The body reads this->configuration because the parameter of the same name has already been
  // moved from. The source has a default member initialiser, so it exists before the body runs.
  explicit Fixture(std::shared_ptr<ArrayConfiguration> configuration) : configuration(std::move(configuration)) {
    auto group = std::make_shared<FakeArrayStreamGroup>("A1", this->configuration);
    source->AddInputStreamGroup(group);
    source->SetArrayGroup(MakeArrayGroup({{"A1"}}));
    stream = group->AddStream("ArrayAudio");
  }

  // frames frames of amplitude * sin(2 pi f t) on every channel (full scale 1.0).
  void PublishSine(double amplitude, double frequencyHz, size_t frames, size_t blockFrames = 240) {
    const auto channels = static_cast<size_t>(configuration->GetNumberOfChannels());
    // Publishes whole blocks, so a frame count that is no multiple of blockFrames is rounded up:
    // 250 frames in blocks of 240 publish 480.
    for (size_t done = 0; done < frames; done += blockFrames) {
      std::vector<int16_t> samples(blockFrames * channels);
      for (size_t f = 0; f < blockFrames; ++f) {
        // The member next also counts the frames of earlier calls, so phase and time run on
        // without a jump when a test publishes several times.
        const double t = static_cast<double>(next + f) / kRateHz;
        const double value = amplitude * std::sin(2.0 * std::numbers::pi * frequencyHz * t) * 32768.0;
        for (size_t c = 0; c < channels; ++c) {
          // Samples are interleaved by frame: with 16 channels, frame 2 of channel 3 lands at
          // index 35. An amplitude of 1.0 peaks at 32768, one above the int16_t range, hence the
          // clamp before the cast.
          samples[f * channels + c] = static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
        }
      }
      // Derived from the total frame count instead of adding up rounded block lengths, so rounding
      // errors do not accumulate. The second block starts at frame 240, which is 5'000'000 ns
      // after the origin.
      const long long timeNs = kOriginNs + std::llround(static_cast<double>(next) * 1e9 / kRateHz);
      stream->PublishBlock(MakeArrayBlock(decoder, configuration, samples, stream->GetStreamIdentifier(), timeNs));
      next += blockFrames;
    }
  }

  std::shared_ptr<ArrayConfiguration> configuration;
  std::shared_ptr<FakeStreamGroupSource> source = std::make_shared<FakeStreamGroupSource>();
  std::shared_ptr<FakeBlockSource> stream;
  std::shared_ptr<FakeArrayDecoder> decoder = std::make_shared<FakeArrayDecoder>();
  size_t next = 0;
};

// Collects the reported levels.
struct Levels {
  // The slot captures this, so the object must neither move nor die while connected. Tests declare
  // Levels before the connection, which is therefore destroyed first.
  ZqScopedConnection Connect(SoundLevelEstimator& estimator) {
    return estimator.ConnectValueUpdateSignal([this](float level) {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(level);
      changed.notify_all();
    });
  }
  // The predicate is tested before sleeping as well, so values that arrived earlier count. A false
  // result means fewer than count values came within 20 seconds, which turns a hang into a failed
  // assertion.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return values.size() >= count; });
  }
  // Returns a copy made under the lock, so the caller can iterate while another thread is still
  // adding values.
  std::vector<float> Values() {
    std::lock_guard<std::mutex> lock(mutex);
    return values;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<float> values;
};

// Averaging and weighting are set before the setup call, because setup throws when it learns the
// rate while the weighting is still unset.
std::unique_ptr<SoundLevelEstimator> Estimator(Fixture& fixture, ZqWeightings::SoundWeighting weighting,
                                               ZqWeightings::SoundPowerAverage mode = ZqWeightings::Fast,
                                               bool blocking = true) {
  auto estimator = std::make_unique<SoundLevelEstimator>(blocking);
  estimator->SetSoundPowerAveraging(mode);
  estimator->SetSoundWeighting(weighting);
  estimator->SetupSoundLevel(fixture.source, nullptr);
  return estimator;
}

}  // namespace

TEST(SoundLevelEstimator, ReportsTheLevelOfASineEvery35Milliseconds) {
  struct Case {
    ZqWeightings::SoundWeighting weighting;
    double amplitude;
    double frequencyHz;
    double expected;
    double tolerance;
  };
  // The mean square of a sine is amplitude² / 2, and a power of 1.0 corresponds to 120 dB. An
  // amplitude of 0.5 gives 0.125, so -9.03 + 120 = 110.97 dB.
  const auto db = [](double amplitude) { return 10.0 * std::log10(amplitude * amplitude / 2.0) + 120.0; };
  // A weighting is 0 dB at 1000 Hz, so that case expects the unweighted level. NoWeightingPa is
  // linear instead of logarithmic: the RMS of 0.3536 times the scale gives about 7.05.
  const std::vector<Case> cases = {
      {ZqWeightings::NoWeighting, 0.5, 1000.0, db(0.5), 0.1},
      {ZqWeightings::NoWeighting, 0.01, 1000.0, db(0.01), 0.1},
      {ZqWeightings::AWeighting, 0.5, 1000.0, db(0.5), 0.1},
      {ZqWeightings::AWeighting, 0.5, 200.0, db(0.5) - 10.9, 0.3},  // A is -10.9 dB at 200 Hz
      {ZqWeightings::CWeighting, 0.5, 4000.0, db(0.5) - 0.8, 0.3},  // C is -0.8 dB at 4 kHz
      {ZqWeightings::NoWeightingPa, 0.5, 1000.0, 0.5 / std::sqrt(2.0) * 19.952621, 0.03},
  };
  for (const Case& c : cases) {
    Fixture fixture(Configuration(16));
    Levels levels;
    const auto estimator = Estimator(fixture, c.weighting);
    const ZqScopedConnection connection = levels.Connect(*estimator);
    // Three windows plus one block that must not produce a fourth value. A window holds 35 whole
    // periods at 1000 Hz, so its mean power does not depend on where it starts.
    fixture.PublishSine(c.amplitude, c.frequencyHz, 3 * kWindow + 240);
    const std::vector<float> values = levels.Values();
    ASSERT_EQ(values.size(), 3u) << c.weighting << " " << c.frequencyHz;
    // The first value has to match as closely as the last, so the averaging may not climb slowly
    // from silence.
    for (const float value : values) {
      EXPECT_NEAR(value, c.expected, c.tolerance) << c.weighting << " " << c.frequencyHz;
    }
    EXPECT_EQ(estimator->GetSoundLevel(), values.back());
    estimator->TeardownSoundLevel();
  }
}

TEST(SoundLevelEstimator, EnergyBelow100HzDoesNotCount) {
  Fixture fixture(Configuration(16));
  Levels levels;
  const auto estimator = Estimator(fixture, ZqWeightings::NoWeighting);
  const ZqScopedConnection connection = levels.Connect(*estimator);
  // At 50 Hz a window covers only 1.75 periods, so the cut ends spread some energy into higher
  // frequencies.
  fixture.PublishSine(0.5, 50.0, kWindow);
  ASSERT_EQ(levels.Values().size(), 1u);
  // Only the window's leakage above 100 Hz remains, far below the 111 dB of the sine.
  EXPECT_LT(levels.Values()[0], 90.0f);
  estimator->TeardownSoundLevel();
}

TEST(SoundLevelEstimator, SilenceReportsMinus1000) {
  Fixture fixture(Configuration(16));
  Levels levels;
  const auto estimator = Estimator(fixture, ZqWeightings::AWeighting);
  const ZqScopedConnection connection = levels.Connect(*estimator);
  fixture.PublishSine(0.0, 1000.0, kWindow);
  // Zero power has no finite logarithm, so a fixed value is reported, and it is compared exactly.
  ASSERT_EQ(levels.Values(), std::vector<float>{SoundLevelEstimator::kSilence});
  estimator->TeardownSoundLevel();
}

TEST(SoundLevelEstimator, ChoosesUpToTwentyHealthyMicrophonesTheSameWayEachTime) {
  struct Case {
    int channels;
    std::set<int> off;
    size_t selected;
    bool warns;
  };
  std::set<int> allOf16;
  for (int i = 0; i < 16; ++i) {
    allOf16.insert(i);
  }
  // The expected count is half of all channels, rounded down and capped at 20: 40 gives 20, 64
  // also gives 20, and 1 gives 0 without a warning. With two of 16 switched off it stays 8, so the
  // half is taken from all channels and not from the 14 healthy ones.
  const std::vector<Case> cases = {
      // First: the logger folds repeated lines.
      {16, allOf16, 0, true}, {16, {}, 8, false}, {40, {}, 20, false},
      {64, {}, 20, false},    {1, {}, 0, false},  {16, {0, 5}, 8, false},
  };
  for (const Case& c : cases) {
    // Created before the estimators, so a warning logged during their setup is captured too.
    ZqLogCapture log;
    Fixture fixture(Configuration(c.channels, c.off));
    Levels levels;
    const auto first = Estimator(fixture, ZqWeightings::NoWeighting);
    // A second estimator on the same source must pick the same elements, so the choice may not
    // vary between instances.
    const auto second = Estimator(fixture, ZqWeightings::NoWeighting);
    const ZqScopedConnection connection = levels.Connect(*first);
    fixture.PublishSine(0.5, 1000.0, kWindow);
    const std::set<int> selected = first->GetSelectedElements();
    EXPECT_EQ(selected.size(), c.selected) << c.channels;
    EXPECT_EQ(selected, second->GetSelectedElements()) << c.channels;
    for (const int element : selected) {
      EXPECT_LT(element, c.channels);
      EXPECT_EQ(c.off.count(element), 0u) << element;
    }
    EXPECT_EQ(log.Count("Sound level estimator failed to find sufficient number of healthy microphones.") > 0, c.warns)
        << c.channels;
    // One value is due even when no microphone was selected; it is then the silence value.
    ASSERT_EQ(levels.Values().size(), 1u);
    if (c.selected == 0) {
      EXPECT_EQ(levels.Values()[0], SoundLevelEstimator::kSilence) << c.channels;
    } else {
      EXPECT_GT(levels.Values()[0], 100.0f) << c.channels;
    }
    first->TeardownSoundLevel();
    second->TeardownSoundLevel();
  }
}

TEST(SoundLevelEstimator, SumModeReportsOnlyCustomLevels) {
  Fixture fixture(Configuration(16));
  Levels levels;
  const auto estimator = Estimator(fixture, ZqWeightings::NoWeighting, ZqWeightings::Sum);
  const ZqScopedConnection connection = levels.Connect(*estimator);
  // Two full windows would give two values in a time weighting; in Sum mode the audio gives none.
  fixture.PublishSine(0.5, 1000.0, 2 * kWindow);
  EXPECT_TRUE(levels.Values().empty());
  // Converted as 10 * log10(0.01) + 120 = 100, while GetSoundLevelUnadjusted keeps the raw power.
  estimator->SetCustomSoundLevel(0.01f);
  ASSERT_EQ(levels.Values().size(), 1u);
  EXPECT_NEAR(levels.Values()[0], 100.0f, 1e-4);
  EXPECT_FLOAT_EQ(estimator->GetSoundLevelUnadjusted(), 0.01f);

  // Back to a time weighting, the stream reports again.
  estimator->SetSoundPowerAveraging(ZqWeightings::Slow);
  fixture.PublishSine(0.5, 1000.0, kWindow);
  // One custom value plus one for the new window: the audio published during Sum mode must not be
  // reported later.
  EXPECT_EQ(levels.Values().size(), 2u);
  estimator->TeardownSoundLevel();
}

TEST(SoundLevelEstimator, ConvertsCustomLevelsPerWeighting) {
  struct Case {
    ZqWeightings::SoundWeighting weighting;
    float power;
    float expected;
  };
  // A custom level is a power and gets no frequency correction: 1e-6 gives -60 + 120 = 60 under A
  // weighting. For NoWeightingPa the square root is taken first, so 0.25 becomes 0.5 before
  // scaling. Zero and NaN both end as silence.
  const std::vector<Case> cases = {
      {ZqWeightings::NoWeighting, 1.0f, 120.0f},
      {ZqWeightings::AWeighting, 1e-6f, 60.0f},
      {ZqWeightings::NoWeightingPa, 0.25f, 0.5f * 19.952621f},
      {ZqWeightings::NoWeightingPa, 0.0f, SoundLevelEstimator::kSilence},
      {ZqWeightings::CWeighting, std::nanf(""), SoundLevelEstimator::kSilence},
  };
  for (const Case& c : cases) {
    Fixture fixture(Configuration(16));
    Levels levels;
    const auto estimator = Estimator(fixture, c.weighting);
    const ZqScopedConnection connection = levels.Connect(*estimator);
    estimator->SetCustomSoundLevel(c.power);
    // No audio is published here, so the single value can come only from the custom level.
    ASSERT_EQ(levels.Values().size(), 1u);
    EXPECT_NEAR(levels.Values()[0], c.expected, 1e-4) << c.weighting << " " << c.power;
    estimator->TeardownSoundLevel();
  }
}

TEST(SoundLevelEstimator, UnsetSettingsFailOnlyOnceTheRateIsKnown) {
  Fixture fixture(Configuration(16));
  SoundLevelEstimator estimator(true);
  // Without a source there is no rate yet, so setting one option while the averaging is still
  // unset must not throw.
  EXPECT_EQ(ZqThrownText([&] { estimator.SetSoundWeighting(ZqWeightings::AWeighting); }), "(nothing thrown)");

  SoundLevelEstimator unsetWeighting(true);
  unsetWeighting.SetSoundPowerAveraging(ZqWeightings::Fast);
  // Setup brings the rate through the source, and only then is the missing weighting reported.
  EXPECT_EQ(ZqThrownText([&] { unsetWeighting.SetupSoundLevel(fixture.source, nullptr); }),
            "invalid_argument: SoundWeighting type is invalid. Missing init?");
  // Teardown has to work even after a setup that threw.
  unsetWeighting.TeardownSoundLevel();
}

TEST(SoundLevelEstimator, UnknownModeStopsTheValuesUntilAValidOne) {
  Fixture fixture(Configuration(16));
  Levels levels;
  ZqLogCapture log;
  const auto estimator = Estimator(fixture, ZqWeightings::NoWeighting);
  const ZqScopedConnection connection = levels.Connect(*estimator);
  // The value 7 names no mode. It is logged once, and the earlier Fast mode does not stay in
  // force, as the empty list below shows.
  estimator->SetSoundPowerAveraging(static_cast<ZqWeightings::SoundPowerAverage>(7));
  EXPECT_EQ(log.Count("void SoundLevelEstimator::SetSoundPowerAveraging(const ZqWeightings::SoundPowerAverage &): "
                      "invalid sound power average: 7"),
            1u);
  fixture.PublishSine(0.5, 1000.0, kWindow);
  EXPECT_TRUE(levels.Values().empty());
  estimator->SetSoundPowerAveraging(ZqWeightings::Impulse);
  fixture.PublishSine(0.5, 1000.0, kWindow);
  // Exactly one value: the window published under the invalid mode is not made up for.
  EXPECT_EQ(levels.Values().size(), 1u);
  estimator->TeardownSoundLevel();
}

TEST(SoundLevelEstimator, LiveEstimatorReportsFromItsOwnThread) {
  Fixture fixture(Configuration(16));
  Levels levels;
  const auto estimator = Estimator(fixture, ZqWeightings::NoWeighting, ZqWeightings::Fast, false);
  const ZqScopedConnection connection = levels.Connect(*estimator);
  // 105 ms of audio: the lossy queue keeps up to 500 ms, so no block is dropped.
  fixture.PublishSine(0.5, 1000.0, 3 * kWindow + 240);
  // The values come from another thread here, so reading them straight after publishing would be a
  // race against the estimator.
  ASSERT_TRUE(levels.WaitFor(3));
  for (const float value : levels.Values()) {
    EXPECT_NEAR(value, 10.0 * std::log10(0.125) + 120.0, 0.1);
  }
  ASSERT_GE(levels.Values().size(), 2u);
  estimator->TeardownSoundLevel();
}
