// The acoustic camera's root controller: it takes effect once, shows the preset buttons only
// while a source is selected, and warns when another process already drives the arrays.
#include <shell/mainview/ZQLRuvodezuCameraController.h>

#include "shell/glue/FakeApplicationHost.h"
#include "shell/glue/TestSignalPathOwner.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLMainRunLoop.h>
#include <shell/glue/ZQLSubController.h>
#include <shell/mainview/ZQLMainViewControls.h>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SessionResource.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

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

namespace zqlruvodezu_camera_controller_test {

namespace {

// Runs the acoustic camera's root controller against a real session and engine, with fakes at the
// edges: a button bar that remembers its hidden flag, a sub controller that counts the sessions it
// is given, and a selectable resource holding one microphone array. The fixture wires these
// together; each test calls initiateControllersWithSession and reads the result from the sound
// map, the bar or the host's alerts. A source change travels as a SetResource command through the
// session's signal path resource and reaches the bar once the main run loop has run its pending
// tasks. The last test forks a child that holds the engine lock meanwhile.
class Bar : public ZQLHideableView {
 public:
  void setHidden(bool newHidden) override { hidden = newHidden; }
  bool isHidden() const override { return hidden; }
  bool hidden = false;
};

// The count only grows, and clearing leaves it alone, so a value of 1 after two start calls shows
// that the second never reached the sub controller.
class Counting : public ZQLSubController {
 public:
  void setSession(std::shared_ptr<Session>, ZqEngine*) override { ++sessions; }
  void clearSession() override {}
  int sessions = 0;
};

// One group of type MicrophoneArray; its identifier "demo" is the one that Select sends along with
// the resource.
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

// A selectable source whose synchroniser holds the one array source.
class Selectable : public SessionResource, public SourceSelection {
 public:
  static constexpr const char* kKey = "com.brellix.test.Selectable";
  std::string GetId() const override { return kKey; }
  std::string GetSourceName() const override { return kKey; }
  void SetServerConnection(std::shared_ptr<ZqServerConnection>) override {}
  void ClearServerConnection() override {}
  void StartRelay() override {}
  void StopRelay() override {}
  std::shared_ptr<StreamDataSynchronizer> GetStreamDataSynchronizer() const override { return synchronizer; }
  std::shared_ptr<StreamDataSynchronizer> synchronizer = StreamDataSynchronizer::Create({std::make_shared<Source>()});
};

class ZQLRuvodezuCameraControllerTest : public ::testing::Test {
 protected:
  ZQLRuvodezuCameraControllerTest() {
    controller->presetButtonBar = &bar;
    controller->sensorController = sensor;
    app_test::LoadSignalPathOwner(engine);
    session = NewSession();
  }
  // Each call gives a session its own signal path and plotting resource but the same selectable.
  // The selectable is registered with the signal path resource, which is where SetResource looks
  // for it.
  std::shared_ptr<Session> NewSession() {
    auto made = std::make_shared<Session>();
    made->AddSessionResource(std::make_shared<SignalPathSessionResource>(&engine));
    made->AddSessionResource(std::make_shared<PlottingResource>(nullptr));
    made->GetSessionResource<SignalPathSessionResource>()->AddResource(selectable);
    return made;
  }
  // Reads the map of the fixture's own session, whichever session was last passed to the
  // controller.
  std::shared_ptr<ZqSoundVisualization> Map() {
    return session->GetSessionResource<PlottingResource>()->GetSoundVisualization();
  }
  // Runs on the calling thread, so a test can select from a thread other than the main one.
  void Select(const std::string& resource) {
    session->GetSessionResource<SignalPathSessionResource>()->HandleCommand(
        "SetResource", ZqKeyValueList{{"resource", resource}, {"streamGroupSourceIdentifier", std::string("demo")}});
  }

