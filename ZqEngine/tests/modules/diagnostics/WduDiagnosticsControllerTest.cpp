// The handheld unit's QA and factory set-up runs on a scripted platform, and their commands.
#include <modules/diagnostics/WduDiagnosticsApi.h>
#include <modules/diagnostics/WduDiagnosticsController.h>

#include <modules/diagnostics/TrunnelBackup.h>
#include <modules/diagnostics/ZqDiagnosticsModule.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/diagnostics/SemanticReport.h>
#include <zqf/platform/TrunnelFactorySetup.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqPlatformTest.h>

#include "api/framework/ApiMessageRecorder.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using TestStatus = ZqPlatformTest::TestStatus;
using PhaseResult = ZqDiagnosticsPhaseInfo::PhaseResult;

// A unit whose tests answer what the test scripts, whose folders lie in a temporary folder and
// whose reboot is counted.
class ScriptedUnit final : public ZqPlatform {
 public:
  // The identifiers fix which tests the unit offers and in what order; the folders, outcomes and
  // hook can be scripted separately.
  explicit ScriptedUnit(std::vector<std::string> identifiers) : mIdentifiers(std::move(identifiers)) {}

  // Each kind gets its own path under the unit's temporary folder: Staging becomes "state",
  // Temporary becomes "run", and another kind is named after its enum number. The backup tests
  // rely on the first two being different places, since a backup means something else in each.
  // Only the path is computed here; no folder is created.
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override {
    if (kind == SystemDirectory::Staging) return mFolder.Path() / "state";
    if (kind == SystemDirectory::Temporary) return mFolder.Path() / "run";
    return mFolder.Path() / std::to_string(static_cast<int>(kind));
  }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return "/bin/true"; }
  std::string GetHardwareName() const override { return "uWDU"; }
  void RebootHostMachine() override { ++reboots; }
  // Throws instead of returning null while `factory` is unset, so a test that uses the factory
  // commands has to set it first.
  std::shared_ptr<TrunnelFactorySetup> GetFactorySetup() const override {
    if (!factory) throw std::runtime_error("Trunnel factory setup is unsupported on this platform");
    return factory;
  }
  // Builds new test objects on each call, but their bodies read `outcomes` and `hook` only when
  // they run. A test can therefore change the script between two runs of the same unit. The bodies
  // keep a plain pointer to this unit, which must outlive them.
  std::vector<std::shared_ptr<ZqPlatformTest>> GetTests() const override {
    std::vector<std::shared_ptr<ZqPlatformTest>> tests;
    for (const std::string& identifier : mIdentifiers) {
      auto test = std::make_shared<ZqPlatformTest>();
      test->identifier = identifier;
      test->name = "Test " + identifier;
      // The identifier is captured by value because the body runs after GetTests has left the
      // loop.
      test->test = [this, identifier] {
        // Recorded ahead of the hook and the outcome, so a test that throws still counts as having
        // run.
        ran.push_back(identifier);
        if (hook) hook(identifier);
        const auto found = outcomes.find(identifier);
        // An identifier without a scripted outcome passes, so a test only lists the exceptions.
        const TestStatus status = found == outcomes.end() ? TestStatus::Passed : found->second;
        // The value 7 is this fixture's own script for a test that throws. Such a test returns no
        // result, so neither the measurement nor the attachment below reaches the run.
        if (static_cast<int>(status) == 7) throw std::runtime_error("the card did not answer");
        ZqPlatformTest::TestResult result;
        result.status = status;
        // The leading flag is false for Failed alone: a test awaiting human feedback still carries
        // a measurement marked true.
        result.measurements.push_back({status != TestStatus::Failed, "value", "rule", "42"});
        result.attachments.push_back({identifier + ".txt", identifier, "log"});
        return result;
      };
      tests.push_back(test);
    }
    return tests;
  }

  std::map<std::string, TestStatus> outcomes;
  // Mutable because GetTests is const, which makes the `this` captured by the test bodies a
  // pointer to a const unit.
  mutable std::vector<std::string> ran;
  // Called from inside the running test, before its outcome is looked up. This lets a test act on
  // the controller in the middle of a run.
  std::function<void(const std::string&)> hook;
  int reboots = 0;
  // Null means that the platform has no factory set-up, see GetFactorySetup.
  std::shared_ptr<TrunnelFactorySetup> factory;

 private:
  ZqTestTempFolder mFolder;
  std::vector<std::string> mIdentifiers;
};

