// The storage commands of the storage manager: drives, recordings, exports, disk actions,
// downloads, metadata, hashes and the recording index.
#include <modules/storage/StorageManager.h>

#include <core/module/ZqUnknownCommandError.h>
#include <core/recording/archive/ZqSourceRange.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqSourceAttributes.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/recording/index/RecordingCache.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/DiskSpaceInfoProvider.h>
#include <core/storage/location/StorageLocationManager.h>

#include <zqf/crypto/ZqHashTypes.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <system_error>

namespace {

using Command = ZqKeyValueList (StorageManager::*)(const ZqKeyValueList&);

constexpr const char* kRecordingFilesPrefix = "/recording-files";
constexpr const char* kOutsideLocations = "Path is outside the storage locations: ";

std::string StringArgument(const ZqKeyValueList& arguments, const char* key) { return arguments.Get(key).GetString(); }

std::string OptionalString(const ZqKeyValueList& arguments, const char* key, const std::string& fallback) {
  return arguments.GetDefault(key, ZqValue(fallback)).GetString();
}

std::string FileUrl(const ZqKeyValueList& arguments, const std::string& path) {
  const std::string protocol = OptionalString(arguments, "protocol", "http:");
  return protocol + "//" + ZqPlatform::GetInstance()->GetHostname() + ":8080" + kRecordingFilesPrefix + path;
}

std::string DriveStatusText(ZqStorageManager::DriveStatus status) {
  switch (status) {
    case ZqStorageManager::DriveStatus::Invalid:
      return "Invalid";
    case ZqStorageManager::DriveStatus::FileSystemCorrupt:
      return "FileSystemCorrupt";
    case ZqStorageManager::DriveStatus::RequiresBenchmarking:
      return "RequiresBenchmarking";
    case ZqStorageManager::DriveStatus::InsufficientWriteSpeed:
      return "InsufficientWriteSpeed";
    case ZqStorageManager::DriveStatus::Valid:
      return "Valid";
  }
  throw std::runtime_error("ZqValue::FromEnumValue() could not resolve enum value.");
}

bool ExternalType(ZqStorageType type) {
  return type == ZqStorageType::RemovableUSBStorage || type == ZqStorageType::NonRemovableSDCardStorage ||
         type == ZqStorageType::RemovableSDCardStorage || type == ZqStorageType::NetworkDrive;
}

ZqKeyValueList DiskSpaceAsList(const ZqDiskSpaceInfo& info) {
  uint64_t total = 0, free = 0;
  ZqKeyValueList paths;
  for (const ZqPartitionSpaceInfo& partition : info.partitions) {
    total += partition.capacity;
    free += partition.available;
    paths.AddOrOverwrite({partition.path.string(),
                          ZqKeyValueList{{"bytesUsed", static_cast<double>(partition.capacity - partition.available)},
                                         {"bytesTotal", static_cast<double>(partition.capacity)}}});
  }
  ZqKeyValueList list{{"bytesTotal", static_cast<double>(total)},
                      {"bytesUsed", static_cast<double>(total - free)},
                      {"bytesFree", static_cast<double>(free)},
                      {"paths", paths}};
  if (info.averageDataRate != 0.0) list.Add({"dataRateInBytesPerSecond", info.averageDataRate});
  return list;
}

ZqKeyValueList StatsOf(ZqThreadPoolType type) {
  return ZqThreadPoolSingleton::GetInstance().GetThreadPool(type).GetStats();
}

ZqValueList SourceFilesAsList(const std::vector<ZqSourceFile>& files) {
  ZqValueList list;
  for (const ZqSourceFile& file : files) list.push_back(ZqValue(file.AsList()));
  return list;
}

}  // namespace

std::optional<std::string> StorageManager::OutsideStorageLocations(const std::string& path) const {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (!error && !path.empty()) {
    for (const StoragePartition& partition :
         storageLocationManager->ListRecordingPartitions(ZqStorageManager::Query::All)) {
      const std::filesystem::path location = std::filesystem::weakly_canonical(partition.path, error);
      if (error) continue;
      // Whole components: "/ab/x" does not lie in "/a".
      auto inner = resolved.begin();
      bool within = true;
      for (auto outer = location.begin(); outer != location.end(); ++outer, ++inner) {
        if (outer->empty()) continue;
        if (inner == resolved.end() || *inner != *outer) {
          within = false;
          break;
        }
      }
      if (within) return std::nullopt;
    }
  }
  return std::string(kOutsideLocations) + path;
}

