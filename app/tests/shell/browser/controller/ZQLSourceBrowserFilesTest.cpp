// The source browser's recording models and file list over a temporary recording folder of 5.1
// recordings with int16 array audio: what each model answers, relisting that keeps models and
// selection, the rename of a recording on disk, the single click that opens after 350 ms unless a
// double click came first, update packages told by their own name, and opening that plays.
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/panels/ZQLFileModel.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/archive/ZqRemoteSourceArchive.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/recording/format/StreamsStorageWriter_4_0.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/recording/inspection/ZqlStreamInspector.h>
#include <core/scenemodel/SceneManager.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/source/stored/StoredSourceQueryResult.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "FakeRemoteArchive.h"
#include "recording/format/Recording40TestSupport.h"
#include "recording/format/Recording51TestSupport.h"
#include "storage/archive/ArchiveTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zqlsource_browser_files_test {

namespace {

namespace fs = std::filesystem;
using archive_test::FixedLocations;

// The main queue of the test thread: tasks of other threads wait until the test runs them.
class TestMainQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  // Appends the task under the lock and returns without running it, so another thread may call
  // this at any moment. The effect shows up only when the test thread next calls RunPending, which
  // lets a test look at the state between a request and its reply.
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mTasks.push_back(std::move(task));
  }
  // Takes the tasks in the order they were posted and returns once the queue is empty. Tasks
  // posted while it runs, by a task or by another thread, are run in the same call, so a chain of
  // replies settles in one go.
  void RunPending() {
    for (;;) {
      std::function<void()> task;
      {
        // The lock covers only the check and the removal. The block ends before the task is
        // called, because a task may post again, and locking this non-recursive mutex twice on one
        // thread would be undefined behaviour, typically a deadlock.
        std::lock_guard<std::mutex> lock(mMutex);
        if (mTasks.empty()) return;
        task = std::move(mTasks.front());
        mTasks.pop_front();
      }
      task();
    }
  }

 private:
  // Guards mTasks, which worker threads fill through Post while the test thread drains it.
  std::mutex mMutex;
  std::deque<std::function<void()>> mTasks;
};

// Keeps the order of the models, so a comparison with the result checks the sorting as well as the
// content.
std::vector<std::string> Names(const ZQLSourceBrowserViewController::Models& models) {
  std::vector<std::string> names;
  for (const auto& model : models) names.push_back(model->name());
  return names;
}

// Pins the numeric code and the text that belong to each source type. The two array types share
// code 1 and one text, while other types have an empty text, so the text can't stand in for the
// code. A broken or encrypted .zql still counts as a recording of the program, whereas the video
// and audio files count as external.
TEST(ZQLFileModelTest, AnswersKindTextsAndPlace) {
  const std::string host = ZqPlatform::GetInstance()->GetHostname();
  struct Case {
    ZqSourceType type;
    std::string path;
    int code;
    std::string typeText;
    bool zql;
    bool external;
  };
  const std::vector<Case> cases = {
      {ZqSourceType::ZqlArrayRecording, "/rec/a.zql", 1, "Mic array", true, false},
      {ZqSourceType::ZqlArrayRecordingAudioOnly, "/rec/a.zql", 1, "Mic array", true, false},
      {ZqSourceType::ZqlOmniAudioRecording, "/rec/a.zql", 2, "Audio rec.", true, false},
      {ZqSourceType::ZqlCameraRecording, "/rec/a.zql", 3, "External cam", true, false},
      {ZqSourceType::OtherVideoFile, "/rec/a.mov", 5, "Movie", false, true},
      {ZqSourceType::OtherAudioFile, "/rec/a.wav", 6, "", false, true},
      {ZqSourceType::BrokenOrUnknownFile, "/rec/a.zql", 4, "", true, false},
      {ZqSourceType::EncryptedFile, "/rec/a.zql", 8, "Enc rec.", true, false},
  };
  for (const Case& c : cases) {
    // The second argument is the archive the file was listed from, here an empty weak pointer:
    // kind, texts and name have to come from the source file's own data. None of the /rec paths is
    // created by the test either.
    const ZQLSingleSourceModel model(ZqSourceFile(c.type, host, c.path, "id", ZqTimestamp(1), ZqTimestamp(2), {}), {});
    EXPECT_EQ(model.type(), c.code) << c.path;
    EXPECT_EQ(model.typeText(), c.typeText) << c.code;
    EXPECT_EQ(model.isZqlRecording(), c.zql) << c.code;
    EXPECT_EQ(model.isExternalAudioOrVideo(), c.external) << c.code;
    EXPECT_EQ(model.name(), fs::path(c.path).filename().string());
  }
  // For a movie the scene column shows the extension in capitals without its dot: clip.mov gives
  // "MOV".
  const ZQLSingleSourceModel movie(
      ZqSourceFile(ZqSourceType::OtherVideoFile, host, "/rec/clip.mov", "id", ZqTimestamp(1), ZqTimestamp(2), {}), {});
  EXPECT_EQ(movie.sceneText(), "MOV");
  const ZQLSingleSourceModel remote(
      ZqSourceFile(ZqSourceType::ZqlArrayRecording, "far-away", "/srv/r.zql", "id", ZqTimestamp(1), ZqTimestamp(2), {}),
      {});
  EXPECT_FALSE(remote.isLocal());
  EXPECT_EQ(remote.sceneText(), "ZQL") << "a remote recording shows its extension";
  ZqTestTempFolder folder;
  // The recording is placed in a folder called "external", which is what makes this model differ
  // from the local ones in its overlay. The empty file is really created because isLocal also
  // needs the file to exist.
  fs::create_directories(folder / "external");
  std::ofstream(folder / "external" / "r.zql").close();
  const ZQLSingleSourceModel usb(
      ZqSourceFile(ZqSourceType::ZqlArrayRecording, host, (folder / "external" / "r.zql").string(), "id",
                   ZqTimestamp(1), ZqTimestamp(2), {}),
      {});
  EXPECT_EQ(usb.imageOverlayName(), "UsbOverlay");
  EXPECT_TRUE(usb.isLocal());
  EXPECT_EQ(usb.sceneText(), "") << "a local recording without scenes";
}

// A file counts as this machine's where it was made here or lies under this user's home folder,
// and only where it is here: another machine's file under the same path text is not.
TEST(ZQLFileModelTest, IsLocalWhereItsFileIsHere) {
  ZqTestTempFolder folder;
  const fs::path home = folder / "home" / "user";
  // HOME has to point into the temporary folder before a model is asked isLocal, since the answer
  // depends on the home folder. The object is named and lives to the end of the test; an unnamed
  // temporary would be gone before the cases run.
  const ZqScopedEnvironment homeText("HOME", home.string());
  fs::create_directories(home / "Recordings");
  fs::create_directories(folder / "elsewhere");
  for (const fs::path& file : {home / "Recordings" / "here.zql", folder / "elsewhere" / "made.zql"}) {
    std::ofstream(file).close();
  }
  const std::string thisMachine = ZqPlatform::GetInstance()->GetHostname();
  struct Case {
    std::string host;
    fs::path path;
    bool local;
  };
  // Neighbouring cases differ in one condition. On this machine made.zql is local outside the home
  // folder and gone.zql is not, because it doesn't exist. From "far-away", here.zql is local since
  // it lies under HOME and exists, not-here.zql fails on existence, and made.zql exists but meets
  // neither the host nor the home condition.
  const std::vector<Case> cases = {
      {thisMachine, folder / "elsewhere" / "made.zql", true}, {thisMachine, folder / "elsewhere" / "gone.zql", false},
      {"far-away", home / "Recordings" / "here.zql", true},   {"far-away", home / "Recordings" / "not-here.zql", false},
      {"far-away", folder / "elsewhere" / "made.zql", false},
  };
  for (const Case& c : cases) {
    const ZQLSingleSourceModel model(ZqSourceFile(ZqSourceType::ZqlArrayRecording, c.host, c.path.string(), "id",
                                                  ZqTimestamp(1), ZqTimestamp(2), {}),
                                     {});
    EXPECT_EQ(model.isLocal(), c.local) << c.host << " " << c.path;
  }
}

// With a local name of "box", the listed names "box" and "box.local" match, while "boxx" and
// "other.host" do not. Letter case counts: "BOX" is a different host.
TEST(ZQLFileModelTest, MatchesTheLocalHostWithoutItsLastEnding) {
  const std::string host = ZqPlatform::GetInstance()->GetHostname();
  std::string upper = host;
  // toupper is defined only for values of unsigned char and EOF, so a plain char that is negative
  // must be converted first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string listed;
    bool same;
  };
  std::vector<Case> cases = {{host, true}, {host + ".local", true}, {host + "x", false}, {"other.host", false}};
  // A host name without lower-case letters equals its upper-case form. Adding the case then would
  // demand false for the very text the first case expects to be true.
  if (upper != host) cases.push_back({upper, false});
  for (const Case& c : cases) {
    const ZQLSingleSourceModel model(
        ZqSourceFile(ZqSourceType::ZqlArrayRecording, c.listed, "/x/r.zql", "id", ZqTimestamp(1), ZqTimestamp(2), {}),
        {});
    EXPECT_EQ(model.hostnameMatchesLocalMachine(), c.same) << host << " " << c.listed;
  }
}

