// Post-processing passes over a paused recording in memory (a line of four microphones hearing
// tones from a point): a pause computes one pass whose level reaches the live estimator, and a
// request during a running pass stops it, the main thread waiting until it has left its run; the
// stopped pass shows nothing and the next one delivers.
#include <shell/mainview/ZQLCocoaControlViewController.h>

#include "FakeOpenGlView.h"
#include "PausedRecording.h"
#include "listening/beam/ListeningBeamFixture.h"
#include "session/SessionTestSupport.h"
#include "support/ZqWaitUntil.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/panels/SpectrogramController.h>

#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/stream/block/StreamsSelection.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace zqlpost_processing_pass_test {

namespace {

// The main queue of the test: the test thread runs what is posted. A hold, when set, runs on the
// posting thread before the task is queued (a pass's thread posting its progress).
class PictureHost : public ZQLVideoLayoutViewHost {
 public:
  OpenGlView& mainVideoOpenGlView() override { return main; }
  OpenGlView& addAuxiliaryOpenGlView() override { return main; }
  void removeSubviewsOtherThanMainVideoView() override {}
  void showGpsView(ZQLGPSViewController&) override {}
  void removeGpsView() override {}
  void setNeedsLayout() override {}
  void setMainVideoViewDisableEvents(bool) override {}
  FakeOpenGlView main;
};

class HoldingQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  void Post(std::function<void()> task) override {
    std::function<void()> hold;
    if (!ZQLCocoaDispatch::isMainThread()) {
      std::lock_guard<std::mutex> lock(mMutex);
      hold = std::exchange(mHold, nullptr);
    }
    if (hold) hold();
    std::lock_guard<std::mutex> lock(mMutex);
    mTasks.push_back(std::move(task));
  }
  void RunPending() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      tasks.swap(mTasks);
    }
    for (auto& task : tasks) task();
  }
  void HoldOnce(std::function<void()> hold) {
    std::lock_guard<std::mutex> lock(mMutex);
    mHold = std::move(hold);
  }

 private:
  std::mutex mMutex;
  std::deque<std::function<void()>> mTasks;
  std::function<void()> mHold;
};

class PostProcessingPassTest : public ::testing::Test {
 protected:
  PostProcessingPassTest() {
    recording = std::make_shared<mainview_test::PausedRecording>(ListeningBeamFixture::Line(4));
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({recording}));
    session->AddSessionResource(std::make_shared<UserEnvironment>(nullptr));
    session->AddSessionResource(file);
    session->AddSessionResource(std::make_shared<SignalPathSessionResource>(&rig.engine));
    session->AddSessionResource(std::make_shared<PlottingResource>(nullptr));
    controller->spectrumPlotController = spectrum;
    controller->setSession(session, &rig.engine);
    controller->selectedSourceChanged(
        ZqKeyValueList{{"selectedsource", std::string(FileSessionResource::kResourceKey)}});
    levelConnection = controller->soundLevelEstimator()->ConnectValueUpdateSignal([this](float) { ++levels; });
  }
  ~PostProcessingPassTest() override {
    levelConnection = ZqScopedConnection();
    controller->willClearSession();
    controller->clearSession();
    session->GetSessionResource<SignalPathSessionResource>()->SessionWillTerminate();
  }
  // Runs the main queue until the condition holds.
  bool RunUntil(const std::function<bool()>& condition) {
    return ZqWaitUntil([&] {
      queue.RunPending();
      return condition();
    });
  }

  session_test::SignalPathRig rig;
  PictureHost host;  // outlives the binding's end
  HoldingQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{queue};
  std::shared_ptr<mainview_test::PausedRecording> recording;
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZQLSpectrumPlotController> spectrum = std::make_shared<ZQLSpectrumPlotController>();
  std::shared_ptr<ZQLCocoaControlViewController> controller = std::make_shared<ZQLCocoaControlViewController>();
  std::atomic<int> levels{0};
  ZqScopedConnection levelConnection;
};

TEST_F(PostProcessingPassTest, APauseComputesOnePassThatDeliversTheLevel) {
  controller->setPlaystate("Not playing");
  ASSERT_TRUE(RunUntil([&] { return controller->deliveredPasses() == 1; }));
  ASSERT_TRUE(RunUntil([&] { return spectrum->postProcessingProgress().second == "Done"; }));
  EXPECT_EQ(controller->startedPasses(), 1);
  EXPECT_GT(controller->soundLevelEstimator()->GetSoundLevelUnadjusted(), 0.0f) << "the pass's mean level";
  EXPECT_FALSE(recording->windows.empty()) << "the pass read the recording";
  EXPECT_EQ(recording->GetCurrentPosition(), ZqTimestamp(0LL)) << "and did not move it";
  EXPECT_TRUE(controller->spectrogramController()->IsPaused()) << "the spectrogram stops with the playback";
  controller->setPlaystate("Playing");
  EXPECT_FALSE(controller->spectrogramController()->IsPaused());
}

