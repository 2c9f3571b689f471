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
// SwapToNewFile cuts the recording: the current file ends with every block received before the
// cut (and those that come late but belong before it), the new file, made at once with the same
// description (source attributes with "Type" "File"), hashing and encryption, begins with the
// first block after it; no block is lost or repeated, and no file ends without a block. The old
// file is closed when the writing reaches the cut, about 2 s of sample time later; cuts asked for
// meanwhile wait behind it in their order, each made at the newest block received when it was
// asked for, so that a writer running behind (a slow disk) cuts at the times asked for.
// Destruction writes every queued block (making the pending cuts on the way), stops the thread and
// closes the file: after a failure (a full disk) the file still holds what its writer finished.
//
// Errors: the constructor (and SwapToNewFile, for the new file) throws when the writer cannot be
// made or encryption cannot be set up ("mMultiplexedOutputStreams is not set in
// SetEncryptionIfNeeded", "Encryption is enabled but not supported for zql file version
// <version>", std::bad_optional_access without a key). A failing command on the I/O thread (a
// write, closing the old file at a cut) is logged, fired through the exception signal, and ends
// periodic writing; the owner is expected to end the recording. Both signals and the swap's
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
  // Cuts the recording at the newest block received (see the class comment) and opens the new
  // file at the path; the completion follows once the old file is closed. False, with nothing
  // done, before the current file has received a block and while no block came after the latest
  // pending cut (the new file would hold none). The new file's
  // recording start is the cut's timestamp. Errors of the new file's writer pass on, and the
  // recording goes on in the current file. With a longest length, a file that has received blocks
  // past that length after its start ends instead with the last queued block within it (or, when
  // those are written already, with the oldest one queued after the latest pending cut): a cut
  // asked for late still holds the length.
  bool SwapToNewFile(const std::string& path, FileVersion version, SwapDone done,
                     std::optional<ZqTimeInterval> longest = std::nullopt);

  // Timestamp 0 before the first accepted block.
  ZqTimestamp GetRecordingStart() const;
  ZqTimestamp GetCurrentBlockTimestamp() const;
  // The current block timestamp minus the recording start; never below 0.
  ZqTimeInterval GetRecordingLength() const;

  // What reached one file's writer: the sample times (ns) of its first block and of its latest,
  // -1 before the first. Shared, so that a closer can read it once the synchroniser is gone.
  struct WrittenBlocks {
    std::atomic<int64_t> firstNs{-1};
    std::atomic<int64_t> lastNs{-1};
  };
  // Of the newest file: the new one as soon as a cut has been asked for. What a file holds ends at
  // its lastNs, even when later blocks could not be written.
  std::shared_ptr<const WrittenBlocks> GetWrittenBlocks() const;

  ZqSignal<void(const std::exception&)>& GetCommandQueueExceptionSignal() { return mCommandQueueExceptionSignal; }

  ZqSignal<void(WriteStatus)> mWriteStatusSignal;

 private:
  void Run();
  void QueueCommand(std::function<void()> command);
  void PerformAddBlockCommand();
  void PerformEmptyFifoCommand();
  // A cut asked for, with the new file made for it.
  struct PendingSwap {
    BlockIdentifier cut;  // the last block of the old file
    std::string path;
    std::shared_ptr<MultiplexedOutputStreams> writer;
    std::shared_ptr<WrittenBlocks> written;
    ZqTimeInterval oldLength;
    SwapDone done;
  };
  // Under mFifoMutex: the cut of a file at most `longest` long, given the newest block received.
  BlockIdentifier CutWithin(ZqTimeInterval longest, const BlockIdentifier& newest) const;
  // Under mFifoMutex: the oldest pending cut, taken out when the next block to write lies after it.
  std::optional<PendingSwap> TakeSwapBefore(const BlockIdentifier& next);
  void PerformFileSwap(PendingSwap swap);
  void SetEncryptionIfNeeded(MultiplexedOutputStreams& writer, FileVersion version);
  void DescribeNewFile(MultiplexedOutputStreams& writer);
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
  // Under mFifoMutex: the cuts asked for and not yet made, oldest first; the I/O thread takes
  // each out when the writing reaches it.
  std::deque<PendingSwap> mPendingSwaps;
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
  // Of the current file, replaced by the I/O thread at a cut, and of the file the latest pending cut
  // opened;
  // the mutex guards the pointers for other readers.
  mutable std::mutex mWrittenMutex;
  std::shared_ptr<WrittenBlocks> mWritten = std::make_shared<WrittenBlocks>();
  std::shared_ptr<WrittenBlocks> mNextWritten;
};
