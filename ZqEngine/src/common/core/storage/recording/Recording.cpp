#include <core/storage/recording/Recording.h>

#include <core/array/ArrayGroup.h>
#include <core/storage/recording/RecordingFileName.h>
#include <core/storage/recording/StorageHelper.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqConnection.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

constexpr const char* kCloseFunction = "void Recording::Close(const DiscardFifo, const ShouldBeWrittenToDisk)";
constexpr const char* kCloseFileFunction =
    "std::string (anonymous namespace)::CloseRecordingFile(const std::string &, const bool, const "
    "ZqlFileUtils::FileNamingMetadata &)";
constexpr const char* kSwapFunction =
    "auto Recording::TryToSwapToNewFile(const PartitionAndFormat &, const bool, std::function<void "
    "(std::string)>)::(anonymous class)::operator()(const auto, const auto, const ZqTimeInterval) const "
    "[oldFilename:auto = std::string, newFilename:auto = std::string]";

// The path, or the first of "<stem>_1<extension>", "<stem>_2<extension>", ... that is neither
// `taken` nor on disk. Names carry whole seconds, so two files of one partition begun or ended in
// the same second (a swap, or two sources without identifiers in their names) would share one.
std::string FreePath(const std::string& path, const std::string& taken = std::string()) {
  const std::filesystem::path model(path);
  std::string free = path;
  for (int n = 1; free == taken || std::filesystem::exists(std::filesystem::symlink_status(free)); ++n) {
    free =
        (model.parent_path() / (model.stem().string() + "_" + std::to_string(n) + model.extension().string())).string();
  }
  return free;
}

// The standard name of a finished file in its folder; a read-while-write file keeps its name.
std::string CloseRecordingFile(const std::string& path, bool sync, const FileNamingMetadata& metadata,
                               bool withSourceIdentifier) {
  ZqPrintMessage("Renaming recording file: %s", path.c_str());
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found || status.type() == std::filesystem::file_type::none) {
    throw std::runtime_error("Trying to rename recording that does not exists: " + path);
  }
  std::string result = path;
  if (!RecordingSupportsSimultaneousReadAndWrite(path)) {
    // Renaming onto another recording's finished file would replace it.
    const std::filesystem::path newPath = FreePath(
        (std::filesystem::path(path).parent_path() / CalculateRecordingStandardFileName(metadata, withSourceIdentifier))
            .string(),
        path);
    ZqPrintMessage("New file path: %s", newPath.c_str());
    if (!ZqFileSystemUtils::Rename(path, newPath, true)) {
      throw std::runtime_error("Failed to rename recording: " + path);
    }
    result = newPath.string();
  }
  if (sync) {
    try {
      ZqFileSystemUtils::SyncFileAndWholeFileSystem(result);
      // On the monotonic clock, which tests may let pass at once.
      ZqMonotonicClock::SleepFor(std::chrono::seconds(3));
    } catch (const std::exception& exception) {
      ZqPrintWarning("%s : %s", kCloseFileFunction, exception.what());
    }
  }
  return result;
}

bool SyncsAtClose(ZqStorageType type) {
  return type == ZqStorageType::RemovableUSBStorage || type == ZqStorageType::RemovableSDCardStorage;
}

bool SyncsAtSwap(ZqStorageType type) {
  return SyncsAtClose(type) || type == ZqStorageType::NonRemovableSDCardStorage || type == ZqStorageType::NetworkDrive;
}

}  // namespace

std::string MakeRecordingFilePath(const Recording::PartitionAndFormat& partitionAndFormat,
                                  const StreamGroupSource& source, bool withIdentifier) {
  const StreamGroupSourceIdentifier identifier = withIdentifier ? source.GetUniqueIdentifier() : std::string();
  const std::string extension = partitionAndFormat.format == FileVersion::Storage_Version_4_1 ? ".zqld" : ".zqr";
  const std::string name = CreateRecordingFileName(identifier, extension);
  return ZqFileSystemUtils::GetCleanPath(std::filesystem::path(partitionAndFormat.partition.path) / name).string();
}