TEST_F(PostProcessingPassTest, ARequestDuringAPassStopsItAndOnlyTheNewerOneDelivers) {
  std::atomic<bool> held{false};
  // The pass's first progress waits until a request has asked it to stop.
  queue.HoldOnce([&] {
    held = true;
    ZqWaitUntil([&] { return controller->postProcessingCancelRequested(); });
  });
  controller->setPlaystate("Not playing");
  ASSERT_TRUE(ZqWaitUntil([&] { return held.load(); })) << "the first pass runs";
  controller->checkAndResetPostProcessing(false);
  // The request returns once the first pass has left its run.
  EXPECT_EQ(controller->deliveredPasses(), 0) << "the stopped pass shows nothing";
  ASSERT_TRUE(RunUntil([&] { return controller->deliveredPasses() == 1; }));
  EXPECT_EQ(controller->startedPasses(), 2);
}

// The live graph listens to the recording through one beam, which every pass copies.
class PostProcessingBeamTest : public PostProcessingPassTest {
 protected:
  PostProcessingBeamTest() {
    const auto signalPath = session->GetSessionResource<SignalPathSessionResource>();
    signalPath->AddResource(file);
    signalPath->HandleCommand("SetResource",
                              ZqKeyValueList{{"resource", std::string(FileSessionResource::kResourceKey)},
                                             {"streamGroupSourceIdentifier", "recording"}});
    queue.RunPending();
    graph = signalPath->GetSignalPath();
  }
  std::shared_ptr<SignalPath> graph;
};

// The frequency of the strongest bin.
double PeakFrequency(const FFTValueTransformer::FFTValueSet& set) {
  const std::vector<float>& spectrum = set.GetSpectrum();
  const auto peak = std::max_element(spectrum.begin(), spectrum.end());
  return static_cast<double>(peak - spectrum.begin()) * set.GetFrequencyResolution();
}

TEST_F(PostProcessingBeamTest, APauseShowsTheSpectrumOfTheListeningBeam) {
  ASSERT_EQ(graph->BeamCount(), 1u);
  const size_t liveEffects = graph->GetBeams().begin()->second->GetOutputEffectNode()->GetAudioEffects().size();
  std::atomic<int> shown{0};
  const ZqScopedConnection counted =
      ZqScopedConnection::Create(controller->fftValueTransformer()->ConnectToFFTValueSetUpdated(
          [&](std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
            if (set) ++shown;
          }));
  controller->setPlaystate("Not playing");
  ASSERT_TRUE(RunUntil([&] { return controller->deliveredPasses() == 1; }));
  EXPECT_EQ(shown, 1) << "the pass's spectrum";
  const auto set = controller->fftValueTransformer()->GetCurrentValueSet();
  ASSERT_TRUE(set);
  EXPECT_DOUBLE_EQ(set->GetSampleRate(), kBeamRigRate);
  // The frame is 0.95 of the first 125 ms, its transform the next power of two.
  EXPECT_EQ(set->GetSpectrum().size(), 8192u / 2 + 1);
  const double peak = PeakFrequency(*set);
  EXPECT_GE(peak, 4450.0) << "one of the recording's tones";
  EXPECT_LE(peak, 7850.0) << "one of the recording's tones";
  ASSERT_EQ(graph->BeamCount(), 1u) << "the live beam stays";
  EXPECT_EQ(graph->GetBeams().begin()->second->GetOutputEffectNode()->GetAudioEffects().size(), liveEffects)
      << "the calculator went into the pass's copy only";
}

// Counts the pictures handed to the main camera view.
class PictureCount : public CameraImagePlane::FrameUpdateListener {
 public:
  void VideoFrameUpdated() override { ++frames; }
  void LensUpdated() override {}
  std::atomic<int> frames{0};
};

class PostProcessingPictureTest : public PostProcessingPassTest {
 protected:
  PostProcessingPictureTest() {
    controller->videoController = std::make_shared<ZQLVideoController>();
    controller->videoController->videoLayoutView = &host;
  }
  // The binding again, with the video controller and the camera of the recording in the picture.
  void Rebind() {
    controller->willClearSession();
    controller->clearSession();
    controller->setSession(session, &rig.engine);
    controller->selectedSourceChanged(
        ZqKeyValueList{{"selectedsource", std::string(FileSessionResource::kResourceKey)}});
    controller->showSource(recording);
  }
};