// The model is built before a scene exists and is asked again after each change, so it has to look
// at the stored scenes every time. A count kept from construction would fail at the first "1
// scene".
TEST(ZQLFileModelTest, LocalRecordingsCountTheScenesStoredBesideThem) {
  ZqTestTempFolder folder;
  const std::string recording = (folder / "hall.zql").string();
  std::ofstream(recording).close();
  const ZQLSingleSourceModel model(
      ZqSourceFile(ZqSourceType::ZqlArrayRecording, ZqPlatform::GetInstance()->GetHostname(), recording, "id",
                   ZqTimestamp(1), ZqTimestamp(2), {}),
      {});
  SceneManager manager(recording);
  manager.LoadScenesInformation();
  std::vector<std::string> texts;
  // The text is collected after each addition to catch both forms: one scene gives the singular "1
  // scene", two give "2 scenes".
  for (const char* name : {"north", "south"}) {
    auto information = std::make_shared<ZqScene::ZqSceneInformation>(name, "", ZqTimestamp(), ZqTimestamp(), "");
    information->scene = ZqScene::CreateEmpty();
    information->scene->SetName(name);
    manager.AddScene(information);
    texts.push_back(model.sceneText());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"1 scene", "2 scenes"}));
  std::vector<std::string> names = model.loadedSceneInformation();
  // Sorted first because the order in which the scenes are returned is not part of what this test
  // requires.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"north", "south"}));
  for (const auto& information : manager.Scenes()) manager.RemoveScene(information);
  // Without scenes the text is empty and not "0 scenes", unlike a group, which does show "0
  // sources".
  EXPECT_EQ(model.sceneText(), "");
  EXPECT_TRUE(model.loadedSceneInformation().empty());
}

// A group's path is built from its parts: none gives "group:[]", two give their paths in the order
// added, joined by a comma without a space. An empty group counts as local, but asking it for a
// host name throws, so callers must not ask every model for one.
TEST(ZQLFileModelTest, GroupsJoinTheirFilesAndCompareWithoutAHostName) {
  ZQLSourceGroupModel empty{ZqSourceRange{}};
  EXPECT_TRUE(empty.isLocal());
  EXPECT_EQ(empty.path(), "group:[]");
  EXPECT_EQ(empty.sceneText(), "0 sources");
  EXPECT_EQ(empty.typeText(), "Group");
  EXPECT_THROW(empty.hostname(), std::exception);
  ZQLSourceGroupModel group{ZqSourceRange{}};
  const std::string host = ZqPlatform::GetInstance()->GetHostname();
  for (const char* path : {"/r/a.zql", "/r/b.zql"}) {
    // The empty archive pointer is spelled out here because make_shared forwards its arguments and
    // can't deduce a type from bare braces, which the direct constructor calls elsewhere can use.
    group.addSubmodel(std::make_shared<ZQLSingleSourceModel>(
        ZqSourceFile(ZqSourceType::ZqlArrayRecording, host, path, "id", ZqTimestamp(1), ZqTimestamp(2), {}),
        std::weak_ptr<ZqRemoteSourceArchive>()));
  }
  EXPECT_EQ(group.path(), "group:[/r/a.zql,/r/b.zql]");
  EXPECT_EQ(group.sceneText(), "2 sources");
  EXPECT_FALSE(group.isEqual(empty));
  // Equality goes by content and not by object: two separately built empty groups are equal, and
  // the group with two parts differs from both.
  EXPECT_TRUE(empty.isEqual(ZQLSourceGroupModel{ZqSourceRange{}}));
  const ZQLSingleSourceModel a(
      ZqSourceFile(ZqSourceType::ZqlArrayRecording, host, "/r/a.zql", "one", ZqTimestamp(1), ZqTimestamp(2), {}), {});
  const ZQLSingleSourceModel b(
      ZqSourceFile(ZqSourceType::ZqlArrayRecording, host, "/r/a.zql", "two", ZqTimestamp(1), ZqTimestamp(2), {}), {});
  EXPECT_TRUE(a.isEqual(b)) << "identifiers do not count";
  EXPECT_FALSE(a.isEqual(group));
}

TEST(ZQLSourceBrowserUpdateTest, OnlyAFileNamedAsAnUpdateIsOne) {
  struct Case {
    const char* path;
    bool update;
  };
  const Case cases[] = {
      {"/rec/firmware.zqupdate", true},
      {"/rec/firmware.zqupdatez", true},
      {"/rec/package.zip", true},
      {"/rec/echoloom-update.tgz", true},
      {"/home/u/Downloads/take.zip/take1.vel", false},
      {"/home/u/old.zipped/take1.zql", false},
      {"/rec/a.zqupdate.d/take.zql", false},
      {"/rec/take1.zql", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZQLSourceBrowserViewController::isUpdateFile(c.path), c.update) << c.path;
}

// Extensions are compared whole: "zqls" is a package, but "zqlsx", which merely begins the same
// way, is plain data. Having the package supertype doesn't put an extension on the list of allowed
// types either, since "zqsimulation" is missing from it.
TEST(ZQLSourceBrowserUpdateTest, RecordingsThatAreFoldersOpenAsPackages) {
  struct Case {
    const char* extension;
    const char* supertype;
  };
  const Case cases[] = {
      {"zql", "data"},     {"vel", "data"},         {"zqls", "package"},     {"zqld", "package"},
      {"vels", "package"}, {"zqlint16", "package"}, {"zqbundle", "package"}, {"zqsimulation", "package"},
      {"zqlsx", "data"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZQLSourceBrowserViewController::getSupertype(c.extension), c.supertype) << c.extension;
  }
  std::vector<std::string> listed;
  for (const auto& type : ZQLSourceBrowserViewController().getAllowedFileTypes()) listed.push_back(type.extension);
  EXPECT_EQ(listed, (std::vector<std::string>{"zql", "zqls", "zqld", "vel", "vels", "zqlint16", "zqbundle"}));
}

// A recording folder of three recordings, listed by the archive into the browser.
class ZQLSourceBrowserFilesTest : public ::testing::Test {
 protected:
  // Builds everything in dependency order: recordings on disk, the archive that indexes them, the
  // callbacks that record what the controller does, and then the session and the listing. The
  // callbacks go in before the session so that nothing the controller reports from then on is
  // missed.
  void SetUp() override {
    mDescription = ZqSpiral64Resources::MakeBinaryForm();
    ZQ_REQUIRE_PROVIDED(mDescription, ZqSpiral64Resources::kNotWritten);
    fs::create_directories(recordings);
    // Each recording lasts one second, with starts ten seconds apart, so the times don't overlap
    // and there are gaps between them. The capital in Take2.vel is deliberate test data for the
    // sorting.
    for (const auto& [name, start] :
         std::vector<std::pair<std::string, double>>{{"take1.vel", 0.0}, {"Take2.vel", 10.0}, {"take3.vel", 20.0}}) {
      archive_test::WriteRecording(recordings / name, mDescription, start, start + 1.0, false);
    }
    locations = std::make_shared<FixedLocations>(
        std::vector<StoragePartition>{{recordings.string(), ZqStorageType::InternalDrive}});
    archive = RecordingArchive::Create(locations, {});
    archive_test::Rebuild(*archive);
    // Delayed work is stored with its delay and not timed. A test can check the requested
    // milliseconds, and it decides through RunDelayed when the time has passed, without sleeping.
    controller->setDelayedDispatch([this](int milliseconds, std::function<void()> task) {
      delayed.push_back({milliseconds, std::move(task)});
    });
    controller->setErrorDisplay(
        [this](const std::string& title, const std::string& text) { errors.push_back(title + " / " + text); });
    // The two parts are joined by one space. Leaving a source has an empty identifier, which is
    // why the tests expect "SourceNone " with a trailing space.
    controller->setResourceSelection([this](const std::string& resource, const std::string& identifier) {
      selected.push_back(resource + " " + identifier);
    });
    // The file playback joins the session before the controller receives it, so the controller
    // doesn't get to see this session without its playback resource.
    session->AddSessionResource(file);
    controller->setSession(session, nullptr);
    controller->setLocalRecordingArchive(archive, locations);
    Settle();
  }
  // Stops what still plays before the session and the archive are taken away, so that playback
  // doesn't run on while they go. The synchronizer is null when a test opened nothing, and sources
  // that can't seek are skipped.
  void TearDown() override {
    if (const auto synchronizer = file->GetStreamDataSynchronizer()) {
      for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
        if (const auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(synced.source)) seekable->Stop();
      }
    }
    controller->clearSession();
    archive->ShutdownRecordingArchive();
  }
  // Brings the list up to date with the disk. Work the controller has already posted runs first,
  // then the archive indexes the folder, and the second run delivers what the indexing posted.
  // Without that last run the controller would still show the earlier list.
  void Settle() {
    queue.RunPending();
    archive_test::Rebuild(*archive);
    queue.RunPending();
  }
  // Runs what has been delayed so far, whatever its delay. The list is moved out first: a task
  // that schedules another one then appends to the emptied member and not to the vector being
  // walked, and the new task waits for the next call.
  void RunDelayed() {
    auto tasks = std::move(delayed);
    delayed.clear();
    for (auto& task : tasks) task.second();
  }
  // Finds a listed model by its exact file name, case included, or returns null. Tests also use
  // the null result to check that a file is not listed.
  std::shared_ptr<ZQLFileModel> Named(const std::string& name) {
    for (const auto& model : controller->files()) {
      if (model->name() == name) return model;
    }
    return nullptr;
  }

  // Members are built from top to bottom and destroyed in reverse. The queue therefore comes
  // before mainQueue, which refers to it, and stays alive until mainQueue is gone.
  TestMainQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{queue};
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  // Initialised from folder, so it must stay declared after it. SetUp creates the directory
  // itself.
  fs::path recordings = folder.Path() / "recordings";
  std::shared_ptr<const ZqDataBlock> mDescription;
  std::shared_ptr<FixedLocations> locations;
  std::shared_ptr<RecordingArchive> archive;
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZQLSourceBrowserViewController> controller = std::make_shared<ZQLSourceBrowserViewController>();
  // Delay in milliseconds and the task, in the order the controller asked for them.
  std::vector<std::pair<int, std::function<void()>>> delayed;
  // Alerts as "title / text". They pile up during a test, so checks look at the last one or clear
  // the list before each case.
  std::vector<std::string> errors;
  // Each source selection the controller makes, oldest first: opening normally adds one for
  // leaving the old source and one for the new recording.
  std::vector<std::string> selected;
};

