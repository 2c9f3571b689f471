/*
 * Runs the live details pane with real widgets, from the sample rate correction sheet up to
 * recordings and video exports of a simulated array. Main-thread tasks are posted to the Qt event
 * loop, so results appear only while a test processes events, which Settles does as it polls. The
 * sheet tests use fake arrays that record the settings written to them. The demo tests call Open
 * first, which brings up the engine, selects the array and only then builds the pane; their
 * teardown ends a running recording before the session goes. Recording states are the controller's
 * numbers: 1 stopping, 2 idle, 3 recording.
 */
#include <shell/arrays/ZQLLiveDetailsPane.h>

#include <shell/arrays/ZQLArrayBrowserView.h>
#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/videoexport/LiveVideoExporter.h>
#include <shell/widgets/ZQLToggleButton.h>

#include "ArraysTestSupport.h"
#include "modules/arrayconnection/ConnectionTestEngine.h"
#include "modules/arrayconnection/FakeServicedArray.h"
#include "session/HeadlessDemoSession.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <core/recordingmanager/RecordingManager.h>
#include <core/session/Session.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/view/camera/CameraView.h>

#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>
#include <modules/audio/AudioEngine.h>
#include <modules/storage/StorageModule.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zqllive_details_pane_test {

namespace {

// The main queue of the test's event loop.
struct QtQueue : ZQLCocoaDispatch::MainQueue {
  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(QApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
};

// Polls a condition while running the event loop. A plain ZqWaitUntil does not process events
// here, so waiting with it for something the main queue delivers would time out. Returns false on
// timeout, hence the ASSERT_TRUE around most calls.
bool Settles(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  return ZqWaitUntil(
      [&] {
        QApplication::processEvents();
        return done();
      },
      timeout);
}

// The open message box of that name on the pane's window, or null.
QMessageBox* OpenBox(QWidget& window, const char* name) {
  for (QMessageBox* box : window.findChildren<QMessageBox*>(name)) {
    // A box that was answered can remain a child of the window for a while, so a hidden one of the
    // same name is passed over.
    if (box->isVisible()) return box;
  }
  return nullptr;
}

// Compares the whole title and gives null if no button has it, so tests check the result before a
// first click.
QAbstractButton* ButtonTitled(QMessageBox& box, const QString& title) {
  for (QAbstractButton* button : box.buttons()) {
    if (button->text() == title) return button;
  }
  return nullptr;
}

ZqKeyValueList ArrayAttributes(const std::string& rate, std::optional<std::string> type) {
  ZqKeyValueList list{{"Type", std::string("MicrophoneArray")},
                      {"ArraySerial", std::string("1234")},
                      {"ArraySampleRate", rate},
                      {"ArrayIdentifier", std::string("array-1")}};
  // No type leaves the attribute out altogether, which is a different case from an empty string.
  if (type) list.Add(ZqKeyValuePair("ArrayType", ZqValue(*type)));
  return list;
}

TEST(ZQLLiveDetailsPaneTest, SampleRateCorrectionIsOfferedOnlyForTheOneFaultyArray) {
  struct Case {
    const char* what;
    std::vector<ZqKeyValueList> groups;
    uint32_t productId;
    bool offered;
  };
  // The rate is compared as text, since "16537.50" is the same number and still gets no offer.
  // Each further case changes one condition of the first: a second group, the type, the product or
  // the kind of group.
  const std::vector<Case> cases = {
      {"faulty array", {ArrayAttributes("16537.5", "S1")}, 0, true},
      {"trailing zero", {ArrayAttributes("16537.50", "S1")}, 0, false},
      {"second group", {ArrayAttributes("16537.5", "S1"), GroupOfType("ExternalVideoFeed")}, 0, false},
      {"other type letter", {ArrayAttributes("16537.5", "C1")}, 0, false},
      {"empty type", {ArrayAttributes("16537.5", "")}, 0, false},
      {"no type", {ArrayAttributes("16537.5", std::nullopt)}, 0, false},
      {"other product", {ArrayAttributes("16537.5", "S1")}, 4, false},
      {"not an array", {GroupOfType("OmniAudio")}, 0, false},
  };
  for (const Case& c : cases) {
    FakeStreamGroupSource source;
    for (const ZqKeyValueList& attributes : c.groups) {
      source.AddInputStreamGroup(std::make_shared<FakeInputStreamGroup>(attributes));
    }
    const std::shared_ptr<InputStreamGroup> offer =
        ZQLLiveDetailsController::samplerateCorrectionOffer(source, c.productId);
    EXPECT_EQ(offer != nullptr, c.offered) << c.what;
  }
}

// The correction sheet over connected arrays with production views, as the upgrader sees them.
class SamplerateSheetTest : public ::testing::Test {
 protected:
  SamplerateSheetTest() : scoped(queue) {
    arrays_test::Application();
    ArrayFirmwareUpgrader::Discovery discovery;
    // Asked when the upgrader looks for arrays, so arrays connected after this constructor are
    // found as well.
    discovery.connections = [this] { return connections; };
    upgrader = std::make_shared<ArrayFirmwareUpgrader>(std::move(discovery));
  }

