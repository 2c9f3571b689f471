// Downloads of a recording server's recordings through the source browser, from the fake
// recording server in a private network: the resumable road verifies the file, enters it into
// the local index and writes its metadata file (read with jq); an interrupted download left by
// an earlier run is offered at start and resumed from its bytes; the websocket road of servers
// without resumable downloads; a download cancelled while its server is unknown leaves nothing.
// A selected server is listed through its archive, gets its manage-server control once its page
// list is answered, and its loss is told.
#include <shell/browser/controller/ZQLServerDiscoveryController.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/panels/ZQLFileModel.h>

#include <core/engine/ZqEngine.h>
#include <core/recording/archive/ZqRemoteSourceArchive.h>
#include <core/serverclient/archive/RemoteArchive.h>
#include <core/serverclient/connection/ZqServerClientSettings.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/facade/ZqServer.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>
#include <core/serverclient/files/ZqDownloadState.h>
#include <core/session/Session.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/task/TaskManager.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include <engine/TestMainModule.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestTools.h>

#include "FakeRemoteArchive.h"
#include "serverclient/connection/ZqFakeRecordingServer.h"
#include "serverclient/connection/ZqTestServerRecords.h"
#include "storage/archive/ArchiveTestSupport.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zqlsource_browser_downloads_test {

