/*
 * Builds the diagnostics phases that work on the running unit: clock setting, the mechanical test
 * and the check of factory data. GetTasksForPlatform names the tasks for a hardware model, and
 * PlaceTasks has them made into phases and inserts these among the existing ones. A phase reports
 * through its info object, where the errors it catches become failed measurements. The clock test
 * that spans a reboot consists of two phases joined by saved user data. RunCommand and
 * RunCommandForOutput run the command lines it needs.
 */
#include <modules/diagnostics/EngineLevelDiagnostics.h>

#include <modules/node/MechanicalTestController.h>
#include <modules/node/NodeConfigurationModule.h>

#include <zqf/api/formatters/DataMessageFormatter.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/TrunnelFactorySetup.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqProgramRun.h>
#include <zqf/platform/ZqTimeController.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace EngineLevelDiagnostics {
namespace {

constexpr const char* kSyncName = "Synchronize clock with client";

void AddError(ZqDiagnosticsPhaseInfo& info, const std::string& text) {
  info.AddMeasurement({"Error", text, "", MeasurementResult::Failed});
}

// Throws unless the unit's clock is set by hand.
void RequireManualTimeSync() {
  const std::shared_ptr<ZqTimeController> controller = ZqPlatform::GetInstance()->GetTimeController();
  if (!controller) throw std::runtime_error("Unit has no time controller");
  const ZqTimeController::Settings settings = controller->GetSynchronizationSettings();
  const auto strategy = settings.find(ZqTimeControllerKeys::strategy);
  if (strategy == settings.end() || strategy->second != ZqTimeControllerKeys::manualTimeSync) {
    throw std::runtime_error("Time synchronization is not manual");
  }
}

// What the mechanical test's answer handler shares with the waiting phase: it lives as long as
// either, so that a late answer only fills a state nobody reads.
struct MechanicalWait {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  // Set when the waiting phase has stopped waiting, with or without an answer; later answers are
  // then ignored.
  bool abandoned = false;
  MechanicalTestResult result;
};

}  // namespace

// The second value is the identifier of the phase the task has to follow; nullopt puts it at the
// front. An unknown model gets no tasks.
std::vector<TaskEntry> GetTasksForPlatform(const std::string& hardwareName) {
  if (hardwareName == "uWDU") {
    return {{TaskKind::MechanicalTest, "check_image"},
            {TaskKind::TimeSyncWithReboot, "format_sdcard"},
            {TaskKind::FactoryDataVerification, "format_sdcard"},
            {TaskKind::RecordingTest, "check_wifi_ap"}};
  }
  if (hardwareName == "KRV9" || hardwareName == "Larchet") {
    return {{TaskKind::TimeSync, std::nullopt}, {TaskKind::FactoryDataVerification, std::nullopt}};
  }
  if (hardwareName == "FNU-7") {
    return {{TaskKind::TimeSync, std::nullopt},
            {TaskKind::FactoryDataVerification, std::nullopt},
            {TaskKind::MechanicalTest, "check_battery"}};
  }
  return {};
}

void PlaceTasks(std::vector<ZqDiagnosticsPhase>& phases, const std::vector<TaskEntry>& entries,
                const std::function<std::optional<ZqDiagnosticsPhase>(const TaskEntry&)>& make) {
  // Backwards, because an insertion lands directly behind the predecessor or at the front and
  // pushes earlier insertions back. For uWDU, the factory check goes behind format_sdcard first
  // and the clock test then goes between them, which gives the listed order.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    std::optional<ZqDiagnosticsPhase> phase = make(*entry);
    if (!phase) continue;
    if (!entry->precedingTask) {
      phases.insert(phases.begin(), std::move(*phase));
      continue;
    }
    // Searched anew for each entry, as an insertion invalidates the vector's iterators. Phases
    // placed earlier in this loop can be found too.
    const auto found = std::find_if(phases.begin(), phases.end(), [&](const ZqDiagnosticsPhase& existing) {
      return existing.GetIdentifier() == *entry->precedingTask;
    });
    if (found == phases.end()) {
      ZqPrintWarning("Could not find existing task '%s', expected to precede task '%s'. Will be inserted last.",
                     entry->precedingTask->c_str(), phase->GetIdentifier().c_str());
      phases.push_back(std::move(*phase));
    } else {
      phases.insert(std::next(found), std::move(*phase));
    }
  }
}