  // Creates an array and its connection together, keeping both lists in step. Serials count up
  // from 1000 by the number of arrays so far, so two arrays in one test differ: 1000 and 1001.
  std::shared_ptr<FakeServicedArray> Connect(const std::string& identifier) {
    FakeArraySettings settings;
    settings.identifier = identifier;
    settings.serial = std::to_string(1000 + arrays.size());
    FakeServiceSettings service;
    service.productionView = true;
    // The rate the sheet is to replace; a successful fix writes "44100 Hz" under the same key.
    service.factorySettings = {{"Samplerate", "16537.5 Hz"}};
    auto array = std::make_shared<FakeServicedArray>(settings, service);
    arrays.push_back(array);
    connections.push_back(std::make_shared<ArrayConnection>(array));
    return array;
  }

  QtQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue scoped;
  ConnectionTestEngine engine;
  std::vector<std::shared_ptr<FakeServicedArray>> arrays;
  std::vector<std::shared_ptr<InputStreamGroup>> connections;
  std::shared_ptr<ArrayFirmwareUpgrader> upgrader;
};

// With two arrays connected the upgrader cannot tell which one to write to, so nothing is written
// and the failure is logged.
TEST_F(SamplerateSheetTest, WritesTheRateOfTheOnlyArrayAndIsRefusedWithTwo) {
  struct Case {
    const char* what;
    size_t arrays;
    std::vector<std::map<std::string, std::string>> written;
    size_t refusals;
  };
  const std::vector<Case> cases = {
      {"one array", 1, {{{"Samplerate", "44100 Hz"}}}, 0},
      {"two arrays", 2, {}, 1},
  };
  for (const Case& c : cases) {
    // Both lists are emptied because the upgrader reads connections and the checks read arrays[0];
    // leftovers would turn the second case into three arrays.
    arrays.clear();
    connections.clear();
    for (size_t i = 0; i < c.arrays; ++i) Connect("array-" + std::to_string(i + 1));
    ZqLogCapture log;
    ZQLArraySamplerateCorrectorController sheet;
    sheet.setArrayToFix(std::make_shared<FakeInputStreamGroup>(ArrayAttributes("16537.5", "S1")), upgrader);
    EXPECT_TRUE(sheet.rebootInstructions()->isHidden()) << c.what;
    sheet.okButton()->click();
    EXPECT_EQ(arrays[0]->writtenSettings, c.written) << c.what;
    EXPECT_EQ(log.Count("-[ZQLArraySamplerateCorrectorController runFix:] : WriteNewSamplerate failed: Only one array "
                        "can be connected when correcting samplerate"),
              c.refusals)
        << c.what;
    // The same for both cases: after the click the sheet takes no more input and shows the reboot
    // instructions, even when the write was refused.
    EXPECT_FALSE(sheet.okButton()->isEnabled()) << c.what;
    EXPECT_FALSE(sheet.ignoreButton()->isEnabled()) << c.what;
    EXPECT_FALSE(sheet.rebootInstructions()->isHidden()) << c.what;
  }
}

TEST_F(SamplerateSheetTest, PaneOpensOneSheetAndClosesItWhenTheArraysAreLost) {
  const std::shared_ptr<FakeServicedArray> array = Connect("array-1");
  ZQLLiveDetailsPane pane;
  // Shown first, because the sheet is checked with isVisible, which also depends on its parents
  // being visible.
  pane.show();
  const auto group = std::make_shared<FakeInputStreamGroup>(ArrayAttributes("16537.5", "S1"));
  pane.openSamplerateCorrection(group, upgrader);
  ZQLArraySamplerateCorrectorController* sheet = pane.samplerateCorrector();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  // Goes through the controller this time, the way an offer normally arrives, and must find the
  // open sheet instead of making another.
  pane.controller()->showSamplerateCorrection(group);
  EXPECT_EQ(pane.samplerateCorrector(), sheet) << "a second offer while the sheet is open";
  EXPECT_EQ(pane.window()->findChildren<ZQLArraySamplerateCorrectorController*>().size(), 1u);
  pane.controller()->arraysLost();
  // Waits for both effects of the loss, as the sheet's closing and the return to idle reach the
  // main thread through the queue.
  ASSERT_TRUE(
      Settles([&] { return pane.samplerateCorrector() == nullptr && pane.controller()->recordingState() == 2; }));
  EXPECT_TRUE(array->writtenSettings.empty()) << "closing writes nothing";
  // Objects released with deleteLater are not deleted by processEvents at this level, so the
  // pending deletions are sent by hand before looking for leftover sheets.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(pane.window()->findChildren<ZQLArraySamplerateCorrectorController*>().empty()) << "released";
}

// A camera whose set-ups a test lists; it records what it is switched to.
class SwitchingCamera : public FakeArrayCamera {
 public:
  SwitchingCamera(bool canChange, FrameRateAndResolutionOptions options)
      : FakeArrayCamera("camera", false), mCanChange(canChange), mOptions(std::move(options)) {}
  bool CanChangeFramerateAndResolution() const override { return mCanChange; }
  FrameRateAndResolutionOptions ListAvailableFramerateAndResolutions() const override { return mOptions; }
  // Only records the setting; the current one in mOptions stays as it was, so a test compares
  // requests and not a camera's state.
  void SetFramerateAndResolution(const FrameRateAndResolution& setting) override { applied.push_back(setting); }
  std::vector<FrameRateAndResolution> applied;

