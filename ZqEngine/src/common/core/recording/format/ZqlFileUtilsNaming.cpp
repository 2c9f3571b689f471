// Standard names of recordings, the rename to them and the search for recordings in a folder.
#include <core/recording/format/ZqlFileUtils.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/settings/ProcessingSettings.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

// Two places in CalculateRecordingStandardFileName throw this text: the check of the prefix and
// the password callback, so a caller sees the same message whichever finds the encryption.
constexpr const char* kEncryptedNotSupported =
    "ZqlFileUtils::CalculateRecordingStandardFileName: encrypted files not supported";

// The setting is read again on each call, so a change of it takes effect with the next name that
// is calculated.
bool ProductWantsIdentifiers() { return ProcessingSettings::Current().sourceIdentifierInFileNames; }

std::string IdentifierOfList(const ZqKeyValueList& list) {
  // The identifier is the first 8 hex digits of the SHA-1, which is 32 bits. It depends on the
  // exact JSON text, so a change in how the list is written gives the same recording another
  // identifier.
  return ZqCryptoUtils::CalculateSHA1(ZqValue(list).ToJson(false))->HexValue().substr(0, 8);
}

// The identifier a playback of the recording would have: that of the array group its source
// attributes and array groups describe, else the legacy one over the groups and streams.
std::string IdentifierOfRecording(MultiplexedInputStreams& reader) {
  std::vector<std::shared_ptr<const ArrayConfiguration>> configurations;
  const uint64_t groupCount = reader.GetStreamGroupCount();
  for (uint64_t group = 0; group < groupCount; ++group) {
    const ZqKeyValueList attributes = reader.GetGroupAttributes(group);
    // Groups of another type are left out of the array group but still count in the legacy
    // identifier below, which runs over the group indices again.
    if (!attributes.HasKey("Type") || attributes.Get("Type").GetString() != "MicrophoneArray") continue;
    try {
      configurations.push_back(ArrayConfiguration::Create(attributes));
    } catch (const std::runtime_error&) {
      // A group without a readable array description has no configuration, as in playback.
    }
  }
  // A null array group means the attributes and configurations describe none, and the legacy
  // identifier is used instead.
  if (const auto arrayGroup =
          StreamGroupSource::CreateArrayGroupFromSourceAttributes(reader.GetSourceAttributes(), configurations)) {
    return IdentifierOfList(arrayGroup->AsList());
  }
  ZqValueList groups;
  for (uint64_t group = 0; group < groupCount; ++group) {
    ZqValueList streams;
    const uint64_t streamCount = reader.GetStreamCount(group);
    for (uint64_t stream = 0; stream < streamCount; ++stream) {
      streams.push_back(ZqValue(reader.GetStreamAttributes({group, stream})));
    }
    // Groups and streams are added in index order and their order is part of the hashed text, so
    // the loops must keep it for the identifier to stay the same.
    groups.push_back(ZqValue(
        ZqKeyValueList{{"attributes", reader.GetGroupAttributes(group)}, {"streams", ZqValue(std::move(streams))}}));
  }
  return IdentifierOfList(ZqKeyValueList{{"groups", ZqValue(std::move(groups))}});
}

}  // namespace

std::string ZqlFileUtils::CalculateRecordingStandardFileName(const FileNamingMetadata& metadata) {
  return CalculateRecordingStandardFileName(metadata, ProductWantsIdentifiers());
}

// Builds start, "_to_", end, an optional "_" with the identifier, and the ending of the version.
// With identifier "1a2b3c4d" and version 5.1 the name ends in "_1a2b3c4d.vel". An Unknown version
// throws, because it has no ending.
std::string ZqlFileUtils::CalculateRecordingStandardFileName(const FileNamingMetadata& metadata,
                                                             bool withUniqueIdentifier) {
  std::string name = metadata.startTime.ToFileNameFriendlyUtcString(0);
  name.append("_to_");
  name.append(metadata.endTime.ToFileNameFriendlyUtcString(0));
  // An empty identifier adds no underscore, so such a name equals one made without identifiers.
  if (withUniqueIdentifier && !metadata.uniqueIdentifier.empty()) {
    name.append("_");
    name.append(FileNameSafeIdentifier(metadata.uniqueIdentifier));
  }
  return name + GetFileExtensionForVersion(metadata.fileVersion);
}

std::string ZqlFileUtils::CalculateRecordingStandardFileName(const SeekableStreamGroupSource& group,
                                                             const std::string& path) {
  // The values are given by position and must follow the order of the fields in
  // FileNamingMetadata. The path serves to find the version and adds nothing else to the name.
  return CalculateRecordingStandardFileName(FileNamingMetadata{group.GetStartPosition(), group.GetEndPosition(),
                                                               group.GetUniqueIdentifier(), FindStorageVersion(path)});
}