ZqKeyValueList StorageManager::HandleCommand(const std::string& command, const ZqKeyValueList& arguments) {
  static const std::map<std::string, Command> kCommands = {
      {"ListFiles", &StorageManager::ListFilesCommand},
      {"ListDrives", &StorageManager::ListDrivesCommand},
      {"ListPrioritizedValidDrives", &StorageManager::ListPrioritizedValidDrivesCommand},
      {"RunDiskAction", &StorageManager::RunDiskActionCommand},
      {"GetDiskActionsProgress", &StorageManager::GetDiskActionsProgressCommand},
      {"GetDownloadData", &StorageManager::GetDownloadDataCommand},
      {"ListExports", &StorageManager::ListExportsCommand},
      {"GetRecordingStatus", &StorageManager::GetRecordingStatusCommand},
      {"DeleteFile", &StorageManager::DeleteFileCommand},
      {"GetThreadpoolDiagnostics", &StorageManager::GetThreadpoolDiagnosticsCommand},
      {"GetDiscInformation", &StorageManager::GetDiscInformationCommand},
      {"SetCalculateHashForFile", &StorageManager::SetCalculateHashForFileCommand},
      {"GetHashForFile", &StorageManager::GetHashForFileCommand},
      {"GetMetaData", &StorageManager::GetMetaDataCommand},
      {"GetSourceAttributes", &StorageManager::GetSourceAttributesCommand},
      {"DumpRecordingIndex", &StorageManager::DumpRecordingIndexCommand},
      {"GetSourceFileInfoFromDisk", &StorageManager::GetSourceFileInfoFromDiskCommand},
      {"ListSourceRanges", &StorageManager::ListSourceRangesCommand},
      {"RebuildRecordingIndex", &StorageManager::RebuildRecordingIndexCommand},
      {"GetRecordingIndexRebuildStatus", &StorageManager::GetRecordingIndexRebuildStatusCommand},
  };
  const auto found = kCommands.find(command);
  if (found == kCommands.end()) throw ZqUnknownCommandError(command);
  return (this->*(found->second))(arguments);
}

ZqKeyValueList StorageManager::ListFilesCommand(const ZqKeyValueList& arguments) {
  const std::string drive = StringArgument(arguments, "drive");
  if (drive != "*") {
    if (const auto refused = OutsideStorageLocations(drive)) return ZqKeyValueList{{"error", *refused}};
  }
  const bool fullUrl = arguments.HasKey("fullURL");
  ZqValueList files;
  for (const RecordingArchive::ListEntry& entry : recordingArchive->ListRecordings(drive)) {
    std::string type = ZqlFileUtils::HasRecordingExtension(entry.filePath) ? "Recording"
                       : entry.filePath.find(".zqr") != std::string::npos  ? "broken recording"
                                                                           : "unknown recording";
    try {
      if (recordingArchive->GetSourceFileForPath(entry.filePath).type == ZqSourceType::EncryptedFile) {
        type = "EncryptedFile";
      }
    } catch (const std::exception&) {
      // A file the index does not hold keeps the type its name gives.
    }
    files.push_back(ZqValue(ZqKeyValueList{{"type", type},
                                           {"filename", fullUrl ? FileUrl(arguments, entry.filePath) : entry.filePath},
                                           {"storageType", ZqStorageManager::StorageTypeToString(entry.storageType)}}));
  }
  return ZqKeyValueList{{"files", files}};
}