 private:
  bool mCanChange;
  FrameRateAndResolutionOptions mOptions;
};

ZqVideoCamera::FrameRateAndResolution CameraSetup(int32_t fps, double width, double height) {
  ZqVideoCamera::FrameRateAndResolution setup;
  setup.frameRate = fps;
  setup.resolution = ZqSize2<double>(width, height);
  return setup;
}

TEST_F(SamplerateSheetTest, CameraSetupsAreSwitchedOnlyForTheOneCapableCamera) {
  ZqVideoCamera::FrameRateAndResolutionOptions options;
  options.current = CameraSetup(15, 1920, 1080);
  // Two set-ups share 45 frames per second, which shows that the first match in list order is
  // taken.
  options.available = {CameraSetup(15, 1920, 1080), CameraSetup(45, 1280, 720), CameraSetup(45, 640, 480)};
  const auto capable = std::make_shared<SwitchingCamera>(true, options);
  const auto fixed = std::make_shared<SwitchingCamera>(false, options);
  // Builds a live source with one array connection that carries the given cameras. The array is
  // also kept in the fixture's list, whose size gives the next one its identifier.
  const auto sourceWith = [&](std::vector<std::shared_ptr<FakeArrayCamera>> cameras) {
    FakeArraySettings settings;
    settings.identifier = "array-" + std::to_string(arrays.size() + 1);
    settings.cameras = std::move(cameras);
    auto array = std::make_shared<FakeServicedArray>(settings, FakeServiceSettings{});
    arrays.push_back(array);
    auto source = std::make_shared<FakeStreamGroupSource>("live");
    source->AddInputStreamGroup(std::make_shared<ArrayConnection>(array));
    return source;
  };
  struct Case {
    const char* what;
    std::shared_ptr<FakeStreamGroupSource> source;
    bool allowed;
    bool found;
  };
  auto plain = std::make_shared<FakeStreamGroupSource>("plain");
  plain->AddInputStreamGroup(std::make_shared<FakeInputStreamGroup>(ArrayAttributes("48000", "C1")));
  // Having one camera that can change is not enough: the set-up must be allowed, and the group
  // must be a real array connection, since plain attributes of an array do not do.
  const std::vector<Case> cases = {
      {"one capable camera", sourceWith({capable}), true, true},
      {"set-up changes not allowed", sourceWith({capable}), false, false},
      {"two cameras", sourceWith({capable, capable}), true, false},
      {"a camera that cannot change", sourceWith({fixed}), true, false},
      {"not an array connection", plain, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZQLLiveDetailsController::setupCameraOf(*c.source, c.allowed) != nullptr, c.found) << c.what;
  }
  // On: the first set-up of 45 frames per second; off: that of 15; none: nothing changes.
  EXPECT_TRUE(ZQLLiveDetailsController::applyCameraSetup(*capable, options.available, true));
  EXPECT_TRUE(ZQLLiveDetailsController::applyCameraSetup(*capable, options.available, false));
  // Asks for 45 frames from a list that has only 30. It returns false, and the comparison below
  // shows that no third setting reached the camera.
  EXPECT_FALSE(ZQLLiveDetailsController::applyCameraSetup(*capable, {CameraSetup(30, 1920, 1080)}, true));
  EXPECT_EQ(capable->applied, (std::vector<ZqVideoCamera::FrameRateAndResolution>{CameraSetup(45, 1280, 720),
                                                                                  CameraSetup(15, 1920, 1080)}));

  ZQLLiveDetailsPane pane;
  // isHidden tells whether the widget itself was hidden, so it works although this pane is never
  // shown.
  EXPECT_TRUE(pane.cameraSetupToggleButton()->isHidden());
  EXPECT_TRUE(pane.highresImage()->isHidden());
  // The first argument shows or hides the toggle with its images, the second selects the high
  // frame rate.
  pane.setCameraSetupToggle(true, true);
  EXPECT_FALSE(pane.cameraSetupToggleButton()->isHidden());
  EXPECT_FALSE(pane.highFpsImage()->isHidden());
  EXPECT_TRUE(pane.cameraSetupToggleButton()->selected());
  pane.setCameraSetupToggle(false, false);
  EXPECT_TRUE(pane.cameraSetupToggleButton()->isHidden());
  EXPECT_TRUE(pane.highFpsImage()->isHidden());
}

// The record button's video export, with the exporter kept for the test's checks.
struct VideoExport : ZQLLiveVideoExport {
  explicit VideoExport(std::shared_ptr<LiveVideoExporter> exporter) : exporter(std::move(exporter)) {}
  void Start() override {
    // Counted after the call, so a start that throws is not counted as one. The same order in Stop
    // makes a count there mean that the stop has ended.
    exporter->Start();
    ++starts;
  }
  void Stop() override {
    exporter->Stop();
    ++stops;
  }
  std::shared_ptr<LiveVideoExporter> exporter;
  // Atomic because the stop runs on a background thread while the test reads the counts.
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
};

// The pane over the demo's simulated array, with or without the storage module's recording
// manager.
class LiveDetailsPaneDemoTest : public ::testing::Test {
 protected:
  LiveDetailsPaneDemoTest() : scoped(queue) { arrays_test::Application(); }

