// The unit's own QA tasks: which a hardware has and where they go, the factory data check, the
// report after the reboot and the command runner with the real "date".
#include <modules/diagnostics/EngineLevelDiagnostics.h>

#include <modules/node/NodeConfigurationModule.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimeInterval.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using EngineLevelDiagnostics::TaskEntry;
using EngineLevelDiagnostics::TaskKind;

// Keeps the order of the phases, so comparing the result checks both which tasks are there and
// where they stand.
std::vector<std::string> Identifiers(const std::vector<ZqDiagnosticsPhase>& phases) {
  std::vector<std::string> identifiers;
  for (const ZqDiagnosticsPhase& phase : phases) identifiers.push_back(phase.GetIdentifier());
  return identifiers;
}

// Phases named after their kind.
std::vector<std::string> Placed(const std::vector<std::string>& platformTests, const std::string& hardware) {
  std::vector<ZqDiagnosticsPhase> phases;
  // Each platform test uses one text as identifier and name and has an empty body, because the
  // phases are placed here and never run.
  for (const std::string& test : platformTests) phases.emplace_back(test, test, [](ZqDiagnosticsPhaseInfo&) {});
  EngineLevelDiagnostics::PlaceTasks(
      phases, EngineLevelDiagnostics::GetTasksForPlatform(hardware),
      [](const TaskEntry& entry) -> std::optional<ZqDiagnosticsPhase> {
        // The numeric value of the kind is the index, so these names must stand in the order of
        // TaskKind, and a kind added there needs its own entry here.
        const char* names[] = {"sync", "reboot_sync", "factory", "recording", "mechanical"};
        const char* name = names[static_cast<int>(entry.kind)];
        return ZqDiagnosticsPhase(name, name, [](ZqDiagnosticsPhaseInfo&) {});
      });
  return Identifiers(phases);
}

TEST(EngineLevelDiagnosticsTest, EachHardwareGetsItsTasksInTheirPlaces) {
  const std::vector<std::string> tests{"check_image", "format_sdcard", "check_wifi_ap", "check_battery"};
  // Four platform tests and four unit tasks give eight phases. This hardware has "reboot_sync"
  // where the others below have the plain "sync", and its tasks are spread between the platform
  // tests instead of standing in front.
  EXPECT_EQ(Placed(tests, "uWDU"),
            (std::vector<std::string>{"check_image", "mechanical", "format_sdcard", "reboot_sync", "factory",
                                      "check_wifi_ap", "recording", "check_battery"}));
  for (const char* hardware : {"KRV9", "Larchet"}) {
    EXPECT_EQ(Placed(tests, hardware), (std::vector<std::string>{"sync", "factory", "check_image", "format_sdcard",
                                                                 "check_wifi_ap", "check_battery"}));
  }
  // Same start as the two above, plus a mechanical task that follows "check_battery".
  EXPECT_EQ(Placed(tests, "FNU-7"), (std::vector<std::string>{"sync", "factory", "check_image", "format_sdcard",
                                                              "check_wifi_ap", "check_battery", "mechanical"}));
  // The name must match exactly: other letter case, a trailing space, an empty name and an unknown
  // name each give an empty task list, not an error.
  for (const char* hardware : {"uwdu", "uWDU ", "", "Other"}) {
    EXPECT_TRUE(EngineLevelDiagnostics::GetTasksForPlatform(hardware).empty()) << hardware;
  }
  // Must exist before Placed runs, since the message counted below is logged during the placing.
  ZqLogCapture log;
  // Without "check_battery" the mechanical task has lost its anchor, yet it is kept and put last.
  // That is also where it would stand with the anchor, so the log message is what shows that the
  // fallback was taken.
  EXPECT_EQ(Placed({"check_image"}, "FNU-7"),
            (std::vector<std::string>{"sync", "factory", "check_image", "mechanical"}));
  EXPECT_EQ(log.Count("Could not find existing task 'check_battery', expected to precede task 'mechanical'. Will be "
                      "inserted last."),
            1u);
}

TEST(EngineLevelDiagnosticsTest, AFailedFactoryCheckKeepsTheExpectedDataAttached) {
  ZqDiagnosticsPhase phase = EngineLevelDiagnostics::MakeFactoryDataVerifyTestTask(ZqKeyValueList{{"serial", "S1"}});
  EXPECT_EQ(phase.GetIdentifier(), "verify_factory");
  // Calling the phase runs its check; the status has to be fetched afterwards to hold the result.
  phase();
  const ZqDiagnosticsPhaseInfo info = phase.GetPhaseStatus();
  EXPECT_EQ(info.GetName(), "Verify factory data");
  EXPECT_EQ(info.GetResult(), ZqDiagnosticsPhaseInfo::PhaseResult::Failed);
  EXPECT_EQ(
      info.GetAttachments(),
      (std::vector<ZqPlatformTest::TestAttachment>{{"pellow_factory.json", "pellow_factory", R"({"serial":"S1"})"}}));
  // Asserted rather than expected, because the lines below dereference begin(), which needs at
  // least one measurement.
  ASSERT_EQ(std::distance(info.begin(), info.end()), 1);
  EXPECT_EQ(info.begin()->name, "Error");
  EXPECT_EQ(info.begin()->measurement, "Trunnel factory setup is unsupported on this platform");
}