Recording::Recording(std::shared_ptr<StreamGroupSource> source, PartitionAndFormat partitionAndFormat,
                     std::function<void(ZqKeyValueList&)> addAttributes, ZqTimeInterval preBufferLength,
                     unsigned long long memoryLimit, Options options)
    : mSource(std::move(source)),
      mPartitionAndFormat(std::move(partitionAndFormat)),
      mFilePath(MakeRecordingFilePath(mPartitionAndFormat, *mSource, options.fileNameWithSourceIdentifier)),
      mSourceIdentifier(mSource->GetUniqueIdentifier()),
      mAddAttributes(std::move(addAttributes)),
      mPreBufferLength(preBufferLength),
      mMemoryLimit(memoryLimit),
      mOptions(options) {
  const bool hasArray = mSource->HasInputStreamGroupOfType("MicrophoneArray");
  if (mOptions.compressArrayAudio && hasArray) {
    mCompressionFormats.emplace("ArrayAudio", BlockSourceFormat::ArrayAudio::FLAC);
  }
  if (hasArray) {
    mArrayGroup = mSource->GetArrayGroup();
  }
  InitStorageHelper();
}

Recording::~Recording() {
  if (mStorageHelper != nullptr) {
    try {
      Close(DiscardFifo::Yes, ShouldBeWrittenToDisk::No);
    } catch (const std::exception& exception) {
      ZqPrintError("%s : %s", "Recording::~Recording()", exception.what());
    }
  }
}

void Recording::InitStorageHelper() {
  std::vector<RecordedStreamGroup> groups;
  for (const auto& group : mSource->GetInputStreamGroups()) {
    groups.push_back({group, group->GetBlockInputStreams()});
  }
  if (groups.empty()) {
    throw std::runtime_error("RecordingManager::StartRecording cannot record from zero inputstreamgroups");
  }
  mRecordedStreamGroups = std::move(groups);
  mStorageHelper = std::make_unique<StorageHelper>(mPreBufferLength, mMemoryLimit);
  for (const auto& entry : mRecordedStreamGroups) {
    for (const auto& stream : entry.streams) {
      stream->AddConsumer(*mStorageHelper, BlockInputStream::Direct);
    }
  }
}

void Recording::Open(IncludePreBuffer includePreBuffer, std::function<void(const std::exception&)> onException,
                     std::function<void(const StreamGroupSourceIdentifier&, WriteStatus)> onWriteStatus,
                     std::optional<ZqCryptoUtils::StoredRsaKey> key, unsigned long long memoryLimit) {
  // Named when it starts, not when it was armed (at the previous stop or the program's start):
  // a file a crash leaves under this name tells when its recording began. Another recording
  // made in the same second may have opened this name already.
  mFilePath = FreePath(MakeRecordingFilePath(mPartitionAndFormat, *mSource, mOptions.fileNameWithSourceIdentifier));
  InitStreamsWriterSynchronizer(memoryLimit, std::move(key));
  mExceptionConnection = ZqScopedConnection(ZqConnection(mWriterSynchronizer->GetCommandQueueExceptionSignal().connect(
      [onException = std::move(onException)](const std::exception& exception) {
        if (onException) onException(exception);
      })));
  mWriteStatusConnection = ZqScopedConnection(ZqConnection(mWriterSynchronizer->mWriteStatusSignal.connect(
      [this, onWriteStatus = std::move(onWriteStatus)](WriteStatus status) {
        if (onWriteStatus) onWriteStatus(mSourceIdentifier, status);
      })));
  mStorageHelper->StartWriting(*mWriterSynchronizer, includePreBuffer == IncludePreBuffer::Yes);
}

