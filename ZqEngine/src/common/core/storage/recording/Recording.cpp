/*
 * Records the streams of one source into a file, or into a chain of files when it is swapped. The
 * constructor arms the recording: a storage helper consumes the streams from then on, and Open
 * adds the writer that puts their blocks into a file. A swap asks that writer to go on in a new
 * file and finishes the old one in a callback, while Close detaches the streams, empties the
 * writer and gives the last file its final name. The mutex guards the writer pointer, which
 * GetLength may read while Close takes it away.
 */
#include <core/storage/recording/Recording.h>

#include <core/array/ArrayGroup.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/location/StorageLocationManager.h>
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
#include <string>
#include <string_view>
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

// The standard name of a finished file in its folder (the first free one: names carry whole
// seconds, so two files of one partition may share one); a read-while-write file keeps its name.
std::string CloseRecordingFile(const std::string& path, bool sync, const ZqlFileUtils::FileNamingMetadata& metadata) {
  ZqPrintMessage("Renaming recording file: %s", path.c_str());
  std::error_code error;
  // Looks at the path itself without following a link. The error code overload does not throw: a
  // path whose status cannot be read comes back as type none and counts as missing.
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found || status.type() == std::filesystem::file_type::none) {
    throw std::runtime_error("Trying to rename recording that does not exists: " + path);
  }
  std::string result = path;
  if (!ZqlFileUtils::RecordingSupportSimultaneousReadAndWrite(path)) {
    try {
      result = ZqlFileUtils::RenameRecordingToFreeStandardName(path, metadata, true);
    } catch (const std::system_error& failure) {
      // The system error is turned into a runtime_error, so callers of this function see the same
      // type for a missing file and for a failed rename.
      ZqPrintError("%s : %s", kCloseFileFunction, failure.what());
      throw std::runtime_error("Failed to rename recording: " + path);
    }
    ZqPrintMessage("New file path: %s", result.c_str());
  }
  if (sync) {
    try {
      ZqFileSystemUtils::SyncFileAndWholeFileSystem(result);
      // On the monotonic clock, which tests may let pass at once.
      ZqMonotonicClock::SleepFor(std::chrono::seconds(3));
    } catch (const std::exception& exception) {
      // By now the file has its final name, so a failed sync is only logged and the path is still
      // returned.
      ZqPrintWarning("%s : %s", kCloseFileFunction, exception.what());
    }
  }
  return result;
}

// What names a finished file that cannot be read back: the times its blocks span.
ZqlFileUtils::FileNamingMetadata Metadata(const StreamsWriterSynchronizer::WrittenBlocks& written,
                                          const StreamGroupSource& source, FileVersion version) {
  return {ZqTimestamp(written.firstNs.load()), ZqTimestamp(written.lastNs.load()), source.GetUniqueIdentifier(),
          version};
}

// No block reached the file, or all of one sample time: it holds no recorded time.
bool HoldsNoTime(const StreamsWriterSynchronizer::WrittenBlocks& written) {
  // A negative first time means that no block was written. Blocks at 5 s and 6 s hold time; a
  // single block at 5 s has equal first and last times and does not.
  return written.firstNs.load() < 0 || written.firstNs.load() == written.lastNs.load();
}

// Removable media may be pulled out once the recording is closed, so Close flushes the file there,
// which includes the wait in CloseRecordingFile.
bool SyncsAtClose(ZqStorageType type) {
  return type == ZqStorageType::RemovableUSBStorage || type == ZqStorageType::RemovableSDCardStorage;
}

// Covers everything SyncsAtClose does, and adds fixed SD cards and network drives.
bool SyncsAtSwap(ZqStorageType type) {
  return SyncsAtClose(type) || type == ZqStorageType::NonRemovableSDCardStorage || type == ZqStorageType::NetworkDrive;
}

// Names tried when other programs take each free one first, and the writers' refusal of a taken one.
constexpr int kNameAttempts = 10;
constexpr std::string_view kPathTaken = "Trying to write to existing path";

}  // namespace

std::string MakeRecordingFilePath(const Recording::PartitionAndFormat& partitionAndFormat,
                                  const StreamGroupSource& source, bool withIdentifier) {
  const std::string identifier =
      withIdentifier ? ZqlFileUtils::FileNameSafeIdentifier(source.GetUniqueIdentifier()) : std::string();
  // Storage version 4.1 gets its own extension; every other version shares the second one. Nothing
  // is created or looked up on disk here, so callers that need an unused name pass the result
  // through FreeRecordingPath.
  const std::string extension = partitionAndFormat.format == FileVersion::Storage_Version_4_1 ? ".zqld" : ".zqr";
  const std::string name = StorageLocationManager::CreateFileName(identifier, extension);
  return ZqFileSystemUtils::GetCleanPath(std::filesystem::path(partitionAndFormat.partition.path) / name).string();
}