// The capital letter tells the two orders apart. By byte value "T" sorts before "t", so descending
// order would give take3, take1, Take2; ignoring case it gives take3, Take2, take1, as expected
// here.
TEST_F(ZQLSourceBrowserFilesTest, ListsTheFolderByPathDescendingWithoutCase) {
  EXPECT_EQ(Names(controller->files()), (std::vector<std::string>{"take3.vel", "Take2.vel", "take1.vel"}));
  for (const auto& model : controller->files()) {
    EXPECT_EQ(model->type(), 1);
    EXPECT_TRUE(model->isLocal());
  }
}

// One file is added and another removed in the same update, so the surviving models shift: take3
// moves from place 0 to 1 and Take2 from 1 to 2. The selection has to follow the model and not the
// row, otherwise it would end up on take3.
TEST_F(ZQLSourceBrowserFilesTest, RelistingKeepsModelsAndSelection) {
  const auto files = controller->files();
  ASSERT_EQ(files.size(), 3u);
  controller->selectionChanged({files[1]});
  archive_test::WriteRecording(recordings / "take4.vel", mDescription, 30.0, 31.0, false);
  fs::remove(recordings / "take1.vel");
  controller->doFileListUpdate();
  Settle();
  const auto relisted = controller->files();
  EXPECT_EQ(Names(relisted), (std::vector<std::string>{"take4.vel", "take3.vel", "Take2.vel"}));
  // Compares pointers. A new model with equal content would fail, and anything holding on to the
  // old model, such as the selection, would no longer match the list.
  EXPECT_EQ(relisted[1], files[0]) << "the same model object for an unchanged file";
  EXPECT_EQ(relisted[2], files[1]);
  ASSERT_EQ(relisted.size(), 3u);
  ASSERT_EQ(controller->selectedFiles().size(), 1u);
  EXPECT_EQ(controller->selectedFiles().front(), files[1]);
}

// Goes through the refusals before the one rename that succeeds, so each refusal can be checked
// against an untouched take1.vel. A refused name leaves the file where it is; a name that is
// already taken also raises an alert with the full path.
TEST_F(ZQLSourceBrowserFilesTest, RenamesTheSelectedRecordingOnDisk) {
  controller->selectionChanged({Named("take1.vel")});
  EXPECT_FALSE(controller->fileSelectionViewDidChangeName("take3.vel")) << "a file of that name exists";
  EXPECT_EQ(errors.back(),
            "Rename not possible / There is already a file called '" + (recordings / "take3.vel").string() + "'");
  // A name with a folder part is refused even though no such file is in the way: a rename must not
  // move the recording out of its folder.
  EXPECT_FALSE(controller->fileSelectionViewDidChangeName("../take9.vel"));
  EXPECT_TRUE(fs::exists(recordings / "take1.vel"));
  EXPECT_TRUE(controller->fileSelectionViewDidChangeName("take9.vel"));
  EXPECT_TRUE(fs::exists(recordings / "take9.vel"));
  EXPECT_FALSE(fs::exists(recordings / "take1.vel"));
  // Selecting take1.vel had scheduled its single click. Running that click now would open a path
  // that no longer exists, so the successful rename must have cancelled it.
  RunDelayed();
  EXPECT_TRUE(selected.empty()) << "a rename cancels the single click";
  controller->selectionChanged({Named("take3.vel"), Named("Take2.vel")});
  EXPECT_FALSE(controller->fileSelectionViewDidChangeName("x.vel")) << "two selected";
}

// Selecting a file schedules the opening instead of doing it, which leaves time for a double click
// to take over. The double click starts the opening within its own call, while the delayed task is
// still waiting.
TEST_F(ZQLSourceBrowserFilesTest, ASingleClickOpensAfter350MsUnlessADoubleClickCameFirst) {
  controller->selectionChanged({Named("take3.vel")});
  ASSERT_EQ(delayed.size(), 1u);
  EXPECT_EQ(delayed.front().first, 350);
  controller->fileSelectionViewDoubleClick();
  EXPECT_TRUE(controller->openFileInProgress()) << "the double click opens at once";
  // The end of the opening arrives as a task on the main queue, so the condition has to run the
  // queue itself. Waiting without doing so would leave openFileInProgress true until the wait
  // gives up.
  ASSERT_TRUE(ZqWaitUntil([&] {
    queue.RunPending();
    return !controller->openFileInProgress();
  }));
  const std::string identifier =
      file->GetStreamDataSynchronizer()->GetSyncedSources().front().source->GetUniqueIdentifier();
  // Opening first leaves the current source and then selects the file playback with the identifier
  // of the source it now plays, so exactly these two entries appear in this order.
  EXPECT_EQ(selected, (std::vector<std::string>{"SourceNone ",
                                                std::string(FileSessionResource::kResourceKey) + " " + identifier}));
  EXPECT_EQ(controller->openedFile(), (recordings / "take3.vel").string());
  selected.clear();
  delayed.erase(delayed.begin());  // the delayed reselection of the closed item, if any
  RunDelayed();
  EXPECT_TRUE(selected.empty()) << "the double click cancelled the single click";
}

// Here the delayed click is allowed to run, so the recording opens by way of the selection. Take2
// was written from 10 to 11 s: the start must match exactly, while the end may be off by 0.2 s.
TEST_F(ZQLSourceBrowserFilesTest, OpeningHandsTheRecordingToTheFilePlayback) {
  controller->selectionChanged({Named("Take2.vel")});
  RunDelayed();
  ASSERT_TRUE(ZqWaitUntil([&] {
    queue.RunPending();
    return !controller->openFileInProgress();
  }));
  EXPECT_TRUE(errors.empty()) << errors.front();
  const auto synchronizer = file->GetStreamDataSynchronizer();
  ASSERT_TRUE(synchronizer);
  const auto source =
      std::dynamic_pointer_cast<SeekableStreamGroupSource>(synchronizer->GetSyncedSources().front().source);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->GetStartPosition(), archive_test::At(10.0));
  EXPECT_NEAR(source->GetEndPosition().GetSecondsSince1970(), archive_test::At(11.0).GetSecondsSince1970(), 0.2);
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected.back(), std::string(FileSessionResource::kResourceKey) + " " + source->GetUniqueIdentifier());
  EXPECT_EQ(controller->openedFile(), (recordings / "Take2.vel").string());
  EXPECT_TRUE(controller->selectedFiles().empty()) << "opening clears the selection";
}

// The path contains "takes.zip" but its last component is a recording, so it opens. The copy lies
// outside the recordings folder, which shows that openFile takes a path and doesn't need a listed
// model.
TEST_F(ZQLSourceBrowserFilesTest, ARecordingInAFolderNamedZipOpens) {
  const fs::path zipped = folder.Path() / "takes.zip";
  fs::create_directories(zipped);
  fs::copy_file(recordings / "take1.vel", zipped / "take1.vel");
  controller->openFile((zipped / "take1.vel").string());
  EXPECT_TRUE(controller->openFileInProgress());
  ASSERT_TRUE(ZqWaitUntil([&] {
    queue.RunPending();
    return !controller->openFileInProgress();
  }));
  EXPECT_EQ(controller->openedFile(), (zipped / "take1.vel").string());
  // No update.zip is written. The name alone is enough to turn the path away before a reader
  // starts.
  controller->openFile((folder.Path() / "update.zip").string());
  EXPECT_FALSE(controller->openFileInProgress()) << "an update package is not opened";
}

// A source's recording state as the recording manager reports it.
RecordingSourceState StateOf(const std::string& source, const StorageRecordingStatus& status) {
  RecordingSourceState state;
  state.sourceIdentifier = source;
  state.recordingState = status;
  return state;
}

// Two refusals that come within the call, so there is no wait for a reader. The junk file is
// turned down by its content, and a selection made during a recording is turned down and leaves
// nothing selected.
TEST_F(ZQLSourceBrowserFilesTest, TellsTheUserWhatCannotOpen) {
  std::ofstream(recordings / "junk.vel") << "not a recording";
  controller->openFile((recordings / "junk.vel").string());
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "File is broken or no zql file / This file is not possible to recover.\n\n" +
                               (recordings / "junk.vel").string())
      << "the alert names the file";
  const RecordingSourceState recording = StateOf("demo", StorageRecordingStatus::Recording());
  controller->recordingChanged(recording, {recording});
  controller->selectionChanged({Named("take1.vel")});
  EXPECT_EQ(errors.back(), "Recording in progress / File selection is not possible when recording");
  EXPECT_TRUE(controller->selectedFiles().empty());
}