ZqDiagnosticsPhase MakeTimeSyncTestTask(NodeConfigurationModule& node, ZqTimeInterval adjustment,
                                        ZqTimeInterval timezoneOffset) {
  // node is captured by reference, so it has to outlive the phase. The check comes first, so a
  // unit whose synchronization is not manual keeps its clock untouched.
  return ZqDiagnosticsPhase("time_sync", kSyncName, [&node, adjustment, timezoneOffset](ZqDiagnosticsPhaseInfo& info) {
    try {
      RequireManualTimeSync();
      node.AdjustSystemTime(adjustment, timezoneOffset);
    } catch (const std::exception& error) {
      AddError(info, error.what());
    }
  });
}

// The answer comes through a callback, possibly on another thread, while the phase waits for at
// most the timeout. Both share one MechanicalWait, because the callback may outlive this call. The
// parts of the answer then become passed or failed measurements, each with its question.
ZqDiagnosticsPhase MakeMechanicalTestTask(NodeConfigurationModule& node, std::chrono::milliseconds timeout) {
  return ZqDiagnosticsPhase(
      "mechanical_test", "Perform mechanical test on device", [&node, timeout](ZqDiagnosticsPhaseInfo& info) {
        const auto wait = std::make_shared<MechanicalWait>();
        const bool started = node.StartMechanicalTest([wait](MechanicalTestResult result) {
          std::lock_guard<std::mutex> lock(wait->mutex);
          if (wait->abandoned || wait->finished) return;
          wait->result = std::move(result);
          wait->finished = true;
          wait->done.notify_all();
        });
        if (!started) AddError(info, "Could not start the mechanical test");
        MechanicalTestResult result;
        {
          std::unique_lock<std::mutex> lock(wait->mutex);
          // The predicate guards against spurious wake-ups and also covers an answer that came
          // before the wait began: the call then returns at once.
          wait->done.wait_for(lock, timeout, [&] { return wait->finished; });
          wait->abandoned = true;
          if (!wait->finished) {
            lock.unlock();
            AddError(info, "Mechanical test timed out");
            return;
          }
          result = wait->result;
        }
        const std::string hardware = ZqPlatform::GetInstance()->GetHardwareName();
        const auto check = [&](const std::string& name, const std::string& question, bool passed) {
          info.AddMeasurement({name, "", question, passed ? MeasurementResult::Passed : MeasurementResult::Failed});
        };
        for (size_t i = 0; i < result.buttonResults.size(); ++i) {
          const auto& button = result.buttonResults[i];
          check("Button " + std::to_string(i) + " working",
                "Press and release button " + std::to_string(i) + " (" + button.name + ") on the " + hardware,
                button.working);
        }
        check("Buzzer", "Did the buzzer buzz(vibrate)?", result.buzzerWorking);
        check("Button aligment", "Does the horizontal, 1px, lines align with the center of the buttons?",
              result.buttonsAligned);
        for (const auto& colour : result.screenColorResults) {
          std::string title = colour.name;
          // toupper is undefined for negative char values, hence the cast. The name red yields the
          // question "Red screen. Are all pixels red?".
          if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
          check("Screen color " + colour.name, title + " screen. Are all pixels " + colour.name + "?", colour.correct);
        }
        check("Screen edge aligment",
              "If you look straight down on the screen. Are the stippled, 1px, line around the edge visible?",
              result.edgesVisible);
      });
}

