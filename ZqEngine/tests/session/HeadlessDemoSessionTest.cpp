// A session without windows over the program's demo simulation, on the audio engine's clock:
// it lists the simulated array, selects it, builds the listening graph with its first beam and
// plots sound maps; changing the source or ending the session while the clock runs leaves no
// handler running.
#include "HeadlessDemoSession.h"

#include <core/audio/output/OutputEffectNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/signalpath/SignalPath.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <modules/audio/LinuxAudioEngine.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace headless_demo_session_test {

namespace {

// The demo camera's view of the plane 5 m ahead: 60 degrees across a 16:9 picture.
ZqQuad3<float> DemoPictureQuad() {
  const float halfWidth = 5.0f * 0.57735027f;
  const float halfHeight = halfWidth * 9.0f / 16.0f;
  return ZqQuad3<float>({-halfWidth, halfHeight, 5.0f}, {halfWidth, halfHeight, 5.0f}, {halfWidth, -halfHeight, 5.0f},
                        {-halfWidth, -halfHeight, 5.0f});
}

// Counts what a signal delivers and lets a test wait for more.
class Counter {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mCount;
    }
    mChanged.notify_all();
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCount;
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mCount >= count; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mCount = 0;
};

class HeadlessDemoSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_SET_UP(demo.Open());
    const auto visualization = demo.Visualization();
    visualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
    visualization->SetPlottingQuad(DemoPictureQuad());
    plotted = visualization->ConnectToPlotReady([this](std::shared_ptr<const IntensityPlot>, bool) { plots.Add(); });
    triggered = ZqScopedConnection(
        demo.audioEngine->ConnectToTrigger([this](ZqTimeRange) { triggers.Add(); }, StreamGroupSource::ArrayRate));
  }
  void TearDown() override {
    plotted = ZqScopedConnection();
    triggered = ZqScopedConnection();
  }

  // Before the session: a disconnected slot may still be running until the session ends.
  Counter plots;
  Counter triggers;
  session_test::HeadlessDemoSession demo;
  ZqScopedConnection plotted;
  ZqScopedConnection triggered;
};

TEST_F(HeadlessDemoSessionTest, ListsSelectsAndListensToTheSimulatedArrayAndPlotsWhileTheClockRuns) {
  const ZqValueList listed =
      demo.live->HandleCommand("GetConnectedSources", ZqKeyValueList()).Get("sources").GetValueList();
  ASSERT_EQ(listed.Size(), 1u);
  const ZqKeyValueList& source = listed.Begin()->GetKeyValueList();
  EXPECT_EQ(source.Get("uniqueIdentifier").GetString(), demo.ArraySourceIdentifier());
  EXPECT_TRUE(source.HasKey("arrayGroup"));
  const ZqKeyValueList& group = source.Get("inputStreams").GetValueList().Begin()->GetKeyValueList();
  EXPECT_EQ(group.Get("attributes").GetKeyValueList().Get("Type").GetString(), "MicrophoneArray");

  EXPECT_EQ(demo.signalPath->GetVolume(), 0.0f) << "the program is product 4";
  const ZqKeyValueList reply = demo.SelectArray();
  EXPECT_EQ(reply.Get("selectedsource").GetString(), "com.brellix.session.LiveSessionResource");
  EXPECT_EQ(reply.Get("streamGroupSourceIdentifier").GetString(), demo.ArraySourceIdentifier());
  EXPECT_TRUE(reply.HasKey("arrayGroup"));

  const auto path = demo.signalPath->GetSignalPath();
  ASSERT_TRUE(path->IsSignalPathUp());
  ASSERT_EQ(path->BeamCount(), 1u);
  const auto beam = path->GetBeams().begin()->second;
  EXPECT_EQ(beam->GetBeamformerType(), ZqBeam::DAS);
  demo.signalPath->UpdateWithLastSelectedValues();
  EXPECT_NEAR(beam->GetOutputEffectNode()->GetVolumeInDb(), 0.0f, 1e-4);

  ASSERT_TRUE(demo.Visualization()->IsSetup());
  EXPECT_EQ(demo.Visualization()->GetSelectedStreamGroupSource()->GetUniqueIdentifier(), demo.ArraySourceIdentifier());
  ASSERT_TRUE(plots.WaitFor(5)) << "maps while the audio clock runs";
  EXPECT_GT(triggers.Count(), 0);
}

// The controls change the source and the web interface the volume while the clock, the
// discovery and the plotter run; then the session ends under them.
TEST_F(HeadlessDemoSessionTest, SourceChangesAndTheSessionsEndWhileTheClockRunsLeaveNoHandlerRunning) {
  demo.SelectArray();
  ASSERT_TRUE(plots.WaitFor(3));
  std::atomic<bool> stop{false};
  std::thread web([&] {
    for (int i = 0; !stop; ++i) {
      demo.signalPath->HandleCommand("SetVolumeIndB", ZqKeyValueList{{"volume", static_cast<double>(i % 12 - 6)}});
      demo.signalPath->HandleCommand("GetResource", ZqKeyValueList());
    }
  });
  for (int round = 0; round < 4; ++round) {
    const int before = plots.Count();
    demo.signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", "SourceNone"}});
    EXPECT_FALSE(demo.Visualization()->IsSetup());
    demo.SelectArray();
    ASSERT_TRUE(plots.WaitFor(before + 2)) << round;
  }
  stop = true;
  web.join();

  demo.session.Stop();
  EXPECT_FALSE(demo.Visualization()->IsSetup());
  EXPECT_FALSE(demo.signalPath->GetSignalPath()->IsSignalPathUp());
  EXPECT_EQ(demo.live->GetStreamDataSynchronizer(), nullptr);
  // Three more blocks of the clock: no map comes any more. The audio engine stops with the last
  // beam, so its clock is run on here.
  const int plotted = plots.Count();
  auto* const output = dynamic_cast<LinuxAudioEngine*>(demo.audioEngine);
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(ZqWaitUntil([&] { return !output->IsRunning(); })) << "the engine stops with the last beam";
  output->Start();
  ASSERT_TRUE(triggers.WaitFor(triggers.Count() + 3));
  output->Stop();
  EXPECT_EQ(plots.Count(), plotted);
}

}  // namespace

}  // namespace headless_demo_session_test