// The parameters are moved into members first, so the later initialisers read mSource and
// mPartitionAndFormat instead. That works as long as the class declares these two before mFilePath
// and mSourceIdentifier, since members are initialised in the order of their declaration.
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
  // The format map stays empty without a microphone array or when compression is off. It is handed
  // to the writer at Open, so the choice is fixed when the recording is armed.
  if (mOptions.compressArrayAudio && hasArray) {
    mCompressionFormats.emplace("ArrayAudio", BlockSourceFormat::ArrayAudio::FLAC);
  }
  if (hasArray) {
    mArrayGroup = mSource->GetArrayGroup();
  }
  InitStorageHelper();
}

Recording::~Recording() {
  // Close resets the helper, so a null helper marks a recording that is closed already. Otherwise
  // the queue is dropped and a file that was open stays under its working name, neither renamed
  // nor deleted. Exceptions stop here because a destructor must not let them out.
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
  // Checked before a consumer is attached, so this failure leaves nothing behind in the streams.
  if (groups.empty()) {
    throw std::runtime_error("RecordingManager::StartRecording cannot record from zero inputstreamgroups");
  }
  // The list of streams is kept as it was when armed: Close has to detach the helper from the very
  // streams it was attached to, even if the source reports others by then.
  mRecordedStreamGroups = std::move(groups);
  mStorageHelper = std::make_unique<StorageHelper>(mPreBufferLength, mMemoryLimit);
  for (const auto& entry : mRecordedStreamGroups) {
    for (const auto& stream : entry.streams) {
      stream->AddConsumer(*mStorageHelper, BlockInputStream::Direct);
    }
  }
}

// Starts writing what the armed recording gathers. The steps build on each other: the writer must
// exist before its signals can be connected, and they are connected before StartWriting, so that
// the callbacks are in place when blocks begin to flow.
void Recording::Open(IncludePreBuffer includePreBuffer, std::function<void(const std::exception&)> onException,
                     std::function<void(const StreamGroupSourceIdentifier&, WriteStatus)> onWriteStatus,
                     std::optional<ZqCryptoUtils::StoredRsaKey> key, unsigned long long memoryLimit) {
  // Named when it starts, not when it was armed (at the previous stop or the program's start):
  // a file a crash leaves under this name tells when its recording began. Another recording
  // made in the same second may have opened this name already, and another program may take it
  // between the look and the opening: the next free name is taken then.
  for (int attempt = 1;; ++attempt) {
    mFilePath = ZqlFileUtils::FreeRecordingPath(
        MakeRecordingFilePath(mPartitionAndFormat, *mSource, mOptions.fileNameWithSourceIdentifier));
    try {
      // The key is copied, not moved, so that the next attempt still has it.
      InitStreamsWriterSynchronizer(memoryLimit, key);
      break;
    } catch (const std::exception& error) {
      // The case is recognised by the text of the message. If the writer's wording and kPathTaken
      // stop matching, a taken name ends Open at the first attempt instead of leading to another
      // name.
      const bool taken = std::string_view(error.what()).find(kPathTaken) != std::string_view::npos;
      if (attempt == kNameAttempts || !taken) throw;
    }
  }
  mExceptionConnection = ZqScopedConnection(ZqConnection(mWriterSynchronizer->GetCommandQueueExceptionSignal().connect(
      [onException = std::move(onException)](const std::exception& exception) {
        if (onException) onException(exception);
      })));
  // The callback reads mSourceIdentifier through this. The scoped connection is dropped by Close,
  // before the recording goes away.
  mWriteStatusConnection = ZqScopedConnection(ZqConnection(mWriterSynchronizer->mWriteStatusSignal.connect(
      [this, onWriteStatus = std::move(onWriteStatus)](WriteStatus status) {
        if (onWriteStatus) onWriteStatus(mSourceIdentifier, status);
      })));
  mStorageHelper->StartWriting(*mWriterSynchronizer, includePreBuffer == IncludePreBuffer::Yes);
}