ZqDiagnosticsPhase MakeFactoryDataVerifyTestTask(ZqKeyValueList deviceProperties) {
  return ZqDiagnosticsPhase("verify_factory", "Verify factory data",
                            [properties = std::move(deviceProperties)](ZqDiagnosticsPhaseInfo& info) {
                              try {
                                // Attached before the verification, so the expected values are in
                                // the report even when VerifySettings throws.
                                info.SetAttachments({{"pellow_factory.json", "pellow_factory",
                                                      Api::DataMessageFormatter<ZqKeyValueList>().Format(properties)}});
                                ZqPlatform::GetInstance()->GetFactorySetup()->VerifySettings(properties);
                              } catch (const std::exception& error) {
                                AddError(info, error.what());
                              }
                            });
}

namespace Rebooting {

// First half of the clock test: sets the clock, saves what the second half will report and
// announces the reboot. An exception on the way skips that announcement and becomes a failed
// measurement.
ZqDiagnosticsPhase MakePreRebootTimeSyncTask(NodeConfigurationModule& node, ZqTimeInterval adjustment,
                                             ZqTimeInterval timezoneOffset) {
  return ZqDiagnosticsPhase(
      "time_sync_with_reboot", kSyncName, [&node, adjustment, timezoneOffset](ZqDiagnosticsPhaseInfo& info) {
        try {
          RequireManualTimeSync();
          const std::string before = RunCommandForOutput("date");
          node.AdjustSystemTime(adjustment, timezoneOffset);
          const std::string after = RunCommandForOutput("date");
          // Memory does not survive the reboot, so the figures travel as user data.
          // MakePostRebootTimeSyncTask reads the same four keys; a key renamed here has to be
          // renamed there. Times are whole nanoseconds: 1.5 s is stored as 1500000000.
          info.SetBackupUserData(ZqKeyValueList{{"clock_adjustment", adjustment.GetNanoSeconds()},
                                                {"timezone_offset", timezoneOffset.GetNanoSeconds()},
                                                {"date_before_sync", before},
                                                {"date_after_sync", after}});
          info.SetWillReboot();
        } catch (const std::exception& error) {
          AddError(info, error.what());
        }
      });
}

// Second half, with the same phase identifier as the first. The user data is copied into the
// phase, and date is run again to show the clock after the restart. The entries are records for a
// reader: nothing is compared, they are entered as passed.
ZqDiagnosticsPhase MakePostRebootTimeSyncTask(const ZqKeyValueList& userData) {
  return ZqDiagnosticsPhase("time_sync_with_reboot", kSyncName, [userData](ZqDiagnosticsPhaseInfo& info) {
    const auto passed = [&](const char* name, const std::string& measurement) {
      info.AddMeasurement({name, measurement, "", MeasurementResult::Passed});
    };
    passed("Sync clock adjustment", std::to_string(userData.Get("clock_adjustment").GetInt()) + "ns");
    passed("Sync timezone offset", std::to_string(userData.Get("timezone_offset").GetInt()) + "ns");
    passed("Time before sync", userData.Get("date_before_sync").GetString());
    passed("Time after sync before reboot", userData.Get("date_after_sync").GetString());
    passed("Time after sync after reboot", RunCommandForOutput("date"));
  });
}

}  // namespace Rebooting
}  // namespace EngineLevelDiagnostics

// Splits at white space with no shell involved: quotes, variables and pipes have no meaning, and
// an argument cannot contain a space. A blank command line throws.
CommandResult RunCommand(const std::string& commandLine) {
  std::vector<std::string> words;
  std::istringstream stream(commandLine);
  for (std::string word; stream >> word;) words.push_back(word);
  if (words.empty()) throw std::runtime_error("No command to run");
  // Copied out before words is moved into the call; the list still starts with the program name.
  const std::string program = words.front();
  return ZqRunProgram(program, std::move(words));
}

// An exit code other than 0 becomes an exception that carries the program's standard error.
std::string RunCommandForOutput(const std::string& commandLine) {
  CommandResult result = RunCommand(commandLine);
  if (result.exitCode != 0) {
    throw std::runtime_error("Command '" + commandLine + "' returned exitcode: " + std::to_string(result.exitCode) +
                             ", and error: " + result.standardError);
  }
  return std::move(result.standardOutput);
}