void Recording::InitStreamsWriterSynchronizer(unsigned long long memoryLimit,
                                              std::optional<ZqCryptoUtils::StoredRsaKey> key) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  FileWriterOptions options;
  options.fileVersion = mPartitionAndFormat.format;
  options.encryptionScheme = key ? EncryptionScheme::RSA4096_AES128 : EncryptionScheme::None;
  options.storedRsaKey = std::move(key);
  auto writer = std::make_unique<StreamsWriterSynchronizer>(mFilePath, options, mCompressionFormats, memoryLimit);
  writer->SetStreamGroupCount(mRecordedStreamGroups.size());
  ZqKeyValueList attributes = mSource->GetStreamGroupSourceAttributes();
  if (mArrayGroup != nullptr) {
    attributes.AddOrOverwrite(ZqKeyValuePair("ArrayGroup", ZqValue(mArrayGroup->AsList())));
  }
  mAddAttributes(attributes);
  writer->SetSourceAttributes(attributes);
  for (const auto& entry : mRecordedStreamGroups) {
    const auto groupIndex = entry.group->GetGroupIndex();
    writer->SetStreamCount(groupIndex, entry.streams.size());
    writer->SetGroupAttributes(groupIndex, entry.group->GetInputStreamGroupAttributes());
    for (const auto& stream : entry.streams) {
      writer->SetStreamAttributes(stream->GetStreamIdentifier(), stream->GetBlockInputStreamAttributes());
    }
  }
  mWriterSynchronizer = std::move(writer);
}

void Recording::Close(DiscardFifo discard, ShouldBeWrittenToDisk written) {
  bool empty = false;
  std::shared_ptr<const std::atomic<bool>> blockWritten;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mStorageHelper != nullptr) {
      for (const auto& entry : mRecordedStreamGroups) {
        for (const auto& stream : entry.streams) {
          stream->RemoveConsumer(*mStorageHelper);
        }
      }
    }
    if (mWriterSynchronizer != nullptr) {
      empty = mWriterSynchronizer->GetRecordingLength().GetNanoSeconds() == 0;
      blockWritten = mWriterSynchronizer->GetBlockWrittenFlag();
      if (discard == DiscardFifo::Yes) {
        ZqPrintMessage("Close with discardFifo");
        mWriterSynchronizer->AddClearFifoCommand();
      }
    }
  }
  const ZqTimestamp start =
      mWriterSynchronizer != nullptr ? mWriterSynchronizer->GetRecordingStart() : ZqTimestamp::DistantPast();
  ZqTimestamp end =
      mWriterSynchronizer != nullptr ? mWriterSynchronizer->GetCurrentBlockTimestamp() : ZqTimestamp::DistantFuture();
  const std::shared_ptr<const std::atomic<int64_t>> lastWritten =
      mWriterSynchronizer != nullptr ? mWriterSynchronizer->GetLastWrittenBlockTimestamp() : nullptr;
  mStorageHelper.reset();
  std::unique_ptr<StreamsWriterSynchronizer> writer;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    writer = std::move(mWriterSynchronizer);
  }
  writer.reset();
  // The name gives the time the file holds: blocks that were dropped, or that a full disk did
  // not take, are not in it.
  if (lastWritten && lastWritten->load() >= 0 && lastWritten->load() < end.GetNanoSeconds()) {
    end = ZqTimestamp(lastWritten->load());
  }
  // Dropping the queue may leave the file without a single block (all still queued): it would
  // hold no finished slice and never open.
  if (discard == DiscardFifo::Yes && blockWritten && !blockWritten->load()) empty = true;
  mRecordedStreamGroups.clear();
  if (written == ShouldBeWrittenToDisk::Yes) {
    if (empty) {
      std::filesystem::remove_all(mFilePath);
      ZqPrintWarning("%s, Recorded file: '%s' deleted due to zero length", kCloseFunction, mFilePath.c_str());
      mFilePath.clear();
    } else {
      try {
        mFilePath = CloseRecordingFile(mFilePath, SyncsAtClose(mPartitionAndFormat.partition.storageType),
                                       {start, end, mSource->GetUniqueIdentifier(), mPartitionAndFormat.format},
                                       mOptions.fileNameWithSourceIdentifier);
      } catch (const std::exception& exception) {
        ZqPrintWarning("%s : %s", kCloseFunction, exception.what());
      }
    }
  }
  mExceptionConnection = ZqScopedConnection();
  mWriteStatusConnection = ZqScopedConnection();
}

