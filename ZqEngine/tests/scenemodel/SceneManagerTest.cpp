/*
 * Drives SceneManager against real folders and judges the outcome from disk. A test builds scenes
 * in memory, hands them over through AddScene or UpdateScene, then lists the directory or reads it
 * back with a second manager. LoadScenesInformation has to come first: it fills the list of
 * informations, and LoadFullScenes later fills in the scenes themselves. The loading tests share
 * four stored scenes and a log of finished loads. The last tests break a store partway, with a
 * killed child process, a deleted file or a full or read-only disk, and expect one whole scene to
 * remain.
 */
#include <core/scenemodel/SceneManager.h>

#include <core/signalpath/ZqTemperatureState.h>

#include <zqf/io/ZqFileIoStream.h>

#include "scenemodel/SceneModelTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scene_manager_test {

namespace fs = std::filesystem;

namespace {

using Information = SceneManager::Information;
using scenetest::At;

// A scene with one source and one temperature state.
std::shared_ptr<ZqScene> MakeScene(const std::string& name, double temperature = 20.0) {
  auto scene = ZqScene::CreateEmpty();
  scene->SetName(name);
  // The source covers 10 s to 20 s, the same range that Loaded gives its information, so anything
  // added to the scene later should fall inside it.
  scene->CreateAndAddSource({ZqSourceIdentifier::MicrophoneArray, "demo-1"}, At(10), At(20));
  scene->AddState(std::make_shared<ZqTemperatureState>(temperature));
  return scene;
}

// Wraps a scene in the information that a manager lists, with the scene already attached, so
// AddScene has something to store without a load before it. The name goes into both objects; they
// are separate fields, and a rename has to set the two of them.
std::shared_ptr<Information> Loaded(const std::string& name, double temperature = 20.0) {
  auto information = std::make_shared<Information>(name, "", At(10), At(20), "");
  information->scene = MakeScene(name, temperature);
  return information;
}

// Plants a scene file without going through a manager, so a test can use names that otherwise
// appear only while a store is under way, such as a.zqscene.new. The caller creates the folder
// first.
void WriteScene(const fs::path& file, const std::string& name) {
  auto stream = ZqFileIoStream::Open(file, ZqStream::Mode::ReadWriteTruncate);
  MakeScene(name)->StoreToStream(stream);
}

// Keeps the manager's order, from which the loading tests work out what loads first. Tests that
// care only about which scenes exist sort the result themselves.
std::vector<std::string> Names(const SceneManager& manager) {
  std::vector<std::string> names;
  for (const auto& information : manager.Scenes()) names.push_back(information->name);
  return names;
}

std::vector<std::string> Files(const fs::path& folder) {
  std::vector<std::string> files;
  // Iterating a missing folder would throw. The empty result therefore stands for a missing folder
  // as well as an empty one, and a test that must tell them apart also asks fs::exists.
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no specified order, so comparing with a literal list needs
  // the sort.
  std::sort(files.begin(), files.end());
  return files;
}

class SceneManagerTest : public ::testing::Test {
 protected:
  // Declared first because members initialise in declaration order and both paths below are built
  // from it.
  ZqTestTempFolder mFolder;
  // Only the path counts: the tests place scenes beside it and never write the recording itself.
  const std::string mRecording = (mFolder / "hall.zql").string();
  const fs::path mScenes = mFolder / "hall.velscenes";
};

TEST(SceneManagerFolders, KeepsTheScenesBesideTheRecordingUnderTheProductsExtension) {
  struct Case {
    std::string recording;
    std::string folder;
  };
  // Only an extension of the last path part is replaced. In /data/run.v2/rec the dot belongs to
  // the parent, so the new extension is appended; the slash ending rec.zqld/ is dropped before
  // .zqld is; a.b.zql loses just .zql and becomes a.b.velscenes.
  for (const Case& c :
       {Case{"/data/hall.zql", "/data/hall.velscenes"}, Case{"/data/run.v2/rec", "/data/run.v2/rec.velscenes"},
        Case{"/data/rec.zqld/", "/data/rec.velscenes"}, Case{"/data/a.b.zql", "/data/a.b.velscenes"}}) {
    EXPECT_EQ(SceneManager(c.recording, ".velscenes").GetScenesFolder(), c.folder) << c.recording;
  }
  EXPECT_EQ(SceneManager("/data/hall.zql").GetScenesFolder(), "/data/hall.zqscenes") << "without a product";
}

// Reading a missing folder still counts as a load: the list is empty, nothing is made on disk, and
// the AddScene that follows is accepted instead of being refused as too early.
TEST_F(SceneManagerTest, AMissingFolderGivesNoScenesAndCreatesNothing) {
  SceneManager manager(mRecording, ".velscenes");
  manager.LoadScenesInformation();
  EXPECT_TRUE(manager.Scenes().empty());
  EXPECT_FALSE(fs::exists(mScenes));
  EXPECT_NO_THROW(manager.AddScene(Loaded("first")));
}

// Each row plants files, loads once and compares the listed scenes, the files left and the files
// reported unreadable. A .new file is discarded, a .old file takes its scene's name back only when
// that name is free, and a file that cannot be read stays on disk while the others are still
// listed.
TEST_F(SceneManagerTest, TidiesTheFolderAndRestoresInterruptedStores) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // file name, scene name ("" for foreign bytes)
    std::vector<std::string> scenes;
    std::vector<std::string> left;             // the files afterwards; empty: the folder is gone
    std::vector<std::string> unreadable = {};  // the files left out as unreadable
  };
  // In the unfinished write, a.zqscene.new holds a complete scene, yet "A" wins: a .new file is
  // not trusted on its content, since nothing in its name says that the write finished. With
  // a.zqscene.old alone, the file is renamed to a.zqscene and "old A" is listed. The .tmp suffix
  // is not one the manager tidies, so that file survives.
  const std::vector<Case> cases = {
      {"a finder file only", {{".DS_Store", ""}}, {}, {}},
      {"an unfinished write", {{"a.zqscene", "A"}, {"a.zqscene.new", "new A"}}, {"A"}, {"a.zqscene"}},
      {"a lone old file", {{"a.zqscene.old", "old A"}}, {"old A"}, {"a.zqscene"}},
      {"an old file beside its scene", {{"a.zqscene", "A"}, {"a.zqscene.old", "old A"}}, {"A"}, {"a.zqscene"}},
      {"other names", {{"a.zqscene.tmp", ""}, {"b.zqscene", "B"}}, {"B"}, {"a.zqscene.tmp", "b.zqscene"}},
      {"a damaged scene", {{"a.zqscene", ""}, {"b.zqscene", "B"}}, {"B"}, {"a.zqscene", "b.zqscene"}, {"a.zqscene"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one folder, so what the previous row left has to go first.
    fs::remove_all(mScenes);
    fs::create_directories(mScenes);
    for (const auto& [file, scene] : c.files) {
      if (scene.empty()) {
        ZqTestTempFolder::WriteFile(mScenes / file, "not a scene");
      } else {
        WriteScene(mScenes / file, scene);
      }
    }
    ZqLogCapture log;
    SceneManager manager(mRecording, ".velscenes");
    manager.LoadScenesInformation();
    EXPECT_EQ(Names(manager), c.scenes);
    EXPECT_EQ(Files(mScenes), c.left);
    // Tells a deleted folder from an emptied one, which Files reports alike. The .DS_Store row
    // expects the folder itself to be gone.
    EXPECT_EQ(fs::exists(mScenes), !c.left.empty());
    std::vector<std::string> unreadable;
    for (const SceneManager::UnreadableFile& file : manager.UnreadableFiles()) {
      unreadable.push_back(file.name);
      // Only the presence of a reason is required; its wording is left open.
      EXPECT_FALSE(file.reason.empty()) << file.name;
    }
    EXPECT_EQ(unreadable, c.unreadable);
  }
}

// The counterpart of the .DS_Store row above: a file that the manager does not know keeps the
// folder alive. The attempt to delete it must end in one log message, not in an exception or in
// the loss of notes.txt.
TEST_F(SceneManagerTest, KeepsAFolderWithoutScenesThatHoldsOtherFiles) {
  fs::create_directories(mScenes);
  ZqTestTempFolder::WriteFile(mScenes / "notes.txt", "mine");
  ZqLogCapture log;
  SceneManager manager(mRecording, ".velscenes");
  manager.LoadScenesInformation();
  EXPECT_TRUE(fs::exists(mScenes / "notes.txt"));
  EXPECT_EQ(log.Count("contains no scenes, but could not be deleted becaus it is not empty"), 1u);
}

TEST_F(SceneManagerTest, AddsUpdatesAndRemovesScenesWithItsSignals) {
  SceneManager manager(mRecording, ".velscenes");
  // Both handlers write here, so one comparison at the end covers the order of additions and
  // removals together. The two refused AddScene calls leave no entry.
  std::vector<std::string> events;
  manager.GetSceneAddedSignal().connect(
      [&](std::shared_ptr<Information> information) { events.push_back("added " + information->name); });
  manager.GetSceneWillBeRemovedSignal().connect(
      [&](std::shared_ptr<Information> information) { events.push_back("removing " + information->name); });
  const auto early = Loaded("early");
  // The expected text includes the function's signature, so changing the parameter type of
  // AddScene changes this string too.
  EXPECT_EQ(ZqThrownText([&] { manager.AddScene(early); }),
            "runtime_error: void SceneManager::AddScene(std::shared_ptr<ZqScene::ZqSceneInformation>): Cannot call "
            "AddScene before LoadScenes");
  manager.LoadScenesInformation();
  const auto first = Loaded("first");
  const auto second = Loaded("second");
  manager.AddScene(first);
  EXPECT_TRUE(fs::is_directory(mScenes)) << "made by the first scene";
  manager.AddScene(second);
  EXPECT_EQ(ZqThrownText([&] { manager.AddScene(first); }),
            "invalid_argument: void SceneManager::AddScene(std::shared_ptr<ZqScene::ZqSceneInformation>): Scene "
            "already exists.");
  EXPECT_EQ(Names(manager), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(Files(mScenes).size(), 2u);
  for (const std::string& file : Files(mScenes)) {
    // A stored name is 16 lowercase hexadecimal digits followed by the 8 characters of ".zqscene",
    // 24 in all. The next check finds the first other character at index 16, which is the dot.
    EXPECT_EQ(file.size(), 16 + 8) << file;
    EXPECT_EQ(file.find_first_not_of("0123456789abcdef"), 16u) << file;
  }

  // Renamed and rewritten in place.
  first->scene->SetName("first, renamed");
  // The scene and its information are renamed separately. The removal event at the end shows the
  // name held by the information.
  first->name = "first, renamed";
  manager.UpdateScene(first);
  // A second manager sees only what is on disk, so this proves that the update was stored and
  // replaced the old file instead of adding a third.
  SceneManager reader(mRecording, ".velscenes");
  reader.LoadScenesInformation();
  std::vector<std::string> read = Names(reader);
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<std::string>{"first, renamed", "second"}));
  EXPECT_EQ(ZqThrownText([&] { manager.UpdateScene(Loaded("stranger")); }),
            "invalid_argument: void SceneManager::UpdateScene(std::shared_ptr<ZqScene::ZqSceneInformation>): Scene "
            "does not exists.");

  const auto stranger = Loaded("stranger");
  // The signal is emitted before the scene is looked up: this refused removal still leaves
  // "removing stranger" in the events, so a listener cannot take the signal as proof that a
  // removal follows.
  EXPECT_EQ(ZqThrownText([&] { manager.RemoveScene(stranger); }),
            "invalid_argument: void SceneManager::RemoveScene(std::shared_ptr<ZqScene::ZqSceneInformation>): Scene "
            "does not exist.");
  manager.RemoveScene(first);
  EXPECT_TRUE(fs::is_directory(mScenes));
  manager.RemoveScene(second);
  EXPECT_FALSE(fs::exists(mScenes)) << "removed with the last scene";
  EXPECT_EQ(events, (std::vector<std::string>{"added first", "added second", "removing stranger",
                                              "removing first, renamed", "removing second"}));
}

