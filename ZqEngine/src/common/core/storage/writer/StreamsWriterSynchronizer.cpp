/*
 * Puts incoming stream blocks into file order and writes them to a recording file on a thread of
 * its own. AddBlockCommand sorts blocks into a queue that holds back about two to three seconds,
 * so late blocks can still find their place, and commands run by the I/O thread drain it.
 * SwapToNewFile prepares the next file and records a cut, the last block of the old file; the I/O
 * thread changes files when it reaches a later block. mFifoMutex guards the queue and the pending
 * cuts, mWrittenMutex the records of what was written. Destruction writes out everything still
 * queued before closing the file.
 */
#include <core/storage/writer/StreamsWriterSynchronizer.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/store/events/SystemEventSeverity.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThreadPoolType.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

constexpr long long kSecondNs = 1'000'000'000LL;
// Writing starts when the queue spans more than this...
constexpr long long kStartWritingSpanNs = 3 * kSecondNs;
// ...and stops when it spans this or less.
constexpr long long kKeepSpanNs = 2 * kSecondNs;
constexpr long long kOneDayNs = 86'400 * kSecondNs;
constexpr double kStatusPeriodSeconds = 60.0;
std::atomic<double> gStatusPeriodSeconds{kStatusPeriodSeconds};

// Its highest stream identifier also serves CutWithin as an upper bound among blocks of equal
// time.
const BlockIdentifier kNoBlock{{UINT64_MAX, UINT64_MAX}, ZqTimestamp()};

// Whether a comes after b in the order of the file.
bool After(const BlockIdentifier& a, const BlockIdentifier& b) { return BlockIdentifierOrder()(b, a); }

// The distance is absolute, so timestamps a day or more in the future fail as well as old ones.
bool WithinOneDayOfNow(const ZqTimestamp& timestamp) {
  const long long distance = (timestamp - ZqTimestamp::Now()).GetNanoSeconds();
  return std::llabs(distance) < kOneDayNs;
}

}  // namespace

StreamsWriterSynchronizer::StreamsWriterSynchronizer(std::string filePath, FileWriterOptions options, FormatMap formats,
                                                     unsigned long long maxFifoBytes, WriterFactory writerFactory)
    : mThread([this] { Run(); }, "StreamsWriterSynchronizer I/O Thread", ZqThreadPoolType::Internal),
      mWriterFactory(std::move(writerFactory)),
      mFilePath(std::move(filePath)),
      mEncryptionScheme(options.encryptionScheme),
      mStoredRsaKey(std::move(options.storedRsaKey)),
      mHashingScheme(options.hashingScheme),
      mLastTakenBlock(kNoBlock),
      mMaxFifoBytes(maxFifoBytes),
      mFormatMap(std::move(formats)) {
  if (!mWriterFactory) mWriterFactory = &ZqlFileUtils::GetCorrectOutputStreamForVersion;
  mMultiplexedOutputStreams = mWriterFactory(mFilePath, options.fileVersion, mFormatMap);
  if (!mMultiplexedOutputStreams) {
    throw std::runtime_error("mMultiplexedOutputStreams is not set in SetEncryptionIfNeeded");
  }
  SetEncryptionIfNeeded(*mMultiplexedOutputStreams, options.fileVersion);
  mLastBytesWritten = 0;
  mLastStatusWallClock = ZqTimestamp::Now();
  // Started last: Run uses the members set up above, and an exception before this point leaves no
  // thread running.
  mThread.Start();
}

StreamsWriterSynchronizer::~StreamsWriterSynchronizer() {
  // Queued behind earlier commands, so their work is finished before the final flush.
  QueueCommand([this] { PerformEmptyFifoCommand(); });
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mCommandQueueMutex);
      // Run removes a command before executing it, so an empty queue may mean that the flush is
      // still in progress. Join below is what waits for its end, and after it no other thread uses
      // the writer.
      if (mCommandQueue.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::unique_lock<std::mutex> lock(mWaitCondition.GetMutex());
    mStop = true;
    mWaitCondition.Signal(lock);
  }
  mThread.Join();
  try {
    if (mMultiplexedOutputStreams) mMultiplexedOutputStreams->Close();
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "StreamsWriterSynchronizer::~StreamsWriterSynchronizer()", error.what());
  }
  mMultiplexedOutputStreams.reset();
}