ZqKeyValueList StorageManager::DriveEntries(const std::vector<StoragePartition>& partitions) const {
  const std::shared_ptr<ZqStorageManager> storage = ZqPlatform::GetInstance()->GetStorageManager();
  ZqValueList drives;
  for (const StoragePartition& partition : partitions) {
    const std::shared_ptr<const ZqStorageManager::StorageDrive> parent =
        storage ? storage->GetParentDriveForPartition(partition) : nullptr;
    // A partition of no external drive (the internal recording directory) is its own drive.
    ZqStorageManager::StorageDrive drive;
    if (parent) {
      drive = *parent;
    } else {
      drive.diskPath = partition.path;
      drive.storageType = partition.storageType;
      drive.status = ZqStorageManager::DriveStatus::Valid;
    }
    ZqValueList actions;
    if (storage && ExternalType(drive.storageType)) {
      if (storage->IsDiskActionSupported(ZqStorageManager::DiskActionType::Format)) {
        actions.push_back(ZqValue(ZqKeyValueList{
            {"id", "FormatDrive"},
            {"name", "Format drive"},
            {"userDescriptionText",
             "Erases all files from the drive and rebuilds the file system. Will in some instances fix an invalid "
             "drive."}}));
      }
      const bool benchmarkable = drive.status == ZqStorageManager::DriveStatus::RequiresBenchmarking ||
                                 drive.status == ZqStorageManager::DriveStatus::InsufficientWriteSpeed ||
                                 drive.status == ZqStorageManager::DriveStatus::Valid;
      if (storage->IsDiskActionSupported(ZqStorageManager::DiskActionType::Benchmark) && benchmarkable) {
        actions.push_back(ZqValue(ZqKeyValueList{
            {"id", "BenchmarkDrive"},
            {"name", "Benchmark drive"},
            {"userDescriptionText",
             "Tests the read and write performance of the drive, to make sure it can gather and process data in a "
             "timely manner."}}));
      }
    }
    const bool removable = drive.storageType == ZqStorageType::RemovableUSBStorage ||
                           drive.storageType == ZqStorageType::RemovableSDCardStorage;
    drives.push_back(ZqValue(ZqKeyValueList{
        {"drive", partition.path},
        {"diskPath", drive.diskPath},
        {"type", ZqStorageManager::StorageTypeToString(drive.storageType)},
        {"isRemovable", removable},
        {"status", DriveStatusText(drive.status)},
        {"totalDiskSpace",
         static_cast<double>(partition.path.empty() ? 0 : ZqFileSystemUtils::GetTotalDiscSpace(partition.path))},
        {"actions", actions},
        {"actionsDisabledByPolicy", ZqValueList()}}));
  }
  return ZqKeyValueList{{"drives", drives}};
}

ZqKeyValueList StorageManager::ListDrivesCommand(const ZqKeyValueList&) {
  return DriveEntries(storageLocationManager->ListRecordingPartitions(ZqStorageManager::Query::All));
}

ZqKeyValueList StorageManager::ListPrioritizedValidDrivesCommand(const ZqKeyValueList&) {
  const ZqKeyValueList entries = DriveEntries(
      storageLocationManager->ListPrioritizedValidPartitions(StorageLocationManagerInterface::UseCase::Recording));
  return ZqKeyValueList{{"prioritizedValidDrives", entries.Get("drives")}};
}

ZqKeyValueList StorageManager::GetDownloadDataCommand(const ZqKeyValueList& arguments) {
  const std::string path = StringArgument(arguments, "filepath");
  if (const auto refused = OutsideStorageLocations(path)) return ZqKeyValueList{{"error", *refused}};
  ZqValueList subfiles;
  switch (ZqlFileUtils::FindStorageVersion(path)) {
    case FileVersion::Unknown:
      throw std::runtime_error("GetDownloadData: Fileversion not read");
    case FileVersion::Storage_Version_3_2:
    case FileVersion::Storage_Version_4_0:
      break;
    case FileVersion::Storage_Version_5_1:
    case FileVersion::Storage_Version_4_0_Over_Https:
    case FileVersion::Storage_Version_5_1_Over_Https:
      throw std::runtime_error("GetDownloadData: Unsupported file version");
    case FileVersion::Storage_Version_4_0_Sliced:
    case FileVersion::Storage_Version_4_1:
    case FileVersion::Storage_Version_Int16:
    case FileVersion::Storage_Version_ZqBundle:
    case FileVersion::Storage_Version_ZqSimulation:
    case FileVersion::Storage_Version_5_1_Sliced:
      for (const std::string& entry : ZqFileSystemUtils::ListFolderContents(path, false)) {
        subfiles.push_back(ZqValue(path + "/" + entry));
      }
      break;
    default:
      throw std::runtime_error("GetDownloadData: Invalid file version");
  }
  return ZqKeyValueList{{"topfile", path}, {"subfiles", subfiles}};
}