// The answer comes from the complete list of states, not from the source that changed: in the
// second case "a" has stopped, yet "b" keeps the browser in recording mode. Starting and stopping
// don't count as recording. All cases run on one controller, so the third also shows the mode
// being left again.
TEST_F(ZQLSourceBrowserFilesTest, AnySourceThatRecordsKeepsFilesFromOpening) {
  const auto state = StateOf;
  struct Case {
    const char* what;
    RecordingSourceState changed;
    std::vector<RecordingSourceState> all;
    bool recording;
  };
  const Case cases[] = {
      {"the changed source records",
       state("a", StorageRecordingStatus::Recording()),
       {state("a", StorageRecordingStatus::Recording())},
       true},
      {"another source still records",
       state("a", StorageRecordingStatus::NotRecording()),
       {state("a", StorageRecordingStatus::NotRecording()), state("b", StorageRecordingStatus::Recording())},
       true},
      {"starting is not recording yet",
       state("a", StorageRecordingStatus::StartingRecording()),
       {state("a", StorageRecordingStatus::StartingRecording())},
       false},
      {"the last recording stops",
       state("b", StorageRecordingStatus::StoppingRecording()),
       {state("a", StorageRecordingStatus::NotRecording()), state("b", StorageRecordingStatus::StoppingRecording())},
       false},
  };
  for (const Case& c : cases) {
    controller->recordingChanged(c.changed, c.all);
    EXPECT_EQ(controller->isRecording(), c.recording) << c.what;
  }
}

// An encrypted 5.1 recording of one array group, 1 s long.
void WriteEncrypted(const fs::path& path, const std::shared_ptr<const ZqDataBlock>& description) {
  StreamsStorageWriter_5_1 writer;
  writer.SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, rec51::TestKey());
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                                              {"ArraySampleRate", ZqValue(44100.0)},
                                              {"ArraySerial", ZqValue("SIM-0001")},
                                              {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                                              {"ArrayDeviceConfiguration", ZqValue(description)}});
  writer.SetStreamAttributes(
      {0, 0}, ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}});
  const long long first = archive_test::kBaseSeconds * archive_test::kNs;
  // Both ends are included: steps of a tenth of a second from 0.0 to 1.0 give eleven blocks. Each
  // payload is merely the eight bytes of its own timestamp, as these tests don't listen to the
  // audio.
  for (long long t = first; t <= first + archive_test::kNs; t += archive_test::kNs / 10) {
    const int64_t n = t;
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(t)}, ZqHeapDataBlock::CreateByCopyingData(&n, sizeof n)}));
  }
  writer.Close();
}

// Shows that a cancelled prompt ends the opening silently, a wrong password gives one alert and no
// second question, and the right one opens. The successful answer comes last, so the two failures
// start with no file open and openedFile can't match by accident.
TEST_F(ZQLSourceBrowserFilesTest, AsksForThePasswordWhileTheReaderWaits) {
  const fs::path encrypted = folder.Path() / "secret.vel";
  WriteEncrypted(encrypted, mDescription);
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    bool opens;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"cancelled", std::nullopt, false, {}},
      {"wrong",
       std::string("not-the-password"),
       false,
       {"Wrong password / The file is encrypted and the password is incorrect"}},
      {"right", std::string(rec51::kPassword), true, {}},
  };
  for (const Case& c : cases) {
    errors.clear();
    int asked = 0;
    // The prompt runs on the main thread from inside RunPending while the reader is held up for
    // its result. The wait below must therefore keep running the queue, or neither side would get
    // any further. It is set anew for each case because it refers to that pass's counter and
    // answer.
    controller->setPasswordPrompt([&, &c = c]() -> std::optional<std::string> {
      ++asked;
      EXPECT_TRUE(ZQLCocoaDispatch::isMainThread());
      EXPECT_TRUE(controller->openFileInProgress()) << "the reader waits for the answer";
      return c.answer;
    });
    controller->openFile(encrypted.string());
    ASSERT_TRUE(ZqWaitUntil([&] {
      queue.RunPending();
      return !controller->openFileInProgress();
    })) << c.name;
    EXPECT_EQ(asked, 1) << c.name;
    EXPECT_EQ(errors, c.errors) << c.name;
    EXPECT_EQ(controller->openedFile() == encrypted.string(), c.opens) << c.name;
    EXPECT_EQ(controller->detailsViewIsShown(), c.opens) << c.name;
  }
}

// Progress is shown from 0.0 onwards and disappears at 1.0, so zero and "nothing to show" are
// different answers. With no archive listed, even 0.5 shows nothing.
TEST_F(ZQLSourceBrowserFilesTest, IndexingShowsItsProgressWhileTheLocalFolderIsListed) {
  struct Case {
    double progress;
    bool localListed;
    std::optional<double> shown;
  };
  const Case cases[] = {{0.5, true, 0.5}, {0.0, true, 0.0}, {1.0, true, std::nullopt}, {0.5, false, std::nullopt}};
  for (const Case& c : cases) {
    controller->setCurrentArchive(c.localListed ? archive : nullptr);
    controller->indexProgressChanged(c.progress);
    queue.RunPending();
    EXPECT_EQ(controller->filesRefreshProgress(), c.shown) << c.progress << " " << c.localListed;
  }
}

// Each step writes a file and rebuilds the index, so the archive knows both new recordings.
// Whether they appear depends on what the controller listens to: take4 arrives while the archive
// is listed, and take5 does not once the listing has been set to null, although the earlier rows
// stay.
TEST_F(ZQLSourceBrowserFilesTest, TheListedArchiveIsFollowedUntilAnotherIsListed) {
  controller->setCurrentArchive(archive);
  archive_test::WriteRecording(recordings / "take4.vel", mDescription, 30.0, 31.0, false);
  Settle();
  EXPECT_TRUE(Named("take4.vel")) << "listing the same archive again keeps following it";
  controller->setCurrentArchive(nullptr);
  archive_test::WriteRecording(recordings / "take5.vel", mDescription, 40.0, 41.0, false);
  Settle();
  EXPECT_FALSE(Named("take5.vel")) << "no archive listed: its updates are not followed";
  EXPECT_TRUE(Named("take4.vel")) << "and the list stays as it was";
}

// The listing of a server given up before it answered does not replace that of the one chosen
// since.
TEST_F(ZQLSourceBrowserFilesTest, AListingThatComesAfterAnotherArchiveWasChosenIsDropped) {
  // A slow server: its listing waits until the test answers it.
  std::vector<FakeRemoteArchive::Reply> held;
  // Keeps the reply function without calling it, which leaves the listing request open for as long
  // as the test wants.
  const auto slow =
      std::make_shared<FakeRemoteArchive>([&](FakeRemoteArchive::Reply reply) { held.push_back(std::move(reply)); });
  controller->setCurrentArchive(slow);
  controller->populateSourceCollectionUi();
  ASSERT_EQ(held.size(), 1u);
  controller->setCurrentArchive(archive);
  controller->populateSourceCollectionUi();
  Settle();
  // Taken before the late reply arrives, so the final comparison is against the list of the
  // archive chosen second.
  const std::vector<std::string> local = Names(controller->files());
  ASSERT_EQ(local.size(), 3u);
  ZqListResult<ZqSourceFile> late;
  late.values.push_back(ZqSourceFile(ZqSourceType::ZqlArrayRecording, "far-away", "/srv/far.vel", "far", ZqTimestamp(1),
                                     ZqTimestamp(2), {}));
  // Answers the first request now that another archive is shown. The queue runs afterwards so that
  // a listing passed on through it would have landed. If the reply were accepted, the three local
  // names would give way to far.vel.
  held.front()(late);
  queue.RunPending();
  EXPECT_EQ(Names(controller->files()), local);
}

// Both items are of the same type and differ in where the file is. The clip is created on disk
// because a local model needs its file to exist; the remote path must not be handed to an
// application on this machine. Neither of them changes the selected source.
TEST_F(ZQLSourceBrowserFilesTest, AVideoFileOpensInTheDefaultApplication) {
  std::vector<std::string> external;
  controller->setExternalOpener([&](const std::string& path) { external.push_back(path); });
  const std::string host = ZqPlatform::GetInstance()->GetHostname();
  const std::string clip = (folder.Path() / "clip.mov").string();
  std::ofstream(clip).close();
  const auto movie = std::make_shared<ZQLSingleSourceModel>(
      ZqSourceFile(ZqSourceType::OtherVideoFile, host, clip, "id", ZqTimestamp(1), ZqTimestamp(2), {}),
      std::weak_ptr<ZqRemoteSourceArchive>());
  const auto remote = std::make_shared<ZQLSingleSourceModel>(
      ZqSourceFile(ZqSourceType::OtherVideoFile, "far-away", "/srv/clip.mov", "id", ZqTimestamp(1), ZqTimestamp(2), {}),
      std::weak_ptr<ZqRemoteSourceArchive>());
  controller->openItem(movie);
  controller->openItem(remote);
  EXPECT_EQ(external, std::vector<std::string>{clip}) << "only a local one";
  EXPECT_TRUE(selected.empty()) << "nothing reaches the playback";
}

