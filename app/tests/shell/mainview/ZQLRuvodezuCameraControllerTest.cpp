// The acoustic camera's root controller: it takes effect once, shows the preset buttons only
// while a source is selected, and warns when another process already drives the arrays.
#include <shell/mainview/ZQLRuvodezuCameraController.h>

#include "shell/glue/FakeApplicationHost.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLMainRunLoop.h>
#include <shell/glue/ZQLSubController.h>
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/panels/ZQLSourceBrowserViewController.h>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"

#include <core/session/Session.h>
#include <core/source/query/SourceQueryResult.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class Bar : public ZQLHideableView {
 public:
  void setHidden(bool newHidden) override { hidden = newHidden; }
  bool isHidden() const override { return hidden; }
  bool hidden = false;
};

class Counting : public ZQLSubController {
 public:
  void setSession(std::shared_ptr<Session>, ZqEngine*) override { ++sessions; }
  void clearSession() override {}
  int sessions = 0;
};

class Source : public StreamGroupSource {
 public:
  Source() {
    AddInputStreamGroup(std::make_shared<FakeInputStreamGroup>(
        ZqKeyValueList().Add(ZqKeyValuePair("Type", ZqValue(std::string("MicrophoneArray"))))));
  }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "demo"; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return ZqKeyValueList(); }
  bool IsSeekable() const override { return false; }
};

class LiveSources : public SourceQueryResult {
 public:
  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override { return sources; }
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithId(const StreamGroupSourceIdentifier& id) const override {
    return FindSourceWithId(sources, id);
  }
  std::set<StreamGroupSourceIdentifier> GetSourceKeys() const override { return SourceKeysOf(sources); }
  ZqConnection ConnectToListUpdated(const ZqSlot<void()>& slot) override { return updated.connect(slot); }
  ZqTimeRange GetTimeRange() const override { return ZqTimeRange(); }
  std::vector<std::shared_ptr<StreamGroupSource>> sources;
  ZqSignal<void()> updated;
};

class ZQLRuvodezuCameraControllerTest : public ::testing::Test {
 protected:
  ZQLRuvodezuCameraControllerTest() {
    controller->presetButtonBar = &bar;
    controller->sourceController = browser;
    controller->sensorController = sensor;
  }

  ZqTestTempFolder folder;
  ZqScopedEnvironment runtime{"XDG_RUNTIME_DIR", folder.Path().string()};
  FakeApplicationHost host;
  ZQLApplicationHost::Scoped installed{host};
  ZQLMainRunLoop loop;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{loop};
  Bar bar;
  std::shared_ptr<ZQLSourceBrowserViewController> browser = std::make_shared<ZQLSourceBrowserViewController>();
  std::shared_ptr<Counting> sensor = std::make_shared<Counting>();
  std::shared_ptr<ZQLRuvodezuCameraController> controller = std::make_shared<ZQLRuvodezuCameraController>();
  std::shared_ptr<Session> session = std::make_shared<Session>();
};

TEST_F(ZQLRuvodezuCameraControllerTest, TakesEffectOnceAndRegistersTheSensorPanel) {
  controller->initiateControllersWithSession(session, nullptr);
  EXPECT_EQ(sensor->sessions, 1);
  const size_t registered = controller->subControllers().size();
  controller->initiateControllersWithSession(std::make_shared<Session>(), nullptr);
  EXPECT_EQ(controller->session(), session) << "a second session changes nothing";
  EXPECT_EQ(controller->subControllers().size(), registered) << "nothing registered twice";
  EXPECT_EQ(sensor->sessions, 1);
  EXPECT_TRUE(host.alerts.empty()) << "no other process drives the arrays";
}

TEST_F(ZQLRuvodezuCameraControllerTest, ThePresetButtonsShowOnlyWhileASourceIsSelected) {
  controller->updatePresetButtonBarVisibility();
  EXPECT_TRUE(bar.hidden) << "no session yet";
  controller->initiateControllersWithSession(session, nullptr);
  EXPECT_TRUE(bar.hidden) << "no source";
  // The browser selects the first live array, reported on another thread.
  auto live = std::make_shared<LiveSources>();
  live->sources = {std::make_shared<Source>()};
  std::thread([&] { browser->listenForLiveSources(live); }).join();
  EXPECT_TRUE(bar.hidden) << "on the main thread only";
  loop.RunPending();
  EXPECT_FALSE(bar.hidden);
  controller->presetButtonBar = nullptr;
  controller->updatePresetButtonBarVisibility();  // without a bar: nothing
}

TEST_F(ZQLRuvodezuCameraControllerTest, AnotherEngineProcessOnTheComputerDisablesLiveUse) {
  const std::filesystem::path lockFolder = folder / "Brellix";
  std::filesystem::create_directories(lockFolder);
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Another engine process: it holds the engine lock until told to go.
    const int descriptor = ::open((lockFolder / "engine.lock").c_str(), O_RDWR | O_CREAT, 0600);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const bool locked = descriptor >= 0 && ::fcntl(descriptor, F_SETLK, &whole) == 0;
    const char answer = locked ? 'y' : 'n';
    [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
    char go = 0;
    [[maybe_unused]] auto read = ::read(release[0], &go, 1);
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  controller->initiateControllersWithSession(session, nullptr);
  const char go = 'g';
  [[maybe_unused]] auto written = ::write(release[1], &go, 1);
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_EQ(host.alerts,
            std::vector<std::string>{"Live use disabled.|Another process on this Mac is already handling connections "
                                     "to acoustic camera hardware.|Ok"});
}

}  // namespace