// Keeps a copy of every progress record the controller emits. The connection is the last member,
// so the list and the mutex exist before the callback can be called, and the connection is
// destroyed before them.
struct Updates {
  explicit Updates(WduDiagnosticsController& controller)
      : connection(controller.OnDiagnosticsUpdated([this](const RunningDiagnosticTaskInfo& info) {
          // Guards the list while updates arrive. The tests read `infos` without the lock, which
          // is sound only after the run has returned.
          std::lock_guard<std::mutex> lock(mutex);
          infos.push_back(info);
        })) {}
  std::vector<RunningDiagnosticTaskInfo> infos;
  std::mutex mutex;
  ZqScopedConnection connection;
};

// Reduces a record to one result per phase, in phase order, so that a whole run compares in a
// single expectation.
std::vector<PhaseResult> Results(const RunningDiagnosticTaskInfo& info) {
  std::vector<PhaseResult> results;
  for (const ZqDiagnosticsPhaseInfo& phase : info.phases) results.push_back(phase.GetResult());
  return results;
}

// Covers the four ways a phase can end: passed, failed, waiting for a person, and thrown. A
// failure does not stop a QA run, unlike a factory set-up, so all four tests run.
TEST(WduDiagnosticsControllerTest, AQARunRunsThePlatformTestsInOrderWithOneUpdatePerPhaseChange) {
  ScriptedUnit unit({"check_image", "format_sdcard", "check_wifi_ap", "check_battery"});
  // "check_image" is left out on purpose and passes by default.
  unit.outcomes = {{"format_sdcard", TestStatus::Failed},
                   {"check_wifi_ap", TestStatus::AwaitingHumanFeedback},
                   {"check_battery", static_cast<TestStatus>(7)}};
  // Set before the controller is made and undone after it is destroyed, so the controller meets
  // the scripted unit for its whole life.
  const ZqScopedPlatformOverride override(unit);
  WduDiagnosticsController controller;
  // Connected before the start, otherwise the first updates would be missed.
  Updates updates(controller);
  ZqLogCapture log;
  EXPECT_TRUE(controller.HasQATests(nullptr));
  // The call returns once the run is over, so the results can be checked directly after it.
  // Without a node configuration module the engine's tests are left out with a log line, and just
  // the unit's four phases remain.
  controller.StartQATests(nullptr, nullptr, {});
  EXPECT_GE(log.Count("Node configuration module unavailable: Disabling engine tests"), 1u);
  EXPECT_EQ(unit.ran, (std::vector<std::string>{"check_image", "format_sdcard", "check_wifi_ap", "check_battery"}));
  // Running and finished for each of the four phases.
  ASSERT_EQ(updates.infos.size(), 8u);
  const RunningDiagnosticTaskInfo last = controller.GetRunningTaskInfo();
  EXPECT_EQ(last.name, "uWDU tests");
  EXPECT_EQ(last.description, "Run uWDU tests");
  EXPECT_EQ(Results(last), (std::vector<PhaseResult>{PhaseResult::Passed, PhaseResult::Failed,
                                                     PhaseResult::HumanFeedbackRequired, PhaseResult::Failed}));
  // Updates 0 and 1 are the start and end of the first phase, so update 2 is the start of the
  // second. A phase that is running still has the result Pending, which is why only the first one
  // shows an outcome.
  EXPECT_EQ(Results(updates.infos[2]), (std::vector<PhaseResult>{PhaseResult::Passed, PhaseResult::Pending,
                                                                 PhaseResult::Pending, PhaseResult::Pending}));
  // A test that throws leaves the measurement "Error".
  const ZqDiagnosticsPhaseInfo battery = last.phases[3];
  ASSERT_EQ(std::distance(battery.begin(), battery.end()), 1);
  EXPECT_EQ(battery.begin()->name, "Error");
  EXPECT_EQ(battery.begin()->measurement, "the card did not answer");
  // The attachment made by the test body arrives in the record of its own phase.
  EXPECT_EQ(last.phases[0].GetAttachments().at(0).filename, "check_image.txt");
}

