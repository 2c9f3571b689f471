/*
 * Answers what a recording file is and allows, mostly by handing the question to ZqlFileUtils. The
 * extension checks look at the name alone, while the encryption check really opens the file and
 * watches whether a password is asked for.
 */
#include <core/storage/archive/RecordingFileChecks.h>

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>

#include <filesystem>
#include <stdexcept>

namespace {

// The formats whose extensions make a file count as a recording; HasRecordingExtension recognises
// no others, and so neither does RecordingArchive::ListRecordings.
const FileVersion kRecordingVersions[] = {
    FileVersion::Storage_Version_5_1,      FileVersion::Storage_Version_5_1_Sliced,
    FileVersion::Storage_Version_4_1,      FileVersion::Storage_Version_Int16,
    FileVersion::Storage_Version_ZqBundle, FileVersion::Storage_Version_ZqSimulation,
};

}  // namespace

bool HasRecordingExtension(const std::string& nameOrPath) {
  const std::string ending = ZqFileSystemUtils::GetEndingForString(nameOrPath, true);
  if (ending.empty()) return false;
  for (FileVersion version : kRecordingVersions) {
    if (ending == ZqlFileUtils::GetFileExtensionForVersion(version)) return true;
  }
  return false;
}

bool IsEncryptedRecording(const std::string& path) {
  // A folder is answered without being opened.
  if (ZqFileSystemUtils::IsFolder(path)) return false;
  bool asked = false;
  const ZqPasswordCallback callback =
      [&asked](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> {
    asked = true;
    // Cancelling keeps the check from needing a real password; the flag set before it is what
    // carries the answer.
    return ZqPasswordCallbackCancellation{};
  };
  try {
    ZqlFileUtils::GetCorrectInputStreamForFile(path, callback, {});
  } catch (const std::exception&) {
    // After a password request, a failure to open is taken as the result of the cancellation.
    // Without one it is a real error, such as an unreadable file, and must reach the caller.
    if (asked) return true;
    throw;
  }
  return asked;
}

bool RecordingSupportsReadWhileWriting(const std::string& path) {
  return ZqlFileUtils::RecordingSupportSimultaneousReadAndWrite(path);
}

bool RecordingSupportsTruncation(const std::string& path) {
  const std::string ending = ZqFileSystemUtils::GetEndingForString(path, true);
  return ending == ZqlFileUtils::GetFileExtensionForVersion(FileVersion::Storage_Version_ZqBundle);
}

std::string RenameRecordingToStandardName(const std::string& path) {
  return ZqlFileUtils::RenameRecordingToStandardName(path);
}
