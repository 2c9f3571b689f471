// The controller with the plotters of its factory on a source that publishes the sound of one
// point source: every map type finds it.

#include "SoundVisualizationTestSupport.h"
#include "support/ZqTestTempFolder.h"
#include "visualization/plotter/PlotterTestSupport.h"

#include <core/beamforming/cache/BeamformingCacheSingleton.h>
#include <core/visualization/controller/IntensityPlotterFactory.h>
#include <core/visualization/plotter/NarrowbandCaponPlotter.h>
#include <core/visualization/plotter/NarrowbandDeconvolutionPlotter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <typeindex>
#include <vector>

namespace zq_sound_visualization_map_types_test {

namespace {

using namespace sound_visualization_test;
using Mode = ZqSoundVisualization::VisualizationMode;

// At 44100 Hz one block lasts about 5.8 ms.
constexpr int kFramesPerBlock = 256;
// A rate the generated configurations serve.
constexpr double kRateHz = 44100.0;

// Per-user folders in a temporary folder, so that generated configurations stay there.
class FolderPlatform : public ZqPlatform {
 public:
  explicit FolderPlatform(std::filesystem::path base) : mBase(std::move(base)) {}
  // Each kind gets a folder of its own, for example kind 3 maps to "kind3" under the base. Nothing
  // is created on disk here.
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override {
    return mBase / ("kind" + std::to_string(static_cast<int>(kind)));
  }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return mBase / "program"; }
  // With every capability denied, automatic resolution can't count on full beamforming; the
  // switching test below accordingly expects the low-resolution plot sizes, such as 40 x 30 for
  // Capon.
  bool GetCapabilitySupported(const Capability&) const override { return false; }

 private:
  std::filesystem::path mBase;
};

// The controller with the factory's plotters, keeping each one it made.
class RecordingController : public ZqSoundVisualization {
 public:
  using ZqSoundVisualization::ZqSoundVisualization;
  // Holds a reference to each plotter, so one that has been replaced lives on until the controller
  // goes.
  std::vector<std::shared_ptr<IntensityPlotter>> made;

 protected:
  // Calls the base factory, so real plotters are built, and records the non-null ones. One switch
  // to a plotting mode on a set-up controller should therefore add exactly one entry.
  std::shared_ptr<IntensityPlotter> MakePlotter(VisualizationMode mode, const ResolutionDecision& resolution) override {
    auto plotter = ZqSoundVisualization::MakePlotter(mode, resolution);
    if (plotter) {
      made.push_back(plotter);
    }
    return plotter;
  }
};

// One 6 x 6 array, 5 cm pitch, whose "ArrayAudio" stream carries a sum of tones from 300 Hz to
// 6 kHz sent from one point, as each microphone hears it. The sound repeats every kRingBlocks
// blocks; the blocks' times go on rising.
class PointSourceArray {
 public:
  // 96 blocks of 256 frames are 24576 frames, or about 0.56 s of sound. Computing them once in the
  // constructor keeps the costly sum over tones out of Publish.
  static constexpr int kRingBlocks = 96;