std::string ZqlFileUtils::CalculateRecordingStandardFileName(const std::string& path) {
  const FileVersion version = FindStorageVersion(path);
  // The callback has the return type the reader expects but ends in a throw, so a reader that does
  // ask for a password stops opening instead of waiting for an answer.
  const ZqPasswordCallback refuse = [](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> {
    throw std::runtime_error(kEncryptedNotSupported);
  };
  // The 5.x prefix tells encryption before the reader asks, so no key is ever looked for.
  if (FileVersionSupportsEncryption(version) && IsEncryptedRecording(path)) {
    throw std::runtime_error(kEncryptedNotSupported);
  }
  const std::shared_ptr<MultiplexedInputStreams> reader = GetCorrectInputStreamForFile(path, refuse, {});
  FileNamingMetadata metadata{reader->GetStartTimestamp(), reader->GetEndTimestamp(), std::string(), version};
  const bool withIdentifier = ProductWantsIdentifiers();
  // Finding the identifier goes through all groups and possibly all streams, so it is done only
  // when the name will carry it, and before Close because it still asks the reader.
  if (withIdentifier) metadata.uniqueIdentifier = IdentifierOfRecording(*reader);
  reader->Close();
  return CalculateRecordingStandardFileName(metadata, withIdentifier);
}

std::string ZqlFileUtils::RenameRecordingToStandardName(const std::string& path) {
  const std::filesystem::path from(path);
  const std::filesystem::path to = from.parent_path() / CalculateRecordingStandardFileName(path);
  // A recording that already has its standard name is left alone; without this test its own file
  // would count as the one in the way.
  if (to == from) return path;
  if (!ZqFileSystemUtils::RenameWithoutReplacing(from, to, false)) {
    throw std::runtime_error("ZqlFileUtils::RenameRecordingToStandardName: " + to.string() + " exists, " + path +
                             " keeps its name");
  }
  return to.string();
}

// Tries the standard name, then the same name with _1, _2 and so on before the ending, until a
// rename succeeds or throws. The given metadata is used only when the recording itself cannot
// supply a name.
std::string ZqlFileUtils::RenameRecordingToFreeStandardName(const std::string& path, const FileNamingMetadata& metadata,
                                                            bool sync) {
  std::string name;
  try {
    name = CalculateRecordingStandardFileName(path);
  } catch (const std::exception&) {
    // An encrypted recording, or one whose last slice a failing disk cut short.
    name = CalculateRecordingStandardFileName(metadata);
  }
  const std::filesystem::path from(path);
  const std::filesystem::path model = from.parent_path() / name;
  for (int n = 0;; ++n) {
    const std::filesystem::path to =
        n == 0 ? model
               : model.parent_path() / (model.stem().string() + "_" + std::to_string(n) + model.extension().string());
    // The recording may already hold a numbered name. If "A.vel" is taken and the recording is
    // "A_1.vel", the first rename fails, n = 1 gives its own path, and it stays as it is.
    if (to == from) return path;
    if (ZqFileSystemUtils::RenameWithoutReplacing(from, to, sync)) return to.string();
  }
}

std::string ZqlFileUtils::FreeRecordingPath(const std::string& path) {
  const std::filesystem::path model(path);
  std::string free = path;
  // A symbolic link counts as taken even when its target is missing. Each candidate is built from
  // the original path, so the second try is "x_2.vel" and not "x_1_2.vel".
  for (int n = 1; ZqFileSystemUtils::FileExists(free) || std::filesystem::is_symlink(free); ++n) {
    free =
        (model.parent_path() / (model.stem().string() + "_" + std::to_string(n) + model.extension().string())).string();
  }
  return free;
}

// Replaces byte by byte and keeps the length: "ab/cd 1" becomes "ab_cd_1", and a letter of two
// UTF-8 bytes becomes two underscores. Different identifiers can therefore give the same text.
std::string ZqlFileUtils::FileNameSafeIdentifier(const std::string& identifier) {
  std::string safe = identifier;
  for (char& c : safe) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!kept) c = '_';
  }
  return safe;
}

// Looks at the names of the entries and opens none of them. The further endings are compared
// without a dot, so they must be given as "wav" and not ".wav". An empty folder gives false.
bool ZqlFileUtils::FolderContainsRecordings(const std::string& folder, const std::vector<std::string>& endings) {
  for (const std::string& entry : ZqFileSystemUtils::ListFolderContents(folder, false)) {
    if (HasRecordingExtension(entry)) return true;
    const std::string ending = ZqFileSystemUtils::GetEndingForString(entry, false);
    for (const std::string& further : endings) {
      if (ending == further) return true;
    }
  }
  return false;
}