// With the clock held still both scenes are stored at the same instant. A file name made from the
// time alone would be equal for the two, the second store would replace the first, and one file
// would be left instead of two.
TEST_F(SceneManagerTest, NamesTwoScenesAddedAtOneInstantApart) {
  ZqScopedWallClock clock(1715933350, 123456);
  SceneManager manager(mRecording, ".velscenes");
  manager.LoadScenesInformation();
  manager.AddScene(Loaded("one"));
  manager.AddScene(Loaded("two"));
  EXPECT_EQ(Files(mScenes).size(), 2u);
}

// Four scenes in the folder, loaded by a manager, whose full loads are recorded in order.
class SceneManagerLoadingTest : public SceneManagerTest {
 protected:
  // The writer only produces the files. The manager under test is a separate object, so its scenes
  // have to come from disk and not from the memory of the one that stored them.
  void SetUp() override {
    SceneManager writer(mRecording, ".velscenes");
    writer.LoadScenesInformation();
    for (const char* name : {"A", "B", "C", "D"}) writer.AddScene(Loaded(name));
    mManager.LoadScenesInformation();
    for (const auto& information : mManager.Scenes()) {
      mInformation[information->name] = information;
      information->loadProgress.connect([this, information](double fraction, const std::string& text) {
        // Progress is reported along the way too. Requiring both the full fraction and this text
        // gives one entry for each completed load, and none for a load that fails.
        if (fraction == 1.0 && text == "Finished loading scene") mLoads.push_back(information->name);
      });
    }
  }
  // Constructed before SetUp writes any file, which works because the folder is read by
  // LoadScenesInformation and not by the constructor.
  SceneManager mManager{mRecording, ".velscenes"};
  // Sorted by name, which need not be the order of loading; that order comes from Names(mManager).
  std::map<std::string, std::shared_ptr<Information>> mInformation;
  std::vector<std::string> mLoads;
};