  // The array configuration comes first because the stream group is built from it. The array is
  // placed at the origin, which lets the microphone positions be subtracted directly from the
  // source position further down.
  explicit PointSourceArray(ZqPoint3<float> position) {
    configuration = plotter_test::MakeGridArray(6, 0.05f, "M", kRateHz);
    auto streams = std::make_shared<FakeArrayStreamGroup>("A0", configuration);
    source->AddInputStreamGroup(streams);
    stream = streams->AddStream("ArrayAudio");
    arrayGroup = plotter_test::MakeGroup({ZqPoint3<float>(0.0f, 0.0f, 0.0f)});
    source->SetArrayGroup(arrayGroup);

    // The fixed seed gives the same tones and phases on each run.
    plotter_test::Noise noise(7);
    std::vector<double> tonesHz, phases;
    for (int t = 0; t < 40; ++t) {
      // Splits the range into 40 bands of 142.5 Hz and puts one tone in each. Tone 0 is centred on
      // 371.25 Hz and moved by 57 Hz times the noise value, so the tones are spread over the range
      // but not evenly spaced, which would make the sound periodic.
      tonesHz.push_back(300.0 + (6000.0 - 300.0) * (t + 0.5 + 0.4 * noise.Next()) / 40.0);
      phases.push_back(std::numbers::pi * noise.Next());
    }
    std::vector<double> delaysSeconds;
    // The travel time from the source to each microphone, in microphone order, which is also the
    // channel order of the samples. These differences in delay are all that tells a plotter where
    // the source is, since the level is not reduced with distance.
    for (const auto& element : configuration->GetMicrophoneElements()) {
      const ZqPoint3<float> d = position - element.position;
      delaysSeconds.push_back(std::sqrt(static_cast<double>(d.x * d.x + d.y * d.y + d.z * d.z)) /
                              plotter_test::kSoundSpeedMps);
    }
    const size_t channels = delaysSeconds.size();
    for (int b = 0; b < kRingBlocks; ++b) {
      std::vector<int16_t> samples(kFramesPerBlock * channels);
      for (int f = 0; f < kFramesPerBlock; ++f) {
        // Time runs on across block borders, so the tones continue smoothly from one block to the
        // next within the ring.
        const double timeSeconds = static_cast<double>(b * kFramesPerBlock + f) / kRateHz;
        for (size_t c = 0; c < channels; ++c) {
          double value = 0.0;
          for (size_t t = 0; t < tonesHz.size(); ++t) {
            value += std::cos(2.0 * std::numbers::pi * tonesHz[t] * (timeSeconds - delaysSeconds[c]) + phases[t]);
          }
          // Samples are interleaved by frame: with 36 channels, channel 2 of frame 1 is at index
          // 38. Forty tones of amplitude 400 add up to 16000 at most, which fits in 16 bits
          // without clipping.
          samples[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(std::lround(400.0 * value));
        }
      }
      mRing.push_back(std::move(samples));
    }
  }

  // Publishes the next blocks until frames more frames have gone out.
  void Publish(int frames) {
    // Sends whole blocks, so the count is rounded up: 300 frames become 512. Zero sends nothing.
    // The position is kept without a lock, so two threads must not call this at the same time.
    for (int done = 0; done < frames; done += kFramesPerBlock) {
      // Starts at 1 s and derives each time from the total frame count, so rounding errors don't
      // add up: frame 256 gives 1,005,804,988 ns. The rate is written as an integer here and must
      // match kRateHz.
      const long long timeNs = 1'000'000'000LL + mNextFrame * 1'000'000'000LL / 44'100;
      // Wraps the block number around the ring: frame 24576 is block 96 and uses entry 0 again,
      // while its time stamp keeps rising.
      const auto& samples = mRing[static_cast<size_t>((mNextFrame / kFramesPerBlock) % kRingBlocks)];
      stream->PublishBlock(MakeArrayBlock(mDecoder, configuration, samples, stream->GetStreamIdentifier(), timeNs));
      mNextFrame += kFramesPerBlock;
    }
  }

  // Created by its initialiser, so it already exists when the constructor body adds the stream
  // group to it.
  std::shared_ptr<FakeStreamGroupSource> source = std::make_shared<FakeStreamGroupSource>();
  std::shared_ptr<ArrayConfiguration> configuration;
  std::shared_ptr<FakeBlockSource> stream;
  std::shared_ptr<const ArrayGroup> arrayGroup;

 private:
  std::shared_ptr<FakeArrayDecoder> mDecoder = std::make_shared<FakeArrayDecoder>();
  std::vector<std::vector<int16_t>> mRing;
  long long mNextFrame = 0;
};

// Stops a publishing thread, also when an assertion leaves the test early.
struct Stopper {
  // The flag has to be set before the join, or the publishing loop would never end. A test that
  // has already joined leaves the thread not joinable, and the join is skipped. Destroying a
  // thread that is still joinable would end the whole program.
  ~Stopper() {
    stop = true;
    if (thread.joinable()) {
      thread.join();
    }
  }
  // Both are references, so the flag and the thread must be declared before the Stopper and thus
  // outlive it.
  std::atomic<bool>& stop;
  std::thread& thread;
};

// The order of the members matters. Each builds on those above it, and destruction runs the other
// way: the overrides are lifted before the platform and the cache they refer to go, and the
// temporary folder goes last.
class SoundVisualizationMapTypesTest : public ::testing::Test {
 protected:
  ZqTestTempFolder mFolder;
  FolderPlatform mPlatform{mFolder.Path()};
  ZqScopedPlatformOverride mPlatformOverride{mPlatform};
  BeamformingCacheSingleton mCache{mFolder.Path() / "cache", "1"};
  BeamformingCacheSingleton::ScopedOverride mCacheOverride{mCache};
};

// Runs one controller through all plotting modes on the same audio and checks, for each, the
// plotter's type, the plot's size and the position of the loudest point.
TEST_F(SoundVisualizationMapTypesTest, EveryMapTypeFindsThePointSource) {
  struct Case {
    Mode mode;
    // type_index, because type_info itself can't be copied into a table.
    std::type_index kind;
    int width, height;
  };
  const std::vector<Case> cases = {
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, typeid(BroadbandDelayAndSumPlotter), 14, 10},
      {ZqSoundVisualization::VisualizationModeNarrowbandCapon, typeid(NarrowbandCaponPlotter), 40, 30},
      {ZqSoundVisualization::VisualizationModeNarrowbandDamas, typeid(NarrowbandDamasPlotter), 15, 10},
      {ZqSoundVisualization::VisualizationModeNarrowbandClean, typeid(NarrowbandCleanPlotter), 15, 10},
      {ZqSoundVisualization::VisualizationModeNarrowbandCleanSc, typeid(NarrowbandCleanScPlotter), 15, 10},
      // Back to the first kind after the others.
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, typeid(BroadbandDelayAndSumPlotter), 14, 10},
  };
  const ZqPoint3<float> sourcePosition(0.3f, -0.2f, 1.0f);
  PointSourceArray array(sourcePosition);
  AudioEndpoint endpoint(kRateHz);
  RecordingController controller(true, ZqSoundVisualization::ResolutionModeLow);
  std::vector<std::shared_ptr<IntensityPlot>> plots;
  std::vector<bool> geometryChanged;
  // Clones the plot, since it is examined later, after the callback has returned.
  auto connection = controller.ConnectToPlotReady([&](std::shared_ptr<const IntensityPlot> plot, bool changed) {
    plots.push_back(plot->Clone());
    geometryChanged.push_back(changed);
  });
  controller.SetPlottingQuad(plotter_test::FrontQuad(1.0f, 0.75f, 1.0f));
  controller.SetupSoundVisualization(array.source, endpoint, array.arrayGroup);
  // The band lies inside the 300 Hz to 6 kHz of the source and holds about ten of its tones.
  controller.SetFrequencySelection(1500.0f, 3000.0f);

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    controller.SetVisualizationMode(c.mode);
    // In the first round this also shows that set-up made no plotter, and in the last that
    // returning to broadband builds a new one instead of reusing the first.
    ASSERT_EQ(controller.made.size(), i + 1) << "case " << i;
    const auto& plotter = controller.made.back();
    // typeid on a reference to a polymorphic object gives the type of the real object, so this
    // checks the class the factory chose.
    const auto& made = *plotter;
    EXPECT_EQ(std::type_index(typeid(made)), c.kind) << "case " << i;
    // Drops what the previous kind delivered, so the first entry below belongs to the new plotter.
    plots.clear();
    geometryChanged.clear();
    // Enough audio for a few windows of the longest kind.
    array.Publish(static_cast<int>(3.0 * controller.GetMinimumTimeRequiredForOnePlotInSeconds() * kRateHz) + 4096);
    // Checked right after Publish, with no lock and no wait. The test thus depends on this
    // controller, built with true, delivering its plots before Publish returns.
    ASSERT_GE(plots.size(), 2u) << "case " << i;
    // The first plot after a switch has to be flagged as changed geometry, even where the size
    // equals that of the previous kind, as between Damas and Clean.
    EXPECT_TRUE(geometryChanged.front()) << "case " << i;
    const IntensityPlot& plot = *plots.back();
    ASSERT_EQ(plot.Width(), c.width) << "case " << i;
    ASSERT_EQ(plot.Height(), c.height) << "case " << i;
    int peak = 0;
    // The strict comparison keeps the first of several equal maxima.
    for (int p = 1; p < plot.NumberOfPlotPoints(); ++p) {
      if (plot.At(p) > plot.At(peak)) {
        peak = p;
      }
    }
    // An all-zero plot would leave the peak at index 0, and this catches it.
    EXPECT_GT(plot.At(peak), 0.0f) << "case " << i;
    // The peak can only fall on a grid point, so even a perfect map misses the source by part of a
    // grid step; the tolerance has to allow for that.
    const ZqPoint3<float> found = plot.PlotRoomCoordinates()->At(peak);
    EXPECT_NEAR(found.x, sourcePosition.x, 0.12f) << "case " << i << " peak " << peak;
    EXPECT_NEAR(found.y, sourcePosition.y, 0.12f) << "case " << i << " peak " << peak;
  }
  // Ends the deliveries while the vectors the callback writes to still exist; they are destroyed
  // before the controller.
  controller.TeardownSoundVisualization();
}

