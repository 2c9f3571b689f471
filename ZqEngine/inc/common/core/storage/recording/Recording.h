#pragma once

#include <core/recording/format/FileVersion.h>
#include <core/storage/location/StorageLocationManagerInterface.h>
#include <core/storage/writer/StreamsWriterSynchronizer.h>
#include <core/stream/block/StreamGroupSource.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/value/ZqKeyValueList.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ArrayGroup;
class BlockInputStream;
class InputStreamGroup;
class StorageHelper;

// One recording of one stream-group source, into one file at a time on a partition. Made
// pending: it puts a pre-buffer on every stream of the source. Open starts the writer on the
// temporary path ("<open time>[_<identifier>].zqr", ".zqld" for 4.1; "_1", "_2", ... when taken)
// and hands the pre-buffer over; Close detaches, finishes the writer, deletes a file without
// recorded time and gives any other its standard name, the first free one
// (ZqlFileUtils::RenameRecordingToFreeStandardName; a 4.1 file keeps its name). Swaps cut the
// recording: the old file ends with the blocks received before the cut, the new one goes on
// without losing or repeating a block; the finished file is named on the writer's thread.
//
// Threads: all operations on one thread at a time (the recording tasks' queue); the streams call
// only the pre-buffer; the writer's thread runs the exception and status slots and swap
// completions. Not copyable.
class Recording {
 public:
  struct Options {
    bool compressArrayAudio = false;            // FLAC array audio when the source has a microphone array
    bool fileNameWithSourceIdentifier = false;  // the source identifier in the file names
  };
  struct PartitionAndFormat {
    StoragePartition partition;
    FileVersion format = FileVersion::Storage_Version_5_1;
  };
  enum class IncludePreBuffer : int { No = 0, Yes = 1 };
  enum class DiscardFifo : int { No = 0, Yes = 1 };
  enum class ShouldBeWrittenToDisk : int { No = 0, Yes = 1 };

  struct RecordedStreamGroup {
    std::shared_ptr<InputStreamGroup> group;
    std::vector<std::shared_ptr<BlockInputStream>> streams;
  };

  // (length over all files, length of the current file).
  using Length = std::pair<ZqTimeInterval, ZqTimeInterval>;

  // Throws std::runtime_error "RecordingManager::StartRecording cannot record from zero
  // inputstreamgroups" for a source without input stream groups; nothing stays attached then.
  // memoryLimit bounds the pre-buffer's bytes.
  Recording(std::shared_ptr<StreamGroupSource> source, PartitionAndFormat partitionAndFormat,
            std::function<void(ZqKeyValueList&)> addAttributes, ZqTimeInterval preBufferLength,
            unsigned long long memoryLimit, Options options);
  // Without Close: closes without writing to disk, dropping the writer's queue.
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Once, on a pending recording. Errors of the writer (its output, encryption) leave here and
  // the pre-buffer keeps filling. memoryLimit is the writer's queue limit for status reports.
  void Open(IncludePreBuffer includePreBuffer, std::function<void(const std::exception&)> onException,
            std::function<void(const StreamGroupSourceIdentifier&, WriteStatus)> onWriteStatus,
            std::optional<ZqCryptoUtils::StoredRsaKey> key, unsigned long long memoryLimit);
  // Final. Afterwards GetFilePath is the finished path, empty when the file was deleted, or the
  // temporary path (not written to disk, or the rename failed).
  void Close(DiscardFifo discard, ShouldBeWrittenToDisk written);

  Length GetLength() const;
  void SetPreBufferLength(ZqTimeInterval length);

  // On an open recording. The new path, or none while the writer still has a swap pending,
  // before the current file has received a block, or when the new file cannot be made (logged).
  // With a longest length the current file ends within it where its blocks allow (the writer's
  // SwapToNewFile).
  std::optional<std::string> TryToSwapToNewFile(const PartitionAndFormat& partitionAndFormat, bool syncOldFile,
                                                std::function<void(std::string)> onOldFileFinished,
                                                std::optional<ZqTimeInterval> longest = std::nullopt);
  bool SwapToNewFile(const PartitionAndFormat& partitionAndFormat, bool syncOldFile,
                     std::function<void(std::string)> onOldFileFinished,
                     std::optional<ZqTimeInterval> longest = std::nullopt);
  // A new file on the current partition; onOldFileFinished gets the finished file's path.
  bool SwapToNewFile(std::function<void(std::string)> onOldFileFinished,
                     std::optional<ZqTimeInterval> longest = std::nullopt);
  // False (and nothing done) for the current partition and format.
  bool SwapToNewPartition(const PartitionAndFormat& partitionAndFormat);

  // On an open recording: it ends by the blocks' own time, `length` after the newest block
  // received now; onReached runs on the thread of the stream that reaches the end first. A
  // second hold while one is set is ignored; a hold not yet reached can be released.
  void Hold(ZqTimeInterval length, std::function<void()> onReached);
  void ReleaseHold();
  // On an open recording: it holds at most `length` of the blocks' own time from its first block
  // (see StorageHelper::LimitLength) and stays open until closed.
  void LimitLength(ZqTimeInterval length);
  bool IsHolding() const;
  bool HoldReached() const;

  const StreamGroupSourceIdentifier& GetSourceIdentifier() const { return mSourceIdentifier; }
  const std::string& GetFilePath() const { return mFilePath; }
  const PartitionAndFormat& GetPartitionAndFormat() const { return mPartitionAndFormat; }
  const StreamsWriterSynchronizer::FormatMap& GetCompressionFormats() const { return mCompressionFormats; }

 private:
  void InitStorageHelper();
  void InitStreamsWriterSynchronizer(unsigned long long memoryLimit, std::optional<ZqCryptoUtils::StoredRsaKey> key);

  std::shared_ptr<StreamGroupSource> mSource;
  std::shared_ptr<const ArrayGroup> mArrayGroup;
  std::unique_ptr<StorageHelper> mStorageHelper;
  std::vector<RecordedStreamGroup> mRecordedStreamGroups;
  PartitionAndFormat mPartitionAndFormat;
  std::string mFilePath;
  StreamsWriterSynchronizer::FormatMap mCompressionFormats;
  StreamGroupSourceIdentifier mSourceIdentifier;
  std::function<void(ZqKeyValueList&)> mAddAttributes;
  mutable std::recursive_mutex mMutex;
  std::unique_ptr<StreamsWriterSynchronizer> mWriterSynchronizer;
  ZqScopedConnection mExceptionConnection;
  ZqScopedConnection mWriteStatusConnection;
  ZqTimeInterval mPreBufferLength;
  unsigned long long mMemoryLimit;
  Options mOptions;
  std::atomic<long long> mPreviousFilesLengthNs{0};
};

// The temporary path of a new file on the partition: "<now>[_<identifier>]" with ".zqld" for 4.1
// and ".zqr" otherwise, cleaned of "." and ".." steps.
std::string MakeRecordingFilePath(const Recording::PartitionAndFormat& partitionAndFormat,
                                  const StreamGroupSource& source, bool withIdentifier);