TEST(EngineLevelDiagnosticsTest, AfterTheRebootTheSyncReportsWhatItStoredAndTheDateNow) {
  // The stored numbers are nanoseconds: 1500000000 is 1.5 seconds and -1800000000000 is minus 30
  // minutes. The dates keep the newline that "date" prints, and the report passes it on.
  ZqDiagnosticsPhase phase = EngineLevelDiagnostics::Rebooting::MakePostRebootTimeSyncTask(
      ZqKeyValueList{{"clock_adjustment", 1500000000LL},
                     {"timezone_offset", -1800000000000LL},
                     {"date_before_sync", "Mon Jan  5 10:00:00 UTC 2026\n"},
                     {"date_after_sync", "Mon Jan  5 10:00:01 UTC 2026\n"}});
  EXPECT_EQ(phase.GetIdentifier(), "time_sync_with_reboot");
  phase();
  const ZqDiagnosticsPhaseInfo info = phase.GetPhaseStatus();
  EXPECT_EQ(info.GetResult(), ZqDiagnosticsPhaseInfo::PhaseResult::Passed);
  std::vector<std::string> texts;
  for (const auto& measurement : info) texts.push_back(measurement.name + "=" + measurement.measurement);
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "Sync clock adjustment=1500000000ns");
  EXPECT_EQ(texts[1], "Sync timezone offset=-1800000000000ns");
  EXPECT_EQ(texts[2], "Time before sync=Mon Jan  5 10:00:00 UTC 2026\n");
  // This date is taken while the phase runs, so its value can't be known here; the label and the
  // closing newline are what can be checked.
  EXPECT_EQ(texts[4].find("Time after sync after reboot="), 0u);
  EXPECT_EQ(texts[4].back(), '\n');
  // Stored data that is not whole ends the run.
  ZqDiagnosticsPhase broken = EngineLevelDiagnostics::Rebooting::MakePostRebootTimeSyncTask(ZqKeyValueList{});
  // Missing entries come out of the call as an exception, unlike the failed factory check above,
  // which ends as a phase result.
  EXPECT_ANY_THROW(broken());
}

std::vector<std::string> Errors(const ZqDiagnosticsPhase& phase) {
  std::vector<std::string> errors;
  for (const auto& measurement : phase.GetPhaseStatus()) {
    if (measurement.name == "Error") errors.push_back(measurement.measurement);
  }
  return errors;
}

TEST(EngineLevelDiagnosticsTest, WithoutUnitHardwareTheNodeTasksFailInTheirPhases) {
  NodeConfigurationModule node;
  // The phase runs until its time limit here, so one millisecond keeps the test short.
  ZqDiagnosticsPhase mechanical = EngineLevelDiagnostics::MakeMechanicalTestTask(node, std::chrono::milliseconds(1));
  EXPECT_EQ(mechanical.GetIdentifier(), "mechanical_test");
  mechanical();
  // Two errors in this order: a failed start does not end the phase, which goes on to report the
  // timeout as well.
  EXPECT_EQ(Errors(mechanical),
            (std::vector<std::string>{"Could not start the mechanical test", "Mechanical test timed out"}));
  EXPECT_EQ(mechanical.GetPhaseStatus().GetResult(), ZqDiagnosticsPhaseInfo::PhaseResult::Failed);
  // The desktop has no time controller: no clock change and no reboot.
  ZqDiagnosticsPhase sync =
      EngineLevelDiagnostics::Rebooting::MakePreRebootTimeSyncTask(node, ZqTimeInterval::Seconds(1.5), {});
  sync();
  EXPECT_EQ(Errors(sync), std::vector<std::string>{"Unit has no time controller"});
  // Asked after the run, when the phase has found no controller: it requests no reboot and leaves
  // no data behind for a later start.
  EXPECT_FALSE(sync.RebootsAfterRunning());
  EXPECT_TRUE(sync.GetPhaseStatus().GetBackupUserData().IsEmpty());
  ZqDiagnosticsPhase plain = EngineLevelDiagnostics::MakeTimeSyncTestTask(node, {}, {});
  EXPECT_EQ(plain.GetIdentifier(), "time_sync");
  plain();
  EXPECT_EQ(Errors(plain), std::vector<std::string>{"Unit has no time controller"});
}

TEST(EngineLevelDiagnosticsTest, TheCommandRunnerCapturesBothOutputsAndTheExitCode) {
  // One missing and one existing folder make a single call fill both outputs; ls exits with 2 when
  // it can't access a folder named on its command line.
  const CommandResult listing = RunCommand("ls /nonexistent-folder-of-this-test /");
  EXPECT_EQ(listing.exitCode, 2);
  EXPECT_NE(listing.standardOutput.find("usr"), std::string::npos);
  EXPECT_NE(listing.standardError.find("nonexistent-folder-of-this-test"), std::string::npos);
  // The two spaces become one, so the command is split into arguments at whitespace; the output
  // keeps its final newline.
  EXPECT_EQ(RunCommandForOutput("echo a  b"), "a b\n");
  // RunCommandForOutput throws on a non-zero exit code, where RunCommand above returned it. As
  // "false" prints nothing, the message ends right after "error: ".
  EXPECT_EQ(ZqThrownText([] { RunCommandForOutput("false"); }),
            "runtime_error: Command 'false' returned exitcode: 1, and error: ");
  // RunCommand does throw when the program can't be started at all, since there is no exit code to
  // return.
  EXPECT_EQ(ZqThrownText([] { RunCommand("zq-no-such-program-here"); }),
            "runtime_error: Failed to start zq-no-such-program-here: No such file or directory");
}

}  // namespace