// The view thread switches the map type and changes settings while the array's thread publishes
// and the plotter's thread calculates: once a switch returns, only the new kind's plots come.
TEST_F(SoundVisualizationMapTypesTest, SwitchingWhileAudioFlowsDeliversOnlyTheNewKindsPlots) {
  struct Case {
    Mode mode;
    int width, height;
  };
  const std::vector<Case> cases = {
      {ZqSoundVisualization::VisualizationModeNarrowbandCapon, 40, 30},
      {ZqSoundVisualization::VisualizationModeNarrowbandDamas, 15, 10},
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, 14, 10},
      {ZqSoundVisualization::VisualizationModeNarrowbandClean, 15, 10},
      {ZqSoundVisualization::VisualizationModeNarrowbandCleanSc, 15, 10},
      {ZqSoundVisualization::VisualizationModeNarrowbandCapon, 40, 30},
  };
  PointSourceArray array(ZqPoint3<float>(-0.2f, 0.1f, 1.0f));
  AudioEndpoint endpoint(kRateHz);
  // Held by a shared pointer so that the test can release it while audio is flowing.
  auto controller = std::make_shared<ZqSoundVisualization>(false, ZqSoundVisualization::ResolutionModeAutomatic);
  // Guards the list of sizes, which the plot callback writes while the test thread reads it.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<int, int>> sizes;
  auto connection = controller->ConnectToPlotReady([&](std::shared_ptr<const IntensityPlot> plot, bool) {
    std::lock_guard lock(mutex);
    sizes.emplace_back(plot->Width(), plot->Height());
    arrived.notify_all();
  });
  controller->SetPlottingQuad(plotter_test::FrontQuad(1.0f, 0.75f, 1.0f));
  controller->SetupSoundVisualization(array.source, endpoint, array.arrayGroup);

  std::atomic<bool> stop{false};
  // Sends one block per turn, so a stop request is noticed after at most one more block.
  std::thread publisher([&] {
    while (!stop) {
      array.Publish(kFramesPerBlock);
    }
  });
  Stopper stopper{stop, publisher};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    controller->SetVisualizationMode(c.mode);
    // The settings differ from round to round, the lower bound rising from 1000 to 1500 Hz and the
    // others alternating, so every round changes a plotter that may be calculating.
    controller->SetFrequencySelection(1000.0f + 100.0f * static_cast<float>(i), 4000.0f);
    controller->SetSoundWeighting(i % 2 == 0 ? ZqWeightings::AWeighting : ZqWeightings::NoWeighting);
    controller->SetSoundPowerAverage(i % 2 == 0 ? ZqWeightings::Slow : ZqWeightings::Fast);
    controller->SetEraserPoint(i % 2 == 0, ZqPoint2<float>(0.1f * static_cast<float>(i), 0.0f));
    controller->SetPlottingQuad(plotter_test::FrontQuad(1.0f, 0.75f, 1.0f + 0.1f * static_cast<float>(i)));
    size_t mark = 0;
    {
      std::unique_lock lock(mutex);
      // Plots delivered up to here are not judged. The ones after it must come from the new kind,
      // because the switch has already returned.
      mark = sizes.size();
      // A guard against a hang only.
      arrived.wait_for(lock, std::chrono::seconds(60), [&] { return sizes.size() >= mark + 2; });
      // Two plots are asked for, so the new plotter must keep running and not merely deliver once.
      // The lock is still held, so the list can't grow during the loop.
      ASSERT_GE(sizes.size(), mark + 2) << "case " << i;
      for (size_t p = mark; p < sizes.size(); ++p) {
        EXPECT_EQ(sizes[p], std::make_pair(c.width, c.height)) << "case " << i << " plot " << p;
      }
    }
  }
  controller->SetVisualizationMode(ZqSoundVisualization::VisualizationModeOff);
  // The thread has to be finished before this one calls Publish, which has no lock of its own.
  stop = true;
  publisher.join();
  {
    std::lock_guard lock(mutex);
    // Removes plots from before the switch to off, so anything found later was delivered without a
    // plotter in place. The 40 blocks sent next are about 0.23 s of audio.
    sizes.clear();
  }
  // Without a plotter the audio goes nowhere.
  array.Publish(40 * kFramesPerBlock);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(sizes.empty());
  }

  // Released while the audio flows again: the plotter is taken off the stream first.
  controller->SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandClean);
  // Must come before the thread starts, or its loop would end at once. Both Stoppers share this
  // flag.
  stop = false;
  std::thread second([&] {
    while (!stop) {
      array.Publish(kFramesPerBlock);
    }
  });
  Stopper secondStopper{stop, second};
  {
    // Waits for a first plot, so the release below hits a plotter that is known to be working.
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(60), [&] { return !sizes.empty(); });
    EXPECT_FALSE(sizes.empty());
  }
  // Gives up the test's reference while the second thread is still publishing; the join follows
  // only afterwards.
  controller.reset();
  stop = true;
  second.join();
  {
    std::lock_guard lock(mutex);
    // Plots may have arrived up to the moment of release. Only those after it count against the
    // controller.
    sizes.clear();
  }
  array.Publish(40 * kFramesPerBlock);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(sizes.empty());
}