namespace {

namespace fs = std::filesystem;

// Stands in for the main thread's queue. Posted tasks are only stored, and they run on the test's
// own thread when it calls RunPending, so the test decides when the controller's posted work takes
// effect.
class DownloadsMainQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mTasks.push_back(std::move(task));
  }
  // Runs in order of posting until nothing is left, including tasks that were posted by the tasks
  // it runs.
  void RunPending() {
    for (;;) {
      std::function<void()> task;
      {
        // The lock ends with this block, before the task is called. A task that posts another one
        // would otherwise block on the mutex its own caller holds.
        std::lock_guard<std::mutex> lock(mMutex);
        if (mTasks.empty()) return;
        task = std::move(mTasks.front());
        mTasks.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mMutex;
  std::deque<std::function<void()>> mTasks;
};

std::string Sha256sum(const fs::path& file) {
  // sha256sum prints 64 hex digits and then the file name; only the digits are kept, so files in
  // different folders can be compared.
  const zqtest::CommandResult result = zqtest::RunForOutput("sha256sum " + zqtest::Quoted(file.string()));
  return result.exitCode == 0 ? result.output.substr(0, 64) : "sha256sum failed";
}

// With -r, jq prints a string without quotes. The line ends are cut off, and a field that is
// absent reads as "null".
std::string Jq(const std::string& filter, const fs::path& file) {
  std::string output =
      zqtest::RunForOutput("jq -r " + zqtest::Quoted(filter) + " " + zqtest::Quoted(file.string())).output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Lists the partial files and state files of downloads, by their endings. An empty result means
// that a download cleaned up after itself.
std::string Leftovers(const fs::path& folder) {
  return zqtest::RunForOutput("find " + zqtest::Quoted(folder.string()) +
                              " -name '*.zqdownload' -o -name '*.inprogress' -o -name '*.tmpprogress'")
      .output;
}

// Holds what the tests share. SetUp writes the recording to be served; WithServer builds server,
// engine and archive, runs the test's body and takes them down again. The pointers to discovery,
// tasks and archive are usable only inside that body.
class ZQLSourceBrowserDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("websockets");
    description = ZqSpiral64Resources::MakeBinaryForm();
    ZQ_REQUIRE_PROVIDED(description, ZqSpiral64Resources::kNotWritten);
    fs::create_directories(served / "rec");
    fs::create_directories(downloads);
    // The server hands out the served folder, so this file is "/rec/take9.vel" in the paths the
    // tests ask for.
    archive_test::WriteRecording(served / "rec" / "take9.vel", description, 0.0, 3.0, true);
  }

  // The body with an engine (task manager, server discovery) in a private network, with the
  // browser over the download folder and the fake server announced and ready.
  template <typename Body>
  void WithServer(const std::string& handshake, Body body, int recordings = 0) {
    const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
      ZqServerClientSettings settings;
      settings.trustedServersFolder = folder.Path() / "trusted";
      settings.handshakeTimeout = std::chrono::seconds(2);
      settings.commandTimeout = std::chrono::seconds(2);
      settings.requestTimeout = std::chrono::seconds(2);
      // Set before the engine and its discovery exist, so that their connections start with these
      // values. The two-second limits keep an exchange that gets no answer from holding up a test.
      ZqServerClientSettings::Set(settings);
      ZqFakeRecordingServer::Options options;
      options.files = served;
      options.chunk = 65536;
      options.handshake = handshake;
      options.recordings = recordings;
      ZqFakeRecordingServer server(folder.Path() / "server.log", options);
      auto main = std::make_unique<TestMainModule>("Zq Client");
      main->Setup(nullptr);
      ZqEngine engine(std::move(main), false);
      engine.RegisterModule(std::make_unique<TaskManager>());
      engine.RegisterModule(std::make_unique<ZqStorageDiscoveryModule>());
      // Both modules are registered before either is loaded, and ModulesFinishedLoaded is called
      // once both are in.
      engine.LoadModule(TaskManager::kModuleId);
      engine.LoadModule(ZqStorageDiscoveryModule::kModuleId);
      engine.ModulesFinishedLoaded();
      auto* module = FindModule<ZqStorageDiscoveryModule>(engine);
      ASSERT_NE(module, nullptr);
      discovery = module->GetServerDiscovery();
      ASSERT_TRUE(discovery);
      // A plain pointer into the engine, which is a local of this lambda, so it must not be used
      // after the body.
      tasks = FindModule<TaskManager>(engine);
      discovery->ServiceAdded(ZqTestManualServerRecord("127.0.0.1"));
      // Two servers are the local one and the one just added; RemoteServer can find the second
      // only from then on.
      ASSERT_TRUE(ZqWaitUntil([&] { return discovery->GetCurrentServers().size() == 2; }));
      locations = std::make_shared<archive_test::FixedLocations>(
          std::vector<StoragePartition>{{downloads.string(), ZqStorageType::InternalDrive}});
      archive = RecordingArchive::Create(locations, {});
      archive_test::Rebuild(*archive);
      controller->setErrorDisplay(
          [this](const std::string& title, const std::string& text) { errors.push_back(title + " / " + text); });
      controller->setDownloadDoneDisplay([this](const std::string& path) { downloaded.push_back(path); });
      controller->setSession(session, &engine);
      controller->setLocalRecordingArchive(archive, locations);
      // Runs what the set-up has posted, so the body starts with an empty queue.
      queue.RunPending();
      body(server);
      // Every task has ended before the engine goes.
      EXPECT_TRUE(ZqWaitUntil([&] {
        // The queue is run at every check, so work that a task has posted is done here too and not
        // left for after the engine is gone.
        queue.RunPending();
        return tasks->GetRunningTasks().empty();
      }));
      // The fixture outlives the engine, so its members let go of it here: the controller drops
      // its session, the archive is shut down before it is released, and the discovery pointer is
      // cleared.
      controller->clearSession();
      archive->ShutdownRecordingArchive();
      archive.reset();
      discovery.reset();
    });
    if (skipped) GTEST_SKIP() << *skipped;
  }

  // Gives the first server that is not the local one, or null when only the local one is known,
  // which the download tests check before using it.
  std::shared_ptr<ZqServer> RemoteServer() const {
    for (const auto& server : discovery->GetCurrentServers()) {
      if (!server->IsLocal()) return server;
    }
    return nullptr;
  }

  // An item as a listing would give it, but with an empty archive pointer, so nothing can be asked
  // of an archive through it. The times are fixed placeholders with no bearing on the file.
  std::shared_ptr<ZQLFileModel> RemoteItem(const std::string& path) const {
    return std::make_shared<ZQLSingleSourceModel>(
        ZqSourceFile(ZqSourceType::ZqlArrayRecording, "127.0.0.1", path, "take9", ZqTimestamp(1), ZqTimestamp(2), {}),
        std::weak_ptr<ZqRemoteSourceArchive>());
  }

  // Waits until no task runs and returns the messages of the failed ones.
  std::vector<std::string> WaitForTasks() {
    EXPECT_TRUE(ZqWaitUntil(
        [&] {
          queue.RunPending();
          return tasks->GetRunningTasks().empty();
        },
        std::chrono::seconds(60)));
    // Read only after nothing runs any more: tasks that are still listed as active then are the
    // failed ones, so an empty result means that all went well.
    std::vector<std::string> failed;
    for (const auto& task : tasks->GetActiveTasks()) failed.push_back(task->GetProgressMessage());
    return failed;
  }

  // The queue is declared before the scope that installs it and so outlives it. In the same way
  // folder comes before served and downloads, whose initial values are built from its path.
  DownloadsMainQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{queue};
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  fs::path served = folder.Path() / "served";
  fs::path downloads = folder.Path() / "downloads";
  std::shared_ptr<const ZqDataBlock> description;
  std::shared_ptr<ZqServerDiscovery> discovery;
  TaskManager* tasks = nullptr;
  std::shared_ptr<archive_test::FixedLocations> locations;
  std::shared_ptr<RecordingArchive> archive;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZQLSourceBrowserViewController> controller = std::make_shared<ZQLSourceBrowserViewController>();
  std::vector<std::string> errors;
  // The finished downloads the window was told of.
  std::vector<std::string> downloaded;
};

