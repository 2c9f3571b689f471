/*
 * Runs a broadband plotter against fake streams to check how it is attached to its arrays, fed and
 * detached. OneArraySource supplies the arrays and publishes constant sample blocks, and
 * NewPlotter supplies a plotter with its settings in place. The blocks fill overlapping windows,
 * and each finished plot reaches the test through the connected callback. One test uses blocking
 * set-up, where that callback runs inside Publish. Another uses the plotter's own thread and holds
 * the callback, so that the limit on waiting windows can be counted.
 */
#include <core/visualization/plotter/BroadbandDelayAndSumPlotter.h>

#include <gtest/gtest.h>

#include "../../stream/block/StreamGroupTestFakes.h"
#include "PlotterTestSupport.h"
#include "support/ZqErrorText.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace intensity_plotter_setup_test {

using namespace plotter_test;

namespace {

// A source with one 2 x 2 array whose "ArrayAudio" stream the test publishes to.
struct OneArraySource {
  // The source and decoder already exist here, since their member initializers run before this
  // body. The group needs the configuration first, and the stream is created through the group.
  OneArraySource() {
    configuration = MakeGridArray(2, 0.05f);
    group = std::make_shared<FakeArrayStreamGroup>("A0", configuration);
    source->AddInputStreamGroup(group);
    stream = group->AddStream("ArrayAudio");
    arrayGroup = MakeGroup({ZqPoint3<float>(0, 0, 0)});
    source->SetArrayGroup(arrayGroup);
  }

  // One block of 256 frames of four channels, every sample value.
  void Publish(long long timestampNs, int16_t value) {
    std::vector<int16_t> samples(256 * 4, value);
    stream->PublishBlock(MakeArrayBlock(decoder, configuration, samples, stream->GetStreamIdentifier(), timestampNs));
  }

  std::shared_ptr<FakeStreamGroupSource> source = std::make_shared<FakeStreamGroupSource>();
  std::shared_ptr<ArrayConfiguration> configuration;
  std::shared_ptr<FakeArrayStreamGroup> group;
  std::shared_ptr<FakeBlockSource> stream;
  std::shared_ptr<const ArrayGroup> arrayGroup;
  std::shared_ptr<FakeArrayDecoder> decoder = std::make_shared<FakeArrayDecoder>();
};

std::unique_ptr<TestBroadbandPlotter> NewPlotter() {
  auto plotter =
      std::make_unique<TestBroadbandPlotter>(ZqTimeInterval(35000000), BroadbandDelayAndSumPlotter::LowResolution);
  // Four microphones at 0.25 add up to a gain of one, so a constant input keeps its amplitude in
  // the beam. The power expected in the blocking test depends on this.
  plotter->UseWeights([](size_t, size_t) { return 0.25f; });
  plotter->SetSoundWeighting(ZqWeightings::NoWeighting);
  plotter->SetSoundPowerAverage(ZqWeightings::Sum);
  plotter->SetPlottingQuad(FrontQuad(1.0f, 1.0f, 1.0f));
  return plotter;
}

TEST(IntensityPlotterSetupTest, SecondSetUpFailsUntilTornDown) {
  OneArraySource array;
  auto plotter = NewPlotter();
  plotter->SetupArraysForPlotter(array.source, array.arrayGroup, true);
  EXPECT_EQ(ZqThrownText([&] { plotter->SetupArraysForPlotter(array.source, array.arrayGroup, true); }),
            "runtime_error: void IntensityPlotter::SetupArraysForPlotter(std::shared_ptr<StreamGroupSource>, "
            "std::shared_ptr<const ArrayGroup>, bool): Double setup call");
  plotter->TearDownArraysForPlotter();
  EXPECT_EQ(ZqThrownText([&] { plotter->SetupArraysForPlotter(array.source, array.arrayGroup, true); }),
            "(nothing thrown)");
  plotter->TearDownArraysForPlotter();
}

TEST(IntensityPlotterSetupTest, SourceWithoutArraysGivesNoTransformer) {
  auto source = std::make_shared<FakeStreamGroupSource>();
  auto plotter = NewPlotter();
  plotter->SetupArraysForPlotter(source, nullptr, true);
  // Unlike the test above, a second set-up without a tear-down must pass, because a source without
  // arrays leaves nothing set up.
  EXPECT_EQ(ZqThrownText([&] { plotter->SetupArraysForPlotter(source, nullptr, true); }), "(nothing thrown)");
  plotter->TearDownArraysForPlotter();
}

TEST(IntensityPlotterSetupTest, BlockingSetUpPublishesEachWindowOnThePublishingThread) {
  OneArraySource array;
  auto plotter = NewPlotter();
  std::vector<float> values;
  std::vector<bool> changed;
  // The callback runs on the thread that calls Publish, so the two vectors need no lock.
  ZqScopedConnection connection =
      plotter->ConnecToPlotCalculated([&](std::shared_ptr<const IntensityPlot> plot, bool geometryChanged) {
        values.push_back(plot->At(0));
        changed.push_back(geometryChanged);
      });
  plotter->SetupArraysForPlotter(array.source, array.arrayGroup, true);
  EXPECT_EQ(plotter->GetCurrentBeamformingConfiguration()->GetConfigMainUsage(),
            BeamformingConfiguration::BroadbandPlottingHighResolution);
  const int rowLength = plotter->GetNumberOfSamplesToAccumulate();
  // Consecutive windows share the overlap, so each window after the first needs just this many new
  // frames. Adding 255 before the division rounds up: 1000 frames give 1255 / 256 = 4 blocks.
  const int hop = rowLength - plotter->GetNumberOfSamplesToOverlap();
  // Blocks of 256 frames until two windows are full.
  const int blocks = (rowLength + hop + 255) / 256;
  for (int b = 0; b < blocks; ++b) {
    // The time step is the length of 256 frames at 48 kHz, about 5.333 ms. The value 16384 is half
    // of the 16-bit full scale of 32768.
    array.Publish(1000000000LL + b * 5333333LL, 16384);
  }
  plotter->TearDownArraysForPlotter();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(changed, (std::vector<bool>{true, false}));
  // A constant 0.5 on every channel: the corrected spectrum sums to the beam's mean power 0.25
  // (Parseval), and the sum mode adds the two windows.
  EXPECT_NEAR(values[0], 0.25, 1e-3);
  // The tolerance is doubled because the sum holds the error of two windows.
  EXPECT_NEAR(values[1], 0.5, 2e-3);
  // Torn down: further blocks are dropped.
  array.Publish(2000000000LL, 16384);
  EXPECT_EQ(values.size(), 2u);
}

}  // namespace