  // Declaration order matters here: the folder must exist before the environment variable takes
  // its path, and both before the engine. The engine lock then lies in a folder of this test's
  // own, apart from that of any engine really running on the computer.
  ZqTestTempFolder folder;
  ZqScopedEnvironment runtime{"XDG_RUNTIME_DIR", folder.Path().string()};
  FakeApplicationHost host;
  ZQLApplicationHost::Scoped installed{host};
  ZQLMainRunLoop loop;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{loop};
  ZqEngine engine{nullptr, false};
  Bar bar;
  std::shared_ptr<Selectable> selectable = std::make_shared<Selectable>();
  std::shared_ptr<Counting> sensor = std::make_shared<Counting>();
  std::shared_ptr<ZQLRuvodezuCameraController> controller = std::make_shared<ZQLRuvodezuCameraController>();
  std::shared_ptr<Session> session;
};

TEST_F(ZQLRuvodezuCameraControllerTest, TakesEffectOnceAndRegistersTheSensorPanel) {
  controller->initiateControllersWithSession(session, nullptr);
  EXPECT_EQ(sensor->sessions, 1);
  EXPECT_EQ(Map()->GetVisualizationMode(), ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  EXPECT_EQ(Map()->GetSoundPowerAverage(), ZqWeightings::Fast);
  EXPECT_EQ(Map()->GetSoundWeighting(), ZqWeightings::AWeighting);
  const size_t registered = controller->subControllers().size();
  // Moved away from the value the first call set; otherwise a second call setting the same mode
  // again would go unnoticed.
  Map()->SetVisualizationMode(ZqSoundVisualization::VisualizationModeOff);
  controller->initiateControllersWithSession(NewSession(), nullptr);
  EXPECT_EQ(Map()->GetVisualizationMode(), ZqSoundVisualization::VisualizationModeOff) << "not set again";
  EXPECT_EQ(controller->session(), session) << "a second session changes nothing";
  EXPECT_EQ(controller->subControllers().size(), registered) << "nothing registered twice";
  EXPECT_EQ(sensor->sessions, 1);
  EXPECT_TRUE(host.alerts.empty()) << "no other process drives the arrays";
}

TEST_F(ZQLRuvodezuCameraControllerTest, ThePresetButtonsShowOnlyWhileASourceIsSelected) {
  controller->updatePresetButtonBarVisibility();
  // The flag of the bar starts out false, so true here shows that the call itself hid it.
  EXPECT_TRUE(bar.hidden) << "no session yet";
  controller->initiateControllersWithSession(session, nullptr);
  EXPECT_TRUE(bar.hidden) << "no source";
  // The source is selected on another thread (as the web interface selects).
  std::thread([&] { Select(Selectable::kKey); }).join();
  // The selecting thread has been joined, so the selection is complete; what is still outstanding
  // is the task waiting in the run loop.
  EXPECT_TRUE(bar.hidden) << "on the main thread only";
  loop.RunPending();
  EXPECT_FALSE(bar.hidden);
  std::thread([&] { Select(SignalPathSessionResource::kSourceNone); }).join();
  loop.RunPending();
  EXPECT_TRUE(bar.hidden) << "deselected";
  controller->presetButtonBar = nullptr;
  controller->updatePresetButtonBarVisibility();  // without a bar: nothing
}

TEST_F(ZQLRuvodezuCameraControllerTest, AnotherEngineProcessOnTheComputerDisablesLiveUse) {
  const std::filesystem::path lockFolder = folder / "Brellix";
  std::filesystem::create_directories(lockFolder);
  // Two pipes keep the processes in step: the child reports on ready that it holds the lock, and
  // waits on release until the parent has finished checking.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // A real second process is needed because fcntl record locks belong to a process: a lock taken
  // by this one would not conflict with its own later request.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Another engine process: it holds the engine lock until told to go.
    const int descriptor = ::open((lockFolder / "engine.lock").c_str(), O_RDWR | O_CREAT, 0600);
    // Start and length stay zero, and a length of zero reaches to the end of the file, so the lock
    // covers the whole file.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // F_SETLK does not wait. If the lock cannot be had, the child answers 'n' and the parent's
    // assertion fails instead of hanging.
    const bool locked = descriptor >= 0 && ::fcntl(descriptor, F_SETLK, &whole) == 0;
    const char answer = locked ? 'y' : 'n';
    [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
    char go = 0;
    // Blocks until the parent writes its byte. The lock lasts as long as this process, which ends
    // right after.
    [[maybe_unused]] auto read = ::read(release[0], &go, 1);
    ::_exit(0);
  }
  char answer = 0;
  // Without waiting for this answer the controller might start before the child has taken the
  // lock, and no alert would come.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  controller->initiateControllersWithSession(session, nullptr);
  const char go = 'g';
  [[maybe_unused]] auto written = ::write(release[1], &go, 1);
  int status = 0;
  ::waitpid(other, &status, 0);
  // The whole list is compared, so a second alert would fail the test as well.
  EXPECT_EQ(host.alerts, std::vector<std::string>{
                             "Live use disabled.|Another process on this computer is already handling connections "
                             "to acoustic camera hardware.|Ok"});
}

}  // namespace

}  // namespace zqlruvodezu_camera_controller_test
