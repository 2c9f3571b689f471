/*
 * Writes, finds and deletes small JSON files in the root folders of the recording partitions. A
 * new file goes to the partition that the location manager ranks first, while a lookup walks the
 * listed recording partitions one after the other, so a file is still found when another partition
 * has moved to the front. Store and Delete fire the update signal only after the change on disk
 * has succeeded. The signal carries no arguments, so a listener has to ask again for what it
 * needs.
 */
#include <core/storage/location/RecordingMetadataManager.h>

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqOutputStreamWriteByteCounter.h>

#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace {

ZqKeyValueJsonStore JsonStore() { return ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None); }

// Differs between writes in progress at the same time, in this and in other processes.
std::string TemporarySuffix() {
  // The process id fills the upper 32 bits and the counter the lower ones: process 4660 (0x1234)
  // with counter 5 gives ".temp-0000123400000005".
  static std::atomic<uint32_t> counter{0};
  const uint64_t value = (static_cast<uint64_t>(static_cast<uint32_t>(::getpid())) << 32) | counter.fetch_add(1);
  // 16 hex digits and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return std::string(".temp-") + text;
}

}  // namespace

RecordingMetadataManager::RecordingMetadataManager(std::shared_ptr<StorageLocationManagerInterface> locations)
    : mLocations(std::move(locations)) {
  if (!mLocations) throw std::runtime_error("RecordingMetadataManager got empty location manager");
}

void RecordingMetadataManager::Store(const std::string& fileName, const ZqKeyValueList& list) {
  // A name is one file in the partition's root folder, where GetFilePath looks, never a path.
  if (fileName.find('/') != std::string::npos || fileName.find("..") != std::string::npos) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "RecordingMetadataManager: the file name '" + fileName + "' must not hold \"/\" or \"..\"");
  }
  // A trial run into a byte counter: a list that cannot be written as JSON throws here, before a
  // partition is chosen or a file is created.
  JsonStore().Store(list, std::make_shared<ZqOutputStreamWriteByteCounter>());
  const std::optional<StoragePartition> partition =
      mLocations->GetHighestPriorityValidPartition(StorageLocationManagerInterface::UseCase::Recording);
  if (!partition) {
    throw std::runtime_error(
        "The disk is full, and recording cannot be performed. Please move or erase files to make space for more "
        "recordings.");
  }
  const std::string path = partition->path + "/" + fileName;
  // The temporary file lies in the same folder as its target, so the rename stays within one file
  // system.
  const std::string temporary = path + TemporarySuffix();
  try {
    const std::shared_ptr<ZqIoStream> file = ZqFileIoStream::Open(temporary, ZqStream::WriteTruncate);
    JsonStore().Store(list, file);
    file->Close();
  } catch (...) {
    // The rename has not happened yet, so an earlier file under this name keeps its content.
    ZqFileSystemUtils::DeleteFile(temporary);
    throw;
  }
  // The new text reaches the disk before it takes the name, the folder after.
  if (!ZqFileSystemUtils::Rename(temporary, path, true)) {
    ZqFileSystemUtils::DeleteFile(temporary);
    throw ZqException(ZqErrorKind::Io, "RecordingMetadataManager::Store() could not replace '" + path + "'");
  }
  mUpdates();
}

std::string RecordingMetadataManager::GetFilePath(const std::string& fileName) const {
  // The first match in listing order wins. If two partitions hold the same name, Delete removes
  // one copy and a later lookup finds the other.
  for (const StoragePartition& partition :
       mLocations->ListRecordingPartitions(StorageLocationManagerInterface::kRecordingQuery)) {
    if (!ZqFileSystemUtils::IsFolder(partition.path)) continue;
    for (const std::string& entry : ZqFileSystemUtils::ListFolderContents(partition.path, true)) {
      if (entry == fileName) return partition.path + "/" + fileName;
    }
  }
  throw std::runtime_error("Could not locate file: " + fileName);
}

void RecordingMetadataManager::Delete(const std::string& fileName) {
  // Throws for an unknown name, so a failed delete sends no update.
  const std::string path = GetFilePath(fileName);
  if (!ZqFileSystemUtils::DeleteFile(path)) throw std::runtime_error("Could not remove file: " + fileName);
  mUpdates();
}

ZqScopedConnection RecordingMetadataManager::ConnectToUpdates(std::function<void()> slot) {
  return ZqScopedConnection::Create(mUpdates.connect(std::move(slot)));
}