// Runs before the first block goes to a writer, for the first file and for each later one. Hashing
// is set whether or not the file is encrypted, and a format that cannot encrypt is refused rather
// than written in plain form.
void StreamsWriterSynchronizer::SetEncryptionIfNeeded(MultiplexedOutputStreams& writer, FileVersion version) {
  if (mHashingScheme != HashingScheme::None) writer.SetHashingScheme(mHashingScheme);
  if (mEncryptionScheme != EncryptionScheme::RSA4096_AES128) return;
  if (!writer.SupportsEncryptionScheme()) {
    throw std::runtime_error("Encryption is enabled but not supported for zql file version " +
                             ZqlFileUtils::FileVersionToString(version));
  }
  writer.SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, mStoredRsaKey.value());
  ZqPrintMessage("StreamsWriterSynchronizer::SetEncryptionIfNeeded: Setting encryption scheme to RSA4096_AES128");
}

void StreamsWriterSynchronizer::SetStreamGroupCount(unsigned long count) {
  mMultiplexedOutputStreams->SetStreamGroupCount(count);
}

void StreamsWriterSynchronizer::SetStreamCount(unsigned long group, unsigned long count) {
  mMultiplexedOutputStreams->SetStreamCount(group, count);
}

void StreamsWriterSynchronizer::SetSourceAttributes(const ZqKeyValueList& attributes) {
  // A copy is kept, as for groups and streams, because DescribeNewFile has to repeat the
  // description for each later file.
  mSourceAttributes = attributes;
  mSourceAttributes.AddOrOverwrite({"Type", "File"});
  mMultiplexedOutputStreams->SetSourceAttributes(mSourceAttributes);
}

void StreamsWriterSynchronizer::SetGroupAttributes(unsigned long group, const ZqKeyValueList& attributes) {
  mGroups[group].attributes = attributes;
  mMultiplexedOutputStreams->SetGroupAttributes(group, attributes);
}

void StreamsWriterSynchronizer::SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes) {
  // Each call appends, so a stream should be described once: DescribeNewFile takes the length of
  // this list as the stream count.
  mGroups[identifier.groupIndex].streams.emplace_back(identifier, attributes);
  mMultiplexedOutputStreams->SetStreamAttributes(identifier, attributes);
}

// Gives a new writer the stored description, with counts ahead of the attributes that belong to
// them. The group count is the number of groups that were described.
void StreamsWriterSynchronizer::DescribeNewFile(MultiplexedOutputStreams& writer) {
  writer.SetStreamGroupCount(mGroups.empty() ? 0 : mGroups.size());
  writer.SetSourceAttributes(mSourceAttributes);
  for (const auto& [group, stored] : mGroups) {
    writer.SetStreamCount(group, stored.streams.size());
    writer.SetGroupAttributes(group, stored.attributes);
    for (const auto& [identifier, attributes] : stored.streams) {
      writer.SetStreamAttributes(identifier, attributes);
    }
  }
}

void StreamsWriterSynchronizer::AddBlockCommand(std::shared_ptr<StreamDataBlock> block) {
  const BlockIdentifier id = block->GetBlockIdentifier();
  std::unique_lock<std::mutex> lock(mFifoMutex);
  // A block at or before the last one taken can no longer be placed in order, so it is dropped.
  // The lock is released before logging so that the I/O thread is not held up.
  if (mHasLastTakenBlock && !After(id, mLastTakenBlock)) {
    const BlockIdentifier last = mLastTakenBlock;
    lock.unlock();
    SystemEventSeverity severity = SystemEventSeverity::Warning;
    // Stream 0 warns on each rejection. For other streams rejections 1 to 9 are logged as Debug
    // and the tenth as a Warning; an accepted block restarts the count.
    if (id.streamIdentifier.streamIndex != 0) {
      ++mRejectedBlockCount;
      if (mRejectedBlockCount % 10 != 0) severity = SystemEventSeverity::Debug;
    }
    ZqEngine::GetMainModule().LogSystemEvent(
        "Storage", "IgnoringDataBlockInRecording", severity,
        "Block with too old timestamp is added in AddBlock, throwing this block",
        ZqKeyValueList{{"incomingBlock", BlockIdentifierText(id)}, {"lastWrittenBlock", BlockIdentifierText(last)}});
    return;
  }
  mRejectedBlockCount = 0;
  if (!mHasFirstBlock) {
    mHasFirstBlock = true;
    mFirstBlockNs = id.sampleTimestamp.GetNanoSeconds();
  }
  mCurrentBlockNs = id.sampleTimestamp.GetNanoSeconds();
  // Read before the block may be moved from below.
  const uint64_t size = block->GetSize();
  const auto [entry, inserted] = mFifo.try_emplace(id, block);
  // A second block with the same identifier replaces the queued one, and the byte total follows:
  // 120 bytes in place of 100 add 20.
  if (!inserted) {
    mFifoBytes -= entry->second->GetSize();
    entry->second = std::move(block);
  }
  mFifoBytes += size;
  // One flush at a time is enough, since it drains until the span is down to two seconds. With
  // blocks from 0 s to 3.1 s queued, it takes those before 1.1 s and leaves the rest for late
  // arrivals to sort into.
  if (FifoSpanNs() > kStartWritingSpanNs && !mFlushQueued) {
    mFlushQueued = true;
    lock.unlock();
    QueueCommand([this] { PerformAddBlockCommand(); });
  }
}