TEST_F(ZQLSourceBrowserDownloadsTest, ResumableDownloadVerifiesIndexesAndWritesItsMetadata) {
  ZQ_REQUIRE_TOOL("sha256sum");
  ZQ_REQUIRE_TOOL("jq");
  WithServer("extended", [&](ZqFakeRecordingServer&) {
    const auto server = RemoteServer();
    ASSERT_TRUE(server);
    // The "extended" handshake gives the server this capability, which selects the resumable
    // download. Without this check the test could pass through the other kind of download
    // unnoticed.
    ASSERT_TRUE(server->HasCapability(ZqServer::ContinuedFileDownloadViaWebSocket));
    controller->serverSelected(server);
    // As the preview asks: with its selection, which the download's clearing of it empties.
    ZQLSourceBrowserViewController::Models shown = {RemoteItem("/rec/take9.vel")};
    controller->setPreviewDisplay([&](const ZQLSourceBrowserViewController::Models& items, bool) { shown = items; });
    // The list is passed in while the callback above can overwrite it during the call, so
    // downloadItems must have what it needs before it clears the preview. An empty list afterwards
    // shows that the callback ran.
    controller->downloadItems(shown);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(WaitForTasks().empty());
    const fs::path output = downloads / "take9.vel";
    const fs::path metadata = downloads / "take9.metadata.txt";
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(Sha256sum(output), Sha256sum(served / "rec" / "take9.vel"));
    ASSERT_TRUE(fs::exists(metadata));
    // A one-file recording's verified hash text is its hash and an empty name ("<hex> \n"):
    // the hash is kept without the blank and the line end.
    EXPECT_EQ(Jq(".hash", metadata), Sha256sum(output));
    // Jq cuts off line ends itself, so the comparison above would not notice one kept in the hash.
    // The length would: it would be 65 and not 64.
    EXPECT_EQ(Jq(".hash | length", metadata), "64");
    EXPECT_EQ(Jq(".hashType", metadata), "sha256");
    EXPECT_EQ(Jq(".verifiedOnDownload", metadata), "true");
    EXPECT_EQ(Jq(".origin", metadata), "127001");
    EXPECT_EQ(Jq(".filename", metadata), "take9.vel");
    EXPECT_NO_THROW(archive->GetSourceFileForPath(output.string())) << "in the local index";
    EXPECT_EQ(Leftovers(downloads), "");
    // The notice of a finished download may still be waiting in the queue, so the queue is run
    // before the list is read.
    queue.RunPending();
    EXPECT_EQ(downloaded, std::vector<std::string>{output.string()});
    // The same file again is refused: it is here already.
    controller->downloadItems({RemoteItem("/rec/take9.vel")});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The file already exists on the local machine. / take9.vel");
  });
}