TEST_F(SceneManagerLoadingTest, LoadsInListOrderWithTheLatestPrioritisedFirst) {
  // The list keeps the folder's order.
  const std::vector<std::string> order = Names(mManager);
  // The indices up to 3 used below need four entries, so the test stops here otherwise.
  ASSERT_EQ(order.size(), 4u);
  // While the first loads, the third and then the fourth are put first.
  mInformation[order[0]]->loadProgress.connect([this, order](double fraction, const std::string&) {
    // The handler runs inside LoadFullScenes, while the first scene is still loading. The waiting
    // queue is then 1, 2, 3; putting 2 first gives 2, 1, 3, and putting 3 first gives 3, 2, 1. The
    // running load is not interrupted, hence the final order 0, 3, 2, 1.
    if (fraction == 0.01) {
      mManager.PrioritizeSceneForLoading(mInformation[order[2]]);
      mManager.PrioritizeSceneForLoading(mInformation[order[3]]);
    }
  });
  mManager.LoadFullScenes({});
  EXPECT_EQ(mLoads, (std::vector<std::string>{order[0], order[3], order[2], order[1]}));
  for (const auto& [name, information] : mInformation) {
    ASSERT_TRUE(information->scene) << name;
    EXPECT_EQ(information->scene->GetName(), name);
  }
}

