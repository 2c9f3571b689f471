#pragma once

#include <zqf/diagnostics/ZqDiagnosticsPhaseInfo.h>
#include <zqf/value/ZqKeyValueList.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct RunningDiagnosticTaskInfo;

// The state of a QA run that a phase interrupted with a reboot, as read back after the boot.
struct QAInterruptBackup {
  std::string interruptedTask;
  std::vector<ZqDiagnosticsPhaseInfo> phases;
  ZqKeyValueList userData;
};

// The QA interruption backup: the file "qa_interruption" in a folder, one JSON object
// {"interrupted_task", "phases", "user_data"} without a trailing newline. No lock: the callers
// keep one file from being written, moved and read at once.
namespace TrunnelBackup {

inline constexpr const char* kFileName = "qa_interruption";

// Creates the folder when needed and replaces the file as a whole (a temporary file in the folder,
// renamed; readable by the owner only), so that a cut write leaves the earlier file. Only the
// phases of the task info are kept. Throws the file system's error when the folder cannot be
// made, std::runtime_error "Could not write trunnel running tests backup" when the file cannot.
void WriteQAInterruptBackup(const std::filesystem::path& directory, const RunningDiagnosticTaskInfo& info,
                            const std::string& interruptedTask, const ZqKeyValueList& userData);
// Nothing when there is no file (silently) or it cannot be opened (with a warning); the parser's
// or the key-value list's error for a file that is not a whole backup.
std::optional<QAInterruptBackup> ReadQAInterruptBackup(const std::filesystem::path& directory);
// Moves the file into the target folder (made when needed), replacing one there; nothing without
// a file. A file-system failure is logged, never thrown.
void MoveQAInterruptBackup(const std::filesystem::path& source, const std::filesystem::path& target);
// Removes the file; a missing one is no error, other failures are thrown.
void EraseQAInterruptBackup(const std::filesystem::path& directory);

}  // namespace TrunnelBackup
