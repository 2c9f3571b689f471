// The scenes pane over a real file session playing a recording of two tones with one stored
// scene: the list read in the background, the replay of the selected scene in the session's
// graph, an export through the scene exporter, rename, delete and the refusals.
#include <shell/application/ZQLScenesMainWindow.h>
#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>
#include <shell/scenes/ZQLSceneModel.h>
#include <shell/scenes/ZQLSceneView.h>
#include <shell/scenes/ZQLScenesController.h>
#include <shell/scenes/ZQLScenesMainWindowLook.h>
#include <shell/scenes/ZQLScenesPane.h>
#include <shell/widgets/ZQLPlaceholderView.h>

#include "ArraysTestSupport.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/projection/NearestNeighbourProjectionConverter.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/scenemodel/SceneManager.h>
#include <core/scenemodel/ZqScene.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/store/keyvalue/ZqKeyValueBinaryStore.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamsSelection.h>
#include <core/stream/block/VideoDataBlock.h>
#include <core/task/TaskManager.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/stream/BlockSourceFormat.h>

#include "export/scene/SceneExportTestSupport.h"
#include "session/HeadlessDemoSession.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <shell/scenes/ZQLMediaRendererExport.h>

#include "support/ZqTestTools.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace zqlscenes_pane_test {

namespace {

using scene_export_test::At;

// Waits for a condition that needs the Qt event loop, polling for up to 30 seconds. The tests run
// on the GUI thread, so a plain blocking wait would hold back work queued to that thread. The
// result has to be checked: false means that the time ran out.
bool ScenesSettle(const std::function<bool()>& done) {
  return ZqWaitUntil(
      [&] {
        // Events are handled before the condition is tested, so a result already queued for this
        // thread counts in the same round instead of the next one.
        QApplication::processEvents();
        return done();
      },
      std::chrono::seconds(30));
}

// Fixture whose members depend on their order. The recording path is built from the temporary
// folder declared before it, and the pane comes last, so it would be destroyed before the demo
// session it points into even without TearDown.
class ZQLScenesPaneTest : public testing::Test {
 protected:
  // Builds the surroundings from the outside in: the Qt application, the recording on disk, the
  // engine and session, the open file, the signal path's source, one stored scene, and last the
  // pane. The pane gets no session here, so each test can set callbacks or store more scenes
  // before the list is read.
  void SetUp() override {
    arrays_test::Application();
    std::filesystem::create_directories(recording);
    // The description has to be in the folder before OpenFile is called on it. The scenes used by
    // the tests lie within its 3 seconds.
    ZqTestTempFolder::WriteFile(recording / "config.json", scene_export_test::SimulationDescription(3.0));
    // Both hooks are assigned before Open is called. Set afterwards, they would come too late for
    // the session and the engine that Open sets up.
    demo.addResources = [](Session& session) {
      session.AddSessionResource(std::make_shared<UserEnvironment>(nullptr));
    };
    // The program's task manager runs the exports and the stores.
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<TaskManager>());
      return std::vector<std::string>{TaskManager::kModuleId};
    };
    ZQ_REQUIRE_SET_UP(demo.Open());
    ASSERT_EQ(demo.file->OpenFile(recording.string()), FileSessionResource::kOpened);
    // The identifier is taken from the opened file because both the signal path command and the
    // stored scene refer to the source by it. If nothing was synchronised, at(0) throws and the
    // set-up fails here rather than later.
    const std::string sourceId =
        demo.file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source->GetUniqueIdentifier();
    demo.signalPath->HandleCommand("SetResource",
                                   ZqKeyValueList{{"resource", ZqValue(FileSessionResource::kResourceKey)},
                                                  {"streamGroupSourceIdentifier", ZqValue(sourceId)}});
    // The command does not promise that the source is in place when it returns, so the set-up
    // polls for it. Scenes are replayed and captured in this graph, and without a source the tests
    // would start too early.
    ASSERT_TRUE(ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() != nullptr; }));
    // One scene stored beside the recording before it is opened in the pane.
    SceneManager seeding(recording.string());
    // The folder's present contents are loaded before a scene is added, the same order that every
    // seeding in these tests follows.
    seeding.LoadScenesInformation();
    auto information = std::make_shared<ZqScene::ZqSceneInformation>("two tones", "", At(0.5), At(1.5), "");
    // The scene covers 0.5 s to 1.5 s of the recording and has one track, "beam-a", active over
    // the whole range. The replay test looks for a beam of that name once the row is selected.
    information->scene =
        scene_export_test::MakeScene(sourceId, 0.5, 1.5, {{"beam-a", scene_export_test::kLeftTone.position, 0.5, 1.5}});
    seeding.AddScene(information);
    scenesFolder = seeding.GetScenesFolder();
    // The function reads the member each time it is called. A test can therefore assign the
    // selection after the pane exists, and an empty optional stands for a timeline without a
    // selection.
    pane = std::make_unique<ZQLScenesPane>(ZQLScenesPane::MainView(), [this] { return selection; });
  }
  void TearDown() override {
    // The pane lets go of the session while the demo still exists. The null check matters because
    // googletest runs TearDown even after a fatal failure in SetUp, when the pane may not have
    // been made.
    if (pane) pane->clearSession();
    pane.reset();
  }

  // Reads the names from disk through a manager of its own, so the answer shows what was really
  // stored and not what the controller holds in memory. Call it when no store task is running. The
  // tests search or sort the result instead of relying on an order among several names.
  std::vector<std::string> StoredNames() const {
    SceneManager reading(recording.string());
    reading.LoadScenesInformation();
    std::vector<std::string> names;
    for (const auto& information : reading.Scenes()) names.push_back(information->name);
    return names;
  }
  ZQLScenesController& Controller() { return pane->controller(); }
  // Waits for the first row only, which is enough while one scene is stored. The emptiness check
  // has to come first, because front() on an empty list is undefined. Tests with more scenes wait
  // with a condition of their own.
  bool Loaded() {
    return ScenesSettle([&] { return !Controller().scenes().empty() && Controller().scenes().front().loaded; });
  }

  const ZqTestTempFolder simulation;
  // Initialised from the member above it, so the two must keep this order.
  const std::filesystem::path recording = simulation / "TwoTones.zqsimulation";
  session_test::HeadlessDemoSession demo;
  std::string scenesFolder;
  std::optional<std::pair<ZqTimestamp, ZqTimestamp>> selection;
  std::unique_ptr<ZQLScenesPane> pane;
};

TEST_F(ZQLScenesPaneTest, ListsTheStoredScenesAndReplaysTheSelectedOne) {
  // This shared pointer shares ownership with an empty one: it points at the demo's session but
  // does not own it, and its use count is zero. The demo remains the owner, so the pane has to be
  // cleared before the demo goes. A weak pointer made from it would be expired from the start.
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  // No events are processed between the call and these checks, so they see the state that
  // setSession itself leaves behind.
  EXPECT_EQ(Controller().state(), ZQLScenesController::Loading);
  EXPECT_EQ(pane->stateLabel()->text().toStdString(), "Loading...");
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(Controller().state(), ZQLScenesController::List);
  const auto* model = static_cast<QStandardItemModel*>(pane->table()->model());
  ASSERT_EQ(model->rowCount(), 1);
  ZQLSceneView* row = pane->rowView(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->sceneNameField()->text().toStdString(), "two tones");
  // The expected texts come from the same function the controller offers for them, so this
  // compares the row with the controller. The form of the text is checked separately below by its
  // last four characters, " UTC".
  const auto [date, times] = ZQLScenesController::timeTexts(*Controller().scenes().front().information, true);
  EXPECT_EQ(row->sceneTimeField0()->text().toStdString(), date);
  EXPECT_EQ(row->sceneTimeField1()->text().toStdString(), times);
  EXPECT_TRUE(row->progressIndicator()->isHidden()) << "loaded";
  EXPECT_TRUE(row->actionSegment()->isEnabled());
  EXPECT_EQ(times.substr(times.size() - 4), " UTC");
  EXPECT_TRUE(Controller().currentSourceHasAudio());

  // Selecting the row opens the scene: its track's beam is made in the session's graph.
  pane->table()->selectRow(0);
  // The selection change takes effect within selectRow, so state, active row and beam are checked
  // without waiting.
  EXPECT_EQ(Controller().state(), ZQLScenesController::Scene);
  EXPECT_EQ(Controller().activeRow(), 0);
  EXPECT_TRUE(demo.signalPath->GetSignalPath()->HasBeam("beam-a"));
  EXPECT_EQ(pane->sceneEditViewLabel()->text().toStdString(), "Scene \"two tones\"");
  const auto* placeholder = pane->findChild<ZQLPlaceholderView*>("sceneEditorPlaceholderView");
  ASSERT_NE(placeholder, nullptr) << "without the source browser the pane shows its panels itself";
  EXPECT_EQ(placeholder->view(), pane->sceneEditView());
  pane->closeSceneButton()->click();
  EXPECT_EQ(Controller().state(), ZQLScenesController::List);
  // Closing takes the editor view out of the placeholder and brings its maximum height to 0, so
  // the empty placeholder takes up no room under the list.
  EXPECT_EQ(placeholder->view(), nullptr);
  EXPECT_EQ(placeholder->maximumHeight(), 0);
  EXPECT_EQ(Controller().activeRow(), -1);
}