// Builds the writer as a local and moves it into the member at the end. An exception on the way
// leaves the member as it was, so Open can try another name and GetLength does not meet a
// half-described writer.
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
  // Runs after the source's own attributes and the array group are in the list, so the callback
  // can see and replace them. It has to be callable: an empty std::function throws here and makes
  // Open fail.
  mAddAttributes(attributes);
  writer->SetSourceAttributes(attributes);
  for (const auto& entry : mRecordedStreamGroups) {
    // Counts and group attributes go in by the group's own index, not by its position in the list,
    // while stream attributes go in by stream identifier.
    const auto groupIndex = entry.group->GetGroupIndex();
    writer->SetStreamCount(groupIndex, entry.streams.size());
    writer->SetGroupAttributes(groupIndex, entry.group->GetInputStreamGroupAttributes());
    for (const auto& stream : entry.streams) {
      writer->SetStreamAttributes(stream->GetStreamIdentifier(), stream->GetBlockInputStreamAttributes());
    }
  }
  mWriterSynchronizer = std::move(writer);
}

// Ends the recording in a fixed order: detach the streams, drop the helper, destroy the writer,
// then judge and rename the file. Renaming earlier would move a file that is still being written.
void Recording::Close(DiscardFifo discard, ShouldBeWrittenToDisk written) {
  std::shared_ptr<const StreamsWriterSynchronizer::WrittenBlocks> blocks;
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
      // Of the file at mFilePath: the newest one.
      blocks = mWriterSynchronizer->GetWrittenBlocks();
      // Drops just what is still queued; blocks that have reached the file stay in it.
      if (discard == DiscardFifo::Yes) {
        ZqPrintMessage("Close with discardFifo");
        mWriterSynchronizer->AddClearFifoCommand();
      }
    }
  }
  // StartWriting gave the helper a reference to the writer, so the helper has to go first.
  mStorageHelper.reset();
  std::unique_ptr<StreamsWriterSynchronizer> writer;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // Taken out under the lock but destroyed outside it. GetLength then finds no writer and
    // returns zero lengths instead of waiting while the queue is written out.
    writer = std::move(mWriterSynchronizer);
  }
  // Writes what is still queued (none after a discard) and closes the file.
  writer.reset();
  mRecordedStreamGroups.clear();
  if (written == ShouldBeWrittenToDisk::Yes) {
    // Judged by what reached the file: dropping the queue may leave it without a single block,
    // which would hold no finished slice and never open.
    if (blocks && HoldsNoTime(*blocks)) {
      std::filesystem::remove_all(mFilePath);
      ZqPrintWarning("%s, Recorded file: '%s' deleted due to zero length", kCloseFunction, mFilePath.c_str());
      // An empty path tells callers that no file is left; RecordingManagerTasks::StopRecording
      // then raises no closed signal.
      mFilePath.clear();
    } else {
      try {
        const ZqlFileUtils::FileNamingMetadata metadata =
            blocks ? Metadata(*blocks, *mSource, mPartitionAndFormat.format)
                   : ZqlFileUtils::FileNamingMetadata{ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture(),
                                                      mSource->GetUniqueIdentifier(), mPartitionAndFormat.format};
        // If this throws, mFilePath keeps the working name, under which the file can still be
        // found.
        mFilePath = CloseRecordingFile(mFilePath, SyncsAtClose(mPartitionAndFormat.partition.storageType), metadata);
      } catch (const std::exception& exception) {
        ZqPrintWarning("%s : %s", kCloseFunction, exception.what());
      }
    }
  }
  // Disconnected after the writer has been destroyed, so errors and status changes raised while it
  // wrote the rest of its queue could still reach the callbacks.
  mExceptionConnection = ZqScopedConnection();
  mWriteStatusConnection = ZqScopedConnection();
}

// Returns the length over all files first and that of the current file second. With 60 s in
// finished files and 15 s in the current one, the result is 75 s and 15 s. Both are zero before
// Open and after Close.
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

// Like the other calls passed on to the helper, this does nothing once Close has dropped it, and
// onReached is then not called.
void Recording::Hold(ZqTimeInterval length, std::function<void()> onReached) {
  if (mStorageHelper != nullptr) mStorageHelper->Hold(length, std::move(onReached));
}

void Recording::LimitLength(ZqTimeInterval length) {
  if (mStorageHelper != nullptr) mStorageHelper->LimitLength(length);
}

void Recording::ReleaseHold() {
  if (mStorageHelper != nullptr) mStorageHelper->ReleaseHold();
}

bool Recording::IsHolding() const { return mStorageHelper != nullptr && mStorageHelper->IsHolding(); }

bool Recording::HoldReached() const { return mStorageHelper != nullptr && mStorageHelper->HoldReached(); }