// Pending cuts stay, and a flush that is already queued finds the queue empty and resets its own
// flag.
void StreamsWriterSynchronizer::AddClearFifoCommand() {
  std::lock_guard<std::mutex> lock(mFifoMutex);
  mFifo.clear();
  mFifoBytes = 0;
}

// Checks that the old file has something to end with, builds the new writer without holding the
// queue lock, then fixes the cut. Returns false when there is nothing to cut; throws when the new
// file cannot be set up, and the current file then carries on unchanged.
bool StreamsWriterSynchronizer::SwapToNewFile(const std::string& path, FileVersion version, SwapDone done,
                                              std::optional<ZqTimeInterval> longest) {
  {
    std::lock_guard<std::mutex> lock(mFifoMutex);
    // Before its first block the file has nothing to end with.
    if (mFifo.empty() && GetWrittenBlocks()->firstNs.load() < 0) return false;
    // Nor has the file of the latest pending cut before a block after that cut.
    const BlockIdentifier newest = mFifo.empty() ? mLastTakenBlock : mFifo.rbegin()->first;
    if (!mPendingSwaps.empty() && !After(newest, mPendingSwaps.back().cut)) return false;
  }
  // Made now, so that its path is taken before the next file is named.
  std::shared_ptr<MultiplexedOutputStreams> writer = mWriterFactory(path, version, mFormatMap);
  if (!writer) throw std::runtime_error("mMultiplexedOutputStreams is not set in SetEncryptionIfNeeded");
  try {
    SetEncryptionIfNeeded(*writer, version);
    DescribeNewFile(*writer);
  } catch (...) {
    try {
      writer->Close();
    } catch (const std::exception&) {
      // The refusal above is what the caller needs to hear.
    }
    // The error code keeps a failed removal from replacing the exception that is rethrown.
    std::error_code error;
    std::filesystem::remove_all(path, error);
    throw;
  }
  PendingSwap swap{kNoBlock,         path,           std::move(writer), std::make_shared<WrittenBlocks>(),
                   ZqTimeInterval(), std::move(done)};
  {
    std::lock_guard<std::mutex> written(mWrittenMutex);
    // From here GetWrittenBlocks reports on the new file, although the I/O thread may still be
    // writing the old one.
    mNextWritten = swap.written;
  }
  std::lock_guard<std::mutex> lock(mFifoMutex);
  // Every queued block follows the last one taken for writing: the newest received is the last
  // queued one, or that last taken.
  swap.cut = mFifo.empty() ? mLastTakenBlock : mFifo.rbegin()->first;
  if (longest) swap.cut = CutWithin(*longest, swap.cut);
  const long long cutNs = swap.cut.sampleTimestamp.GetNanoSeconds();
  swap.oldLength = ZqTimeInterval(std::max(0LL, cutNs - mFirstBlockNs.load()));
  // Lengths now count from the cut. With a first block at 10 s and a cut at 70 s, the old file is
  // 60 s long and GetRecordingLength starts again from 70 s.
  mFirstBlockNs = cutNs;
  mPendingSwaps.push_back(std::move(swap));
  return true;
}