TEST_F(SceneManagerLoadingTest, ALoadedSceneLoadsOnceAndCancellingEndsTheLoads) {
  // Loads B directly, outside the queue. Its completion is logged as well, so the log is cleared
  // before the cancelled load is judged.
  mInformation["B"]->LoadCompleteScene({});
  mLoads.clear();
  // Prioritised while no load runs: dropped, so cancelling does not wait for it.
  mManager.PrioritizeSceneForLoading(mInformation["C"]);
  mManager.CancelLoading();
  mManager.LoadFullScenes({});
  EXPECT_TRUE(mLoads.empty()) << "cancelled until the folder is read again";
  // Read again, the loaded scene loads once more only when it is prioritised: a second entry of
  // a loaded scene does nothing.
  mManager.LoadScenesInformation();
  // Puts the first scene into the queue again while it is already loading. When that entry comes
  // up the scene is loaded and the entry is skipped, so the total is 4 loads and not 5.
  mManager.Scenes().front()->loadProgress.connect([this](double fraction, const std::string&) {
    if (fraction == 0.01) mManager.PrioritizeSceneForLoading(mManager.Scenes().front());
  });
  // Reading the folder again made new information objects, so the handlers connected in SetUp no
  // longer hear these loads and have to be connected anew.
  for (const auto& information : mManager.Scenes()) {
    information->loadProgress.connect([this, information](double fraction, const std::string& text) {
      if (fraction == 1.0 && text == "Finished loading scene") mLoads.push_back(information->name);
    });
  }
  mManager.LoadFullScenes({});
  EXPECT_EQ(mLoads.size(), 4u);
}