TEST_F(ZQLScenesPaneTest, ExportsRenamesAndDeletes) {
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  const ZqTestTempFolder output;
  std::vector<std::string> texts;
  std::optional<bool> result;
  // The destination is given without an ending and the exporter adds ".wav", as the check for
  // "scene.wav" shows. An optional holds the outcome, so "not finished yet" can be told apart from
  // "finished and failed".
  Controller().exportScene(
      0, ZqExportGeneralOptions{(output / "scene").string(), 0}, ZqExportWavOptions{},
      [&](double, const std::string& text) { texts.push_back(text); }, [&](bool done) { result = done; });
  ASSERT_TRUE(ScenesSettle([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Done");
  EXPECT_TRUE(std::filesystem::exists(output / "scene.wav"));

  // The open recording is never the destination.
  std::vector<std::string> errors;
  // Without the reset the outcome of the first export would still be there and the next check
  // would pass on it.
  result.reset();
  Controller().exportScene(0, ZqExportGeneralOptions{recording.string(), 0}, ZqExportWavOptions{}, nullptr,
                           [&](bool done) { result = done; });
  // There is no wait here: a refused destination is reported through the callback before
  // exportScene returns. The call also shows that the progress callback may be null.
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);

  Controller().renameScene(0, "renamed");
  // The new name reaches the disk through a background task. Reading the folder before that task
  // ends could find the old name.
  ASSERT_TRUE(ScenesSettle([&] { return !Controller().backgroundWorkRunning(); })) << "the store task ends";
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"renamed"});
  EXPECT_EQ(pane->rowView(0)->sceneNameField()->text().toStdString(), "renamed");

  // The row is selected first, so that the scene being deleted is the open one. The controller has
  // to close it and go back to the list, and the checks follow at once because no store task is
  // involved.
  pane->table()->selectRow(0);
  Controller().deleteScene(0);
  EXPECT_TRUE(Controller().scenes().empty());
  EXPECT_EQ(Controller().state(), ZQLScenesController::List);
  EXPECT_FALSE(std::filesystem::exists(scenesFolder)) << "the folder goes with its last scene";
}

TEST_F(ZQLScenesPaneTest, ClearingTheSessionEmptiesThePane) {
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  // A second hand-over while the first is set changes nothing.
  Controller().setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  // One row and not two: the repeated hand-over has not read the list a second time on top of the
  // first.
  EXPECT_EQ(Controller().scenes().size(), 1u);
  // Clearing has to come before the next hand-over, since a session given while another is set is
  // ignored and the exception expected below would not be thrown.
  pane->clearSession();
  EXPECT_EQ(Controller().state(), ZQLScenesController::None);
  EXPECT_EQ(pane->table()->model()->rowCount(), 0);
  // A session without an open recording has no scenes.
  auto empty = std::make_shared<Session>();
  empty->AddSessionResource(std::make_shared<FileSessionResource>());
  // The file resource is present but has nothing open, which is the case under test. The exception
  // is thrown to the caller and does not turn into a pane state.
  EXPECT_THROW(Controller().setSession(empty, nullptr), std::invalid_argument);
}

TEST_F(ZQLScenesPaneTest, ANewSceneCountsDownThenCapturesTheSelectionAndIsStored) {
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  // The range is half a second long, and the question below announces it as about 1 second.
  selection = std::make_pair(At(0.5), At(1.0));
  std::string proposed;
  QString asked;
  // Takes the place of the dialog. The first value returned is the answer: 0 captures the range
  // after a countdown, 1 cancels, and 2 stores the current settings at once, as the test of the
  // current settings goes through. The second value is the name for the scene.
  pane->setNewSceneQuery([&](const QString& text, const QString& name) {
    asked = text;
    proposed = name.toStdString();
    return std::make_pair(0, std::string("captured"));
  });
  pane->newSceneButton()->click();
  EXPECT_EQ(proposed, At(0.5).ToFileNameFriendlyUtcString(0));
  EXPECT_TRUE(asked.contains("The new scene will be about 1 seconds long")) << asked.toStdString();
  EXPECT_FALSE(asked.contains("no selection"));
  EXPECT_EQ(Controller().state(), ZQLScenesController::Countdown);
  EXPECT_EQ(pane->captureLabel()->text().toStdString(), "Starting to capture movements in 3");
  EXPECT_TRUE(pane->cancelCaptureButton()->isEnabled());
  EXPECT_FALSE(pane->table()->isEnabled()) << "no selection change while creating";
  // The countdown's seconds, then the capture of the range.
  Controller().countdownTick();
  // The test calls the ticks itself instead of waiting for real seconds. The count goes from 3 to
  // 2 to 1, and the third tick starts the capture, so "0" is not shown. No events are processed in
  // between, so a Qt timer cannot add a tick of its own.
  EXPECT_EQ(pane->captureLabel()->text().toStdString(), "Starting to capture movements in 2");
  Controller().countdownTick();
  EXPECT_EQ(pane->captureLabel()->text().toStdString(), "Starting to capture movements in 1");
  Controller().countdownTick();
  EXPECT_EQ(Controller().state(), ZQLScenesController::Capturing);
  EXPECT_EQ(pane->captureLabel()->text().toStdString(), "Capturing scene...");
  // The capture ends when the range has been played, which takes real time and the event loop. The
  // new scene is then open, at row 1 behind the stored one.
  ASSERT_TRUE(ScenesSettle([&] { return Controller().state() == ZQLScenesController::Scene; }));
  ASSERT_EQ(Controller().scenes().size(), 2u);
  EXPECT_EQ(Controller().activeRow(), 1);
  const auto captured = Controller().scenes()[1].information->scene;
  EXPECT_TRUE(captured->Has("ZqSpatialProcessingGraphState")) << "the key frame";
  // The panel opens after the state has changed, so both its existence and its visibility are
  // waited for. The null check comes first because the pointer is null until then.
  ASSERT_TRUE(ScenesSettle([&] { return pane->exportPanel() != nullptr && pane->exportPanel()->isVisible(); }))
      << "the export panel opens at the new scene";
  pane->exportPanel()->close();
  ASSERT_TRUE(ScenesSettle([&] { return !Controller().backgroundWorkRunning(); }));
  const auto names = StoredNames();
  EXPECT_EQ(names.size(), 2u);
  EXPECT_NE(std::find(names.begin(), names.end(), "captured"), names.end());
  // The name is now taken by a listed scene, so the next free number is added after a space:
  // "captured" gives "captured 2".
  EXPECT_EQ(Controller().uniqueSceneName("captured"), "captured 2");
}