TEST_F(ZQLSourceBrowserDownloadsTest, AnInterruptedDownloadIsOfferedAtStartAndResumesFromItsBytes) {
  ZQ_REQUIRE_TOOL("sha256sum");
  WithServer("extended", [&](ZqFakeRecordingServer& server) {
    // What an earlier run left: part of the file and its resume state.
    const fs::path temporary = downloads / "take9.vel.zqdownload";
    {
      std::ifstream in(served / "rec" / "take9.vel", std::ios::binary);
      std::string bytes(std::istreambuf_iterator<char>(in), {});
      // The stream is a temporary and closes at the end of this statement, so all 100000 bytes are
      // on disk before the download is resumed.
      std::ofstream(temporary, std::ios::binary) << bytes.substr(0, 100000);
    }
    // The state holds the host, the scheme and the folder on the server. The file name is not
    // among them; only the temporary file's own name carries it.
    ZqDownloadState::StoreStateInstance(temporary, {"127.0.0.1", "http:", "/rec"});
    std::vector<std::string> asked;
    controller->setQuestionDisplay([&](const std::string& title, const std::string&,
                                       const std::vector<std::string>& buttons, std::function<void(int)> reply) {
      asked.push_back(title);
      EXPECT_EQ(buttons, (std::vector<std::string>{"Resume", "Abort"}));
      // The answer is the index of a button in the order shown, so 0 is "Resume".
      reply(0);
    });
    controller->checkInterruptedDownloads(downloads.string());
    queue.RunPending();
    EXPECT_EQ(asked, (std::vector<std::string>{"File download aborted in previous session"}));
    EXPECT_TRUE(WaitForTasks().empty());
    // The log line names the file and the offset asked for, here the 100000 bytes already present.
    // The hash alone would not prove a resume, since a download from the start gives the same
    // file.
    EXPECT_FALSE(server.WaitFor("FILE /rec/take9.vel 100000").empty()) << "resumed from the bytes on disk";
    EXPECT_EQ(Sha256sum(downloads / "take9.vel"), Sha256sum(served / "rec" / "take9.vel"));
    EXPECT_TRUE(fs::exists(downloads / "take9.metadata.txt"));
    EXPECT_EQ(Leftovers(downloads), "");
    queue.RunPending();
    EXPECT_EQ(downloaded, std::vector<std::string>{(downloads / "take9.vel").string()});
  });
}

TEST_F(ZQLSourceBrowserDownloadsTest, ServersWithoutResumableDownloadsUseTheirWebsocketDownload) {
  ZQ_REQUIRE_TOOL("sha256sum");
  WithServer("normal", [&](ZqFakeRecordingServer&) {
    const auto server = RemoteServer();
    ASSERT_TRUE(server);
    // The "normal" handshake leaves this capability out, so the same call to downloadItems has to
    // take the websocket download.
    ASSERT_FALSE(server->HasCapability(ZqServer::ContinuedFileDownloadViaWebSocket));
    controller->serverSelected(server);
    controller->downloadItems({RemoteItem("/rec/take9.vel")});
    EXPECT_TRUE(WaitForTasks().empty());
    EXPECT_EQ(Sha256sum(downloads / "take9.vel"), Sha256sum(served / "rec" / "take9.vel"));
    EXPECT_NO_THROW(archive->GetSourceFileForPath((downloads / "take9.vel").string()));
    EXPECT_FALSE(fs::exists(downloads / "take9.metadata.txt")) << "only resumable downloads write one";
    // A file the server does not have fails with the alert.
    controller->downloadItems({RemoteItem("/rec/missing.vel")});
    const std::vector<std::string> failed = WaitForTasks();
    ASSERT_EQ(failed.size(), 1u);
    // The task fails first and its alert is shown through the queue, so the alert is there to
    // check only after this run.
    queue.RunPending();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(
        errors[0].rfind("Encountered error when downloading / An error occured when trying to download a file:", 0), 0u)
        << errors[0];
    EXPECT_EQ(downloaded, std::vector<std::string>{(downloads / "take9.vel").string()}) << "the failed one is not";
    EXPECT_EQ(Leftovers(downloads), "");
  });
}