TEST_F(SceneManagerLoadingTest, ASceneThatFailsToLoadLeavesTheQueueEmpty) {
  // C's scene list is damaged behind an intact information.
  const std::string path = mInformation["C"]->filePath;
  std::string bytes = ZqTestTempFolder::ReadFile(path);
  bytes.resize(bytes.size() - 10);
  ZqTestTempFolder::WriteFile(path, bytes);
  EXPECT_THROW(mManager.LoadFullScenes({}), std::exception);
  // The scenes listed before C loaded.
  const std::vector<std::string> order = Names(mManager);
  // C's place depends on the folder's order, so the expectation is computed: for B, A, C, D it is
  // B, A, and with C in front it is empty.
  EXPECT_EQ(mLoads, std::vector<std::string>(order.begin(), std::find(order.begin(), order.end(), "C")));
  mManager.CancelLoading();  // returns: nothing stays queued
}

// The failure of a load, or nullptr when none was thrown.
std::shared_ptr<Information> FailedScene(SceneManager& manager) {
  // Catches only LoadFailure, the type that names the scene; any other exception passes through
  // and fails the calling test.
  try {
    manager.LoadFullScenes({});
  } catch (const SceneManager::LoadFailure& failure) {
    EXPECT_FALSE(std::string(failure.what()).empty());
    return failure.GetInformation();
  }
  return nullptr;
}

TEST_F(SceneManagerLoadingTest, AFailedSceneIsNamedAndTheNextLoadLoadsTheOthers) {
  // The second scene of the list is damaged behind an intact information.
  const std::vector<std::string> order = Names(mManager);
  // The second place leaves one scene before the failure and two after it, so the test can see
  // both what was finished and what was abandoned.
  const std::shared_ptr<Information> damaged = mInformation[order[1]];
  std::string bytes = ZqTestTempFolder::ReadFile(damaged->filePath);
  // Cutting the tail leaves the information at the front readable: the scene is still listed when
  // the folder is read again, and only its full load fails.
  bytes.resize(bytes.size() - 10);
  ZqTestTempFolder::WriteFile(damaged->filePath, bytes);
  EXPECT_EQ(FailedScene(mManager), damaged);
  EXPECT_EQ(mLoads, std::vector<std::string>{order[0]});
  // The next load takes the others, and leaves the damaged one alone even when it is
  // prioritised meanwhile.
  mInformation[order[2]]->loadProgress.connect([this, damaged](double fraction, const std::string&) {
    // Puts the damaged scene at the head of the queue in the middle of a load. It must be passed
    // over, not tried and thrown again.
    if (fraction == 0.01) mManager.PrioritizeSceneForLoading(damaged);
  });
  EXPECT_EQ(FailedScene(mManager), nullptr);
  // The log spans both loads: order[0] comes from the first and is not repeated, and the other two
  // come from the second.
  EXPECT_EQ(mLoads, (std::vector<std::string>{order[0], order[2], order[3]}));
  EXPECT_FALSE(damaged->scene);
  EXPECT_EQ(ZqTestTempFolder::ReadFile(damaged->filePath), bytes) << "the damaged file stays as it is";
  // Read again, the scene is tried again.
  mManager.LoadScenesInformation();
  const auto failed = FailedScene(mManager);
  ASSERT_NE(failed, nullptr);
  // Compared by name and not by pointer, because the second reading replaced the information
  // objects.
  EXPECT_EQ(failed->name, order[1]);
  mManager.CancelLoading();
}