// Finds the last queued block within the allowed length, with mFifoMutex held by the caller. If
// the file starts at 0 s, may last 60 s and blocks from 58 s to 61 s are queued, the cut is the
// last block at or before 60 s and the later ones go to the next file.
BlockIdentifier StreamsWriterSynchronizer::CutWithin(ZqTimeInterval longest, const BlockIdentifier& newest) const {
  const long long endNs = mFirstBlockNs.load() + longest.GetNanoSeconds();
  if (mFifo.empty() || newest.sampleTimestamp.GetNanoSeconds() <= endNs) return newest;
  // The earliest cut that leaves the file a block of its own: the oldest queued block after the
  // latest pending cut (the newest is one, as SwapToNewFile checked).
  const auto earliest = mPendingSwaps.empty() ? mFifo.begin() : mFifo.upper_bound(mPendingSwaps.back().cut);
  // Pairing the highest stream identifier with the end time lets blocks stamped exactly at the
  // limit count as within it.
  const auto past = mFifo.upper_bound(BlockIdentifier{kNoBlock.streamIdentifier, ZqTimestamp(endNs)});
  // All queued blocks lie past the limit, and std::prev on begin would be invalid; the shortest
  // possible overrun is accepted.
  if (past == mFifo.begin()) return earliest->first;
  const BlockIdentifier& within = std::prev(past)->first;
  // A limit that falls before the earliest permitted cut gives way to it, so cuts stay in
  // ascending order.
  return BlockIdentifierOrder()(within, earliest->first) ? earliest->first : within;
}

ZqTimestamp StreamsWriterSynchronizer::GetRecordingStart() const { return ZqTimestamp(mFirstBlockNs.load()); }

ZqTimestamp StreamsWriterSynchronizer::GetCurrentBlockTimestamp() const { return ZqTimestamp(mCurrentBlockNs.load()); }

ZqTimeInterval StreamsWriterSynchronizer::GetRecordingLength() const {
  // Zero until a block later than the start has come in; the clamp also covers a current block
  // older than the start.
  return ZqTimeInterval(std::max(0LL, mCurrentBlockNs.load() - mFirstBlockNs.load()));
}

void StreamsWriterSynchronizer::QueueCommand(std::function<void()> command) {
  {
    // The queue mutex is released before the condition's mutex is taken. Run takes them in the
    // opposite order, so holding both here could deadlock.
    std::lock_guard<std::mutex> lock(mCommandQueueMutex);
    mCommandQueue.push_back(std::move(command));
  }
  std::unique_lock<std::mutex> lock(mWaitCondition.GetMutex());
  mWaitCondition.Signal(lock);
}

void StreamsWriterSynchronizer::Run() {
  ZqThisThread::SetHighPriority();
  if (mStop) return;
  while (true) {
    {
      // The queue is looked at under the condition's mutex, which QueueCommand signals under: no
      // command can come between the look and the wait unnoticed.
      std::unique_lock<std::mutex> lock(mWaitCondition.GetMutex());
      while (!mStop) {
        {
          std::lock_guard<std::mutex> queueLock(mCommandQueueMutex);
          if (!mCommandQueue.empty()) break;
        }
        mWaitCondition.Wait(lock);
      }
      if (mStop) {
        std::lock_guard<std::mutex> queueLock(mCommandQueueMutex);
        // A stop request still lets commands that are already queued run.
        if (mCommandQueue.empty()) return;
      }
    }
    while (true) {
      std::function<void()> command;
      {
        std::lock_guard<std::mutex> lock(mCommandQueueMutex);
        if (mCommandQueue.empty()) break;
        // Taken out under the lock but run without it, so other threads can queue commands
        // meanwhile.
        command = std::move(mCommandQueue.front());
        mCommandQueue.pop_front();
      }
      try {
        command();
      } catch (const std::exception& error) {
        ZqPrintError("%s", error.what());
        mCommandQueueExceptionSignal(error);
        std::lock_guard<std::mutex> lock(mCommandQueueMutex);
        // Commands queued behind the failed one are discarded, after the listeners have been told
        // of the error.
        mCommandQueue.clear();
      }
    }
  }
}

// The caller holds mFifoMutex. A single block spans 0, so a lone block does not start a flush.
long long StreamsWriterSynchronizer::FifoSpanNs() const {
  if (mFifo.empty()) return 0;
  return (mFifo.rbegin()->first.sampleTimestamp - mFifo.begin()->first.sampleTimestamp).GetNanoSeconds();
}