  // Done, or what of the set-up did not run (require it with ZQ_REQUIRE_SET_UP).
  ZqSetUp Open(bool withStorage, bool withVideo = false) {
    // The module has to be set up before the demo opens, as opening is what calls addModules.
    // Without it there is no recording manager, which some tests rely on.
    if (withStorage) {
      demo.addModules = [](ZqEngine& engine) {
        engine.RegisterModule(std::make_unique<StorageModule>());
        return std::vector<std::string>{StorageModule::kModuleId};
      };
    }
    if (ZqSetUp opened = demo.Open(); !opened.IsDone()) return opened;
    demo.SelectArray();
    if (withStorage) {
      const std::shared_ptr<RecordingManager> manager = FindModule<StorageModule>(*demo.engine)->GetRecordingManager();
      // A manual recording names its source to the manager, so the array must be listed there
      // before a test clicks the button.
      if (!manager || !ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; })) {
        return ZqSetUp::Failed("the recording manager does not list the array");
      }
    }
    // The pane reads the selected source when it gets the session, so the selection has to be
    // through first.
    if (!ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() != nullptr; })) {
      return ZqSetUp::Failed("the array was not selected");
    }
    ZQLLiveDetailsController::Services services;
    services.selectNoSource = [this] { ++noSourceSelections; };
    // Kept, so that a stop still letting go of the recordings ends before the session does.
    services.runInBackground = [this](std::function<void()> work) {
      // Guards the list, which the destructor takes over.
      std::lock_guard<std::mutex> lock(backgroundMutex);
      background.emplace_back(std::move(work));
    };
    if (withVideo) {
      services.makeVideoExport = [this](std::shared_ptr<Session> session,
                                        ZqEngine* engine) -> std::shared_ptr<ZQLLiveVideoExport> {
        // The view is passed by address and the exporter kept in videoExports, so a test can ask
        // for frame count and path after the controller has let go of it.
        auto exporter = std::make_shared<VideoExport>(std::make_shared<LiveVideoExporter>(
            std::move(session), engine, &userView, ZqExportMpeg4Options::Video1080p, nullptr, nullptr));
        videoExports.push_back(exporter);
        return exporter;
      };
    }
    pane = std::make_unique<ZQLLiveDetailsPane>(services);
    pane->resize(420, 360);
    pane->show();
    // A shared pointer that owns nothing: it points at the session inside the demo, and its
    // release does not delete it. The demo member must therefore outlive the pane's use of the
    // session.
    pane->controller()->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session),
                                   demo.engine.get());
    return ZqSetUp::Done();
  }

  // Order matters: clear the session, let the stop report, end its threads, destroy the pane and
  // only then unload the storage module the recordings depend on. A failed Open may have left pane
  // or engine empty, hence the checks.
  ~LiveDetailsPaneDemoTest() override {
    if (pane) {
      pane->controller()->clearSession();
      // Stop blocks still queued finish before the session goes.
      const bool stopped = Settles([&] { return pane->controller()->recordingState() == 2; }, std::chrono::seconds(20));
      std::vector<std::thread> stops;
      {
        // The threads are moved out under the lock but joined without it, so a thread needing the
        // lock cannot block the join.
        std::lock_guard<std::mutex> lock(backgroundMutex);
        stops.swap(background);
      }
      // A stop that never reported may wait for this thread.
      for (std::thread& stop : stops) stopped ? stop.join() : stop.detach();
      pane.reset();
    }
    // The engine is null if the demo did not open, and the module is missing in tests without
    // storage.
    if (demo.engine && FindModule<StorageModule>(*demo.engine) != nullptr) {
      demo.engine->UnloadModule(StorageModule::kModuleId);
    }
  }

  int State() const { return pane->controller()->recordingState(); }

  QtQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue scoped;
  session_test::HeadlessDemoSession demo;
  // The user's camera view the exports follow; it outlives them.
  CameraView userView;
  std::unique_ptr<ZQLLiveDetailsPane> pane;
  int noSourceSelections = 0;
  std::vector<std::shared_ptr<VideoExport>> videoExports;
  std::mutex backgroundMutex;
  std::vector<std::thread> background;
};