// The second start is made from within the first phase's test, so the run is certain to be going
// and no timing is involved.
TEST(WduDiagnosticsControllerTest, AStartWhileARunGoesIsRefused) {
  ScriptedUnit unit({"check_image", "check_battery"});
  const ZqScopedPlatformOverride override(unit);
  WduDiagnosticsController controller;
  std::string second;
  unit.hook = [&](const std::string& identifier) {
    // Without this the attempt would be repeated in the second phase and overwrite `second`.
    if (identifier != "check_image") return;
    EXPECT_TRUE(controller.IsRunning());
    // The refusal is caught here and kept as text. If it escaped from the hook, it would count as
    // an error of "check_image" itself.
    second = ZqThrownText([&] { controller.StartQATests(nullptr, nullptr, {}); });
  };
  controller.StartQATests(nullptr, nullptr, {});
  EXPECT_EQ(second, "runtime_error: A unit QA or factory setup run is already going");
  // The refused start leaves the current run alone: each test ran once, and the second one still
  // followed.
  EXPECT_EQ(unit.ran, (std::vector<std::string>{"check_image", "check_battery"}));
  EXPECT_FALSE(controller.IsRunning());
}

// Plays a reboot without one. A backup is written by hand into the folder that survives,
// StageTrunnelBackup moves it to the folder for the current boot, and StartQATests takes it up
// from there alone.
TEST(WduDiagnosticsControllerTest, ARebootingPhaseWritesTheBackupAndTheNextRunAfterStagingResumesThere) {
  ScriptedUnit unit({"check_image", "format_sdcard", "check_battery"});
  unit.outcomes = {{"check_image", TestStatus::Failed}};
  const ZqScopedPlatformOverride override(unit);
  const std::filesystem::path surviving = unit.GetDirectory(ZqPlatform::SystemDirectory::Staging) / "trunnel";
  const std::filesystem::path staged = unit.GetDirectory(ZqPlatform::SystemDirectory::Temporary) / "trunnel";
  WduDiagnosticsController controller;
  // This run supplies a record whose phase names and count fit the unit, which a backup must do to
  // be accepted.
  controller.StartQATests(nullptr, nullptr, {});
  // A run before the reboot, as the rebooting phase leaves it.
  RunningDiagnosticTaskInfo before = controller.GetRunningTaskInfo();
  before.phases[1].SetWillReboot();
  // The identifier names the phase that was interrupted. The resumed run begins with that phase
  // again, not with the one after it.
  TrunnelBackup::WriteQAInterruptBackup(surviving, before, "format_sdcard", ZqKeyValueList{{"k", 1}});
  // Not staged: the next run starts from the beginning.
  unit.ran.clear();
  controller.StartQATests(nullptr, nullptr, {});
  EXPECT_EQ(unit.ran.size(), 3u);
  // Staging takes the backup out of the surviving folder, so a later boot cannot stage the same
  // one twice.
  controller.StageTrunnelBackup();
  EXPECT_FALSE(std::filesystem::exists(surviving / "qa_interruption"));
  unit.ran.clear();
  // With the script cleared, "check_image" would pass if it ran again. The Failed expected for it
  // below can therefore only come from the backup.
  unit.outcomes.clear();
  controller.StartQATests(nullptr, nullptr, {});
  EXPECT_EQ(unit.ran, (std::vector<std::string>{"format_sdcard", "check_battery"}));
  // The first phase keeps its record from before the reboot; the backup was used once.
  EXPECT_EQ(Results(controller.GetRunningTaskInfo()),
            (std::vector<PhaseResult>{PhaseResult::Failed, PhaseResult::Passed, PhaseResult::Passed}));
  EXPECT_FALSE(std::filesystem::exists(staged / "qa_interruption"));
  // The reboot was only simulated through the backup; resuming must not trigger a real one.
  EXPECT_EQ(unit.reboots, 0);
  // A cleanup erases a backup wherever it lies.
  TrunnelBackup::WriteQAInterruptBackup(surviving, before, "format_sdcard", {});
  TrunnelBackup::WriteQAInterruptBackup(staged, before, "format_sdcard", {});
  // One backup lies in each folder here, so a cleanup that looked in just one of them would leave
  // the other behind.
  controller.CleanupQATests(nullptr);
  EXPECT_FALSE(std::filesystem::exists(surviving / "qa_interruption"));
  EXPECT_FALSE(std::filesystem::exists(staged / "qa_interruption"));
}

