#include <modules/audio/LinuxAudioEngine.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include "support/ZqLogCapture.h"

#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThisThread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records the ranges one trigger fires, and the thread they come on.
class TriggerRecorder {
 public:
  TriggerRecorder(AudioEndpoint& endpoint, StreamGroupSource::EndpointProcessingRate rate)
      : mConnection(endpoint.ConnectToTrigger(
            [this](ZqTimeRange range) {
              {
                std::lock_guard<std::mutex> lock(mMutex);
                mRanges.push_back(range);
                mThreadName = ZqThisThread::GetName();
              }
              mAdded.notify_all();
            },
            rate)) {}

  bool WaitForRanges(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mAdded.wait_for(lock, std::chrono::seconds(20), [&] { return mRanges.size() >= count; });
  }
  std::vector<ZqTimeRange> Ranges() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRanges;
  }
  std::string ThreadName() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreadName;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mAdded;
  std::vector<ZqTimeRange> mRanges;
  std::string mThreadName;
  ZqScopedConnection mConnection;
};

}  // namespace

TEST(LinuxAudioEngineTest, FiresTheTriggerOfItsRateWithContiguousBlocksOf1024Samples) {
  struct Case {
    double sampleRateHz;
    StreamGroupSource::EndpointProcessingRate fired;
    StreamGroupSource::EndpointProcessingRate silent;
  };
  for (const Case c : {Case{44100.0, StreamGroupSource::ArrayRate, StreamGroupSource::OmniAudioRate},
                       Case{48000.0, StreamGroupSource::OmniAudioRate, StreamGroupSource::ArrayRate}}) {
    SCOPED_TRACE(c.sampleRateHz);
    LinuxAudioEngine engine(c.sampleRateHz);
    TriggerRecorder fired(engine, c.fired);
    TriggerRecorder silent(engine, c.silent);
    EXPECT_FALSE(engine.IsRunning());
    engine.Start();
    EXPECT_TRUE(engine.IsRunning());
    ASSERT_TRUE(fired.WaitForRanges(4));
    engine.Stop();
    EXPECT_FALSE(engine.IsRunning());

    const std::vector<ZqTimeRange> ranges = fired.Ranges();
    const double blockNs = 1024.0 * 1e9 / c.sampleRateHz;
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_NEAR(static_cast<double>(ranges[i].GetNanoSeconds()), blockNs, 1.0) << i;
      if (i > 0) {
        EXPECT_EQ(ranges[i].GetStart(), ranges[i - 1].GetEnd()) << i;
      }
    }
    EXPECT_EQ(fired.ThreadName(), "Audio processing (Processing)");
    EXPECT_TRUE(silent.Ranges().empty());
    // Nothing fires once Stop has returned.
    EXPECT_EQ(fired.Ranges().size(), ranges.size());
  }
}

TEST(LinuxAudioEngineTest, KeepsPacingWhenASlotThrowsAndRestartsAfterStop) {
  ZqLogCapture log;
  LinuxAudioEngine engine;
  // Slots run in connection order; the throwing one ends each firing.
  TriggerRecorder recorder(engine, StreamGroupSource::ArrayRate);
  ZqScopedConnection throwing(engine.ConnectToTrigger([](ZqTimeRange) { throw std::runtime_error("slot failed"); },
                                                      StreamGroupSource::ArrayRate));
  for (int run = 0; run < 2; ++run) {
    engine.Start();
    engine.Start();  // a second start changes nothing
    ASSERT_TRUE(recorder.WaitForRanges(3 * (run + 1))) << run;
    engine.Stop();
    engine.Stop();
  }
  EXPECT_GE(log.Count("void LinuxAudioEngine::Run() caught exception: slot failed"), 3u);
  EXPECT_EQ(log.Count("void LinuxAudioEngine::Run() Processing stopped"), 2u);
}

TEST(LinuxAudioEngineTest, PacesFromModuleInstallToRemoval) {
  LinuxAudioEngine engine;
  EXPECT_EQ(engine.GetModuleId(), "com.brellix.AudioEngine");
  EXPECT_EQ(engine.GetModuleRoles(), std::list<std::string>{"com.brellix.app.AudioEndpoint"});
  TriggerRecorder recorder(engine, StreamGroupSource::ArrayRate);
  ZqEngine owner(nullptr, false);
  engine.OnModuleInstall(owner);
  EXPECT_TRUE(recorder.WaitForRanges(1));
  engine.OnModuleRemove();
  EXPECT_FALSE(engine.IsRunning());
}

TEST(LinuxAudioEngineTest, RefusesToStartWithoutASampleRate) {
  LinuxAudioEngine engine(0.0);
  EXPECT_THROW(engine.Start(), std::runtime_error);
  EXPECT_FALSE(engine.IsRunning());
}

TEST(LinuxAudioEngineTest, IsTheEndpointOfItsRoleAndTheStereoEndOfTheLiveGraph) {
  ZqEngine owner(nullptr, false);
  owner.RegisterModule(std::make_unique<LinuxAudioEngine>());
  owner.LoadModule(AudioEngine::kModuleId);
  auto* engine = FindModule<AudioEngine>(owner);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(FindRole<AudioEndpoint>(owner), static_cast<AudioEndpoint*>(engine));
  EXPECT_EQ(dynamic_cast<TerminatingNode*>(owner.GetModuleFillingRole(AudioEndpoint::kRoleId)),
            static_cast<TerminatingNode*>(engine));
  EXPECT_EQ(engine->ListProcessingSinks(), (std::vector<std::string>{"left", "right"}));
  owner.UnloadModule(AudioEngine::kModuleId);
}