// A download can resume only if its ".inprogress" file lies beside it. With that state the user is
// asked, and answer 0 is the index of "Resume", which keeps both files, while 1 is "Abort", which
// deletes both. Without state the partial file goes without a question, and that applies to the
// stale one in each case.
TEST_F(ZQLSourceBrowserFilesTest, AsksWhetherInterruptedDownloadsResume) {
  struct Case {
    bool withState;
    int answer;  // -1: not asked
    bool resumableKept;
  };
  const Case cases[] = {{true, 0, true}, {true, 1, false}, {false, -1, false}};
  for (const Case& c : cases) {
    const fs::path resumable = recordings / "far.zql.zqdownload";
    const fs::path stale = recordings / "old.zql.zqdownload";
    std::ofstream(resumable) << "part";
    std::ofstream(stale) << "part";
    if (c.withState) std::ofstream(resumable.string() + ".inprogress") << "state";
    std::vector<std::string> asked;
    controller->setQuestionDisplay([&](const std::string& title, const std::string&,
                                       const std::vector<std::string>& buttons, std::function<void(int)> reply) {
      asked.push_back(title);
      EXPECT_EQ(buttons, (std::vector<std::string>{"Resume", "Abort"}));
      // Answers from within the display call, so the controller must cope with a reply that comes
      // before the call has returned.
      reply(c.answer);
    });
    controller->checkInterruptedDownloads(recordings.string());
    queue.RunPending();
    EXPECT_EQ(asked.size(), c.answer >= 0 ? 1u : 0u) << c.answer;
    if (!asked.empty()) {
      EXPECT_EQ(asked.front(), "File download aborted in previous session");
    }
    EXPECT_EQ(fs::exists(resumable), c.resumableKept) << c.answer;
    EXPECT_EQ(fs::exists(resumable.string() + ".inprogress"), c.resumableKept) << c.answer;
    EXPECT_FALSE(fs::exists(stale)) << "a download without state cannot resume";
    EXPECT_TRUE(fs::exists(recordings / "take1.vel")) << "recordings stay";
    // Clears what a resumed download leaves behind, so that the next case starts with the files it
    // writes itself. Removing a file that is already gone is not an error.
    fs::remove(resumable);
    fs::remove(resumable.string() + ".inprogress");
  }
}

// The suffix goes between the stem and the new extension, and a number is added only if that name
// is taken. old_converted.vel and old_converted_2.vel exist, so the next is _3; nothing is called
// old_recovered.vel, so it gets no number. "take" has no extension, and the dot in the folder name
// takes.2024 must not be mistaken for one.
TEST(ZQLSourceBrowserRecoveryTest, NamesTheCopyAfterTheRecordingWithTheFirstFreeNumber) {
  ZqTestTempFolder folder;
  const fs::path dotted = folder.Path() / "takes.2024";
  fs::create_directories(dotted);
  for (const char* taken : {"old_converted.vel", "old_converted_2.vel"}) std::ofstream(dotted / taken) << "x";
  struct Case {
    fs::path path;
    const char* suffix;
    const char* extension;
    fs::path copy;
  };
  const Case cases[] = {
      {dotted / "old.zql", "_converted", ".vel", dotted / "old_converted_3.vel"},
      {dotted / "old.zql", "_recovered", ".vel", dotted / "old_recovered.vel"},
      {dotted / "take", "_recovered", ".vels", dotted / "take_recovered.vels"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZQLSourceBrowserViewController::recoveryCopyPath(c.path.string(), c.suffix, c.extension), c.copy.string())
        << c.path << " " << c.suffix;
  }
}

// A 4.0 recording of the same kind as the folder's recordings.
void Write40(const fs::path& path, const std::shared_ptr<const ZqDataBlock>& description, double start, double end) {
  StreamsStorageWriter_4_0 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                                              {"ArraySampleRate", ZqValue(44100.0)},
                                              {"ArraySerial", ZqValue("SIM-0001")},
                                              {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                                              {"ArrayDeviceConfiguration", ZqValue(description)}});
  writer.SetStreamAttributes(
      {0, 0}, ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}});
  const long long ns = 1'000'000'000LL;
  for (long long t = static_cast<long long>(start * ns); t <= static_cast<long long>(end * ns); t += ns / 100) {
    // Fills a block with 64 samples that all hold its time in milliseconds, so the block at 1.25 s
    // contains 1250. For the four seconds written here the largest value is 4000, well inside
    // int16.
    const std::vector<int16_t> samples(64, static_cast<int16_t>(t / 1'000'000));
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(1'700'000'000LL * ns + t)},
                               ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * 2)}));
  }
  writer.Close();
}

// Reads the file in binary mode so that two readings compare byte for byte. A file that can't be
// opened gives an empty vector.
std::vector<char> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Follows one sheet through its whole course: the offer, the running recovery, the finished copy
// and its opening. The same button handler serves twice, starting the recovery at the first click
// and opening the copy at the second, so the sheet's state decides what a click does.
TEST_F(ZQLSourceBrowserFilesTest, ACorrupt40RecordingCutShortRecoversIntoACopyThatOpens) {
  const fs::path cut = recordings / "cut.vel";
  Write40(cut, mDescription, 0.0, 4.0);
  // Cut short, and its block tables lost.
  std::vector<uint8_t> bytes = rec51::FileBytes(cut);
  // Multiplies before dividing, so integer arithmetic keeps two thirds: 900 bytes become 600.
  bytes.resize(bytes.size() * 2 / 3);
  // The table is looked up in the shortened bytes and then overwritten with zeros, so the file
  // lacks both its end and the index to the blocks that remain. The recovery has to find them
  // without that index.
  const int64_t table = rec40::FirstSlice(bytes);
  std::fill(bytes.begin() + table, bytes.begin() + table + RandomAccessTable_4_0::kRootSliceSize, 0);
  rec51::StoreBytes(cut, bytes);
  // Read after the damage was done, since the later comparison is about the recovery leaving its
  // input alone.
  const std::vector<char> before = Bytes(cut);
  // Bound as a reference so that the checks below see the sheet change. A copy taken here would
  // stay as it was before the file was opened.
  const auto& sheet = controller->recoverySheet();
  controller->openFile(cut.string());
  ASSERT_TRUE(ZqWaitUntil([&] {
    queue.RunPending();
    return !controller->openFileInProgress();
  }));
  ASSERT_TRUE(sheet.shown) << "a 4.0 recording that cannot be opened is offered its recovery";
  EXPECT_EQ(sheet.title, "This file appears to be corrupt");
  EXPECT_EQ(sheet.performTitle, "Attempt data recovery");
  EXPECT_EQ(sheet.cancelTitle, "Cancel");
  controller->fileRecoveryPerformClicked();
  EXPECT_EQ(sheet.title, "Recovering data");
  EXPECT_FALSE(sheet.performEnabled);
  ASSERT_TRUE(ZqWaitUntil([&] {
    queue.RunPending();
    // Waits for the work to end and also for the title to change. Either one alone might hold
    // while the other is still on its way, and the checks below would read a half-updated sheet.
    return !controller->isRecoveringData() && sheet.title != "Recovering data";
  }));
  queue.RunPending();
  EXPECT_EQ(sheet.title, "Data recovery complete") << sheet.message;
  EXPECT_EQ(sheet.performTitle, "Open recovered data");
  EXPECT_EQ(sheet.cancelTitle, "Close");
  EXPECT_TRUE(sheet.performEnabled);
  // Formed by the same naming rule as recoveryCopyPath: the stem "cut", the suffix and the
  // extension, without a number because no such file exists yet.
  const fs::path copy = recordings / "cut_recovered.vel";
  EXPECT_EQ(controller->recoveryPath(), copy.string());
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(Bytes(cut), before) << "the damaged recording is left as it was";

  // Drops the selections of the failed opening, so that the last entry checked below can only come
  // from opening the copy.
  selected.clear();
  controller->fileRecoveryPerformClicked();
  EXPECT_FALSE(sheet.shown) << "opening the copy ends the sheet";
  ASSERT_TRUE(ZqWaitUntil([&] {
    queue.RunPending();
    return !controller->openFileInProgress();
  }));
  EXPECT_EQ(controller->openedFile(), copy.string()) << (errors.empty() ? "" : errors.front());
  ASSERT_FALSE(selected.empty());
  // rfind with position 0 looks for a match at the very start only, so this tests the prefix. The
  // identifier that follows is not compared.
  EXPECT_EQ(selected.back().rfind(FileSessionResource::kResourceKey, 0), 0u);
}