TEST_F(PostProcessingPictureTest, ThePictureNearestToThePositionReplacesTheMainPicture) {
  struct Case {
    const char* format;
    long long windowEndNs;
  };
  for (const Case& row : {Case{"JPEG", 500'000'000}, Case{"H264", 2'000'000'000}}) {
    recording = std::make_shared<mainview_test::PausedRecording>(ListeningBeamFixture::Line(4));
    recording->AddCamera(row.format, {{0.30, 30}, {0.10, 10}, {0.45, 45}});
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({recording}));
    Rebind();
    CameraView* camera = controller->videoController->mainView()->GetCameraView();
    ASSERT_EQ(camera->GetSelectedCameraStreamIdentifier(), recording->camera->GetStreamIdentifier()) << row.format;
    PictureCount count;
    camera->GetPrimaryCameraImagePlane()->AddFrameUpdateListener(count);
    recording->windows.clear();
    controller->lookupClosestImageToCursorAndReplaceInCameraView();
    camera->GetPrimaryCameraImagePlane()->RemoveFrameUpdateListener(count);
    EXPECT_EQ(count.frames, 1) << row.format;
    ASSERT_EQ(recording->windows.size(), 1u) << row.format;
    EXPECT_EQ(recording->windows[0].GetStart(), ZqTimestamp(0LL)) << "kept inside the recording";
    EXPECT_EQ(recording->windows[0].GetEnd(), ZqTimestamp(row.windowEndNs)) << row.format;
  }
}

// A selection whose reader never comes: ProcessBlocks waits until it is cancelled.
class HeldSelection : public StreamsSelection {
 public:
  void ProcessBlocks(BlockFunction) override {
    std::unique_lock<std::mutex> lock(mutex);
    waiting = true;
    changed.notify_all();
    changed.wait(lock, [this] { return cancelled; });
  }
  void ProcessBlocks(BlockInputStream::StreamBlockConsumer&) override { ProcessBlocks(BlockFunction()); }
  void ProcessBlocksAsync(BlockFunction, std::function<void()>) override {}
  void SetMaxBlockCount(int64_t) override {}
  void SetCallback(Callback value) override { callback = std::move(value); }
  Callback& GetCallback() override { return callback; }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    changed.notify_all();
  }
  bool WaitUntilWaiting() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [this] { return waiting || cancelled; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;    // guarded by mutex
  bool cancelled = false;  // guarded by mutex
  Callback callback;
};

class HeldRecording : public mainview_test::PausedRecording {
 public:
  HeldRecording() : PausedRecording(ListeningBeamFixture::Line(4)) {}
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier>, ZqTimestamp, ZqTimestamp) override {
    return held;
  }
  const std::shared_ptr<HeldSelection> held = std::make_shared<HeldSelection>();
};

// The session's end cancels a search for the picture that waits for the reader, and a search of
// a request the end replaced before it began cancels itself: the end never waits for the reader.
TEST_F(PostProcessingPictureTest, TheSessionsEndCancelsASearchForThePictureThatWaitsForTheReader) {
  struct Case {
    const char* name;
    bool endsWhileWaiting;  // else the end came before the search began
  };
  for (const Case& row : {Case{"while it waits", true}, Case{"before it began", false}}) {
    SCOPED_TRACE(row.name);
    const auto held = std::make_shared<HeldRecording>();
    held->AddCamera("JPEG", {{0.10, 10}});
    recording = held;
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({recording}));
    Rebind();
    const int64_t generation = controller->postProcessingCounter();
    if (!row.endsWhileWaiting) controller->willClearSession();
    std::atomic<bool> returned{false};
    std::thread search([&] {
      controller->lookupClosestImageToCursorAndReplaceInCameraView(generation);
      returned = true;
    });
    if (row.endsWhileWaiting) {
      EXPECT_TRUE(held->held->WaitUntilWaiting());
      controller->willClearSession();
    }
    EXPECT_TRUE(ZqWaitUntil([&] { return returned.load(); })) << "the search still waits";
    held->held->Cancel();  // lets a search that waits on go
    search.join();
    std::lock_guard<std::mutex> lock(held->held->mutex);
    EXPECT_TRUE(held->held->cancelled);
  }
}

}  // namespace

}  // namespace zqlpost_processing_pass_test