TEST_F(ZQLSourceBrowserDownloadsTest, CancelWhileTheServerIsUnknownLeavesNothing) {
  WithServer("extended", [&](ZqFakeRecordingServer&) {
    const fs::path temporary = downloads / "gone.vel.zqdownload";
    // Only the state is written, not the partial file. It is what Leftovers finds until the cancel
    // has removed it.
    ZqDownloadState::StoreStateInstance(temporary, {"nowhere.invalid", "http:", "/rec"});
    // The reserved ending .invalid never names a real host, so the task keeps waiting for its
    // server. The size given is 2 to the power of 40 bytes, 1099511627776.
    controller->continuedDownload("nowhere.invalid", "/rec", "http:", (downloads / "gone.vel").string(),
                                  temporary.string(), 1LL << 40);
    // The task must be running before it is cancelled, because front() on an empty list is
    // undefined.
    ASSERT_TRUE(ZqWaitUntil([&] { return tasks->GetRunningTasks().size() == 1; }));
    tasks->GetRunningTasks().front()->Cancel("Cancelled by the user");
    // Waits for the files to go instead of checking at once, since the clean-up may end after
    // Cancel has returned.
    ASSERT_TRUE(ZqWaitUntil([&] { return Leftovers(downloads).empty(); }));
    EXPECT_TRUE(tasks->GetRunningTasks().empty());
  });
}

TEST_F(ZQLSourceBrowserDownloadsTest, ASelectedServerIsListedAndItsLossIsTold) {
  WithServer("normal", [&](ZqFakeRecordingServer& server) {
    std::vector<std::string> archivesFor;
    // The factory notes the host of each connection it is given, which shows that one archive was
    // made for the selected server. Its fake listing replies at once with a single recording.
    controller->setRemoteArchiveFactory([&](std::shared_ptr<ZqServerConnection> connection) {
      archivesFor.push_back(connection->GetHostName());
      // The recordings of a server as its archive lists them.
      return std::make_shared<FakeRemoteArchive>([](FakeRemoteArchive::Reply reply) {
        ZqListResult<ZqSourceFile> result;
        result.values.push_back(ZqSourceFile(ZqSourceType::ZqlArrayRecording, "127.0.0.1", "/rec/take9.vel", "take9",
                                             ZqTimestamp(1), ZqTimestamp(2), {}));
        reply(result);
      });
    });
    controller->serverSelected(RemoteServer());
    queue.RunPending();
    EXPECT_EQ(archivesFor, (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_FALSE(controller->serverHeader().localServer);
    ASSERT_TRUE(ZqWaitUntil([&] {
      queue.RunPending();
      return controller->files().size() == 1;
    }));
    EXPECT_EQ(controller->files()[0]->path(), "/rec/take9.vel");
    EXPECT_FALSE(controller->files()[0]->isLocal());
    // An empty result would mean that the server did not see the command in time. This proves that
    // the page list was asked for before its answer is awaited below.
    EXPECT_FALSE(server.WaitForCommand("com.brellix.webinterface.WebPreferencesResource.ListPageCategories").empty());
    // Any answer of the page list, an error or the command's time-out too, shows the control.
    ASSERT_TRUE(ZqWaitUntil([&] {
      queue.RunPending();
      return controller->serverHeader().manageServerShown;
    }));
    server.Stop();
    ASSERT_TRUE(ZqWaitUntil([&] {
      queue.RunPending();
      return !errors.empty();
    }));
    // This alert has a title and no text, so the joined entry ends with the separator.
    EXPECT_EQ(errors[0], "Lost connection to server 127.0.0.1 / ");
  });
}

TEST_F(ZQLSourceBrowserDownloadsTest, AServersRecordingsAreListedThroughItsRemoteArchive) {
  WithServer(
      "normal",
      [&](ZqFakeRecordingServer&) {
        // Uses the real RemoteArchive, so the listing goes over the connection to the fake server.
        // That server is started with 4 recordings, the last argument of WithServer, and the wait
        // ends once at least that many are listed.
        controller->setRemoteArchiveFactory([](std::shared_ptr<ZqServerConnection> connection) {
          return std::make_shared<RemoteArchive>(std::move(connection));
        });
        controller->serverSelected(RemoteServer());
        ASSERT_TRUE(ZqWaitUntil([&] {
          queue.RunPending();
          return controller->files().size() >= 4;
        }));
        for (const auto& model : controller->files()) {
          EXPECT_EQ(model->hostname(), "127.0.0.1");
          EXPECT_FALSE(model->isLocal());
        }
      },
      4);
}

}  // namespace

}  // namespace zqlsource_browser_downloads_test