// The old format is recognised inside openFile, so the sheet is checked without running the queue
// or waiting. It offers nothing to perform, and a click on the perform button must neither start
// work nor create a copy.
TEST_F(ZQLSourceBrowserFilesTest, AnOldFormatRecordingIsSaidAtOnceToBeUnreadableWithOnlyClose) {
  const fs::path old = recordings / "old.zql";
  {
    // The stream lives in its own block so that it is flushed and closed before the bytes are read
    // back. The leading word 32 is what the message reports as version 3.2; the 200 bytes after it
    // are only filler.
    std::ofstream out(old, std::ios::binary);
    const uint32_t word = 32;
    out.write(reinterpret_cast<const char*>(&word), sizeof word);
    out << std::string(200, '\x01');
  }
  const std::vector<char> before = Bytes(old);
  const auto& sheet = controller->recoverySheet();
  controller->openFile(old.string());
  ASSERT_TRUE(sheet.shown) << "nothing of the old format reaches the playback";
  EXPECT_EQ(sheet.title, "This file is recorded in an old file format");
  EXPECT_EQ(sheet.message, "Recordings of version 3.2 cannot be read by this program.");
  EXPECT_EQ(sheet.performTitle, "") << "nothing to attempt";
  EXPECT_FALSE(sheet.performEnabled);
  EXPECT_EQ(sheet.cancelTitle, "Close");
  EXPECT_FALSE(sheet.performIsDefault);
  controller->fileRecoveryPerformClicked();
  EXPECT_FALSE(controller->isRecoveringData());
  EXPECT_FALSE(fs::exists(recordings / "old_converted.vel"));
  EXPECT_EQ(Bytes(old), before);
  controller->fileRecoveryCancelClicked();
  EXPECT_FALSE(sheet.shown);
  EXPECT_TRUE(selected.empty()) << "nothing was opened";
}

// The overall value is (index + fraction) / count. Halfway through the second of three gives (1 +
// 0.5) / 3 = 0.5. The end of the first, (0 + 1) / 3, equals the start of the second, (1 + 0) / 3,
// so the bar doesn't jump between recordings. The index counts from zero, the text from one.
TEST(ZQLSourceBrowserExportTest, ProgressRunsOverAllQueuedRecordingsWithoutJumps) {
  struct Case {
    size_t index;
    size_t count;
    double fraction;
    double overall;
    std::string text;
  };
  const Case cases[] = {
      {1, 3, 0.5, 0.5, "Exporting (2 of 3). copying"},
      {0, 3, 1.0, 1.0 / 3.0, "Exporting (1 of 3). copying"},
      {1, 3, 0.0, 1.0 / 3.0, "Exporting (2 of 3). copying"},
      {0, 1, 0.25, 0.25, "Exporting (1 of 1). copying"},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ZQLSourceBrowserViewController::exportFraction(c.index, c.count, c.fraction), c.overall);
    EXPECT_EQ(ZQLSourceBrowserViewController::exportText(c.index, c.count, "copying"), c.text);
  }
}

// Types 0 to 2 reach the callback with their number unchanged. Type 3 throws before the callback
// is called, and the exception is what ends the analysis that uses the adapter.
TEST(ZQLSourceBrowserFileReportTest, IssueTypesPassUnchangedAndOthersStopTheAnalysis) {
  std::vector<int> types;
  const auto adapter = ZQLSourceBrowserViewController::issueAdapter(
      [&](ZqTimestamp, int type, const std::string&) { types.push_back(type); });
  for (int type = 0; type <= 2; ++type) adapter(ZqTimestamp(5), static_cast<ZqlStreamInspector::IssueType>(type), "x");
  EXPECT_EQ(types, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ZqErrorText([&] { adapter(ZqTimestamp(5), static_cast<ZqlStreamInspector::IssueType>(3), "x"); }),
            "Unknown issue type");
}

class ZQLSourceBrowserOpenedTest : public ZQLSourceBrowserFilesTest {
 protected:
  // Opens a recording by path and waits until it is the opened file. It returns void because the
  // ASSERT macros need that; a failed one leaves this helper, not the test that called it.
  void Open(const std::string& name) {
    controller->openFile((recordings / name).string());
    ASSERT_TRUE(ZqWaitUntil([&] {
      queue.RunPending();
      return !controller->openFileInProgress();
    }));
    ASSERT_EQ(controller->openedFile(), (recordings / name).string());
  }
};

TEST_F(ZQLSourceBrowserOpenedTest, ExportsTheSelectedRangeIntoANewRecordingUnderItsStandardName) {
  EXPECT_FALSE(controller->exportTimeRange(ZqTimestamp(), ZqTimestamp())) << "nothing open";
  Open("Take2.vel");
  // The end lies half a millisecond past 11 s. A selection this close to the limits is snapped to
  // them, so the active range equals the total one exactly and not merely nearly.
  const auto whole = controller->exportTimeRange(archive_test::At(10.0), archive_test::At(11.0005));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->activeStart, whole->totalStart) << "within 1 ms of the whole recording";
  EXPECT_EQ(whole->activeEnd, whole->totalEnd);
  EXPECT_FALSE(whole->encrypted);
  // Both ends lie well inside the recording, so they come back as asked.
  const auto range = controller->exportTimeRange(archive_test::At(10.2), archive_test::At(10.6));
  ASSERT_TRUE(range);
  EXPECT_EQ(range->activeStart, archive_test::At(10.2));
  EXPECT_EQ(range->activeEnd, archive_test::At(10.6));

  const fs::path exports = folder.Path() / "exports";
  fs::create_directories(exports);
  std::vector<double> fractions;
  std::vector<std::string> written;
  bool finished = false;
  std::string failure;
  // The end passed here is 30 s although the recording stops at about 11 s, to show that the
  // export limits the range itself. The callbacks refer to local variables, so the test must not
  // go on before the finished callback has come.
  controller->exportTimeRangeTo(
      exports.string(), range->activeStart, archive_test::At(30.0),
      [&](double fraction, const std::string& text) {
        fractions.push_back(fraction);
        EXPECT_EQ(text.rfind("Exporting (1 of 1). ", 0), 0u) << text;
      },
      [&](std::vector<std::string> files, std::string error) {
        written = std::move(files);
        failure = std::move(error);
        // Set last, so that the file list and the error text are in place once the wait sees it.
        finished = true;
      });
  ASSERT_TRUE(ZqWaitUntil([&] {
    queue.RunPending();
    return finished;
  }));
  EXPECT_EQ(failure, "");
  ASSERT_EQ(written.size(), 1u);
  ASSERT_FALSE(fractions.empty());
  // Progress may repeat a value but must not fall, and it has to end at exactly 1.0.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
  const fs::path file = written.front();
  EXPECT_EQ(file.parent_path(), exports);
  EXPECT_NE(file.filename().string().find("_to_"), std::string::npos) << "the standard name: " << file;
  EXPECT_EQ(ZqlFileUtils::FindStorageVersion(file.string()), FileVersion::Storage_Version_4_0);
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(file.string(), ZqPasswordOrDecryptionKey{}, nullptr);
  // The export begins with data at or after the requested 10.2 s, within a tenth of a second. Its
  // end near 11 s and not 30 s is the proof that the range was limited.
  EXPECT_GE(reader->GetStartTimestamp(), archive_test::At(10.2));
  EXPECT_LE(reader->GetStartTimestamp(), archive_test::At(10.3));
  EXPECT_NEAR(reader->GetEndTimestamp().GetSecondsSince1970(), archive_test::At(11.0).GetSecondsSince1970(), 0.15)
      << "the range is clamped to the recording";
}

// The report needs an open recording and throws without one. Opening it only hands the display a
// path and a function; the analysis runs when that function is called, which the test does
// directly.
TEST_F(ZQLSourceBrowserOpenedTest, TheFileReportAnalysesTheOpenRecording) {
  EXPECT_EQ(ZqErrorText([&] { controller->openFileReport(); }), "Need exactly one source for this to work");
  Open("take1.vel");
  std::string shownPath;
  ZQLSourceBrowserViewController::InspectFunction inspect;
  controller->setFileReportDisplay([&](const std::string& path, ZQLSourceBrowserViewController::InspectFunction f) {
    shownPath = path;
    inspect = std::move(f);
  });
  controller->openFileReport();
  EXPECT_EQ(shownPath, (recordings / "take1.vel").string());
  ASSERT_TRUE(inspect);
  std::string summary;
  double last = -1.0;
  inspect([](ZqTimestamp, int, const std::string&) {}, [&](bool, const std::string& text) { summary = text; },
          [&](double fraction) { last = fraction; });
  EXPECT_NE(summary.find("Total file length"), std::string::npos) << summary;
}

TEST_F(ZQLSourceBrowserOpenedTest, AFinishedExportHasTheRecordingArchiveIndexItsFolder) {
  int updates = 0;
  // Counts the requests and passes them on to the real archive. The count shows that one export
  // asks once, and the real update is what lets the new recording turn up in the list.
  file->SetRecordingArchiveUpdate([&] {
    ++updates;
    archive->TriggerIndexUpdate({});
  });
  Open("take1.vel");
  const auto range = controller->exportTimeRange(archive_test::At(0.2), archive_test::At(0.6));
  ASSERT_TRUE(range);
  bool finished = false;
  std::vector<std::string> written;
  // Exports into the folder the archive watches, so the result can be listed. The progress
  // callback is null here, which the export accepts.
  controller->exportTimeRangeTo(recordings.string(), range->activeStart, range->activeEnd, nullptr,
                                [&](std::vector<std::string> files, std::string) {
                                  written = std::move(files);
                                  finished = true;
                                });
  ASSERT_TRUE(ZqWaitUntil([&] {
    queue.RunPending();
    return finished;
  }));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(updates, 1);
  const std::string name = fs::path(written.front()).filename().string();
  // Indexing finishes in its own time after the export has reported back, so the list is polled
  // while the queue runs.
  EXPECT_TRUE(ZqWaitUntil([&] {
    queue.RunPending();
    return Named(name) != nullptr;
  })) << "the export is listed among the recordings";
}

