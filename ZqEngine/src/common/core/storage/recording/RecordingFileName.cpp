/*
 * Builds file names for recordings and tells from a name whether the file can be read while it is
 * being written.
 */
#include <core/storage/recording/RecordingFileName.h>

#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/location/StorageLocationManager.h>

// Replaces each byte outside ASCII letters, digits, '-', '_' and '.', so "mic 1/2" becomes
// "mic_1_2". The length stays the same, but different identifiers may give the same name.
std::string FileNameSafeIdentifier(const StreamGroupSourceIdentifier& identifier) {
  std::string safe = identifier;
  for (char& c : safe) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!kept) {
      c = '_';
    }
  }
  return safe;
}

std::string CreateRecordingFileName(const StreamGroupSourceIdentifier& identifier, const std::string& extension) {
  return StorageLocationManager::CreateFileName(FileNameSafeIdentifier(identifier), extension);
}

std::string CalculateRecordingStandardFileName(const FileNamingMetadata& metadata, bool withSourceIdentifier) {
  std::string name = metadata.start.ToFileNameFriendlyUtcString(0);
  name.append("_to_");
  name.append(metadata.end.ToFileNameFriendlyUtcString(0));
  if (withSourceIdentifier && !metadata.sourceIdentifier.empty()) {
    name.append("_");
    name.append(FileNameSafeIdentifier(metadata.sourceIdentifier));
  }
  return name + ZqlFileUtils::GetFileExtensionForVersion(metadata.version);
}

bool RecordingSupportsSimultaneousReadAndWrite(const std::string& path) {
  const std::string extension = ZqlFileUtils::GetFileExtensionForVersion(FileVersion::Storage_Version_4_1);
  // The size check comes first: with a shorter path the subtraction would wrap around and compare
  // would throw. Case matters in the match.
  return path.size() >= extension.size() &&
         path.compare(path.size() - extension.size(), extension.size(), extension) == 0;
}