// Asks the writer to go on in a new file and returns its path, or nothing if the recording stays
// in the current one. The recording must be open, as the writer is used without a check. mFilePath
// is left to the caller.
std::optional<std::string> Recording::TryToSwapToNewFile(const PartitionAndFormat& partitionAndFormat, bool syncOldFile,
                                                         std::function<void(std::string)> onOldFileFinished,
                                                         std::optional<ZqTimeInterval> longest) {
  // Names within the current file's second, and that of a file another recording opened in it,
  // are taken on disk already.
  const std::string newPath = ZqlFileUtils::FreeRecordingPath(
      MakeRecordingFilePath(partitionAndFormat, *mSource, mOptions.fileNameWithSourceIdentifier));
  // The current file's record: the writer hands out the new file's once the cut is asked for.
  const std::shared_ptr<const StreamsWriterSynchronizer::WrittenBlocks> oldBlocks =
      mWriterSynchronizer->GetWrittenBlocks();
  const std::shared_ptr<StreamGroupSource> source = mSource;
  const FileVersion oldFormat = mPartitionAndFormat.format;
  // Source, format and block record are captured by value because the members may describe the new
  // file by the time the old one is finished. The length is added through this, so the recording
  // must outlive the writer, as it does in Close.
  auto done = [this, oldBlocks, source, oldFormat, syncOldFile, onOldFileFinished = std::move(onOldFileFinished)](
                  const std::string oldFilename, const std::string newFilename, const ZqTimeInterval length) {
    // Counted before the rename, so a failure below does not shorten the total. Two files of 60 s
    // each bring it to 120 s.
    mPreviousFilesLengthNs += length.GetNanoSeconds();
    try {
      if (oldBlocks->firstNs.load() < 0) {
        // Its queued blocks were dropped before they were written. One of a single sample time
        // stays: it holds the blocks before the cut.
        std::filesystem::remove_all(oldFilename);
        ZqPrintWarning("%s, Recorded file: '%s' deleted due to zero length", kCloseFunction, oldFilename.c_str());
        return;
      }
      const std::string finished =
          CloseRecordingFile(oldFilename, syncOldFile, Metadata(*oldBlocks, *source, oldFormat));
      ZqPrintMessage("%s Swapped recording file. (%s => %s)", kSwapFunction, finished.c_str(), newFilename.c_str());
      // An exception from the callback ends in the catch below and does not reach the writer.
      if (onOldFileFinished) onOldFileFinished(finished);
    } catch (const std::exception& exception) {
      ZqPrintError("%s Failed to rename '%s': %s", kSwapFunction, oldFilename.c_str(), exception.what());
    }
  };
  try {
    if (!mWriterSynchronizer->SwapToNewFile(newPath, partitionAndFormat.format, std::move(done), longest)) {
      return std::nullopt;
    }
  } catch (const std::exception& exception) {
    // The recording goes on in the current file.
    ZqPrintError("%s Failed to open '%s': %s", kSwapFunction, newPath.c_str(), exception.what());
    return std::nullopt;
  }
  return newPath;
}

bool Recording::SwapToNewFile(const PartitionAndFormat& partitionAndFormat, bool syncOldFile,
                              std::function<void(std::string)> onOldFileFinished,
                              std::optional<ZqTimeInterval> longest) {
  const auto newPath = TryToSwapToNewFile(partitionAndFormat, syncOldFile, std::move(onOldFileFinished), longest);
  if (!newPath) {
    return false;
  }
  // Changed once the writer has accepted the swap, so a refused one leaves the path of the file
  // still in use.
  mFilePath = *newPath;
  return true;
}

bool Recording::SwapToNewFile(std::function<void(std::string)> onOldFileFinished,
                              std::optional<ZqTimeInterval> longest) {
  const PartitionAndFormat current = mPartitionAndFormat;
  return SwapToNewFile(current, SyncsAtSwap(current.partition.storageType), std::move(onOldFileFinished), longest);
}

// False means that nothing changed, either because partition and format are the current ones or
// because the swap was refused.
bool Recording::SwapToNewPartition(const PartitionAndFormat& partitionAndFormat) {
  if (partitionAndFormat.partition == mPartitionAndFormat.partition &&
      partitionAndFormat.format == mPartitionAndFormat.format) {
    return false;
  }
  // Syncing depends on the partition being left, since the file to finish lies there. The empty
  // callback means that this file is renamed without being announced.
  if (!SwapToNewFile(partitionAndFormat, SyncsAtSwap(mPartitionAndFormat.partition.storageType),
                     [](const std::string&) {})) {
    return false;
  }
  // Close takes the storage type and format from here, so they may change only together with the
  // file.
  mPartitionAndFormat = partitionAndFormat;
  return true;
}
