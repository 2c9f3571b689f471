#pragma once

#include <core/recording/format/BlockIdentifierOrder.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/RecordingSchemes.h>
#include <core/stream/block/StreamIdentifier.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class MultiplexedOutputStreams;
class StreamDataBlock;

// How a recording file is written.
struct FileWriterOptions {
  FileVersion fileVersion = FileVersion::Storage_Version_5_1;
  // RSA4096_AES128 enciphers the file under the stored key (required then); any other value: none.
  EncryptionScheme encryptionScheme = EncryptionScheme::None;
  std::optional<ZqCryptoUtils::StoredRsaKey> storedRsaKey;
  // The digest chain of the file; set on every file of the recording when not None.
  HashingScheme hashingScheme = HashingScheme::None;
};

// What the write-status signal reports.
struct WriteStatus {
  uint64_t freeSpace = 0;           // bytes free on the volume of the current file
  uint64_t bytesInMemory = 0;       // bytes of the blocks waiting to be written
  double requiredWriteSpeed = 0.0;  // bytes written since the previous report / 60
  double averageWriteSpeed = 0.0;   // the same bytes / wall-clock seconds since the previous report
  ZqTimeInterval recordingLength;   // the block just written minus the recording start of the file
};

// The write path of one recording. Blocks are offered on the thread that delivers them
// (AddBlockCommand, which never waits for the disk: it only takes a short lock) and kept in a
// queue ordered by (timestamp, group, stream); the synchroniser's own thread "StreamsWriterSynchronizer
// I/O Thread" writes the oldest ones whenever the queue spans more than 3 s of sample time, until it
// spans 2 s or less, so blocks of several streams arriving up to about 2 s late are still written
// in order. A block that is not after the last one taken for writing is dropped with the system
// event "IgnoringDataBlockInRecording" (source "Storage"; a warning for stream index 0 and for every
// 10th consecutive one of other streams, else a debug event), through the engine's main module.
// Blocks more than a day away from the wall clock are dropped silently.
//
// The writer of the file comes from ZqlFileUtils::GetCorrectOutputStreamForVersion (behind an
// OutputStreamsCompressionAdapter when the format map is not empty), or from the factory given.
// SwapToNewFile closes the current file and goes on in a new one with the same description
// (source attributes with "Type" "File"), hashing and encryption, losing and repeating no block.
// Destruction writes every queued block, stops the thread and closes the file: after a failure (a
// full disk) the file still holds what its writer finished.
//
// Errors: the constructor throws when the writer cannot be made or encryption cannot be set up
// ("mMultiplexedOutputStreams is not set in SetEncryptionIfNeeded", "Encryption is enabled but not
// supported for zql file version <version>", std::bad_optional_access without a key). A failing
// command on the I/O thread (a write, a swap) is logged, fired through the exception signal, and
// ends periodic writing; the owner is expected to end the recording. Both signals and the swap's
// completion run on the I/O thread.
//
// Threads: describe, swap, clear, read the getters and destroy on the owner's thread, before and
// while blocks come; AddBlockCommand on one delivering thread.
class StreamsWriterSynchronizer {
 public:
  using FormatMap = std::map<std::string, BlockSourceFormat::FormatType>;
  // Makes the opened writer of a new file: (path, version, format map).
  using WriterFactory =
      std::function<std::shared_ptr<MultiplexedOutputStreams>(const std::string&, FileVersion, const FormatMap&)>;
  // (old path, new path, length of the old file).
  using SwapDone = std::function<void(std::string, std::string, ZqTimeInterval)>;

  // maxFifoBytes: above this many queued bytes every written block sends a status report; 0 for
  // no limit. An empty factory takes ZqlFileUtils::GetCorrectOutputStreamForVersion.
  StreamsWriterSynchronizer(std::string filePath, FileWriterOptions options, FormatMap formats,
                            unsigned long long maxFifoBytes, WriterFactory writerFactory = {});
  ~StreamsWriterSynchronizer();
  StreamsWriterSynchronizer(const StreamsWriterSynchronizer&) = delete;
  StreamsWriterSynchronizer& operator=(const StreamsWriterSynchronizer&) = delete;

  // Seconds of recorded time between periodic status reports, 60 unless a test sets fewer
  // (process-wide; a value of 0 or below restores 60).
  static void SetStatusPeriodForTesting(double seconds);