// The files of the scenes folder, read by a new manager: each scene whole, one per file.
std::vector<std::string> SurvivingScenes(const std::string& recording) {
  // A scene that is not whole makes LoadFullScenes throw, so names come back only when every file
  // could be read. Loading the informations also tidies the folder, so files counted after this
  // call are those left after recovery.
  SceneManager manager(recording, ".velscenes");
  manager.LoadScenesInformation();
  manager.LoadFullScenes({});
  std::vector<std::string> names;
  for (const auto& information : manager.Scenes()) {
    EXPECT_TRUE(information->scene);
    names.push_back(information->scene ? information->scene->GetName() : "");
  }
  return names;
}

TEST_F(SceneManagerTest, AStoreKilledAtAnyStepLeavesTheOldOrTheNewSceneWhole) {
  using Step = SceneManager::StoreStep;
  for (const Step step : {Step::NewFileOpened, Step::SceneWritten, Step::NewFileSynced, Step::OldFileMovedAside,
                          Step::NewFileMovedIntoPlace, Step::OldFileRemoved}) {
    SCOPED_TRACE(static_cast<int>(step));
    fs::remove_all(mScenes);
    {
      SceneManager writer(mRecording, ".velscenes");
      writer.LoadScenesInformation();
      writer.AddScene(Loaded("old"));
    }
    SceneManager manager(mRecording, ".velscenes");
    manager.LoadScenesInformation();
    const auto information = manager.Scenes().front();
    information->scene = MakeScene("new", 30.0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Installed in the child alone, so the parent's managers run without it. SIGKILL cannot be
      // caught: no destructor or cleanup runs, and the folder stays exactly as the step left it.
      const SceneManager::ScopedStoreStepHook hook([step](Step reached) {
        if (reached == step) ::kill(::getpid(), SIGKILL);
      });
      // A child that outlives the store leaves through _exit. Returning into the test would run
      // the fixture's destructors and take away the folder that the parent still has to inspect.
      try {
        manager.UpdateScene(information);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Proves that the step was reached. A hook that never fired would let the child exit normally,
    // and the checks below would then say nothing about an interruption.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    const std::vector<std::string> survived = SurvivingScenes(mRecording);
    ASSERT_EQ(survived.size(), 1u);
    EXPECT_TRUE(survived[0] == "old" || survived[0] == "new") << survived[0];
    // Relies on StoreStep being declared in the order of the store. Killed at OldFileMovedAside,
    // no file has the scene's name, and recovery restores the .old file, giving "old"; one step
    // later the new file has the name and wins.
    EXPECT_EQ(survived[0], step >= Step::NewFileMovedIntoPlace ? "new" : "old");
    EXPECT_EQ(Files(mScenes).size(), 1u);
  }
}

TEST_F(SceneManagerTest, WhenTheNewFileCannotTakeTheNameTheOldSceneStaysAndTheErrorReachesTheCaller) {
  SceneManager manager(mRecording, ".velscenes");
  manager.LoadScenesInformation();
  const auto information = Loaded("old");
  manager.AddScene(information);
  information->scene = MakeScene("new");
  // The new file goes missing between the two renames.
  const SceneManager::ScopedStoreStepHook hook([&](SceneManager::StoreStep step) {
    // The old scene now exists only under its .old name, and the second rename has nothing left to
    // move. The store must report that without losing this last copy.
    if (step == SceneManager::StoreStep::OldFileMovedAside) fs::remove(information->filePath + ".new");
  });
  EXPECT_THROW(manager.UpdateScene(information), std::runtime_error);
  EXPECT_EQ(SurvivingScenes(mRecording), (std::vector<std::string>{"old"}));
}

// Runs this test program again, inside a user and mount namespace of its own, on the test named;
// the run there finds `folder` in ZQ_SCENE_NAMESPACE_FOLDER.
zqtest::CommandResult RunInNamespace(const std::string& test, const fs::path& folder) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // unshare -r makes the caller root inside the new namespace, which mounting needs, and private
  // propagation keeps the mounts from showing up outside. The variable tells the second run that
  // it is the inner one.
  return zqtest::Run("ZQ_SCENE_NAMESPACE_FOLDER=" + zqtest::Quoted(folder.string()) +
                     " unshare -rm --propagation private " + zqtest::Quoted(self) + " --gtest_filter=" + test);
}

TEST_F(SceneManagerTest, FailedStoresOnAFullOrReadOnlyDiskLoseNoScene) {
  // The test runs twice: without the variable it starts itself again and judges the output, and
  // with it the real checks run.
  const char* inside = std::getenv("ZQ_SCENE_NAMESPACE_FOLDER");
  if (inside == nullptr) {
    ZQ_REQUIRE_NAMESPACES("-rm");
    const auto result = RunInNamespace("SceneManagerTest.FailedStoresOnAFullOrReadOnlyDiskLoseNoScene", mFolder.Path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // A filter that matches nothing also exits with 0, so the output must show that one test
    // really passed. The name given above has to follow any renaming of this test.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    return;
  }
  // In the namespace: a small disk, full, and then read-only.
  const fs::path disk = fs::path(inside) / "disk";
  fs::create_directories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
  const std::string recording = (disk / "hall.zql").string();
  SceneManager manager(recording, ".velscenes");
  manager.LoadScenesInformation();
  const auto information = Loaded("old");
  manager.AddScene(information);
  // Fill the disk, then store a scene too large for what is left.
  ZqTestTempFolder::WriteFile(disk / "filler", std::string(250 * 1024, 'x'));
  auto big = MakeScene("new");
  // The transitions run from 11.00 s to 14.99 s, inside the source's 10 s to 20 s, so size is what
  // makes this store fail.
  for (int i = 0; i < 400; ++i) {
    big->AddStateTransition(std::make_shared<ZqTemperatureState>(20.0 + i), At(11 + i * 0.01), ZqTimeInterval(0));
  }
  information->scene = big;
  EXPECT_THROW(manager.UpdateScene(information), std::exception);
  EXPECT_EQ(SurvivingScenes(recording), (std::vector<std::string>{"old"}));
  EXPECT_EQ(Files(disk / "hall.velscenes").size(), 1u) << "no partial file is left";
  // Removed before the remount, since nothing can be deleted afterwards, and so that the next
  // failures come from the read-only disk and not from lack of space.
  fs::remove(disk / "filler");

  ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  information->scene = MakeScene("new");
  // On a read-only disk the store already fails when it opens its file, before the old scene is
  // touched.
  EXPECT_NE(ZqThrownText([&] { manager.UpdateScene(information); }).find("Failed to open file: "), std::string::npos);
  EXPECT_THROW(manager.AddScene(Loaded("another")), std::exception);
  EXPECT_EQ(SurvivingScenes(recording), (std::vector<std::string>{"old"}));
}

}  // namespace

}  // namespace scene_manager_test
