#pragma once

#include <zqf/diagnostics/ZqDiagnosticsPhase.h>
#include <zqf/platform/ZqProgramRun.h>
#include <zqf/value/ZqKeyValueList.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class NodeConfigurationModule;
class RecordingManagerInterface;
class ZqTimeInterval;

// The handheld unit's own QA tasks beside the platform's tests: which a unit's hardware has and
// where they go, and the tasks that need no node of the unit.
namespace EngineLevelDiagnostics {

enum class TaskKind : int32_t {
  TimeSync = 0,
  TimeSyncWithReboot = 1,
  FactoryDataVerification = 2,
  RecordingTest = 3,
  MechanicalTest = 4,
};

struct TaskEntry {
  TaskKind kind = TaskKind::TimeSync;
  // The platform test after which the task goes; none: the front of the run.
  std::optional<std::string> precedingTask;
};

// The tasks of the hardware name (compared whole and case-sensitively), in order.
std::vector<TaskEntry> GetTasksForPlatform(const std::string& hardwareName);

// Places the phases of the entries among the run's phases: walked from the last entry to the
// first, a phase without a preceding task goes to the front, one with it directly after the first
// phase of that identifier, or last (with a warning) when there is none. `make` gives an entry's
// phase, or nothing to leave the entry out.
void PlaceTasks(std::vector<ZqDiagnosticsPhase>& phases, const std::vector<TaskEntry>& entries,
                const std::function<std::optional<ZqDiagnosticsPhase>(const TaskEntry&)>& make);

// "time_sync": sets the clock through the node when the unit's time is set manually; failures
// are the measurement "Error".
ZqDiagnosticsPhase MakeTimeSyncTestTask(NodeConfigurationModule& node, ZqTimeInterval adjustment,
                                        ZqTimeInterval timezoneOffset);

// "mechanical_test": the operator's answers of the unit's mechanical test as measurements, waited
// for up to the timeout. A result after the wait changes nothing of the finished phase.
ZqDiagnosticsPhase MakeMechanicalTestTask(NodeConfigurationModule& node,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(300));

// "verify_factory": attaches the properties as "pellow_factory.json", then verifies them with
// the platform's factory setup; a failure is the measurement "Error".
ZqDiagnosticsPhase MakeFactoryDataVerifyTestTask(ZqKeyValueList deviceProperties);

// The recordings that the recording test made and did not remove (a failed inspection, a summary
// without a length), each with the recording folders of its test. Any thread.
class QATestRecordings {
 public:
  void Add(std::filesystem::path recording, std::vector<std::filesystem::path> folders);
  void Forget(const std::filesystem::path& recording);
  std::vector<std::filesystem::path> List() const;
  // Removes every kept recording that lies inside its folders (the others are logged and left)
  // and forgets them all.
  void EraseAll();

 private:
  mutable std::mutex mMutex;
  std::vector<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>> mRecordings;
};

// The recording partitions of the platform's storage manager: where the recording test's files go.
std::vector<std::filesystem::path> RecordingFolders();
// Whether the path, every link resolved, lies by whole components inside one of the folders
// (also resolved); a folder itself is not inside.
bool LiesInsideFolders(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);
// Removes the path recursively when it lies inside the folders; otherwise logs it and leaves it.
// True when it was removed or was already gone.
bool RemoveRecording(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

// "test_recording": records every live source manually for the recording time (by default
// 10 s of sleep; `whileRecording` runs instead when set), stops, waits for the closed file,
// inspects it, attaches its summary as "recording_diagnostics.txt" and checks its length of at
// least 10 s. The recording is removed afterwards (only inside the recording folders); one that
// stays is kept in `kept`, when given. Callbacks of the recording manager or the inspection that
// come after the wait has ended change nothing.
ZqDiagnosticsPhase MakeRecordingTestTask(std::shared_ptr<RecordingManagerInterface> recordings,
                                         std::function<void(ZqDiagnosticsPhaseInfo&, double)> progress,
                                         std::shared_ptr<QATestRecordings> kept = nullptr,
                                         std::function<void()> whileRecording = {});

namespace Rebooting {
// "time_sync_with_reboot" before the reboot: the time sync with the dates before and after kept
// as the phase's backup user data, and the phase marked to reboot.
ZqDiagnosticsPhase MakePreRebootTimeSyncTask(NodeConfigurationModule& node, ZqTimeInterval adjustment,
                                             ZqTimeInterval timezoneOffset);
// "time_sync_with_reboot" after the boot: reports the stored adjustment, offset and dates and the
// date now. A stored value missing or of the wrong type, or "date" failing, ends the run.
ZqDiagnosticsPhase MakePostRebootTimeSyncTask(const ZqKeyValueList& userData);
}  // namespace Rebooting

}  // namespace EngineLevelDiagnostics

using CommandResult = ZqProgramResult;

// Starts the command line (words separated by blanks; the program found on the search path; no
// shell) with this process's environment and waits for it, reading its two outputs to their end.
// A child ended by a signal answers the signal's number. Throws std::runtime_error when it cannot
// be started or waited for.
CommandResult RunCommand(const std::string& commandLine);
// Its standard output; throws std::runtime_error "Command '<line>' returned exitcode: <code>, and
// error: <standard error>" for a non-zero exit code.
std::string RunCommandForOutput(const std::string& commandLine);