Recording::Length Recording::GetLength() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mWriterSynchronizer == nullptr) {
    return {ZqTimeInterval(), ZqTimeInterval()};
  }
  const ZqTimeInterval current = mWriterSynchronizer->GetRecordingLength();
  return {ZqTimeInterval(mPreviousFilesLengthNs.load()) + current, current};
}

void Recording::SetPreBufferLength(ZqTimeInterval length) {
  if (mStorageHelper != nullptr) {
    mStorageHelper->SetPreBufferLength(length);
  }
}

std::optional<std::string> Recording::TryToSwapToNewFile(const PartitionAndFormat& partitionAndFormat, bool syncOldFile,
                                                         std::function<void(std::string)> onOldFileFinished) {
  // A swap within the second of the current file's name would reopen it.
  const std::string newPath =
      FreePath(MakeRecordingFilePath(partitionAndFormat, *mSource, mOptions.fileNameWithSourceIdentifier), mFilePath);
  const FileNamingMetadata metadata{mWriterSynchronizer->GetRecordingStart(),
                                    mWriterSynchronizer->GetCurrentBlockTimestamp(), mSource->GetUniqueIdentifier(),
                                    mPartitionAndFormat.format};
  const bool withIdentifier = mOptions.fileNameWithSourceIdentifier;
  auto done = [this, metadata, syncOldFile, withIdentifier, onOldFileFinished = std::move(onOldFileFinished)](
                  const std::string oldFilename, const std::string newFilename, const ZqTimeInterval length) {
    mPreviousFilesLengthNs += length.GetNanoSeconds();
    try {
      const std::string finished = CloseRecordingFile(oldFilename, syncOldFile, metadata, withIdentifier);
      ZqPrintMessage("%s Swapped recording file. (%s => %s)", kSwapFunction, finished.c_str(), newFilename.c_str());
      if (onOldFileFinished) onOldFileFinished(finished);
    } catch (const std::exception& exception) {
      ZqPrintError("%s Failed to rename '%s': %s", kSwapFunction, oldFilename.c_str(), exception.what());
    }
  };
  if (!mWriterSynchronizer->SwapToNewFile(newPath, partitionAndFormat.format, std::move(done))) {
    return std::nullopt;
  }
  return newPath;
}

bool Recording::SwapToNewFile(const PartitionAndFormat& partitionAndFormat, bool syncOldFile,
                              std::function<void(std::string)> onOldFileFinished) {
  const auto newPath = TryToSwapToNewFile(partitionAndFormat, syncOldFile, std::move(onOldFileFinished));
  if (!newPath) {
    return false;
  }
  mFilePath = *newPath;
  return true;
}

bool Recording::SwapToNewFile(std::function<void(std::string)> onOldFileFinished) {
  const PartitionAndFormat current = mPartitionAndFormat;
  return SwapToNewFile(current, SyncsAtSwap(current.partition.storageType), std::move(onOldFileFinished));
}

bool Recording::SwapToNewPartition(const PartitionAndFormat& partitionAndFormat) {
  if (partitionAndFormat.partition == mPartitionAndFormat.partition &&
      partitionAndFormat.format == mPartitionAndFormat.format) {
    return false;
  }
  if (!SwapToNewFile(partitionAndFormat, SyncsAtSwap(mPartitionAndFormat.partition.storageType),
                     [](const std::string&) {})) {
    return false;
  }
  mPartitionAndFormat = partitionAndFormat;
  return true;
}
