// The session's order analysis: set up only over the one recording the file resource plays,
// at most one at a time, started, and cancelled while views may still hold it.
#include <core/rpm/RpmSessionResource.h>

#include "RpmTestFixture.h"
#include "support/ZqErrorText.h"
#include "support/ZqWaitUntil.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/rpm/RpmProcessing.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

// The audio endpoint of the engine, as the audio engine fills that role.
class EndpointModule : public ZqEngineModule, public AudioEndpoint {
 public:
  // The rate of 8000 samples per second puts the upper analysis limit of 400 Hz in Init() far
  // below half the rate, 4000 Hz.
  EndpointModule() : AudioEndpoint(8000.0) {}
  std::string GetModuleId() override { return "com.brellix.test.Endpoint"; }
  std::string GetModuleName() override { return "Endpoint"; }
  std::list<std::string> GetModuleRoles() override { return {"com.brellix.app.AudioEndpoint"}; }
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
};

// A session playing a recording with a pulse sensor, with the order analysis set up for it.
struct PlayedRecording {
  PlayedRecording() {
    engine.RegisterModule(std::make_unique<EndpointModule>());
    // With a null path GetSignalPath() returns nullptr, so the tests using this fixture wait only
    // for an analysis to leave NotStarted, not for a finished spectrogram.
    engine.RegisterModule(std::make_unique<LiveSignalPathProvider>(nullptr));
    engine.LoadModule("com.brellix.test.Endpoint");
    engine.LoadModule(LiveSignalPathProvider::kModuleId);
    auto group = recording->AddGroup(std::make_shared<FakeArrayStreamGroup>("A1"));
    group->AddStream("ArrayAudio");
    // The 1000 pulses per round must match the last argument of the recording below. At the ramp's
    // initial 600 rev/min, or 10 rev/s, the counter gains 10000 pulses per second, 100 per 10 ms
    // reading.
    group->AddStream("ArraySensor", SensorKeys(1, "SensorTypeRpm", 1000.0, 0.1));
    signalPath = std::make_shared<SignalPathSessionResource>(&engine);
    for (const std::shared_ptr<SessionResource>& resource :
         std::vector<std::shared_ptr<SessionResource>>{signalPath, file, rpm}) {
      session.AddSessionResource(resource);
    }
    // The file resource has to be known to the signal path resource before Play() can select it
    // there by its key.
    signalPath->AddResource(file);
    rpm->SetupForSession(session);
  }
  // The analysis is cancelled before the modules go, because a test may end with one still set up
  // or running.
  ~PlayedRecording() {
    rpm->CancelRpmAnalysis();
    engine.UnloadModule(LiveSignalPathProvider::kModuleId);
    engine.UnloadModule("com.brellix.test.Endpoint");
  }
  // The synchronizer is set before the selection, so the file resource already has its sources
  // when it is selected. Until a test calls this, the file resource has none.
  void Play(std::vector<std::shared_ptr<StreamGroupSource>> sources) {
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create(std::move(sources)));
    signalPath->SelectResource(FileSessionResource::kResourceKey, "*", nullptr);
  }
  // The three seconds cover exactly the rising part of the default ramp, 600 to 1800 rev/min, and
  // "A1" has to be the name of the group added in the constructor.
  void Init() { rpm->InitRpmAnalysis(start, start + 3.0, recording->Sensor(), "A1", 0.0f, 400.0f, 60.0f); }

  // Declared first and so destroyed last: the signal path and analysis resources are built with
  // its address.
  ZqEngine engine{nullptr, false};
  ZqTimestamp start = AtSeconds(1000.0);
  // Initialised from start, which must therefore stay declared above it.
  std::shared_ptr<PulseRecording> recording =
      std::make_shared<PulseRecording>(start, start + 10.0, SpeedRamp{}, 1000.0);
  Session session;
  std::shared_ptr<SignalPathSessionResource> signalPath;
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  std::shared_ptr<RpmSessionResource> rpm = std::make_shared<RpmSessionResource>(&engine);
};

TEST(RpmSessionResourceTest, AnAnalysisNeedsTheOneRecordingThePlaybackPlays) {
  PlayedRecording played;
  EXPECT_EQ(ZqThrownText([&] { played.Init(); }),
            std::string("runtime_error: ") + RpmSessionResource::kNotPlayingAFile);
  // The source check comes before the missing analysis.
  EXPECT_EQ(ZqThrownText([&] { played.rpm->PerformRpmAnalysis(); }),
            std::string("runtime_error: ") + RpmSessionResource::kPerformNotPlayingAFile);
  // The valid recording comes first, so it is the second source alone that makes Init() fail.
  played.Play({played.recording, std::make_shared<FakeSeekableSource>(played.start, played.start + 1.0)});
  EXPECT_EQ(ZqThrownText([&] { played.Init(); }), std::string("runtime_error: ") + RpmSessionResource::kOnlyOneSource);
  // With something playing, the same call gets past the source check and reports the missing
  // analysis, even with two sources.
  EXPECT_EQ(ZqThrownText([&] { played.rpm->PerformRpmAnalysis(); }),
            std::string("runtime_error: ") + RpmSessionResource::kNotInitiated);
  EXPECT_EQ(played.rpm->GetCurrentProcessing(), nullptr);
  // The empty name is appended to the message, which therefore ends in a space.
  EXPECT_EQ(ZqThrownText([&] { played.rpm->HandleCommand("", ZqKeyValueList()); }),
            "invalid_argument: Unknown command: ");
}

TEST(RpmSessionResourceTest, OneAnalysisAtATimeRunsAndIsCancelled) {
  PlayedRecording played;
  played.Play({played.recording});
  played.Init();
  // This shared pointer plays the part of a view: it keeps the analysis alive after the resource
  // drops it.
  const std::shared_ptr<RpmProcessing> first = played.rpm->GetCurrentProcessing();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ZqThrownText([&] { played.Init(); }),
            std::string("runtime_error: ") + RpmSessionResource::kAlreadyInitiated);
  EXPECT_EQ(played.rpm->GetCurrentProcessing(), first);

  played.rpm->PerformRpmAnalysis();
  // Any state but NotStarted will do, Error included.
  EXPECT_TRUE(ZqWaitUntil([&] { return first->GetCurrentState() != RpmProcessing::NotStarted; }));
  played.rpm->CancelRpmAnalysis();
  EXPECT_EQ(played.rpm->GetCurrentProcessing(), nullptr);
  // A view that holds it still reads it.
  EXPECT_NE(first->GetCurrentState(), RpmProcessing::NotStarted);
  // Cancelling again with nothing set up must not throw, nor block the next Init().
  played.rpm->CancelRpmAnalysis();
  played.Init();
  // As first is still held, its address cannot be reused, so a different pointer proves a new
  // analysis.
  EXPECT_NE(played.rpm->GetCurrentProcessing(), first);
}

}  // namespace