// Calls the factory directly, without a controller, platform override or audio, and reads the
// settings from the plotters it returns.
TEST(SoundVisualizationFactory, MakesThePlotterOfEveryModeWithItsSettings) {
  struct Case {
    int mode;
    bool highResolution;
    std::type_index kind;
    int width, height;
  };
  const std::vector<Case> cases = {
      {2, true, typeid(NarrowbandCaponPlotter), 80, 60},   {2, false, typeid(NarrowbandCaponPlotter), 40, 30},
      {3, true, typeid(NarrowbandDamasPlotter), 20, 15},   {3, false, typeid(NarrowbandDamasPlotter), 15, 10},
      {4, true, typeid(NarrowbandCleanPlotter), 20, 15},   {4, false, typeid(NarrowbandCleanPlotter), 15, 10},
      {5, true, typeid(NarrowbandCleanScPlotter), 20, 15}, {5, false, typeid(NarrowbandCleanScPlotter), 15, 10},
  };
  for (const Case& c : cases) {
    // The second value is the broadband plotting mode, held at 1 while the resolution flag varies.
    const auto plotter = CreateIntensityPlotter(static_cast<Mode>(c.mode), {c.highResolution, 1});
    ASSERT_NE(plotter, nullptr) << c.mode;
    const auto& made = *plotter;
    EXPECT_EQ(std::type_index(typeid(made)), c.kind) << c.mode;
    const ZqSize2<int> size = plotter->GetPlotSize();
    EXPECT_EQ(std::make_pair(size.width, size.height), std::make_pair(c.width, c.height))
        << c.mode << " " << c.highResolution;
    // The cast gives null for the other kinds, so these values are checked on Damas plotters
    // alone.
    if (auto damas = std::dynamic_pointer_cast<NarrowbandDamasPlotter>(plotter)) {
      EXPECT_EQ(damas->GetBlockLength(), 128);
      EXPECT_EQ(damas->GetMaximumSweeps(), 5000);
      EXPECT_FLOAT_EQ(damas->GetTolerance(), 0.2f);
    }
    // Casts to a base type, so the same four settings are checked for each plotter derived from
    // it, in both resolutions.
    if (auto clean = std::dynamic_pointer_cast<NarrowbandCleanBasePlotter>(plotter)) {
      EXPECT_EQ(clean->GetBlockLength(), 128);
      EXPECT_EQ(clean->GetMaximumIterations(), 1000);
      EXPECT_FLOAT_EQ(clean->GetThresholdFraction(), 0.01f);
      EXPECT_FLOAT_EQ(clean->GetLoopGain(), 0.1f);
    }
  }
  // Off, the first value past CleanSc, and a negative one: each gives null and no exception.
  for (int mode : {0, 6, -1}) {
    EXPECT_EQ(CreateIntensityPlotter(static_cast<Mode>(mode), {true, 1}), nullptr) << mode;
  }
  // The resolution flag stays false here, so the element set can only follow the plotting mode: 0
  // takes the low-resolution set, 1 and 2 the high one.
  for (int32_t plotting : {0, 1, 2}) {
    auto plotter = std::dynamic_pointer_cast<BroadbandDelayAndSumPlotter>(
        CreateIntensityPlotter(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, {false, plotting}));
    ASSERT_NE(plotter, nullptr);
    EXPECT_EQ(plotter->GetElementSetSize(), plotting == 0 ? BroadbandDelayAndSumPlotter::LowResolutionElements
                                                          : BroadbandDelayAndSumPlotter::HighResolutionElements);
  }
}

}  // namespace

}  // namespace zq_sound_visualization_map_types_test