TEST_F(LiveDetailsPaneDemoTest, RecordButtonStartsAndStopsAManualRecording) {
  ZQ_REQUIRE_SET_UP(Open(true));
  const ZqKeyValueList attributes = demo.ArrayGroup()->GetInputStreamGroupAttributes();
  // Only the beginning is compared, the serial followed by " @ ", since rate and firmware depend
  // on the simulated array.
  EXPECT_EQ(pane->detailsField()->text().toStdString().rfind(attributes.Get("ArraySerial").GetString() + " @ ", 0), 0u)
      << pane->detailsField()->text().toStdString();
  EXPECT_EQ(pane->recordTypeSegment(0)->text().toStdString(),
            ZqEngine::GetMainModule().GetConfigParameters().singleFileExtension);
  EXPECT_FALSE(pane->recordControlView()->isHidden()) << "a local live source";
  EXPECT_TRUE(Settles([&] { return !pane->arrayBrowserView()->groupLayers().empty(); }));
  const std::shared_ptr<RecordingManager> manager = FindModule<StorageModule>(*demo.engine)->GetRecordingManager();

  // The click only begins the start. The button is disabled until the manager's status, delivered
  // by the event loop, brings state 3.
  pane->recordControls()->click();
  EXPECT_FALSE(pane->recordControls()->isEnabled()) << "starting";
  ASSERT_TRUE(Settles([&] { return State() == 3; })) << State();
  EXPECT_TRUE(pane->recordControls()->isChecked());
  EXPECT_TRUE(pane->recordControls()->isEnabled());
  EXPECT_FALSE(pane->findChild<QWidget*>("recordTypeSelector")->isEnabled()) << "the type stays while recording";
  EXPECT_TRUE(manager->IsSourceRecording(demo.ArraySourceIdentifier()));

  pane->recordControls()->click();
  ASSERT_TRUE(Settles([&] { return State() == 2; })) << State();
  EXPECT_FALSE(pane->recordControls()->isChecked());
  EXPECT_TRUE(pane->findChild<QWidget*>("recordTypeSelector")->isEnabled());
  // Open was called without video, so the services have no export factory and the pane offers no
  // such type.
  EXPECT_FALSE(pane->recordTypeSegment(1)->isEnabled()) << "no live video export to offer";
  // The manager is asked separately, as state 2 alone does not prove that its recording has ended.
  EXPECT_TRUE(ZqWaitUntil([&] { return !manager->IsSourceRecording(demo.ArraySourceIdentifier()); }));
  EXPECT_EQ(OpenBox(*pane->window(), "alert"), nullptr);
}