  // The description, passed to the writer at once and kept for new files. The source attributes
  // are written with "Type" "File".
  void SetStreamGroupCount(unsigned long count);
  void SetStreamCount(unsigned long group, unsigned long count);
  void SetSourceAttributes(const ZqKeyValueList& attributes);
  void SetGroupAttributes(unsigned long group, const ZqKeyValueList& attributes);
  void SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes);

  // Offers a block (runs on the caller's thread despite the name). A block with the identifier
  // of a queued one replaces it.
  void AddBlockCommand(std::shared_ptr<StreamDataBlock> block);
  // Drops every queued block at once.
  void AddClearFifoCommand();
  // Queues the switch to a new file; false while a switch is pending. Blocks still queued go to
  // the new file, whose recording start is the last accepted block's timestamp.
  bool SwapToNewFile(const std::string& path, FileVersion version, SwapDone done);

  // Timestamp 0 before the first accepted block.
  ZqTimestamp GetRecordingStart() const;
  ZqTimestamp GetCurrentBlockTimestamp() const;
  ZqTimeInterval GetRecordingLength() const;
  // Set once a block of the current file has reached the file's writer; each file has its own.
  // Shared, so that a closer can read it once the synchronizer and its last writes are gone.
  std::shared_ptr<const std::atomic<bool>> GetBlockWrittenFlag() const;
  // The timestamp (ns) of the latest block of the current file that reached the file's writer;
  // -1 before the first. Each file has its own, shared as the flag above: what a file holds
  // ends there, even when later blocks could not be written.
  std::shared_ptr<const std::atomic<int64_t>> GetLastWrittenBlockTimestamp() const;

  ZqSignal<void(const std::exception&)>& GetCommandQueueExceptionSignal() { return mCommandQueueExceptionSignal; }

  ZqSignal<void(WriteStatus)> mWriteStatusSignal;

 private:
  void Run();
  void QueueCommand(std::function<void()> command);
  void PerformAddBlockCommand();
  void PerformEmptyFifoCommand();
  void PerformFileSwapCommand(std::string path, FileVersion version, SwapDone done);
  void SetEncryptionIfNeeded(FileVersion version);
  void DescribeNewFile();
  // Hands one block to the writer (the camera lens first, once per file).
  void WriteBlock(const std::shared_ptr<StreamDataBlock>& block);
  void ReportStatus(ZqTimestamp blockTimestamp);
  // Under mFifoMutex: the sample time the queue spans.
  long long FifoSpanNs() const;

  ZqSignal<void(const std::exception&)> mCommandQueueExceptionSignal;
  std::deque<std::function<void()>> mCommandQueue;
  std::mutex mCommandQueueMutex;
  ZqThread mThread;
  ZqWaitCondition mWaitCondition;
  std::atomic<bool> mStop{false};
  WriterFactory mWriterFactory;
  std::shared_ptr<MultiplexedOutputStreams> mMultiplexedOutputStreams;
  std::string mFilePath;
  EncryptionScheme mEncryptionScheme;
  std::optional<ZqCryptoUtils::StoredRsaKey> mStoredRsaKey;
  HashingScheme mHashingScheme;
  std::mutex mFifoMutex;
  std::map<BlockIdentifier, std::shared_ptr<StreamDataBlock>, BlockIdentifierOrder> mFifo;
  // Nanoseconds of the first block of the current file (the recording start) and of the last
  // accepted block; 0 before the first.
  std::atomic<long long> mFirstBlockNs{0};
  bool mHasFirstBlock = false;  // delivering thread, and the I/O thread during a swap (under mFifoMutex)
  std::atomic<long long> mCurrentBlockNs{0};
  // Under mFifoMutex: the last block the I/O thread took out for writing, which every new block must
  // follow, so none can land out of order while another is being written.
  BlockIdentifier mLastTakenBlock;
  bool mHasLastTakenBlock = false;
  bool mFlushQueued = false;  // under mFifoMutex
  bool mCameraLensWritten = false;
  std::atomic<bool> mSwapPending{false};
  ZqTimestamp mLastStatusTime;
  ZqTimestamp mLastStatusWallClock;
  unsigned long long mMaxFifoBytes;
  uint64_t mFifoBytes = 0;  // under mFifoMutex
  int64_t mLastBytesWritten = 0;
  FormatMap mFormatMap;
  int32_t mRejectedBlockCount = 0;  // delivering thread
  ZqKeyValueList mSourceAttributes;
  struct StoredGroup {
    ZqKeyValueList attributes;
    std::vector<std::pair<StreamIdentifier, ZqKeyValueList>> streams;
  };
  std::map<unsigned long, StoredGroup> mGroups;
  // Replaced by the I/O thread at a swap; the mutex guards the pointer for other readers.
  mutable std::mutex mBlockWrittenMutex;
  std::shared_ptr<std::atomic<bool>> mBlockWritten = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int64_t>> mLastWrittenNs = std::make_shared<std::atomic<int64_t>>(-1);
};