void StreamsWriterSynchronizer::WriteBlock(const std::shared_ptr<StreamDataBlock>& block) {
  // The lens comes from the first video block of each file and is set before that block is
  // appended; PerformFileSwap resets the flag.
  if (!mCameraLensWritten && block->Is<VideoDataBlock>()) {
    mMultiplexedOutputStreams->SetCameraLens(StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block)->GetCameraLens());
    mCameraLensWritten = true;
  }
  mMultiplexedOutputStreams->AppendBlock(block->GetStreamBlock());
  // The I/O thread alone writes and replaces the current file's record.
  const int64_t written = block->GetBlockIdentifier().sampleTimestamp.GetNanoSeconds();
  // A negative firstNs means that the file has no block yet, which SwapToNewFile relies on.
  if (mWritten->firstNs.load() < 0) mWritten->firstNs.store(written);
  if (written > mWritten->lastNs.load()) mWritten->lastNs.store(written);
}

std::shared_ptr<const StreamsWriterSynchronizer::WrittenBlocks> StreamsWriterSynchronizer::GetWrittenBlocks() const {
  std::lock_guard<std::mutex> lock(mWrittenMutex);
  // The newest prepared file takes precedence over the one being written.
  return mNextWritten ? mNextWritten : mWritten;
}

void StreamsWriterSynchronizer::SetStatusPeriodForTesting(double seconds) {
  // The period is shared by all instances; zero or less restores the default.
  gStatusPeriodSeconds = seconds > 0.0 ? seconds : kStatusPeriodSeconds;
}

void StreamsWriterSynchronizer::ReportStatus(ZqTimestamp blockTimestamp) {
  uint64_t fifoBytes = 0;
  {
    std::lock_guard<std::mutex> lock(mFifoMutex);
    fifoBytes = mFifoBytes;
  }
  const double period = gStatusPeriodSeconds;
  const bool periodic = mLastStatusTime.GetSecondsSince1970() < blockTimestamp.GetSecondsSince1970() - period;
  // Reports when block time has moved on by more than the period, or when the queue exceeds its
  // byte limit. A limit of 0 turns the second test off. Exceeding it triggers a report and drops
  // no block.
  if (!periodic && !(mMaxFifoBytes != 0 && fifoBytes > mMaxFifoBytes)) return;
  mLastStatusTime = blockTimestamp;
  WriteStatus status;
  // The file's folder is on the same volume and exists before the writer's first bytes do.
  std::error_code error;
  const std::filesystem::path file = std::filesystem::absolute(mFilePath, error);
  status.freeSpace = ZqFileSystemUtils::GetFreeSpace(error ? std::filesystem::path(mFilePath) : file.parent_path());
  const int64_t bytesWritten = mMultiplexedOutputStreams->BytesWritten();
  const double written = static_cast<double>(bytesWritten - mLastBytesWritten);
  const ZqTimestamp now = ZqTimestamp::Now();
  const double seconds = (now - mLastStatusWallClock).GetNanoSeconds() * 1e-9;
  status.bytesInMemory = fifoBytes;
  // One rate is per period and the other per elapsed wall-clock time: 600 MB with a period of 60
  // s, written in 30 s, gives 10 MB/s and 20 MB/s.
  status.requiredWriteSpeed = written / period;
  status.averageWriteSpeed = seconds > 0.0 ? written / seconds : 0.0;
  status.recordingLength = ZqTimeInterval(blockTimestamp.GetNanoSeconds() - mFirstBlockNs.load());
  mWriteStatusSignal(status);
  mLastBytesWritten = bytesWritten;
  mLastStatusWallClock = now;
}

std::optional<StreamsWriterSynchronizer::PendingSwap> StreamsWriterSynchronizer::TakeSwapBefore(
    const BlockIdentifier& next) {
  // The block at the cut still belongs to the old file; the first block after it brings the swap.
  // The front entry holds the earliest cut. The caller holds mFifoMutex.
  if (mPendingSwaps.empty() || !After(next, mPendingSwaps.front().cut)) return std::nullopt;
  std::optional<PendingSwap> swap = std::move(mPendingSwaps.front());
  mPendingSwaps.pop_front();
  return swap;
}