ZqKeyValueList StorageManager::ListExportsCommand(const ZqKeyValueList& arguments) {
  const bool fullUrl = arguments.HasKey("fullURL");
  ZqValueList files;
  for (const RecordingArchive::ListEntry& entry : recordingArchive->ListExports()) {
    files.push_back(ZqValue(ZqKeyValueList{{"type", "exportedVideo"},
                                           {"filename", fullUrl ? FileUrl(arguments, entry.filePath) : entry.filePath},
                                           {"storageType", ZqStorageManager::StorageTypeToString(entry.storageType)}}));
  }
  return ZqKeyValueList{{"exportedfiles", files}};
}

ZqKeyValueList StorageManager::GetRecordingStatusCommand(const ZqKeyValueList&) {
  return ZqKeyValueList{{"DiskSpaceInfo", GetDiscInformationCommand({})}};
}

ZqKeyValueList StorageManager::GetDiscInformationCommand(const ZqKeyValueList&) {
  // A provider of its own, not the one purging reads.
  return DiskSpaceAsList(
      DiskSpaceInfoProvider(std::shared_ptr<const StorageLocationManagerInterface>(storageLocationManager))
          .GetDiskSpaceInfo());
}

ZqKeyValueList StorageManager::DeleteFileCommand(const ZqKeyValueList& arguments) {
  std::string name = StringArgument(arguments, "filename");
  if (arguments.HasKey("fullURL")) {
    // Only a name of the file server's folder gives a path.
    if (name.rfind(kRecordingFilesPrefix, 0) != 0) {
      return ZqKeyValueList{
          {"error", std::string("DeleteFile: not a name below ") + kRecordingFilesPrefix + ": " + name}};
    }
    name = name.substr(std::string(kRecordingFilesPrefix).size());
  }
  return recordingArchive->DeleteFile(name);
}

ZqKeyValueList StorageManager::GetThreadpoolDiagnosticsCommand(const ZqKeyValueList&) {
  return ZqKeyValueList{{"ZqThreadPoolProcessing", StatsOf(ZqThreadPoolType::Processing)},
                        {"ZqThreadPoolInternal", StatsOf(ZqThreadPoolType::Internal)}};
}

ZqKeyValueList StorageManager::SetCalculateHashForFileCommand(const ZqKeyValueList& arguments) {
  const auto type = static_cast<ZqHashTypes>(arguments.GetDefault("type", ZqValue(2)).GetInt());
  const auto secondary = static_cast<ZqHashTypes>(arguments.GetDefault("secondaryType", ZqValue(0)).GetInt());
  const std::string path = StringArgument(arguments, "filePath");
  if (const auto refused = OutsideStorageLocations(path)) return ZqKeyValueList{{"error", *refused}};
  recordingArchive->SetCalculateHashForFile(path, type, secondary);
  return {};
}

ZqKeyValueList StorageManager::GetHashForFileCommand(const ZqKeyValueList& arguments) {
  const std::string path = StringArgument(arguments, "filePath");
  if (const auto refused = OutsideStorageLocations(path)) return ZqKeyValueList{{"error", *refused}};
  return recordingArchive->GetHashForFile(path);
}

ZqKeyValueList StorageManager::GetMetaDataCommand(const ZqKeyValueList& arguments) {
  const std::string path = StringArgument(arguments, "filename");
  try {
    const ZqSourceFile file = recordingArchive->GetSourceFileForPath(path);
    const ZqSourceAttributes attributes = recordingArchive->GetSourceAttributes(file);
    ZqValueList arrays;
    for (size_t group = 0; group < attributes.GetGroupCount(); ++group) {
      const ZqKeyValueList groupAttributes = attributes.GetGroupAttributes(group);
      if (groupAttributes.Get("Type").GetString() != "MicrophoneArray") continue;
      const std::string arrayType = groupAttributes.Get("ArrayType").GetString();
      arrays.push_back(ZqValue(ZqKeyValueList{
          {"Devicename", arrayType},
          {"DeviceDescription", ""},
          {"DeviceType", "com.brellix.device.Array"},
          {"sampleRate", groupAttributes.Get("ArraySampleRate").GetString()},
          {"arrayType", arrayType},
          {"arrayFirmwareVersion", groupAttributes.Get("ArrayFirmwareVersion").GetString()},
          {"arraySerial", groupAttributes.GetDefault("ArraySerial", ZqValue(std::string())).GetString()},
          {"arrayPart", groupAttributes.GetDefault("ArrayPartNumber", ZqValue(std::string())).GetString()}}));
    }
    const int typeNumber = static_cast<int>(file.type);
    if (typeNumber < 1 || typeNumber > 8) throw std::runtime_error("Unknown type provided as ZqSourceType");
    return ZqKeyValueList{{"filename", ZqFileSystemUtils::GetFileNameFromPath(path)},
                          {"sourceType", ZqSourceFile::TypeName(file.type)},
                          {"lengthInSeconds", static_cast<double>((file.end - file.start).GetNanoSeconds()) * 1e-9},
                          {"recordTime", file.start.GetSecondsSince1970()},
                          {"uniqueIdentifier", file.uniqueIdentifier},
                          {"arrays", arrays}};
  } catch (const std::exception& error) {
    return ZqKeyValueList{{"error", std::string("Metadata retrieval failed: ") + error.what()}};
  }
}