// A filmed recording of 3 s: while its selection is captured, playback's read-ahead reaches
// the end of the data, and thumbnails are read meanwhile; the capture ends and the new scene
// shows a thumbnail of its own.
TEST_F(ZQLScenesPaneTest, ThumbnailsAreReadWhileASceneIsCapturedAndTheNewSceneShowsOne) {
  const std::filesystem::path filmed = simulation / "Filmed.zqsimulation";
  std::filesystem::create_directories(filmed);
  ZqTestTempFolder::WriteFile(filmed / "config.json", scene_export_test::SimulationDescription(3.0, true));
  ASSERT_EQ(demo.file->OpenFile(filmed.string()), FileSessionResource::kOpened);
  const auto source = std::dynamic_pointer_cast<SeekableStreamGroupSource>(
      demo.file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source);
  // The cast gives null for a source that cannot seek, and the thumbnail models made below need
  // one that can.
  ASSERT_TRUE(source);
  demo.signalPath->HandleCommand(
      "SetResource", ZqKeyValueList{{"resource", ZqValue(FileSessionResource::kResourceKey)},
                                    {"streamGroupSourceIdentifier", ZqValue(source->GetUniqueIdentifier())}});
  // The comparison is with this very source. The fixture has already put the first recording's
  // source into the graph, so waiting for any non-null source could end too early.
  ASSERT_TRUE(ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() == source; }));
  {
    // The block ends the manager's life before the pane reads the same folder.
    SceneManager seeding(filmed.string());
    seeding.LoadScenesInformation();
    auto information = std::make_shared<ZqScene::ZqSceneInformation>("filmed", "", At(0.5), At(1.5), "");
    information->scene = scene_export_test::MakeScene(source->GetUniqueIdentifier(), 0.5, 1.5, {});
    seeding.AddScene(information);
  }
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  selection = std::make_pair(At(0.5), At(1.5));
  pane->setNewSceneQuery([](const QString&, const QString&) { return std::make_pair(0, std::string("captured")); });
  pane->newSceneButton()->click();
  ASSERT_EQ(Controller().state(), ZQLScenesController::Countdown);
  for (int tick = 0; tick < 3; ++tick) Controller().countdownTick();
  ASSERT_EQ(Controller().state(), ZQLScenesController::Capturing);
  // Frames of the stored scene's range, one read after the other while the range plays.
  int reads = 0;
  // ScenesSettle inside the loop processes the events that let the capture advance and the state
  // change. A loop body without it could keep the capture from ever ending.
  while (Controller().state() == ZQLScenesController::Capturing) {
    // A new model is made for each round, so every round reads a frame again and does not find a
    // picture already held by the model.
    auto model = std::make_shared<ZQLSceneModel>(
        source, std::make_shared<ZqScene::ZqSceneInformation>("range", "", At(0.5), At(1.5), ""));
    // The promise is shared with the callback because a failed assertion leaves the test function
    // at once. A callback that comes later still finds a promise to fulfil.
    auto ready = std::make_shared<std::promise<void>>();
    model->loadThumbnail([ready](const std::shared_ptr<ZQLSceneModel>&) { ready->set_value(); });
    auto drawn = ready->get_future();
    // Waiting for zero seconds only asks whether the future is ready. Calling get() here would
    // block the GUI thread and stop the event processing that the capture needs.
    ASSERT_TRUE(ScenesSettle([&] { return drawn.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
        << "read " << reads << " ends";
    ASSERT_TRUE(model->thumbNail());
    ++reads;
  }
  EXPECT_GT(reads, 0);
  ASSERT_TRUE(ScenesSettle([&] { return Controller().state() == ZQLScenesController::Scene; }))
      << "the capture ends with the range";
  ASSERT_EQ(Controller().scenes().size(), 2u);
  const auto captured = Controller().scenes()[1].model;
  ASSERT_TRUE(ScenesSettle([&] { return captured->thumbNail() != nullptr; })) << "the new scene's thumbnail";
  EXPECT_EQ(captured->thumbNail()->size.width, ZQLSceneModel::kThumbnailWidth);
  // The model has its picture before the row does, since the row is updated through the event
  // loop. The row view may also not exist yet, so it is checked before it is used.
  ASSERT_TRUE(ScenesSettle([&] {
    return pane->rowView(1) != nullptr && !pane->rowView(1)->thumbnailView()->pixmap().isNull();
  })) << "its row shows it";
  ASSERT_TRUE(ScenesSettle([&] { return !Controller().backgroundWorkRunning(); }));
}

TEST_F(ZQLScenesPaneTest, CurrentSettingsMakeOneKeyFrameAndACancelStoresNothing) {
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  // The callback reads this variable by reference, so changing it between clicks takes the same
  // button through three outcomes: 1, then 0, then 2.
  int answer = 1;
  QString asked;
  pane->setNewSceneQuery([&](const QString& text, const QString&) {
    asked = text;
    return std::make_pair(answer, std::string("settings"));
  });
  // Cancelled in the dialog: nothing.
  pane->newSceneButton()->click();
  // The fixture's selection is still empty in this test, so the dialog announces the whole
  // recording.
  EXPECT_TRUE(asked.contains("no selection in the timeline, so the whole recording will be used"))
      << asked.toStdString();
  EXPECT_EQ(Controller().state(), ZQLScenesController::List);
  EXPECT_EQ(Controller().scenes().size(), 1u);
  // Cancelled during the countdown: the new scene goes and nothing is stored.
  answer = 0;
  pane->newSceneButton()->click();
  ASSERT_EQ(Controller().state(), ZQLScenesController::Countdown);
  // The new scene is listed as soon as the countdown begins, before anything is captured. A cancel
  // must therefore take the row out again, and the count goes from 2 back to 1.
  EXPECT_EQ(Controller().scenes().size(), 2u);
  pane->cancelCaptureButton()->click();
  EXPECT_EQ(Controller().state(), ZQLScenesController::List);
  EXPECT_EQ(Controller().scenes().size(), 1u);
  EXPECT_TRUE(pane->newSceneButton()->isEnabled());
  // The current settings for the whole range: stored at once, open for replay.
  answer = 2;
  pane->newSceneButton()->click();
  // There is no countdown for the current settings. The scene is open when click() returns, and
  // only its storing is left to the background.
  EXPECT_EQ(Controller().state(), ZQLScenesController::Scene);
  ASSERT_EQ(Controller().scenes().size(), 2u);
  // Without a selection the scene begins where the recording begins, unlike the captures elsewhere
  // that begin at At(0.5).
  EXPECT_EQ(Controller().scenes()[1].information->scene->GetStartTime(), Controller().recordingRange().first);
  ASSERT_TRUE(ScenesSettle([&] { return !Controller().backgroundWorkRunning(); }));
  const auto names = StoredNames();
  // The two names are the seeded scene and "settings". A cancelled scene that had been stored all
  // the same would make it three.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_NE(std::find(names.begin(), names.end(), "settings"), names.end());
}

// A listed scene of a filmed recording shows a picture of one frame, 800 x 600, drawn through
// the camera's lens; a model made on the recording gives the same.
TEST_F(ZQLScenesPaneTest, AScenesThumbnailIsOneVideoFrameOfItsRange) {
  scene_export_test::TwoToneRecording filmed(3.0, true);
  // The signal path is not pointed at this source, as the test replays nothing and the pictures
  // are read from the recording.
  ASSERT_EQ(demo.file->OpenFile(filmed.Folder().string()), FileSessionResource::kOpened);
  const auto source = std::dynamic_pointer_cast<SeekableStreamGroupSource>(
      demo.file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source);
  ASSERT_TRUE(source);
  {
    SceneManager seeding(filmed.Folder().string());
    seeding.LoadScenesInformation();
    auto information = std::make_shared<ZqScene::ZqSceneInformation>("filmed", "", At(0.5), At(1.5), "");
    information->scene = scene_export_test::MakeScene(source->GetUniqueIdentifier(), 0.5, 1.5, {});
    seeding.AddScene(information);
  }
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  ASSERT_TRUE(ScenesSettle([&] { return Controller().scenes().front().model->thumbNail() != nullptr; }));
  const auto frame = Controller().scenes().front().model->thumbNail();
  EXPECT_EQ(frame->size.width, ZQLSceneModel::kThumbnailWidth);
  EXPECT_EQ(frame->size.height, ZQLSceneModel::kThumbnailHeight);
  EXPECT_EQ(frame->pixelSize, 3);
  const uint8_t* bytes = frame->Data();
  // Looks for a byte that differs from the first one. A buffer left at one value, such as a black
  // picture, makes all_of true and fails the test.
  EXPECT_FALSE(std::all_of(bytes, bytes + frame->SizeInBytes(), [&](uint8_t byte) { return byte == bytes[0]; }))
      << "the frame's picture is drawn in";
  ASSERT_TRUE(ScenesSettle([&] {
    return pane->rowView(0) != nullptr && !pane->rowView(0)->thumbnailView()->pixmap().isNull();
  })) << "the row shows it";

  // This model gets only a range and no scene. The checks below show that a thumbnail can be read
  // that way and that reading it does not load the scene.
  auto model = std::make_shared<ZQLSceneModel>(
      source, std::make_shared<ZqScene::ZqSceneInformation>("range", "", At(0.5), At(1.5), ""));
  std::promise<void> ready;
  model->loadThumbnail([&](const std::shared_ptr<ZQLSceneModel>&) { ready.set_value(); });
  // This wait blocks the GUI thread without processing events, so it also shows that the callback
  // does not depend on the event loop.
  ASSERT_EQ(ready.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(model->thumbNail());
  EXPECT_EQ(model->thumbNail()->SizeInBytes(), frame->SizeInBytes());
  EXPECT_FALSE(model->isLoaded());
  EXPECT_FALSE(model->needsCapturing()) << "not loaded: nothing to capture yet";

  // A scene a few milliseconds wider than its recording (a recording opened again may start and
  // end that much apart from where it did) still shows a frame of it.
  auto wider = std::make_shared<ZQLSceneModel>(
      source, std::make_shared<ZqScene::ZqSceneInformation>(
                  "wider", "", source->GetStartPosition().TimestampOffsetByNanoseconds(-3'000'000),
                  source->GetEndPosition().TimestampOffsetByNanoseconds(3'000'000), ""));
  // A second promise is needed because a promise can be fulfilled only once; setting the first one
  // again would throw.
  std::promise<void> widerReady;
  wider->loadThumbnail([&](const std::shared_ptr<ZQLSceneModel>&) { widerReady.set_value(); });
  ASSERT_EQ(widerReady.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(wider->thumbNail());
  EXPECT_EQ(wider->thumbNail()->SizeInBytes(), frame->SizeInBytes());
}

// How a scene file is damaged behind its intact information.
struct Damage {
  // Also the ending of the test's name in googletest, so it has to be unique and made of letters,
  // digits or underscores.
  const char* name;
  // The file's bytes, damaged.
  std::string (*apply)(const std::string& bytes);
};

// The file's header, information and scene lists, with the scene's state schedules changed.
std::string WithSchedules(const std::string& bytes,
                          const std::function<ZqKeyValueList(const ZqKeyValueList&)>& change) {
  // The file is read in the order it was written: 8 header bytes, the information list, then the
  // scene list. Each load starts where the one before it stopped, so neither read can be left out
  // even though only the scene is changed.
  auto in = ZqBufferIoStream::Open(bytes);
  char header[8];
  in->Read(header, sizeof header);
  ZqKeyValueBinaryStore store;
  const ZqKeyValueList information = store.Load(in);
  ZqKeyValueList scene = store.Load(in);
  const ZqKeyValueList schedules = change(scene.Get("stateTransitions").GetKeyValueList());
  // Replaces the schedules under their existing key and keeps the scene's other entries, so the
  // schedules are the one thing wrong with the file.
  scene.AddOrOverwrite({"stateTransitions", ZqValue(schedules)});
  auto out = ZqBufferIoStream::Open(ZqStream::Mode::ReadWriteTruncate);
  out->Write(header, sizeof header);
  // The information goes back unchanged and before the scene. The file can therefore still be
  // listed by name, and the damage shows when the scene itself is read.
  store.Store(information, out);
  store.Store(scene, out);
  return out->GetContentsAsString();
}

// The ways in which a scene can fail to load. The first cuts 10 bytes off the end, where the scene
// list lies, so the information at the front is complete. The other two leave a well-formed file
// whose schedules make no sense.
const Damage kDamages[] = {
    {"Truncated", [](const std::string& bytes) { return bytes.substr(0, bytes.size() - 10); }},
    {"UnknownStateKind",
     [](const std::string& bytes) {
       // The key and the "stateType" inside are changed to the same name. They agree with each
       // other, so the unknown kind alone is what the reader can object to.
       return WithSchedules(bytes, [](const ZqKeyValueList& schedules) {
         ZqKeyValueList changed;
         for (const ZqKeyValuePair& entry : schedules) {
           ZqKeyValueList schedule = entry.Value().GetKeyValueList();
           schedule.AddOrOverwrite({"stateType", ZqValue("NoSuchState")});
           changed.Add({"NoSuchState", ZqValue(schedule)});
         }
         return changed;
       });
     }},
    {"DisagreeingStateTypes",
     [](const std::string& bytes) {
       return WithSchedules(bytes, [](const ZqKeyValueList& schedules) {
         // Each schedule filed under a kind other than its "stateType".
         ZqKeyValueList changed;
         // Only the key changes: a schedule filed under "X" moves to "XOther" while its content
         // still says what it said before.
         for (const ZqKeyValuePair& entry : schedules) changed.Add({entry.Key() + "Other", entry.Value()});
         return changed;
       });
     }},
};

// googletest finds this function through the parameter's namespace and prints the damage's name in
// its messages, where it would otherwise print the raw bytes of the two pointers.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

// Takes over the whole fixture, so the recording already holds the scene "two tones" before a test
// body adds its own.
class ZQLScenesPaneDamagedSceneTest : public ZQLScenesPaneTest, public testing::WithParamInterface<Damage> {};

// Four stored scenes, the second damaged: it is left out of the list with one error line, its
// file stays as it was, and the other three open, rename, export and delete.
TEST_P(ZQLScenesPaneDamagedSceneTest, TheOtherScenesLoadAndWork) {
  ZQ_REQUIRE_TOOL("soxi");
  ZQ_REQUIRE_TOOL("cmp");
  const std::string sourceId =
      demo.file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source->GetUniqueIdentifier();
  {
    SceneManager seeding(recording.string());
    seeding.LoadScenesInformation();
    // The ranges are 0.2 to 0.6 s, 1.6 to 2.0 s and 2.2 to 2.6 s, all inside the 3 second
    // recording. With the fixture's scene that makes four.
    for (const auto& [name, from] :
         std::vector<std::pair<std::string, double>>{{"second", 0.2}, {"third", 1.6}, {"fourth", 2.2}}) {
      auto information = std::make_shared<ZqScene::ZqSceneInformation>(name, "", At(from), At(from + 0.4), "");
      information->scene = scene_export_test::MakeScene(
          sourceId, from, from + 0.4, {{"beam-a", scene_export_test::kLeftTone.position, from, from + 0.4}});
      information->scene->SetName(name);
      seeding.AddScene(information);
    }
  }
  // A new listing tells which file belongs to which scene. The damaged one is the second in the
  // listing's order, whatever its name, and so its name is remembered from here.
  SceneManager listing(recording.string());
  listing.LoadScenesInformation();
  const auto listed = listing.Scenes();
  const std::vector<std::shared_ptr<ZqScene::ZqSceneInformation>> stored(listed.begin(), listed.end());
  ASSERT_EQ(stored.size(), 4u);
  const std::filesystem::path damaged = stored[1]->filePath;
  const std::string damagedName = stored[1]->name;
  // The old bytes are read completely while the arguments are evaluated, before the same file is
  // written.
  ZqTestTempFolder::WriteFile(damaged, GetParam().apply(ZqTestTempFolder::ReadFile(damaged)));
  const ZqTestTempFolder kept;
  // Kept in a separate folder, so that neither the listing nor the deletions below can touch the
  // copy that the file is compared with at the end.
  std::filesystem::copy_file(damaged, kept / "damaged.zqscene");
  // Beside it a file of the scenes' ending that holds no scene at all.
  ZqTestTempFolder::WriteFile(damaged.parent_path() / "garbage.zqscene", "not a scene");

  // The capture has to exist before the session is set, since the error line is written while the
  // list is read.
  ZqLogCapture log;
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  // Rows alone would not be enough: the reading must have ended as well, or a late row for the
  // damaged scene could still appear after the checks.
  ASSERT_TRUE(ScenesSettle([&] {
    const auto& rows = Controller().scenes();
    return !Controller().backgroundWorkRunning() && rows.size() == 3 &&
           std::all_of(rows.begin(), rows.end(), [](const ZQLScenesController::Row& row) { return row.loaded; });
  })) << "three scenes listed and loaded";
  std::vector<std::string> rows;
  for (const auto& row : Controller().scenes()) rows.push_back(row.information->name);
  EXPECT_EQ(std::find(rows.begin(), rows.end(), damagedName), rows.end()) << "the damaged scene is not listed";
  EXPECT_EQ(log.CountAt(1, damaged.filename().string()), 1u) << "one error line names it";
  EXPECT_EQ(pane->table()->model()->rowCount(), 3);
  // The pane names both, the file it could not read at all first, as the listing finds it; its
  // tip says what the reader said.
  const auto& notes = Controller().unreadableScenes();
  // Both files are noted, but they are named differently. The garbage has no readable information,
  // so its file name is shown, while the damaged scene's information is intact and gives the
  // scene's own name.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].text(), "Scene file \"garbage.zqscene\" could not be read.");
  EXPECT_EQ(notes[1].text(), "Scene \"" + damagedName + "\" could not be read.");
  EXPECT_FALSE(notes[0].reason.empty());
  EXPECT_FALSE(notes[1].reason.empty());
  EXPECT_EQ(pane->unreadableLabel()->text().toStdString(), notes[0].text() + "\n" + notes[1].text());
  EXPECT_EQ(pane->unreadableLabel()->toolTip().toStdString(),
            notes[0].text() + " " + notes[0].reason + "\n" + notes[1].text() + " " + notes[1].reason);
  // The pane is not shown in this test, so isVisible() would be false for its children.
  // isVisibleTo() asks whether the label would be seen if the pane were.
  EXPECT_TRUE(pane->unreadableLabel()->isVisibleTo(pane.get())) << "the pane says so";

  const ZqTestTempFolder output;
  for (int row = 0; row < 3; ++row) {
    const std::string name = Controller().scenes()[static_cast<size_t>(row)].information->name;
    SCOPED_TRACE(name);
    pane->table()->selectRow(row);
    EXPECT_EQ(Controller().state(), ZQLScenesController::Scene) << "it opens";
    pane->closeSceneButton()->click();
    // The scene is closed before the next row is selected, so every round starts from the list.
    ASSERT_EQ(Controller().state(), ZQLScenesController::List);
    Controller().renameScene(row, name + " renamed");
    // The rename is stored by a task of its own; the folder is read once it has ended (reading
    // it clears the half-written files of a store).
    ASSERT_TRUE(ScenesSettle([&] { return !Controller().backgroundWorkRunning(); }));
    const auto names = StoredNames();
    EXPECT_NE(std::find(names.begin(), names.end(), name + " renamed"), names.end()) << testing::PrintToString(names);
    std::optional<bool> exported;
    const std::filesystem::path wav = output / ("scene" + std::to_string(row));
    Controller().exportScene(row, ZqExportGeneralOptions{wav.string(), 0}, ZqExportWavOptions{}, nullptr,
                             [&](bool done) { exported = done; });
    ASSERT_TRUE(ScenesSettle([&] { return exported.has_value(); }));
    EXPECT_TRUE(*exported);
    // soxi reads the header of the WAV file and prints its sampling rate. That proves more than
    // the file's existence: another program can open it.
    const zqtest::CommandResult soxi = zqtest::Run("soxi -r " + zqtest::Quoted(wav.string() + ".wav"));
    EXPECT_EQ(soxi.exitCode, 0) << soxi.output;
    EXPECT_EQ(soxi.output, "44100\n");
  }
  // Deleting from the last row keeps the numbers of the remaining rows valid. Counting up,
  // deleting rows 0 and 1 of three would leave one row, and row 2 would no longer exist.
  for (int row = 2; row >= 0; --row) Controller().deleteScene(row);
  EXPECT_TRUE(Controller().scenes().empty());
  // The manager still lists the damaged scene because its information can be read; it is the pane
  // that leaves it out. The garbage file has no information and so gives no name.
  EXPECT_EQ(StoredNames(), std::vector<std::string>{damagedName}) << "only the damaged scene's file is left";
  EXPECT_EQ(
      zqtest::Run("cmp " + zqtest::Quoted(damaged.string()) + " " + zqtest::Quoted((kept / "damaged.zqscene").string()))
          .exitCode,
      0)
      << "its file is unchanged";
}

INSTANTIATE_TEST_SUITE_P(Damages, ZQLScenesPaneDamagedSceneTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// The first frame of the range that decodes on its own, drawn as the camera view draws it at 1.5
// times zoom, straight ahead, through a converter of its own from the frame's whole RGB picture.
std::vector<uint8_t> ExpectedThumbnail(const std::shared_ptr<PlaybackStreamGroup>& recording, ZqTimestamp from,
                                       ZqTimestamp to) {
  // Restricted to the video streams, so the block limit set next is not used up by sound.
  const auto selection =
      recording->NewSelection(recording->GetIdentifiersForStreamsOfType(VideoDataBlock::kStreamType), from, to);
  // At 10 frames a second and an IDR picture every 1.1 s, one frame in 11 decodes on its own. The
  // one looked for therefore lies well within the first 30 blocks of the ranges tested.
  selection->SetMaxBlockCount(30);
  std::shared_ptr<VideoDataBlock> frame;
  selection->ProcessBlocks([&](const std::shared_ptr<StreamDataBlock>& block) {
    const auto video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block);
    // The first match is kept and later blocks are passed over. A frame that needs the ones before
    // it yields no image here, so it is skipped as well.
    if (!frame && video && video->GetDataAs<YUVImage>()) frame = video;
  });
  // An empty result cannot equal a thumbnail with pixels, so a range without a usable frame fails
  // the comparison.
  if (!frame) return {};
  NearestNeighbourProjectionConverter converter(frame->GetCameraLens());
  converter.SetPanAndZoom(0, 0, 1.5f, ZqAngle<float>());
  // Three bytes a pixel and rows without padding: 800 pixels give 2400 bytes a row. The pixels are
  // compared byte for byte, so the layout has to match the model's as well.
  auto target =
      std::make_shared<RawRgbImage>(RawRgbImage::Size{ZQLSceneModel::kThumbnailWidth, ZQLSceneModel::kThumbnailHeight},
                                    3, ZQLSceneModel::kThumbnailWidth * 3);
  converter.ReprojectToRectilinearImage(frame->GetDataAs<RawRgbImage>(), target);
  return {target->Data(), target->Data() + target->SizeInBytes()};
}

// The first frame of an H.264 scene that decodes on its own is its thumbnail, also when that
// frame lies beyond the first batch read of a long scene, and when the scene ends on a frame that
// needs the ones before it. Each thumbnail holds the pixels of its own frame, also when the one
// before was drawn from another frame of the recording.
TEST_F(ZQLScenesPaneTest, AnH264ScenesThumbnailIsItsFirstFrameThatDecodesAlone) {
  const std::filesystem::path filmed = simulation / "Filmed.zqsimulation";
  std::filesystem::create_directories(filmed);
  ZqTestTempFolder::WriteFile(filmed / "config.json", scene_export_test::SimulationDescription(8.0, true));
  // 10 frames a second, an IDR picture every 1.1 s.
  const std::string cut = (simulation / "filmed-h264.vel").string();
  // The simulation is converted into a file whose video is H.264, where most frames cannot be
  // decoded alone. The models below read that file directly; neither the pane nor its session
  // takes part.
  ZqlFileUtils::SplitFile(filmed.string(), cut, FileVersion::Storage_Version_5_1, ZqTimestamp(), ZqTimestamp(), {}, {},
                          [] { return false; }, BlockSourceFormat::Unknown, BlockSourceFormat::Video::H264, {});
  const auto recording = PlaybackStreamGroup::Open(cut, std::shared_ptr<ZqCryptoValue>(), {}, {}, std::nullopt);
  const auto at = [&](double seconds) {
    // Times count from the start of the converted file and are turned into nanoseconds, so 1.45
    // becomes 1450000000.
    return recording->GetStartPosition() + ZqTimeInterval(static_cast<long long>(seconds * 1e9));
  };
  struct Case {
    const char* name;
    double from;
    double to;
  };
  bool first = true;
  // With IDR pictures at 0, 1.1, 2.2 s and so on, the first range starts on one. The second
  // reaches its first at 1.1 s and ends on a frame that needs earlier ones. The third uses that
  // same picture but covers about 55 frames.
  for (const Case& c : {Case{"an IDR picture first", 0.0, 1.0}, Case{"ends on a P picture", 0.5, 1.45},
                        Case{"longer than a batch", 0.5, 6.0}}) {
    SCOPED_TRACE(c.name);
    auto model = std::make_shared<ZQLSceneModel>(
        recording, std::make_shared<ZqScene::ZqSceneInformation>("h264", "", at(c.from), at(c.to), ""));
    auto told = std::make_shared<std::promise<std::string>>();
    model->loadThumbnail([told](const std::shared_ptr<ZQLSceneModel>&) {
      // The callback runs on the thread that finished the picture, so asking for the current
      // thread's name here tells where it was drawn. The buffer is larger than the 16 bytes that
      // Linux needs for a thread name with its terminator.
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      told->set_value(name);
    });
    auto toldOn = told->get_future();
    ASSERT_EQ(toldOn.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Once the lens's table is built, the frame is drawn where it was read, not handed to the pool.
    if (!first) {
      EXPECT_NE(toldOn.get(), "Scene thumbnail");
    }
    first = false;
    const auto thumbnail = model->thumbNail();
    ASSERT_TRUE(thumbnail);
    const uint8_t* bytes = thumbnail->Data();
    EXPECT_FALSE(std::all_of(bytes, bytes + thumbnail->SizeInBytes(), [&](uint8_t byte) { return byte == bytes[0]; }))
        << "the frame's picture is drawn in";
    // Compares every pixel with an independently drawn picture. That catches a frame taken from
    // the wrong moment, which the check above for a picture that is not uniform would let through.
    EXPECT_TRUE(std::vector<uint8_t>(bytes, bytes + thumbnail->SizeInBytes()) ==
                ExpectedThumbnail(recording, at(c.from), at(c.to)))
        << "the thumbnail holds the frame's pixels";
  }
}

// The main window's controls as each state of the pane leaves them, one column per state 1 to 5
// ('1' on, '0' off, '-' unchanged); the looks go to the main window's listening panel, whose
// spectrum takes no events while a scene is made or shown.
TEST_F(ZQLScenesPaneTest, TheMainWindowsControlsFollowThePaneStates) {
  // One entry for each time the pane sets the main window's controls. The values are copied at
  // that moment because the next state overwrites the controls.
  struct Applied {
    ZQLScenesController::State state;
    ZQLScenesMainWindowLook look;
    std::pair<ZqTimestamp, ZqTimestamp> range;
    bool spectrumEventsDisabled;
    bool spectrumViewEventsDisabled;
  };
  const auto audioStack = std::make_shared<ZQLAudioStackController>();
  // Has to run before the plot's view is used below; the assertion makes sure that the view is
  // there.
  audioStack->awakeFromNib();
  // Only the listening panel is filled in. The other three members stay empty, so apply also runs
  // here with parts of the main window absent.
  const ZQLScenesMainWindow window{{}, {}, {}, audioStack};
  const std::shared_ptr<ZQLMeasuremntSpectrumPlotController>& spectrum = audioStack->spectrumPlotController();
  ASSERT_NE(spectrum->plotView, nullptr);
  std::vector<Applied> applied;
  // Set before the session so that the Loading state is recorded too. The look is applied first
  // and the spectrum's flags are read afterwards, so each entry holds the effect of its own state.
  pane->setMainWindow([&](const ZQLScenesMainWindowLook& look, std::pair<ZqTimestamp, ZqTimestamp> range) {
    window.apply(look, range);
    applied.push_back(
        {Controller().state(), look, range, spectrum->disableEvents(), spectrum->plotView->disableEvents()});
  });
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  pane->table()->selectRow(0);
  // Clearing the selection closes the open scene, which gives the second List entry in the
  // sequence checked below.
  pane->table()->clearSelection();
  selection = std::make_pair(At(0.5), At(1.0));
  pane->setNewSceneQuery([](const QString&, const QString&) { return std::make_pair(0, std::string("steered")); });
  pane->newSceneButton()->click();
  for (int tick = 0; tick < 3; ++tick) Controller().countdownTick();
  ASSERT_TRUE(ScenesSettle([&] { return Controller().state() == ZQLScenesController::Scene; }));
  ASSERT_TRUE(ScenesSettle([&] { return !Controller().backgroundWorkRunning(); }));
  using S = ZQLScenesController;
  std::vector<S::State> states;
  for (const Applied& entry : applied) states.push_back(entry.state);
  // Each state is applied once, without repeats. The positions matter further down, where entry 2
  // is taken as the opened scene and entry 4 as the countdown.
  EXPECT_EQ(states,
            (std::vector<S::State>{S::Loading, S::List, S::Scene, S::List, S::Countdown, S::Capturing, S::Scene}));

  // Each row joins a member pointer to the values expected of that field, so one loop can check
  // all the switches.
  struct Row {
    const char* control;
    bool ZQLScenesMainWindowLook::*field;
    const char* columns;  // states 1 to 5
  };
  using L = ZQLScenesMainWindowLook;
  // The characters stand for Loading, List, Scene, Countdown and Capturing in that order. For the
  // speed, "11001" means on while loading and in the list, off while a scene is open or counted
  // down to, and on again during the capture.
  const Row table[] = {
      {"playback controls", &L::playbackControls, "11101"},
      {"step menu items", &L::stepMenuItems, "11100"},
      {"pause menu item", &L::pauseMenuItem, "11101"},
      {"speed", &L::speedControls, "11001"},
      {"volume", &L::volumeSlider, "11001"},
      {"sum weighting", &L::sumTimeWeighting, "11100"},
      {"time jumps", &L::timeJumps, "11100"},
      {"selections", &L::selections, "11000"},
      {"selection editing", &L::selectionEditing, "11000"},
      {"video events", &L::videoEvents, "11011"},
      {"add beam", &L::addBeam, "11011"},
      {"beam edits", &L::beamEdits, "11011"},
      {"spectrum plot", &L::spectrumPlotEvents, "11000"},
      {"equaliser", &L::equaliserEditable, "11011"},
      {"equaliser mode", &L::equaliserModePopup, "11010"},
      {"post-processing", &L::postProcessing, "11011"},
      {"plotting segment", &L::plottingSegment, "11011"},
      {"scene selected on the timeline", &L::selectActiveScene, "00110"},
  };
  for (const Applied& entry : applied) {
    // The states count from 1 and the characters from 0, so List, state 2, reads the character at
    // index 1. The state None has no column, and the sequence checked above does not contain it.
    const auto column = static_cast<size_t>(entry.state - 1);
    for (const Row& row : table) {
      EXPECT_EQ(entry.look.*row.field, row.columns[column] == '1') << row.control << " in state " << entry.state;
    }
    // The step segments: unchanged, on, on, unchanged, off.
    EXPECT_EQ(entry.look.stepSegmentsChange, entry.state != S::Loading && entry.state != S::Countdown);
    // The value of the step segments has a meaning only if the look says that they change, so it
    // is not compared in the other states.
    if (entry.look.stepSegmentsChange) {
      EXPECT_EQ(entry.look.stepSegments, entry.state != S::Capturing);
    }
    // The spectrum's controller refuses its events in states 3 to 5, and so does its view.
    const bool refused = std::string("00111")[column] == '1';
    // The two flags say "disabled" while the table's spectrum row says "enabled", so the expected
    // pattern "00111" is the reverse of "11000".
    EXPECT_EQ(entry.spectrumEventsDisabled, refused) << "spectrum controller in state " << entry.state;
    EXPECT_EQ(entry.spectrumViewEventsDisabled, refused) << "spectrum view in state " << entry.state;
  }
  // The scene's own range is what the timeline selects.
  EXPECT_EQ(applied[2].range.first, At(0.5));
  EXPECT_EQ(applied[2].range.second, At(1.5));
  // During the countdown the new scene already has its range, taken from the timeline's selection,
  // although nothing has been captured yet.
  EXPECT_EQ(applied[4].range.first, At(0.5));
  EXPECT_EQ(applied[4].range.second, At(1.0));
}

// The "New Scene" dialog proposes the selection start's time as the name, or with " 2", " 3" ...
// while a listed scene bears it; a name that is free again is proposed as it is.
TEST_F(ZQLScenesPaneTest, AProposedNameThatIsTakenGetsTheNextFreeNumber) {
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  selection = std::make_pair(At(0.5), At(1.0));
  const std::string base = At(0.5).ToFileNameFriendlyUtcString(0);
  int answer = 1;
  std::string proposed;
  // Hands back the name it was offered, as a user does who accepts the proposal.
  pane->setNewSceneQuery([&](const QString&, const QString& name) {
    proposed = name.toStdString();
    return std::make_pair(answer, proposed);
  });
  // The old proposal is cleared first. If the click did not ask at all, the result would be empty
  // and not the name from the time before.
  const auto propose = [&] {
    proposed.clear();
    pane->newSceneButton()->click();
    return proposed;
  };
  EXPECT_EQ(propose(), base) << "no scene bears it";
  Controller().renameScene(0, base);
  // The rename may still be on its way to the disk, and the new name already counts as taken: the
  // proposal is made against the listed scenes, not the stored files.
  EXPECT_EQ(propose(), base + " 2");
  // Taken: a scene of the current settings under the proposed name.
  answer = 2;
  EXPECT_EQ(propose(), base + " 2");
  ASSERT_EQ(Controller().scenes().size(), 2u);
  ASSERT_TRUE(ScenesSettle([&] { return pane->exportPanel() != nullptr; })) << "the panel opens at the new scene";
  // Closed so that the next click meets the pane without an open panel.
  pane->exportPanel()->close();
  answer = 1;
  // The plain name and " 2" are now both listed, so the number goes up to 3.
  EXPECT_EQ(propose(), base + " 3");
  Controller().renameScene(0, "other");
  EXPECT_EQ(propose(), base) << "only \"" << base << " 2\" is listed";
  ASSERT_TRUE(ScenesSettle([&] { return !Controller().backgroundWorkRunning(); }));
  auto names = StoredNames();
  // Sorted because the order of the stored scenes is not part of this test. The time's leading
  // digit comes before the letter of "other".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{base + " 2", "other"}));
}

// The playback stops for the countdown of a new scene.
TEST_F(ZQLScenesPaneTest, ThePlaybackStopsForTheCountdown) {
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  demo.file->StartReading();
  // Waits until the file is really playing. Otherwise the check below for a stopped playback could
  // be met by one that had not started yet.
  ASSERT_TRUE(ScenesSettle([&] { return demo.file->GetPlaybackState() == FileSessionResource::kPlaying; }));
  selection = std::make_pair(At(0.5), At(1.0));
  pane->setNewSceneQuery([](const QString&, const QString&) { return std::make_pair(0, std::string("stopped")); });
  pane->newSceneButton()->click();
  ASSERT_EQ(Controller().state(), ZQLScenesController::Countdown);
  EXPECT_TRUE(ScenesSettle([&] { return demo.file->GetPlaybackState() == FileSessionResource::kNotPlaying; }));
  // Ends the countdown, so that the fixture clears a pane that is back at its list.
  pane->cancelCaptureButton()->click();
  EXPECT_EQ(Controller().state(), ZQLScenesController::List);
}

// A cancel while the scene is captured stops the playback of its range, stores nothing and
// gives the main window's controls and the pane's back.
TEST_F(ZQLScenesPaneTest, ACancelDuringTheCaptureStoresNothingAndGivesTheControlsBack) {
  std::vector<std::pair<ZQLScenesController::State, ZQLScenesMainWindowLook>> applied;
  pane->setMainWindow([&](const ZQLScenesMainWindowLook& look, std::pair<ZqTimestamp, ZqTimestamp>) {
    applied.emplace_back(Controller().state(), look);
  });
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  // The range lasts 2 seconds and the cancel follows the last tick without any events processed in
  // between, so the capture is certainly still under way.
  selection = std::make_pair(At(0.5), At(2.5));
  pane->setNewSceneQuery([](const QString&, const QString&) { return std::make_pair(0, std::string("dropped")); });
  pane->newSceneButton()->click();
  for (int tick = 0; tick < 3; ++tick) Controller().countdownTick();
  ASSERT_EQ(Controller().state(), ZQLScenesController::Capturing);
  ASSERT_EQ(demo.file->GetPlaybackState(), FileSessionResource::kPlaying) << "the range plays";
  EXPECT_FALSE(pane->newSceneButton()->isEnabled());
  EXPECT_FALSE(pane->table()->isEnabled());
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(applied.back().first, ZQLScenesController::Capturing);

  pane->cancelCaptureButton()->click();
  // Everything is checked directly after the click, without waiting: a cancel has taken full
  // effect when it returns.
  EXPECT_EQ(Controller().state(), ZQLScenesController::List);
  EXPECT_EQ(Controller().scenes().size(), 1u) << "the new scene is dropped";
  EXPECT_EQ(Controller().activeRow(), -1);
  EXPECT_EQ(demo.file->GetPlaybackState(), FileSessionResource::kNotPlaying);
  EXPECT_TRUE(pane->newSceneButton()->isEnabled());
  EXPECT_TRUE(pane->table()->isEnabled());
  EXPECT_FALSE(pane->cancelCaptureButton()->isEnabled());
  EXPECT_TRUE(pane->captureLabel()->text().isEmpty());
  EXPECT_EQ(applied.back().first, ZQLScenesController::List);
  // The whole look is compared with the one defined for the List state, so a switch added to the
  // look later is covered as well, provided its comparison includes it.
  EXPECT_EQ(applied.back().second, ZQLScenesController::mainWindowLook(ZQLScenesController::List))
      << "every control of the main window is back";
  // Checked without waiting, so a store task started by the cancel would be seen.
  EXPECT_FALSE(Controller().backgroundWorkRunning()) << "no store task";
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"two tones"});
}

// The row's "Export scene..." opens the export panel at the row with the recording's formats
// (video, sound, raw; UFF for product 0), no media-renderer option for product 0 and no
// unencrypted-copy warning for a plain recording; Cancel closes it.
TEST_F(ZQLScenesPaneTest, TheRowsExportOpensThePanelWithTheRecordingsFormats) {
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  ASSERT_NE(pane->rowView(0), nullptr);
  pane->rowView(0)->exportAction()->trigger();
  QWidget* panel = pane->exportPanel();
  ASSERT_NE(panel, nullptr);
  // The panel exists as soon as the action has been triggered, but it may become visible only
  // through the event loop.
  ASSERT_TRUE(ScenesSettle([&] { return panel->isVisible(); }));
  const auto combos = panel->findChildren<QComboBox*>();
  // The first combo box found in the panel is taken for the format choice. Another one placed
  // before it would make this test read the wrong list.
  ASSERT_FALSE(combos.empty());
  std::vector<int> offered;
  // The format's number is kept in the item's data, so the comparison does not depend on the
  // wording shown.
  for (int index = 0; index < combos.front()->count(); ++index)
    offered.push_back(combos.front()->itemData(index).toInt());
  const uint32_t product = ZqEngine::GetMainModule().GetProductId();
  EXPECT_EQ(offered, ZQLScenesController::exportFormats(Controller().currentSourceHasVideo(),
                                                        Controller().currentSourceHasAudio(), product));
  if (product == 0) {
    EXPECT_TRUE(panel->findChild<QCheckBox*>("exportForMediaRendererButton")->isHidden());
  }
  EXPECT_TRUE(panel->findChild<QLabel*>("exportWarningLabel")->isHidden());
  for (QPushButton* button : panel->findChildren<QPushButton*>()) {
    // The button is found by its caption, so a changed caption means no click, and the wait below
    // would run into its time limit.
    if (button->text() == "Cancel") button->click();
  }
  EXPECT_TRUE(ScenesSettle([&] { return pane->exportPanel() == nullptr; })) << "closed and gone";
}

// A row's load progress: below 1 the bar and the progress text, at 1 the time text back; the
// actions only for a loaded scene while the owner allows them.
TEST(ZQLSceneViewTest, ShowsTheLoadInPlaceOfTheSecondTimeAndOffersActionsOnceLoaded) {
  // This test does not use the fixture, so it has to make the application itself; Qt needs one
  // before any widget is constructed.
  arrays_test::Application();
  ZQLSceneView view;
  view.setTexts("scene", "Jan 01 2026", "10:00 to 10:01 UTC");
  EXPECT_TRUE(view.progressIndicator()->isHidden());
  EXPECT_FALSE(view.actionSegment()->isEnabled()) << "not loaded yet";
  view.setProgress(0.5, "Loading");
  // The bar counts in thousandths, so 0.999 becomes 999. It is still below 1, so the bar and the
  // progress text stay.
  view.setProgress(0.999, "Loading states");
  EXPECT_FALSE(view.progressIndicator()->isHidden());
  EXPECT_EQ(view.progressIndicator()->value(), 999);
  EXPECT_EQ(view.sceneTimeField1()->text().toStdString(), "Loading states");
  view.setProgress(1.0, "Done");
  EXPECT_TRUE(view.progressIndicator()->isHidden());
  // The progress text took the place of the time only on screen. The view kept the text given to
  // setTexts and puts it back at the end.
  EXPECT_EQ(view.sceneTimeField1()->text().toStdString(), "10:00 to 10:01 UTC");
  view.setLoaded(true);
  EXPECT_TRUE(view.actionSegment()->isEnabled());
  // The actions need both conditions: a loaded scene and the owner's permission. Taking one away
  // disables them although the scene is still loaded.
  view.setActionsEnabled(false);
  EXPECT_FALSE(view.actionSegment()->isEnabled()) << "the owner forbids them";
  ASSERT_NE(view.actionSegment()->menu(), nullptr);
  std::vector<std::string> items;
  for (QAction* action : view.actionSegment()->menu()->actions()) items.push_back(action->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"Export scene...", "Rename scene...", "Delete scene..."}));
}

TEST(ZQLScenesExportFormsTest, FormatsOfferedAndTheOptionsTheyGive) {
  using C = ZQLScenesController;
  // The formats are given by number. In these cases 0 needs a picture, 1 needs picture and sound,
  // 2 and 4 need sound, 3 and 5 are offered throughout, and 6 appears with sound for product 0 but
  // not for product 4.
  struct Offer {
    bool video, sound;
    uint32_t product;
    std::vector<int> formats;
  };
  for (const Offer& offer : {Offer{true, true, 0, {0, 1, 2, 3, 4, 5, 6}}, Offer{true, true, 4, {0, 1, 2, 3, 4, 5}},
                             Offer{false, true, 0, {2, 3, 4, 5, 6}}, Offer{true, false, 0, {0, 3, 5}}}) {
    EXPECT_EQ(C::exportFormats(offer.video, offer.sound, offer.product), offer.formats)
        << offer.video << offer.sound << offer.product;
  }
  // A raw export takes the ending of the recording itself, passed with its dot and returned
  // without it. Channel data has no ending at all.
  EXPECT_EQ(C::exportFileEnding(C::RawFile, ".vel"), "vel");
  EXPECT_EQ(C::exportFileEnding(C::Int16File, ".vel"), "zqraw");
  EXPECT_EQ(C::exportFileEnding(C::ChannelData, ".vel"), "");
  // The save dialog's proposal and the path chosen in it get the ending once, whatever dots the
  // name has before it.
  struct Ending {
    std::string given, ending, wanted;
  };
  for (const Ending& c :
       {Ending{"2027-01-03T09.56.36UTC", "mp4", "2027-01-03T09.56.36UTC.mp4"},
        Ending{"/out/2027-01-03T09.56.36UTC.mp4", "mp4", "/out/2027-01-03T09.56.36UTC.mp4"},
        Ending{"/out/take.MP4", "mp4", "/out/take.MP4"}, Ending{"/out/take.v2", "mp4", "/out/take.v2.mp4"},
        Ending{"/out/take.mp4", "wav", "/out/take.mp4.wav"}, Ending{"/out/take", "", "/out/take"}}) {
    // An ending counts as present whatever its case, so "take.MP4" stays as it is. Any other last
    // part is taken as belonging to the name and kept: "take.v2" becomes "take.v2.mp4", and
    // "take.mp4" exported as sound becomes "take.mp4.wav". An empty ending changes nothing.
    EXPECT_EQ(C::withFileEnding(c.given, c.ending), c.wanted) << c.given << " " << c.ending;
  }
  // The file each export writes for the chosen path, which its notice names.
  struct Written {
    int format;
    std::string chosen, written;
  };
  for (const Written& c :
       {Written{C::Video, "/out/take.mp4", "/out/take.mp4"},
        Written{C::VideoWithSound, "/out/take.v2", "/out/take.mp4"},
        Written{C::Sound, "/out/take.wav", "/out/take.wav"}, Written{C::RawFile, "/out/take.vel", "/out/take.vel"},
        Written{C::ChannelData, "/out/take", "/out/take"},
        Written{C::Int16File, "/out/take.zqraw", "/out/take.zqlint16"}, Written{C::Int16File, "take", "take.zqlint16"},
        Written{C::Uff, "/out/take.uff", "/out/take.uff"}}) {
    // Unlike the function above, this one replaces the last ending for a movie with sound and for
    // 16-bit files: "take.v2" gives "take.mp4" and "take.zqraw" gives "take.zqlint16". A name
    // without an ending gets one added.
    EXPECT_EQ(C::exportedPath(c.format, c.chosen, ".vel"), c.written) << c.format << " " << c.chosen;
  }

  // The same form is changed step by step from here on, so each check also carries the settings
  // made before it.
  C::ExportForm form;
  form.format = C::VideoWithSound;
  form.videoView = 2;
  form.singleBeamWavs = true;
  form.microphoneMonitor = false;
  const auto movie = std::get<ZqExportMpeg4Options>(C::exportOptions(form));
  EXPECT_EQ(movie.beamIndicator, ZqExportMpeg4Options::NoBeamIndicator) << "only the main view has the indicator";
  EXPECT_EQ(movie.videoSource, 2);
  EXPECT_EQ(movie.exportWav, 1);
  EXPECT_EQ(movie.wavOptions.singleBeamWavs, 1);
  // The form says whether the monitor is wanted and the option whether it is disabled, so false
  // becomes 1.
  EXPECT_EQ(movie.wavOptions.disableMicrophoneMonitor, 1);
  form.format = C::Video;
  form.videoView = 0;
  const auto silent = std::get<ZqExportMpeg4Options>(C::exportOptions(form));
  EXPECT_EQ(silent.beamIndicator, ZqExportMpeg4Options::ShowBeamIndicator);
  EXPECT_EQ(silent.exportWav, 0);
  form.videoView = 5;
  // View 5 does not exist, and for a movie that is an error rather than a fall back to the main
  // view.
  EXPECT_THROW(C::exportOptions(form), std::out_of_range);
  form.format = C::RawFile;
  // The form still holds view 5, yet nothing is thrown: the view is not looked at for a format
  // without a rendered picture.
  const auto clip = std::get<ZqExportSplitFileOptions>(C::exportOptions(form));
  EXPECT_EQ(clip.audioFormat, 1);
  EXPECT_EQ(clip.videoFormat, 1);
  form.format = C::Uff;
  // The index is the position of the option type in the variant, so reordering its types would
  // break these two checks.
  EXPECT_EQ(C::exportOptions(form).index(), 2u);
  form.format = C::ChannelData;
  EXPECT_EQ(C::exportOptions(form).index(), 0u);
}

TEST_F(ZQLScenesPaneTest, TheExportButtonWritesTheChosenFormatWithoutItsEnding) {
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  const ZqTestTempFolder output;
  std::vector<int> offered;
  std::string destination = (output / "take.one.wav").string();
  // Takes the place of the export panel. It keeps the formats it was offered and returns a form
  // with a path, which it reads by reference so that the second click can use another one.
  pane->setExportQuery([&](const std::vector<int>& formats) {
    offered = formats;
    ZQLScenesController::ExportForm form;
    form.format = ZQLScenesController::Sound;
    return std::make_optional(std::make_pair(form, destination));
  });
  pane->table()->selectRow(0);
  ASSERT_TRUE(pane->exportButton()->isEnabled());
  pane->exportButton()->click();
  EXPECT_NE(std::find(offered.begin(), offered.end(), ZQLScenesController::Sound), offered.end());
  EXPECT_NE(std::find(offered.begin(), offered.end(), ZQLScenesController::RawFile), offered.end());
  ASSERT_TRUE(ScenesSettle([&] { return !Controller().exporting(); }));
  // The name has two dots, and exactly its last ending belongs to the format. Neither "take.wav"
  // nor "take.one.wav.wav" may come out.
  EXPECT_TRUE(std::filesystem::exists(output / "take.one.wav"));
  // The open recording itself is refused, also when its name has an ending.
  destination = recording.string();
  pane->exportButton()->click();
  // The refusal comes before any export starts, so this needs no waiting. The message to the user
  // appears through the event loop and does.
  EXPECT_FALSE(Controller().exporting());
  EXPECT_TRUE(ScenesSettle([&] { return pane->findChild<QWidget*>("sceneErrorAlert") != nullptr; }));
}

TEST(ZQLMediaRendererFolderTest, TheFolderTakesTheLastNameWithoutItsEnding) {
  struct Case {
    std::string chosen, folder;
  };
  for (const Case& c :
       {Case{"/data/my.dir/take.exportedDesc", "/data/my.dir/take.exportedDesc"},
        Case{"/data/my.dir/take.mp4", "/data/my.dir/take.exportedDesc"},
        Case{"/data/my.dir/take", "/data/my.dir/take.exportedDesc"}, Case{"/data/a.b.c", "/data/a.b.exportedDesc"}}) {
    // Only the last part of the path is looked at, so the dot in "my.dir" is left alone. One
    // ending is replaced, which turns "a.b.c" into "a.b.exportedDesc", and a name that already has
    // the right ending stays as it is.
    EXPECT_EQ(media_renderer_export::FolderFor(c.chosen).string(), c.folder) << c.chosen;
  }
}

TEST_F(ZQLScenesPaneTest, AMediaRendererFolderIsCompleteSignedAndCheckedByOpenssl) {
  ZQ_REQUIRE_TOOL("openssl");
  ZQ_REQUIRE_TOOL("sha256sum");
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_TOOL("xxd");
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  ASSERT_TRUE(Loaded());
  const ZqTestTempFolder output;
  const ZqTestTempFolder keys;
  media_renderer_export::Settings settings;
  // There is no file at this path, so the export falls back on a key pair of its own, which it
  // makes in the folder set on the next line.
  settings.keyFile = keys / "missing.pem";
  settings.privateKeyFolder = keys / "own";
  // Runs one export, waits for it and checks its progress on the way. It returns false both when
  // the export fails and when it does not end in time.
  const auto exportTo = [&](const std::string& name, ZqExportModeOptions options, bool copy) {
    std::optional<bool> result;
    std::vector<double> fractions;
    Controller().exportForMediaRenderer(
        0, std::move(options), (output / name).string(), copy, false, settings,
        [&](double fraction, const std::string&) { fractions.push_back(fraction); }, [&](bool done) { result = done; });
    EXPECT_TRUE(ScenesSettle([&] { return result.has_value(); }));
    // The steps reported by a complete export, in order; 0.9 is reported twice.
    const std::vector<double> expected{0.05, 0.1, 0.2, 0.9, 0.9, 1.0};
    EXPECT_EQ(fractions.size(), expected.size());
    // Limited to the shorter of the two lists, so that a wrong number of steps is reported by the
    // check above and does not lead to reading past an end.
    for (size_t index = 0; index < std::min(fractions.size(), expected.size()); ++index) {
      EXPECT_NEAR(fractions[index], expected[index], 1e-9) << index;
    }
    return result.value_or(false);
  };
  const auto shell = [](const std::string& command) { return zqtest::Run(command); };

  ASSERT_TRUE(exportTo("take.exportedDesc", ZqExportWavOptions{}, false));
  const std::filesystem::path folder = output / "take.exportedDesc";
  const std::string q = zqtest::Quoted(folder.string());
  // With -e, jq's exit code tells whether its last result was something other than false or null,
  // so these conditions can be checked without parsing any output.
  EXPECT_EQ(shell("jq -e '.wav.enabled' " + q + "/exportOptions.json").exitCode, 0);
  EXPECT_EQ(shell("jq -e '.name' " + q + "/scene.json").exitCode, 0);
  EXPECT_EQ(shell("jq -e '.filename == \"TwoTones.zqsimulation\"' " + q + "/sourcefiles/TwoTones.json").exitCode, 0);
  // Every listed file has its digest; the recording not copied is listed by its name.
  const std::string listed = shell("jq -r '.files | keys_unsorted | join(\" \")' " + q + "/hashes.json").output;
  // keys_unsorted keeps the order in the file, which is therefore part of what is checked.
  EXPECT_EQ(listed, "scene.json exportOptions.json sourcefiles/TwoTones.json sourcefiles/TwoTones.zqsimulation\n");
  // sha256sum prints 64 hexadecimal digits before the file's name, so the first 64 characters are
  // compared with the digest from the list. The recording is left out because it was not copied
  // into the folder.
  for (const std::string file : {"scene.json", "exportOptions.json", "sourcefiles/TwoTones.json"}) {
    EXPECT_EQ(shell("cd " + q + " && test \"$(sha256sum " + file + " | cut -c1-64)\" = \"$(jq -r '.files[\"" + file +
                    "\"]' hashes.json)\"")
                  .exitCode,
              0)
        << file;
  }
  // The installation's own key pair was made: the private key the user's alone.
  struct stat key {};
  ASSERT_EQ(::stat((keys / "own/exportKey.pem").c_str(), &key), 0);
  // The mask leaves the permission bits and drops the file type. The file is readable and writable
  // by its owner, and its folder can be entered by the owner alone.
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((keys / "own").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0700u);
  const std::string pub = zqtest::Quoted((keys / "own/exportKey.pub.pem").string());
  // The signature is stored as hexadecimal text, while openssl wants bytes, so it is converted
  // first. The result goes beside the export folder, which the check thus leaves unchanged.
  const std::string verify = "cd " + q + " && xxd -r -p signature > ../s.bin && openssl dgst -sha1 -verify " + pub +
                             " -signature ../s.bin hashes.json";
  EXPECT_EQ(shell(verify).output, "Verified OK\n");
  // Remembered so that the next export can be shown to use this key again instead of making a new
  // one.
  const std::string firstKey = ZqTestTempFolder::ReadFile(keys / "own/exportKey.pem");

  // A movie export with copies replaces the folder; the same key signs it.
  ZqExportMpeg4Options movie;
  // The chosen name "take.mp4" leads to the folder "take.exportedDesc", the one that the first
  // export filled, so this export meets an existing folder.
  ASSERT_TRUE(exportTo("take.mp4", movie, true));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(keys / "own/exportKey.pem"), firstKey);
  EXPECT_NE(ZqTestTempFolder::ReadFile(folder / "exportOptions.json").find("\"mpeg4\""), std::string::npos);
  EXPECT_EQ(shell("jq -e '.mpeg4 | keys_unsorted == [\"enabled\", \"exportBeamIndicator\", \"showTimeInUTC\"] and "
                  ".exportBeamIndicator and .showTimeInUTC' " +
                  q + "/exportOptions.json")
                .exitCode,
            0);
  // This recording is a folder, so its copy has to be one too.
  EXPECT_TRUE(std::filesystem::is_directory(folder / "sourcefiles/TwoTones.zqsimulation"));
  EXPECT_EQ(shell(verify).output, "Verified OK\n");
  // One changed byte of the digest list breaks the signature.
  ZqTestTempFolder::WriteFile(folder / "hashes.json",
                              ZqTestTempFolder::ReadFile(folder / "hashes.json").replace(0, 1, " "));
  // A non-zero exit code shows that the verification really depends on the list's contents, since
  // the signature and the key are the same as before.
  EXPECT_NE(shell(verify).exitCode, 0);
  // Only movies and WAV audio.
  std::optional<bool> raw;
  Controller().exportForMediaRenderer(0, ZqExportSplitFileOptions{}, (output / "raw.exportedDesc").string(), false,
                                      false, settings, nullptr, [&](bool done) { raw = done; });
  ASSERT_TRUE(ScenesSettle([&] { return raw.has_value(); }));
  EXPECT_FALSE(*raw);
  // The refusal leaves nothing behind, not even an empty folder.
  EXPECT_FALSE(std::filesystem::exists(output / "raw.exportedDesc"));
}

}  // namespace

}  // namespace zqlscenes_pane_test