TEST_F(LiveDetailsPaneDemoTest, ClosingWhileRecordingAsksAndYesStopsAndLeavesTheSource) {
  ZQ_REQUIRE_SET_UP(Open(true));
  // Not recording: no question, the source is left at once.
  pane->closeButton()->click();
  EXPECT_EQ(noSourceSelections, 1);
  EXPECT_EQ(OpenBox(*pane->window(), "stopRecordingQuestion"), nullptr);

  pane->recordControls()->click();
  ASSERT_TRUE(Settles([&] { return State() == 3; })) << State();
  pane->closeButton()->click();
  QMessageBox* question = OpenBox(*pane->window(), "stopRecordingQuestion");
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->text(), "Stop recording?");
  EXPECT_EQ(question->icon(), QMessageBox::Warning);
  ASSERT_NE(ButtonTitled(*question, "No"), nullptr);
  ButtonTitled(*question, "No")->click();
  // Gives a stop that was wrongly queued the chance to run before the state is checked.
  QApplication::processEvents();
  EXPECT_EQ(State(), 3) << "No keeps the recording";
  EXPECT_EQ(noSourceSelections, 1);

  pane->closeButton()->click();
  // Looked up again, because the earlier pointer belongs to the question already answered.
  question = OpenBox(*pane->window(), "stopRecordingQuestion");
  ASSERT_NE(question, nullptr);
  ButtonTitled(*question, "Yes")->click();
  // Yes has two results that may arrive apart: the recording stops and the source is left. The
  // count is 2 because the very first close, while idle, was 1.
  ASSERT_TRUE(Settles([&] { return State() == 2 && noSourceSelections == 2; })) << State();
}