void StreamsWriterSynchronizer::PerformAddBlockCommand() {
  while (true) {
    std::shared_ptr<StreamDataBlock> block;
    std::optional<PendingSwap> swap;
    {
      std::lock_guard<std::mutex> lock(mFifoMutex);
      if (mFifo.empty() || FifoSpanNs() <= kKeepSpanNs) {
        // Cleared under the same lock as the span check, so a block added right afterwards can
        // queue a new flush.
        mFlushQueued = false;
        return;
      }
      const auto oldest = mFifo.begin();
      // When a swap is due, the block stays queued and is looked at again in the next round, by
      // which time the new file is in place.
      swap = TakeSwapBefore(oldest->first);
      if (!swap) {
        block = std::move(oldest->second);
        mFifo.erase(oldest);
        mFifoBytes -= block->GetSize();
        // A block with an implausible time is dropped without becoming the last taken one; a
        // far-future time there would make AddBlockCommand reject all normal blocks.
        if (!WithinOneDayOfNow(block->GetSampleTimestamp())) continue;
        // Recorded when the block is taken, before it is written, so that no earlier block can
        // enter the queue in between.
        mLastTakenBlock = block->GetBlockIdentifier();
        mHasLastTakenBlock = true;
      }
    }
    // File work happens outside mFifoMutex, so slow storage does not block AddBlockCommand.
    if (swap) {
      PerformFileSwap(std::move(*swap));
      continue;
    }
    const ZqTimestamp timestamp = block->GetSampleTimestamp();
    // The first block starts the status period, so no periodic report comes before a full period
    // has passed.
    if (mLastStatusTime == ZqTimestamp()) {
      mLastStatusTime = timestamp;
      mLastStatusWallClock = ZqTimestamp::Now();
    }
    WriteBlock(block);
    ReportStatus(timestamp);
  }
}

// Writes out the whole queue whatever its span, and performs the remaining swaps. Unlike
// PerformAddBlockCommand it neither filters by date nor reports status, and an error costs one
// block and not the rest of the flush.
void StreamsWriterSynchronizer::PerformEmptyFifoCommand() {
  while (true) {
    std::shared_ptr<StreamDataBlock> block;
    std::optional<PendingSwap> swap;
    {
      std::lock_guard<std::mutex> lock(mFifoMutex);
      if (mFifo.empty()) {
        // A cut that no later block reached still ends the old file.
        if (mPendingSwaps.empty()) break;
        swap = std::move(mPendingSwaps.front());
        mPendingSwaps.pop_front();
      } else {
        const auto oldest = mFifo.begin();
        swap = TakeSwapBefore(oldest->first);
        if (!swap) {
          block = std::move(oldest->second);
          mFifo.erase(oldest);
          mFifoBytes -= block->GetSize();
          mLastTakenBlock = block->GetBlockIdentifier();
          mHasLastTakenBlock = true;
        }
      }
    }
    if (swap) {
      try {
        PerformFileSwap(std::move(*swap));
      } catch (const std::exception& error) {
        // The new file is in place: the rest goes there.
        ZqPrintError("%s : %s", "void StreamsWriterSynchronizer::PerformEmptyFifoCommand()", error.what());
      }
      continue;
    }
    try {
      WriteBlock(block);
    } catch (const std::exception&) {
      ZqPrintWarning(
          "PerformEmptyFifoCommand Ignoring and throwing block because of mismatch in Metadata, this error probably "
          "happens because an array has been inserted and sorted in the middle or first in the multiarray");
    }
  }
  std::lock_guard<std::mutex> lock(mFifoMutex);
  mFlushQueued = false;
}

// Runs on the I/O thread. The new writer, path and record are installed before the old file is
// closed, so if Close throws, later blocks already go to the new file; the done callback is then
// not called.
void StreamsWriterSynchronizer::PerformFileSwap(PendingSwap swap) {
  const std::string oldPath = mFilePath;
  const std::shared_ptr<MultiplexedOutputStreams> old = std::move(mMultiplexedOutputStreams);
  mMultiplexedOutputStreams = std::move(swap.writer);
  mFilePath = swap.path;
  {
    std::lock_guard<std::mutex> lock(mWrittenMutex);
    mWritten = std::move(swap.written);
    // The file of a later pending cut stays the newest.
    if (mNextWritten == mWritten) mNextWritten.reset();
  }
  mCameraLensWritten = false;
  old->Close();
  // Called after the close, so the receiver gets the path of a finished file.
  if (swap.done) swap.done(oldPath, swap.path, swap.oldLength);
}