// The prompt counts its calls. One question on opening is enough: the report opens the encrypted
// file again and must reuse the key from the playback, so the count is still one at the end.
TEST_F(ZQLSourceBrowserOpenedTest, AnEncryptedRecordingIsReportedOnWithTheKeyItWasOpenedWith) {
  const fs::path encrypted = recordings / "secret.vel";
  WriteEncrypted(encrypted, mDescription);
  int asked = 0;
  controller->setPasswordPrompt([&]() -> std::optional<std::string> {
    ++asked;
    return std::string(rec51::kPassword);
  });
  Open("secret.vel");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(file->SourceIsEncrypted());
  // Default timestamps give no range while nothing is open, but with this recording open they do
  // yield one, and it carries the encryption flag.
  const auto range = controller->exportTimeRange(ZqTimestamp(), ZqTimestamp());
  ASSERT_TRUE(range);
  EXPECT_TRUE(range->encrypted);
  ZQLSourceBrowserViewController::InspectFunction inspect;
  controller->setFileReportDisplay(
      [&](const std::string&, ZQLSourceBrowserViewController::InspectFunction f) { inspect = std::move(f); });
  controller->openFileReport();
  ASSERT_TRUE(inspect);
  std::string summary;
  inspect([](ZqTimestamp, int, const std::string&) {}, [&](bool, const std::string& text) { summary = text; },
          [](double) {});
  EXPECT_NE(summary.find("Total file length"), std::string::npos) << summary;
  EXPECT_EQ(asked, 1) << "the report reads with the key, without asking again";
}

// The indicator over the details while something opens, as the pane shows it.
class ZQLSourceBrowserOpeningTest : public ZQLSourceBrowserFilesTest {
 protected:
  // The base class comes first because it creates the listing and connects the session. The
  // indicator is attached afterwards, so its records start with what the test itself opens.
  void SetUp() override {
    ZQLSourceBrowserFilesTest::SetUp();
    ZQLSourceBrowserViewController::IndicatorDisplay display;
    display.show = [this](const std::string& prefix) { shown.push_back(prefix); };
    display.hide = [this] { ++hidden; };
    display.progress = [this](double fraction) { progress.push_back(fraction); };
    controller->setIndicatorDisplay(std::move(display));
  }
  // Runs the queue once more after the opening has ended, so that tasks posted together with the
  // end, such as hiding the indicator, are done before the checks.
  void AwaitOpen() {
    ASSERT_TRUE(ZqWaitUntil([&] {
      queue.RunPending();
      return !controller->openFileInProgress();
    }));
    queue.RunPending();
  }
  // Builds a group from listed recordings. The names must be given in order of time, and at least
  // one is needed, because the range runs from the start of the first to the end of the last. A
  // name that is not listed makes the result null, which the tests assert on.
  std::shared_ptr<ZQLSourceGroupModel> GroupOf(const std::vector<std::string>& names) {
    ZqSourceRange range;
    std::vector<std::shared_ptr<ZQLFileModel>> parts;
    for (const std::string& name : names) {
      const auto model = std::dynamic_pointer_cast<ZQLSingleSourceModel>(Named(name));
      if (!model) return nullptr;
      range.sourceFiles.push_back(model->source());
      parts.push_back(model);
    }
    range.start = range.sourceFiles.front().start;
    range.end = range.sourceFiles.back().end;
    auto group = std::make_shared<ZQLSourceGroupModel>(range);
    for (auto& part : parts) group->addSubmodel(std::move(part));
    return group;
  }
  std::vector<std::string> shown;
  int hidden = 0;
  std::vector<double> progress;
};

// A single file announces itself as "Opening file:", a group just as "Opening". The indicator is
// shown within openFile, before the queue runs, and is hidden once when the opening ends.
TEST_F(ZQLSourceBrowserOpeningTest, ARecordingOpensThroughTheFilePlaybackWithItsProgressShown) {
  const std::string path = (recordings / "take3.vel").string();
  controller->openFile(path);
  EXPECT_EQ(shown, (std::vector<std::string>{"Opening file:"}));
  EXPECT_TRUE(controller->indicatorShown());
  AwaitOpen();
  EXPECT_EQ(hidden, 1);
  EXPECT_FALSE(controller->indicatorShown());
  EXPECT_FALSE(progress.empty()) << "the reader's progress reaches the indicator";
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(file->GetFilePath(), path) << "the file playback opened it";
  EXPECT_EQ(file->GetPlaybackState(), FileSessionResource::kPlaying);
  EXPECT_EQ(controller->openedFile(), path);
  const size_t reported = progress.size();
  // Makes the playback report progress after the opening is over. The count must not grow,
  // otherwise a later loading step would reach an indicator that belongs to a finished attempt.
  file->CheckCancellation(0.5);
  queue.RunPending();
  EXPECT_EQ(progress.size(), reported) << "the attempt's progress connection has ended";
}

TEST_F(ZQLSourceBrowserOpeningTest, AReplyAfterTheDetailsClosedIsIgnoredAndTheNextOpenRuns) {
  controller->openFile((recordings / "take3.vel").string());
  // Closes the details before the queue has run, so the reply is certain to come afterwards. The
  // selection then shows the source that was left but not the new one, and the attempt must still
  // end, or the next opening would be blocked.
  controller->hideDetailsView();
  AwaitOpen();
  EXPECT_FALSE(controller->indicatorShown()) << "the indicator goes all the same";
  EXPECT_EQ(selected, (std::vector<std::string>{"SourceNone "})) << "the recording is not selected";
  EXPECT_EQ(controller->openedFile(), "");
  controller->openFile((recordings / "take1.vel").string());
  AwaitOpen();
  EXPECT_EQ(controller->openedFile(), (recordings / "take1.vel").string()) << "opening again is possible";
}

// After a failure the playback, the path, the details and the indicator must all look as if
// nothing had been opened. The cases differ in the message: a damaged file gives one alert, a
// password that is not supplied gives none.
TEST_F(ZQLSourceBrowserOpeningTest, WhatFailsToOpenLeavesNothingOpen) {
  struct Case {
    const char* name;
    std::function<std::string()> make;
    std::vector<std::string> errors;
    bool recoverySheet;
  };
  const std::vector<Case> cases = {
      {"a 5.1 recording that cannot be read",
       [this] {
         const fs::path path = folder.Path() / "cut.vel";
         fs::copy_file(recordings / "take1.vel", path);
         // Keeps the first half of the file. A 5.1 recording in this state gets an alert but no
         // recovery sheet, unlike the damaged 4.0 recording in the earlier test.
         fs::resize_file(path, fs::file_size(path) / 2);
         return path.string();
       },
       {"File could not be opened / The file might be damaged"},
       false},
      {"a cancelled password",
       [this] {
         const fs::path path = folder.Path() / "secret.vel";
         // No password prompt is installed in this test, and the opening then ends like a
         // cancelled one, without an alert.
         if (!fs::exists(path)) WriteEncrypted(path, mDescription);
         return path.string();
       },
       {},
       false},
  };
  for (const Case& c : cases) {
    errors.clear();
    const std::string path = c.make();
    controller->openFile(path);
    AwaitOpen();
    EXPECT_EQ(errors, c.errors) << c.name;
    EXPECT_EQ(controller->recoverySheet().shown, c.recoverySheet) << c.name;
    EXPECT_FALSE(file->GetStreamDataSynchronizer()) << c.name << ": nothing is open";
    EXPECT_EQ(file->GetFilePath(), "") << c.name;
    EXPECT_EQ(controller->openedFile(), "") << c.name;
    EXPECT_FALSE(controller->detailsViewIsShown()) << c.name;
    EXPECT_FALSE(controller->indicatorShown()) << c.name;
  }
}

// The three recordings cover 0 to 1, 10 to 11 and 20 to 21 s. The group asks the archive for one
// range that spans the gaps as well, and gets a single source that runs from 0 to about 21 s.
TEST_F(ZQLSourceBrowserOpeningTest, AGroupPlaysItsRecordingsAsOneTimeRange) {
  std::vector<ZqTimeRange> asked;
  // The playback keeps this function, so it holds the archive weakly and doesn't extend its life
  // beyond the test's own pointer.
  file->SetFileSourcesQuery([&, weak = std::weak_ptr<RecordingArchive>(archive)](ZqTimeRange range) {
    asked.push_back(range);
    return std::shared_ptr<SourceQueryResult>(StoredSourceQueryResult::Create(range, weak.lock()));
  });
  const auto group = GroupOf({"take1.vel", "Take2.vel", "take3.vel"});
  ASSERT_TRUE(group);
  controller->openItem(group);
  EXPECT_EQ(shown, (std::vector<std::string>{"Opening"}));
  AwaitOpen();
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked.front().GetStart(), archive_test::At(0.0));
  EXPECT_EQ(asked.front().GetEnd(), group->endTime());
  const auto synchronizer = file->GetStreamDataSynchronizer();
  ASSERT_TRUE(synchronizer);
  const auto synced = synchronizer->GetSyncedSources();
  ASSERT_EQ(synced.size(), 1u) << "the recordings of one array play as one source";
  const auto [start, stop, current] = file->GetStartStopCurrentTimestamp();
  EXPECT_EQ(start, archive_test::At(0.0));
  EXPECT_NEAR(stop.GetSecondsSince1970(), archive_test::At(21.0).GetSecondsSince1970(), 0.2);
  EXPECT_EQ(selected, (std::vector<std::string>{"SourceNone ", std::string(FileSessionResource::kResourceKey) + " " +
                                                                   synced.front().source->GetUniqueIdentifier()}));
  EXPECT_EQ(hidden, 1);
  EXPECT_TRUE(controller->detailsViewIsShown());
}

