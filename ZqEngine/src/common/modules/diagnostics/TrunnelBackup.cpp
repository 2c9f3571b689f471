/*
 * Keeps the state of an interrupted diagnostics run in one file, so that it can be taken up again
 * after a reboot. Phases, the interrupted task and user data are formatted as one key-value
 * message, written under a temporary name and renamed into place; reading parses the same keys
 * back. The file can also be moved to another directory or erased. A missing file is an ordinary
 * case for reading, moving and erasing. A failed write throws, whereas a file system error during
 * the move is only logged.
 */
#include <modules/diagnostics/TrunnelBackup.h>

#include <modules/diagnostics/ZqDiagnosticsController.h>

#include <zqf/api/formatters/DataMessageFormatter.h>
#include <zqf/diagnostics/ZqDiagnosticsPhaseInfoSerializer.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace TrunnelBackup {
namespace {

constexpr const char* kWriteError = "Could not write trunnel running tests backup";

// One write may take only part of the text, so the loop goes on from where it stopped. An
// interrupted call is repeated; a result of zero counts as failure, which avoids looping forever.
bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t result = write(fd, text.data() + written, text.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return false;
    written += static_cast<size_t>(result);
  }
  return true;
}

bool Exists(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  // The type is checked before the error code, because a missing file sets the code as well. An
  // error that comes with another type is thrown.
  if (status.type() == std::filesystem::file_type::not_found || status.type() == std::filesystem::file_type::none) {
    return false;
  }
  if (error) throw std::filesystem::filesystem_error("Could not look at the QA interrupt backup", file, error);
  return true;
}

}  // namespace

void WriteQAInterruptBackup(const std::filesystem::path& directory, const RunningDiagnosticTaskInfo& info,
                            const std::string& interruptedTask, const ZqKeyValueList& userData) {
  std::filesystem::create_directories(directory);
  const ZqKeyValueList backup{
      {"interrupted_task", interruptedTask},
      {"phases", ZqValue(ZqDiagnosticsPhaseInfoSerializer::SerializeDiagnosticsPhaseVector(info.phases))},
      {"user_data", ZqValue(userData)}};
  const std::string text = Api::DataMessageFormatter<ZqKeyValueList>().Format(backup);
  // The temporary file lies in the target directory because a rename cannot cross file systems.
  // mkostemp replaces the six X characters in place, so the string must be modifiable.
  std::string temporary = (directory / (std::string(kFileName) + ".XXXXXX")).string();
  // mkstemp makes the file readable and writable by the owner only.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(kWriteError);
  // Syncing before the rename keeps the final name from pointing at content that has not reached
  // the disk. The descriptor is closed whether or not the writing succeeded.
  const bool written = WriteAll(fd, text) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  // The rename is tried only after a complete write and close. On failure the temporary file goes
  // and an earlier backup stays as it was.
  if (!written || !closed || std::rename(temporary.c_str(), (directory / kFileName).c_str()) != 0) {
    unlink(temporary.c_str());
    throw std::runtime_error(kWriteError);
  }
  // The rename itself must reach the disk before the reboot.
  if (const int folder = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    fsync(folder);
    close(folder);
  }
}

// Gives nothing when the file is missing or cannot be opened. Nothing is caught here, so an
// exception from parsing or from reading a value reaches the caller.
std::optional<QAInterruptBackup> ReadQAInterruptBackup(const std::filesystem::path& directory) {
  const std::filesystem::path file = directory / kFileName;
  if (!Exists(file)) return std::nullopt;
  ZqIfstream stream(file, std::ios::binary);
  if (!stream) {
    ZqPrintWarning("Could not open trunnel QA interruption backup. Skipping recovery.");
    return std::nullopt;
  }
  const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  const ZqKeyValueList list = Api::DataMessageFormatter<ZqKeyValueList>().Parse(text);
  QAInterruptBackup backup;
  for (const ZqValue& phase : list.Get("phases").GetValueList()) {
    backup.phases.push_back(ZqDiagnosticsPhaseInfoSerializer::DeserializeDiagnosticsPhase(phase.GetKeyValueList()));
  }
  backup.interruptedTask = list.Get("interrupted_task").GetString();
  backup.userData = list.Get("user_data").GetKeyValueList();
  return backup;
}

void MoveQAInterruptBackup(const std::filesystem::path& source, const std::filesystem::path& target) {
  try {
    if (!Exists(source / kFileName)) return;
    std::filesystem::create_directories(target);
    // Copying and then removing also works between file systems, where a rename would fail. The
    // source is removed only after the copy succeeded, so an error on the way leaves it in place.
    std::filesystem::copy_file(source / kFileName, target / kFileName,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(source / kFileName);
    ZqPrintMessage("Staged QA interrupt backup for use on this boot");
  } catch (const std::filesystem::filesystem_error& error) {
    ZqPrintWarning("Could not move QA interrupt backup: %s", error.what());
  }
}

// Erasing a backup that does not exist is no error; other file system errors throw.
void EraseQAInterruptBackup(const std::filesystem::path& directory) { std::filesystem::remove(directory / kFileName); }

}  // namespace TrunnelBackup