TEST_F(LiveDetailsPaneDemoTest, StartWithoutRecordingManagerShowsStorageLocationProblem) {
  // Without the storage module there is no recording manager, and the start fails in its
  // background work. The alert is a window-modal box, so the test waits for it with the event loop
  // running.
  ZQ_REQUIRE_SET_UP(Open(false));
  pane->recordControls()->click();
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(Settles([&] { return (alert = OpenBox(*pane->window(), "alert")) != nullptr; }));
  EXPECT_EQ(alert->text(), "Storage location problem");
  EXPECT_EQ(alert->informativeText(), "Manual recording manager seems to be disabled");
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  EXPECT_EQ(State(), 2);
  EXPECT_TRUE(pane->recordControls()->isEnabled());
}

// Follows one export from click to finished file and examines the movie with ffprobe, so the test
// requires that tool.
TEST_F(LiveDetailsPaneDemoTest, RecordButtonWithVideoStartsAndStopsALiveExport) {
  ZQ_REQUIRE_TOOL("ffprobe");
  ZQ_REQUIRE_SET_UP(Open(true, true));
  ASSERT_TRUE(pane->recordTypeSegment(1)->isEnabled()) << "a live video export to offer";
  EXPECT_EQ(pane->recordTypeSegment(1)->text().toStdString(), "Video");
  pane->recordTypeSegment(1)->click();
  ASSERT_EQ(pane->selectedRecordType(), 1);
  const std::shared_ptr<RecordingManager> manager = FindModule<StorageModule>(*demo.engine)->GetRecordingManager();

  // Started on the click itself, without the recording manager.
  pane->recordControls()->click();
  EXPECT_EQ(State(), 3);
  ASSERT_EQ(videoExports.size(), 1u);
  EXPECT_EQ(videoExports[0]->starts, 1);
  EXPECT_TRUE(pane->recordControls()->isChecked());
  EXPECT_FALSE(pane->findChild<QWidget*>("recordTypeSelector")->isEnabled());
  EXPECT_FALSE(manager->IsSourceRecording(demo.ArraySourceIdentifier())) << "no recording in the product's format";
  // While writing, the file has the extension ".mp4_r"; the stop renames it to ".mp4". The path is
  // therefore asked for again after the stop.
  const std::filesystem::path writing = videoExports[0]->exporter->GetMoviePath();
  EXPECT_EQ(writing.extension(), ".mp4_r");
  // A second of movie.
  ASSERT_TRUE(Settles([&] { return videoExports[0]->exporter->GetFrameCount() >= 25; }, std::chrono::seconds(60)));

  pane->recordControls()->click();
  EXPECT_EQ(State(), 1) << "stopping";
  // Longer than the usual wait, since the stop has to finish the movie file before the state
  // returns to idle.
  ASSERT_TRUE(Settles([&] { return State() == 2; }, std::chrono::seconds(120))) << State();
  EXPECT_EQ(videoExports[0]->stops, 1);
  EXPECT_EQ(videoExports.size(), 1u) << "a stop makes no new export";
  EXPECT_FALSE(pane->recordControls()->isChecked());
  EXPECT_EQ(OpenBox(*pane->window(), "alert"), nullptr);
  const std::filesystem::path movie = videoExports[0]->exporter->GetMoviePath();
  EXPECT_EQ(movie.extension(), ".mp4");
  ASSERT_TRUE(std::filesystem::exists(movie)) << movie;
  // Selects the first video stream and prints bare values separated by commas, so codec and size
  // come back as one short line to compare.
  const std::string video = zqtest::RunForOutput(
                                "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of "
                                "csv=p=0 " +
                                zqtest::Quoted(movie.string()))
                                .output;
  EXPECT_EQ(video, "h264,1920,1080\n");
}