TEST_F(ZQLSourceBrowserOpeningTest, AGroupThatCannotPlayTellsTheUser) {
  struct Case {
    const char* name;
    bool answer;
    std::vector<std::string> parts;
    std::string error;
  };
  const fs::path encrypted = recordings / "secret.vel";
  // Written into the listed folder and followed by Settle, since GroupOf can use only recordings
  // that are in the list.
  WriteEncrypted(encrypted, mDescription);
  Settle();
  const std::string secret = encrypted.string();
  // The first case fails because the query returns null for the range. The second would get a
  // result from the query but stops at the encrypted part, whose attributes can't be loaded, and
  // the alert names that file.
  const std::vector<Case> cases = {
      {"no recordings in the range", false, {"take1.vel", "Take2.vel"}, "Error / Failed to start playback"},
      {"an encrypted part",
       true,
       {"take1.vel", "secret.vel"},
       "Error / Failed to load attributes for " + secret + ": File @ '" + secret + "' is encrypted."},
  };
  for (const Case& c : cases) {
    errors.clear();
    file->SetFileSourcesQuery([&, &c = c, weak = std::weak_ptr<RecordingArchive>(archive)](ZqTimeRange range) {
      return c.answer ? std::shared_ptr<SourceQueryResult>(StoredSourceQueryResult::Create(range, weak.lock()))
                      : nullptr;
    });
    const auto group = GroupOf(c.parts);
    ASSERT_TRUE(group) << c.name;
    controller->openItem(group);
    AwaitOpen();
    EXPECT_EQ(errors, (std::vector<std::string>{c.error})) << c.name;
    EXPECT_FALSE(controller->indicatorShown()) << c.name;
    EXPECT_FALSE(controller->openFileInProgress()) << c.name << ": opening again is possible";
    // Closes the details so that the second case begins from the same state as the first.
    controller->hideDetailsView();
  }
}

// The group mixes a part with a live archive and one whose weak pointer is empty. Its attributes
// can't be loaded, so the opening has to fail before the time range is queried: playing just the
// remaining part would hide the loss from the user.
TEST_F(ZQLSourceBrowserOpeningTest, AGroupWithAPartWhoseArchiveHasGoneFailsAndOpensNothing) {
  bool asked = false;
  file->SetFileSourcesQuery([&](ZqTimeRange) {
    asked = true;
    return std::shared_ptr<SourceQueryResult>();
  });
  const auto group = GroupOf({"take1.vel"});
  ASSERT_TRUE(group);
  const auto listed = std::dynamic_pointer_cast<ZQLSingleSourceModel>(Named("Take2.vel"));
  ASSERT_TRUE(listed);
  // A part of a listing whose archive has been dropped since.
  group->addSubmodel(std::make_shared<ZQLSingleSourceModel>(listed->source(), std::weak_ptr<ZqRemoteSourceArchive>()));
  controller->openItem(group);
  AwaitOpen();
  EXPECT_EQ(errors, (std::vector<std::string>{"Error / Failed to load attributes for " + listed->path() +
                                              ": its archive is no longer available"}));
  EXPECT_FALSE(asked) << "no time range is played";
  EXPECT_FALSE(file->GetStreamDataSynchronizer()) << "nothing is open";
  EXPECT_FALSE(controller->indicatorShown());
  EXPECT_EQ(selected, (std::vector<std::string>{"SourceNone "}));
  controller->openFile((recordings / "take1.vel").string());
  AwaitOpen();
  EXPECT_EQ(controller->openedFile(), (recordings / "take1.vel").string()) << "opening again is possible";
}

// The 5.1 reader, failing to read its blocks once told to.
std::atomic<bool> failing{false};
// Overrides both ways of reading a block, in order and by stream, so that the error occurs
// whichever one the playback uses. While the flag is off it behaves like its base class, which
// lets the recording open normally first. The flag is atomic because reading may happen on another
// thread than the test's.
class FailingReader : public StreamsStorageReader_5_1 {
 public:
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override {
    if (failing) throw std::runtime_error("a block is missing");
    return StreamsStorageReader_5_1::ReadNextBlock();
  }
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockOfStream(StreamIdentifier identifier) override {
    if (failing) throw std::runtime_error("a block is missing");
    return StreamsStorageReader_5_1::ReadNextBlockOfStream(identifier);
  }
};

TEST_F(ZQLSourceBrowserOpeningTest, AReadingErrorWhilePlayingStopsTheRecordingAndOffersRecovery) {
  // The flag is global and keeps its value between tests, so it is reset before the reader is put
  // to use.
  failing = false;
  // Replaces the reader for 5.1 files in the registry, so the browser and the playback use it
  // without knowing.
  MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_5_1,
                                            [] { return std::make_shared<FailingReader>(); });
  // Puts the standard reader back in a destructor, because a failed ASSERT returns from the test
  // early and later tests would otherwise read through the failing one.
  struct Restore {
    ~Restore() {
      MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_5_1,
                                                [] { return std::make_shared<StreamsStorageReader_5_1>(); });
    }
  } restore;
  const fs::path path = recordings / "take3.vel";
  controller->openFile(path.string());
  AwaitOpen();
  ASSERT_EQ(controller->openedFile(), path.string());
  selected.clear();
  // The reader fails at its next block.
  failing = true;
  // Jumps to the middle of take3, which runs from 20 to 21 s, so that the playback has to fetch
  // blocks after the flag was set.
  file->JumpToPosition(archive_test::At(20.5), true);
  // The playback is driven by hand here: each round asks it for more and then runs the queue, by
  // which the error reaches the browser. Rounds repeat until the sheet appears.
  ASSERT_TRUE(ZqWaitUntil([&] {
    // The audio clock's blocks.
    file->TriggerFileLoop(ZqTimeRange(ZqTimestamp(), ZqTimestamp(5'804'988)));
    queue.RunPending();
    return controller->recoverySheet().shown;
  })) << "the file playback reports the error to the browser";
  EXPECT_EQ(controller->recoverySheet().title, "This file appears to be corrupt");
  // Checks the beginning of the message only, since the description of the error follows it.
  EXPECT_EQ(controller->recoverySheet().message.rfind(
                "Do you want to try to recover by copying data to a new file? (Error description: ", 0),
            0u)
      << controller->recoverySheet().message;
  EXPECT_EQ(selected, (std::vector<std::string>{"SourceNone "})) << "the failing recording is left";
  EXPECT_EQ(controller->openedFile(), "");
  // A 5.1 recording has no recovery: asked to, the sheet says so and keeps only its Close button.
  controller->fileRecoveryPerformClicked();
  EXPECT_EQ(controller->recoverySheet().title, "Data recovery not supported");
  EXPECT_EQ(controller->recoverySheet().cancelTitle, "Close");
  EXPECT_FALSE(controller->recoverySheet().performEnabled);
  EXPECT_TRUE(controller->recoverySheet().performTitle.empty()) << "no recovery button to press again";
}

// The display receives a function to call when its sheet closes. Until that is called the
// controller regards the sheet as open and ignores further requests. The menu entry is enabled
// while the live source is selected and disabled for the file source and for none.
TEST_F(ZQLSourceBrowserFilesTest, TheArrayDiagnosticsEntryFollowsTheLiveSourceAndOpensOneSheetAtATime) {
  int opened = 0;
  std::function<void()> ended;
  controller->setArrayDiagnosticsDisplay([&](std::shared_ptr<Session> shown, ZqEngine*, std::function<void()> end) {
    ++opened;
    EXPECT_EQ(shown, session);
    ended = std::move(end);
  });
  struct Step {
    const char* selected;
    bool enabled;
  };
  // Returns to the live source after the file source, so the entry is seen being enabled again and
  // not just switched off once.
  const Step steps[] = {{LiveSessionResource::kResourceKey, true},
                        {FileSessionResource::kResourceKey, false},
                        {LiveSessionResource::kResourceKey, true},
                        {SignalPathSessionResource::kSourceNone, false}};
  for (const Step& step : steps) {
    controller->sourceChanged(ZqKeyValueList{{"selectedsource", std::string(step.selected)}});
    EXPECT_EQ(controller->arrayDiagnosticsItemEnabled(), step.enabled) << step.selected;
  }
  controller->runArrayDiagnostics();
  controller->runArrayDiagnostics();
  EXPECT_EQ(opened, 1) << "a second one while the first is open does nothing";
  ASSERT_TRUE(ended);
  // Stands for the user closing the sheet, which is what makes the following request open a second
  // one.
  ended();
  controller->runArrayDiagnostics();
  EXPECT_EQ(opened, 2) << "once it closed the entry opens a new one";
}

}  // namespace

}  // namespace zqlsource_browser_files_test