ZqKeyValueList StorageManager::GetSourceAttributesCommand(const ZqKeyValueList& arguments) {
  const std::string path = StringArgument(arguments, "filepath");
  try {
    return SourceAttributesToKeyValueList(
        recordingArchive->GetSourceAttributes(recordingArchive->GetSourceFileForPath(path)));
  } catch (const std::exception& error) {
    return ZqKeyValueList{{"error", std::string("Metadata retrieval failed: ") + error.what()}};
  }
}

ZqKeyValueList StorageManager::DumpRecordingIndexCommand(const ZqKeyValueList&) {
  return ZqKeyValueList{{"files", SourceFilesAsList(recordingArchive->ListSourceFiles(ZqTimestamp::DistantPast(),
                                                                                      ZqTimestamp::DistantFuture()))}};
}

ZqKeyValueList StorageManager::GetSourceFileInfoFromDiskCommand(const ZqKeyValueList& arguments) {
  const std::string path = StringArgument(arguments, "path");
  if (const auto refused = OutsideStorageLocations(path)) return ZqKeyValueList{{"error", *refused}};
  if (!ZqlFileUtils::HasRecordingExtension(path)) return ZqKeyValueList{{"error", "Unknown file type: " + path}};
  try {
    const ZqPasswordCallback refuse = [](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> {
      throw std::runtime_error("GetSourceFileInfoFromDisk: Recording is encrypted");
    };
    const std::shared_ptr<MultiplexedInputStreams> reader =
        ZqlFileUtils::GetCorrectInputStreamForFile(path, refuse, {});
    const ZqKeyValueList reply{{"sourceFile", ZqKeyValueList{{"filePath", path},
                                                             {"start", reader->GetStartTimestamp()},
                                                             {"end", reader->GetEndTimestamp()}}}};
    reader->Close();
    return reply;
  } catch (const std::exception& error) {
    return ZqKeyValueList{{"error", error.what()}};
  }
}

ZqKeyValueList StorageManager::ListSourceRangesCommand(const ZqKeyValueList& arguments) {
  const ZqTimestamp start =
      arguments.HasKey("start") ? arguments.Get("start").GetTimeStamp() : ZqTimestamp::DistantPast();
  const ZqTimestamp end = arguments.HasKey("end") ? arguments.Get("end").GetTimeStamp() : ZqTimestamp::DistantFuture();
  ZqValueList ranges;
  for (const ZqSourceRange& range : recordingArchive->ListSourceRanges(start, end)) {
    ranges.push_back(ZqValue(
        ZqKeyValueList{{"start", range.start}, {"end", range.end}, {"sources", SourceFilesAsList(range.sourceFiles)}}));
  }
  return ZqKeyValueList{{"ranges", ranges}};
}

ZqKeyValueList StorageManager::RebuildRecordingIndexCommand(const ZqKeyValueList&) {
  const double progress = recordingArchive->GetIndexUpdateProgress();
  recordingArchive->TriggerIndexUpdate({});
  if (progress >= 1.0) return ZqKeyValueList{{"status", "success"}};
  return ZqKeyValueList{{"status", "error"}, {"message", "Index rebuild already in progress"}};
}

ZqKeyValueList StorageManager::GetRecordingIndexRebuildStatusCommand(const ZqKeyValueList&) {
  return ZqKeyValueList{{"progress", recordingArchive->GetIndexUpdateProgress()}};
}