// A backup is checked against the tests of the unit before anything runs: the number of phases,
// the interrupted identifier and the phase names.
TEST(WduDiagnosticsControllerTest, ABackupThatDoesNotFitTheRunIsRefused) {
  ScriptedUnit unit({"check_image", "format_sdcard"});
  const ZqScopedPlatformOverride override(unit);
  const std::filesystem::path staged = unit.GetDirectory(ZqPlatform::SystemDirectory::Temporary) / "trunnel";
  WduDiagnosticsController controller;
  // Makes a record with nothing but phase names, which is all that these checks look at.
  const auto info = [](std::vector<std::string> names) {
    RunningDiagnosticTaskInfo task;
    for (const std::string& name : names) task.phases.emplace_back(name);
    return task;
  };
  struct Case {
    RunningDiagnosticTaskInfo backup;
    const char* interrupted;
    const char* error;
  };
  // The unit has two tests, so three phases are one too many, and that is reported although the
  // names are wrong as well. In the second case the first name fits but no test is called
  // "nothing". In the third the identifier is known, but phase 0 is "other" where the unit has
  // "Test check_image".
  const Case cases[] = {
      {info({"a", "b", "c"}), "format_sdcard", "runtime_error: Backup size mismatch, expected 2 but got 3"},
      {info({"Test check_image", "b"}), "nothing", "runtime_error: Found no match for interrupted task: nothing"},
      {info({"other", "b"}), "format_sdcard",
       "runtime_error: Backup phase name order mismatch, expected 'Test check_image' but got 'other'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Written anew for each case, because the refused start before it has erased the last one.
    TrunnelBackup::WriteQAInterruptBackup(staged, c.backup, c.interrupted, {});
    unit.ran.clear();
    EXPECT_EQ(ZqThrownText([&] { controller.StartQATests(nullptr, nullptr, {}); }), c.error);
    EXPECT_TRUE(unit.ran.empty());
    // A refused backup is erased too, otherwise every later start would fail on it again.
    EXPECT_FALSE(std::filesystem::exists(staged / "qa_interruption"));
  }
}

// Tasks that answer, throw or report progress as each test says.
class ScriptedFactory final : public TrunnelFactorySetup {
 public:
  // Hands out the scripted tasks whatever the settings are.
  std::vector<FactorySetupTask> GetSetupTasks(const ZqKeyValueList&) const override { return tasks; }
  // Passes by returning and fails by throwing; the key "bad" alone decides, whatever its value.
  void VerifySettings(const ZqKeyValueList& settings) const override {
    if (settings.HasKey("bad")) throw std::runtime_error("serial differs");
  }
  ZqKeyValueList ReadSettings() const override { return ZqKeyValueList{{"serial", "S1"}}; }
  ZqKeyValueList GetSettingsSchema() const override { return ZqKeyValueList{{"type", "object"}}; }
  std::vector<FactorySetupTask> tasks;
};

// Tasks run in order until one throws; the later ones are marked Skipped and their functions are
// not called.
TEST(WduDiagnosticsControllerTest, AFactorySetupStopsAtTheFirstFailureAndSkipsTheRest) {
  ScriptedUnit unit({"check_image"});
  const ZqScopedPlatformOverride override(unit);
  WduDiagnosticsController controller;
  // Leaves a finished QA record behind. The four phases counted below are the settings phase and
  // the three tasks, so the set-up replaces that record and does not add to it.
  controller.StartQATests(nullptr, nullptr, {});
  ScriptedFactory factory;
  int thirdRan = 0;
  factory.tasks = {
      {"write",
       [](std::function<void(double)> progress) {
         progress(0.5);
         return std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}};
       }},
      {"burn",
       [](std::function<void(double)>) -> std::vector<std::pair<std::string, std::string>> {
         // The lambda spells out its return type because a body that only throws would be deduced
         // as returning void, which does not convert to the task's function type.
         throw std::runtime_error("fuse blown");
       }},
      {"lock",
       [&](std::function<void(double)>) {
         ++thirdRan;
         return std::vector<std::pair<std::string, std::string>>{};
       }},
  };
  Updates updates(controller);
  controller.RunFactorySetup(factory, ZqKeyValueList{{"command", "TrunnelWriteFactory"}, {"id", 3}, {"serial", "S1"}});
  EXPECT_EQ(thirdRan, 0);
  const RunningDiagnosticTaskInfo info = controller.GetRunningTaskInfo();
  EXPECT_EQ(info.name, "Factory setup");
  EXPECT_EQ(info.type, DiagnosticTaskType::Action);
  ASSERT_EQ(info.phases.size(), 4u);
  EXPECT_EQ(Results(info), (std::vector<PhaseResult>{PhaseResult::Passed, PhaseResult::Passed, PhaseResult::Failed,
                                                     PhaseResult::Skipped}));
  // The settings are kept with the run as JSON. "command" and "id" belong to the request and are
  // dropped, which leaves the serial.
  EXPECT_EQ(
      info.phases[0].GetAttachments(),
      (std::vector<ZqPlatformTest::TestAttachment>{{"pellow_factory.json", "pellow_factory", R"({"serial":"S1"})"}}));
  EXPECT_EQ(info.phases[2].begin()->name, "Error");
  EXPECT_EQ(info.phases[2].begin()->measurement, "fuse blown");
  // Running and finished of three phases, one progress report and one update after the skipping.
  EXPECT_EQ(updates.infos.size(), 7u);
  // 0.5 is exact in float as well as in double, so comparing for equality is sound.
  EXPECT_EQ(updates.infos[3].phases[1].GetProgress(), 0.5f);
}