// The export starts on the main thread: its failure is told, and never reaches the event loop.
TEST_F(LiveDetailsPaneDemoTest, VideoExportWithoutARecordingPartitionShowsStorageLocationProblem) {
  // The factory is there, so the video type can be chosen, but no storage module supplies a disk.
  // Starting the exporter throws on the click, and the exception's text becomes the alert's
  // informative text.
  ZQ_REQUIRE_SET_UP(Open(false, true));
  pane->recordTypeSegment(1)->click();
  pane->recordControls()->click();
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(Settles([&] { return (alert = OpenBox(*pane->window(), "alert")) != nullptr; }));
  EXPECT_EQ(alert->text(), "Storage location problem");
  EXPECT_EQ(alert->informativeText(), "There are no disks available for recording");
  EXPECT_EQ(State(), 2);
  EXPECT_TRUE(pane->recordControls()->isEnabled());
  EXPECT_FALSE(pane->recordControls()->isChecked());
}

// A camera that gives no picture leaves no movie: the stop fails on giving it its name, and the
// user is told so instead of taking the export for a success; nothing is left half-written.
TEST_F(LiveDetailsPaneDemoTest, VideoExportWithoutPicturesTellsThatNoMovieWasSaved) {
  // Has to be set before Open, which starts the demo with this configuration.
  demo.demoConfig = session_test::HeadlessDemoSession::kDemoWithoutCamera;
  ZQ_REQUIRE_SET_UP(Open(true, true));
  pane->recordTypeSegment(1)->click();
  pane->recordControls()->click();
  ASSERT_EQ(State(), 3);
  ASSERT_EQ(videoExports.size(), 1u);
  // Remembered while the export runs, to look for leftovers of exactly this file later.
  const std::filesystem::path writing = videoExports[0]->exporter->GetMoviePath();
  // The array's sound reaches the export for a while.
  std::atomic<long long> samples{0};
  // Counts the sound samples the array delivers, so the export demonstrably had input other than
  // pictures. The counter is declared before the connection and thus outlives it, and is atomic as
  // the callback may come from another thread.
  const ZqScopedConnection sound = demo.audioEngine->ConnectToStereoOutputSamples(
      [&](const float*, const float*, long long count, ZqTimestamp) { samples += count; });
  ASSERT_TRUE(Settles([&] { return samples >= 44100; }, std::chrono::seconds(60)));

  pane->recordControls()->click();
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(
      Settles([&] { return (alert = OpenBox(*pane->window(), "alert")) != nullptr; }, std::chrono::seconds(60)));
  EXPECT_EQ(alert->text().toStdString(), ZQLLiveDetailsController::kVideoNotSaved);
  // Only the beginning is checked, because the rest of a filesystem error names the paths
  // involved.
  EXPECT_EQ(alert->informativeText().toStdString().rfind("filesystem error: cannot rename", 0), 0u)
      << alert->informativeText().toStdString();
  ASSERT_TRUE(Settles([&] { return State() == 2; })) << State();
  EXPECT_FALSE(pane->recordControls()->isChecked());
  // The name without its extension, so the search below finds the unfinished file and a finished
  // one alike.
  const std::string stem = writing.stem().string();
  // An empty stem would match the beginning of every file name and make the loop report unrelated
  // files.
  ASSERT_FALSE(stem.empty());
  // With an error code the iterator does not throw: if the folder cannot be opened the loop simply
  // has no entries, which also means nothing was left there to find.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(writing.parent_path(), ignored)) {
    EXPECT_NE(entry.path().filename().string().rfind(stem, 0), 0u) << "left behind: " << entry.path();
  }
}

}  // namespace

}  // namespace zqllive_details_pane_test