namespace {

// Non-blocking: windows completed while one is being handled wait for the plotter's thread; up
// to four wait, and a further window finding more than three waiting drops them and waits alone.
TEST(IntensityPlotterSetupTest, WindowsWaitingBehindABusyCalculationAreLimited) {
  struct Case {
    int extraWindows;
    int published;
  };
  // One plot is the window held in the callback, the rest are those still waiting at release. With
  // 4 extra windows all wait, giving 5. The fifth finds 4 waiting and drops them, leaving 1 + 1 =
  // 2. With 8, windows 5 to 8 wait, giving 5 again, and the ninth drops those.
  const std::vector<Case> cases = {{1, 2}, {3, 4}, {4, 5}, {5, 2}, {6, 3}, {8, 5}, {9, 2}};
  for (const Case& c : cases) {
    OneArraySource array;
    auto plotter = NewPlotter();
    // The mutex guards the three variables below, which the test and the plotter's thread share.
    // They are declared before the connection, so they outlive it when the loop body ends.
    std::mutex mutex;
    std::condition_variable changed;
    bool handling = false;
    bool release = false;
    int published = 0;
    ZqScopedConnection connection = plotter->ConnecToPlotCalculated([&](std::shared_ptr<const IntensityPlot>, bool) {
      std::unique_lock lock(mutex);
      handling = true;
      changed.notify_all();
      // Waiting gives up the lock, so the test can go on and set release. The flag stays true
      // afterwards, and later callbacks pass straight through.
      changed.wait(lock, [&] { return release; });
      ++published;
      changed.notify_all();
    });
    plotter->SetupArraysForPlotter(array.source, array.arrayGroup, false);
    const int rowLength = plotter->GetNumberOfSamplesToAccumulate();
    const int hop = rowLength - plotter->GetNumberOfSamplesToOverlap();
    long long time = 1000000000LL;
    int frames = 0;
    // The target counts from the first frame and frames is kept between calls, so a second call
    // publishes just the blocks still needed.
    auto publishUntil = [&](int windows) {
      while (frames < rowLength + (windows - 1) * hop) {
        array.Publish(time, 1000);
        time += 5333333LL;
        frames += 256;
      }
    };
    publishUntil(1);
    {
      std::unique_lock lock(mutex);
      // The first window must have left the queue before more are published, or it would be
      // counted among those waiting.
      changed.wait(lock, [&] { return handling; });
    }
    publishUntil(1 + c.extraWindows);
    {
      std::unique_lock lock(mutex);
      release = true;
      changed.notify_all();
      // A guard against a hang only; the count is checked below.
      changed.wait_for(lock, std::chrono::seconds(60), [&] { return published >= c.published; });
    }
    plotter->TearDownArraysForPlotter();
    // The wait above accepts a larger count, so this exact comparison is what catches a window
    // that should have been dropped.
    EXPECT_EQ(published, c.published) << c.extraWindows;
  }
}

}  // namespace

}  // namespace intensity_plotter_setup_test