// Checks first which commands are registered, then runs them through the API with a subscriber on
// the status stream.
TEST(WduDiagnosticsControllerTest, TheCommandsFollowThePlatformAndCheckTheClockNumbers) {
  ScriptedUnit unit({"check_image"});
  auto factory = std::make_shared<ScriptedFactory>();
  // Set before the commands are registered, since the platform throws when asked for a factory
  // set-up it lacks.
  unit.factory = factory;
  const ZqScopedPlatformOverride override(unit);
  ZqDiagnosticsModule module;
  // Loading throws for a module standing alone, yet its controller has to exist afterwards: the
  // commands below reach it through the module.
  EXPECT_ANY_THROW(module.OnModulesLoaded());
  ASSERT_NE(module.GetWduDiagnosticsController(), nullptr);
  // The write flag decides on "TrunnelWriteFactory" alone; reading, verifying and the QA commands
  // are there either way.
  for (const bool write : {false, true}) {
    Api::ExternalApi api(Api::AccessLevel::Extended, "External API", "", "stream", 8);
    Api::WduDiagnosticsApi::RegisterCommands(Api::CommandCategory("Unit QA"), api, &module, nullptr, nullptr, write);
    const std::vector<std::string> commands = api.GetCommandList();
    const auto has = [&](const char* name) {
      return std::find(commands.begin(), commands.end(), name) != commands.end();
    };
    EXPECT_EQ(has("TrunnelWriteFactory"), write);
    EXPECT_EQ(api.GetStreamDocumentation("WduDiagnosticsStatus").description, "Subscribe to running tests");
    for (const char* name : {"TrunnelVerifyFactory", "TrunnelReadFactory", "StartQATests", "CleanupQATests"}) {
      EXPECT_TRUE(has(name)) << name;
      EXPECT_EQ(api.GetCommandAccessLevel(name), Api::AccessLevel::Extended);
    }
  }
  Api::ExternalApi api(Api::AccessLevel::Extended, "External API", "", "stream", 8);
  apitest::ApiMessageRecorder recorder(api);
  Api::WduDiagnosticsApi::RegisterCommands(Api::CommandCategory("Unit QA"), api, &module, nullptr, nullptr, true);
  // Subscribed before the runs so that their status messages are recorded along with the replies.
  api.InitSubscription("WduDiagnosticsStatus", std::string("status"), ZqKeyValueList());
  const auto run = [&](ZqKeyValueList request) { return apitest::JsonText(recorder.Run(request)); };
  EXPECT_NE(run(ZqKeyValueList{{"command", "TrunnelReadFactory"}, {"id", 1}}).find(R"("data":{"serial":"S1"})"),
            std::string::npos);
  EXPECT_NE(run(ZqKeyValueList{{"command", "TrunnelVerifyFactory"}, {"id", 2}, {"bad", 1}}).find("serial differs"),
            std::string::npos);
  // NaN is not finite, 1e300 is finite but far out of range, and -1e10 seconds is the subtle one:
  // it looks like an ordinary number, but as nanoseconds it is -1e19, below the lowest signed
  // 64-bit value of about -9.2e18.
  for (const double bad : {std::nan(""), 1e300, -1e10}) {
    const std::string reply = run(ZqKeyValueList{
        {"command", "StartQATests"},
        {"id", 3},
        {"timeSync", ZqValue(ZqKeyValueList{{"adjustmentInSeconds", bad}, {"timezoneOffsetInMinutes", 0}})}});
    EXPECT_NE(reply.find("timeSync.adjustmentInSeconds is not a finite time within the clock's range"),
              std::string::npos)
        << reply;
  }
  // The bad clock numbers are refused before the first test, and reading or verifying the factory
  // settings runs none.
  EXPECT_TRUE(unit.ran.empty());
  // Counted only now, so that the replies and messages so far do not enter the sum below.
  const size_t before = recorder.Count();
  // Fractions and a negative offset are valid; only the range and finiteness matter.
  EXPECT_NE(
      run(ZqKeyValueList{
              {"command", "StartQATests"},
              {"id", 4},
              {"timeSync", ZqValue(ZqKeyValueList{{"adjustmentInSeconds", 1.5}, {"timezoneOffsetInMinutes", -0.5}})}})
          .find(R"("ok":true)"),
      std::string::npos);
  EXPECT_EQ(unit.ran, std::vector<std::string>{"check_image"});
  // Two stream messages (running, finished) and the reply.
  EXPECT_EQ(recorder.Count(), before + 3);
  // The old count is the index of the first new message, which is the one sent when the phase
  // started.
  EXPECT_NE(
      recorder.Texts()[before].find(R"("data":{"phases":[{"phaseName":"Test check_image","phaseStatus":"Running")"),
      std::string::npos)
      << recorder.Texts()[before];
}

}  // namespace
