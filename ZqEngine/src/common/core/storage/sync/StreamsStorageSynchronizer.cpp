#include <core/storage/sync/StreamsStorageSynchronizer.h>

#include <core/recording/format/CombinedInputStreams.h>
#include <core/recording/format/DamagedRecordData.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/sync/StreamsStorageSelection.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/MultiplexedStreamBlockConsumer.h>

#include <zqf/debug/ZqStackTrace.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr int64_t kFifoBlockLimit = 12000;
constexpr double kFifoLevelLimitSeconds = 10.0;
constexpr long long kFillBudgetNanoseconds = 500'000'001;
// A block of stream (0, 0) this close to the end (or start) of the loop or the data marks it.
constexpr long long kEdgeMarginNanoseconds = 5'799'999;
constexpr long long kStaleNanoseconds = -100'000'000;
// How far after the newest range a reader behind the clock goes on: what it reads from there is
// still current when the clock gets to it, for about lead * pace / (1 - pace) of the recording.
constexpr long long kCatchUpLeadNanoseconds = 500'000'000;
constexpr long long kNoClock = std::numeric_limits<long long>::min();
constexpr int kLoopChangeSleeps = 100;
constexpr long long kLoopStartToleranceNanoseconds = 100;
constexpr long long kBoundedDataWaitMicroseconds = 2'000'000;
constexpr int64_t kSelectionBatchBlocks = 20;
// Blocks of other streams a batch skips at most before it gives the reader back: a sparse
// stream over a long range would otherwise keep playback and the callers from the reader.
constexpr int64_t kSelectionBatchSkips = 2000;

constexpr const char* kThreadName = "StreamsStorageSynchronizer I/O Thread";

using BlockPtr = std::shared_ptr<const MultiplexedStreamBlock>;

bool IsFirstStream(const StreamIdentifier& identifier) { return identifier == StreamIdentifier{0, 0}; }

double SecondsBetween(ZqTimestamp from, ZqTimestamp to) { return (to - from).GetSeconds(); }

std::string Text(ZqTimestamp t) { return t.GetFormattedString(6, false, false); }

}  // namespace

struct StreamsStorageSynchronizer::State {
  std::shared_ptr<MultiplexedInputStreams> reader;
  // Every call of the reader is made under this lock: the reading thread and the callers'
  // pass-throughs share the reader, which need not serialise itself.
  mutable std::recursive_mutex readerMutex;
  // Callers waiting for the reader lock: the reading thread lets them in between two blocks
  // (the lock is not fair, and a filling FIFO took it back at once for seconds).
  mutable std::atomic<int> readerWaiters{0};
  ErrorHandler errorHandler;

  // The reader lock for a caller of another thread, which goes before the reading thread's next block.
  std::unique_lock<std::recursive_mutex> LockReaderForCaller() const {
    ++readerWaiters;
    std::unique_lock<std::recursive_mutex> lock(readerMutex);
    --readerWaiters;
    return lock;
  }
  // The reading thread, before it takes the reader lock for its next block.
  void LetWaitingCallersIn() const {
    while (readerWaiters.load() > 0) {
      std::this_thread::yield();
    }
  }
  // Under the reader lock: how far the read-ahead has got, the time of the last block it read or
  // the time it was positioned at. A record that cannot be read is skipped from there.
  ZqTimestamp readAhead;

  // Under the reader lock: the read-ahead goes on after a damage met after `from`.
  std::optional<ZqTimestamp> ReadAheadAfterDamage(ZqTimestamp from, const std::string& failure, ZqTimestamp end) {
    const std::optional<ZqTimestamp> resumed = ReadOnAfterDamage(from, failure, end);
    if (resumed) readAhead = *resumed;
    return resumed;
  }

  // Under the reader lock: positions the reader for the read-ahead.
  void PositionReadAhead(ZqTimestamp at) {
    reader->SetReadPosition(at);
    readAhead = at;
  }

  // Under the reader lock: reading (the read-ahead or a selection) met a record that cannot be
  // read (`failure`, a damaged record or slice) after it had read up to `from`. The reader is put
  // at the first time after it that reads, up to `end`; nothing when nothing after it can be read
  // (the failure then stands as it was). Each damaged place is told once, by one warning, however
  // often it is read over.
  std::optional<ZqTimestamp> ReadOnAfterDamage(ZqTimestamp from, const std::string& failure, ZqTimestamp end) {
    const std::optional<ZqTimestamp> resumed = ReadPositionAfterDamage(*reader, from, end);
    if (!resumed) return resumed;
    // Readings from different places find the end of one damage within a millisecond or two.
    const long long place = resumed->GetNanoSeconds();
    const bool told = std::any_of(toldDamages.begin(), toldDamages.end(),
                                  [place](long long known) { return std::llabs(known - place) <= 2'000'000; });
    if (told) return resumed;
    toldDamages.push_back(place);
    {
      std::lock_guard<std::mutex> lock(skippedMutex);
      skipped.emplace_back(from, *resumed);
    }
    ZqPrintWarning(
        "StreamsStorageSynchronizer: the recording cannot be read after %s (%s); reading goes on at %s, %.3f s "
        "skipped",
        Text(from).c_str(), failure.c_str(), Text(*resumed).c_str(), SecondsBetween(from, *resumed));
    return resumed;
  }
  // Under the reader lock: where the damaged stretches told end, one entry for each.
  std::vector<long long> toldDamages;
  // The stretches told, from the last time read before each to where reading went on.
  mutable std::mutex skippedMutex;
  std::vector<ZqTimeRange> skipped;

  // The data's first and last timestamps, read once: the trigger and the levels use them
  // without asking the reader.
  ZqTimestamp dataStart;
  ZqTimestamp dataEnd;

  // Command lock. Never held while the wake-up condition's mutex is taken.
  std::mutex commandMutex;
  std::deque<std::function<void()>> commands;
  std::list<std::weak_ptr<StreamsStorageSelection>> pendingSelections;
  ZqWaitCondition wakeUp;
  std::atomic<bool> stop{false};
  std::unique_ptr<ZqThread> thread;
  std::once_flag teardownOnce;

  // A buffered block. The first block read after reading went back to the loop start starts a
  // new pass of the loop.
  struct Buffered {
    BlockPtr block;
    bool startsPass = false;
  };

  // FIFO lock: the FIFO, its length and count, and the loop.
  mutable std::recursive_mutex fifoMutex;
  std::deque<Buffered> fifo;
  // Reading went back to the loop start, and no block has been buffered since.
  bool rewound = false;
  // Reading without a loop met the end of the data, and no block has been buffered since.
  bool readerAtEnd = false;
  double fifoLengthSeconds = 0.0;
  int64_t fifoBlockCount = 0;
  std::atomic<bool> fillPending{false};
  bool hasLoop = false;
  ZqTimestamp loopStart;
  ZqTimestamp loopEnd;
  std::atomic<bool> loopChanged{false};

  // The start of the newest range a trigger asked for (kNoClock: none since the last jump or loop
  // change) and the passes of the loop the triggers have begun since then: written under the FIFO
  // lock, read by the reading thread without it. The passes reading has begun: the reading
  // thread's alone.
  std::atomic<bool> followsClock{false};
  std::atomic<long long> clockStartNs{kNoClock};
  std::atomic<int64_t> clockPasses{0};
  int64_t readerPasses = 0;

  // Under the FIFO lock: a trigger asks for a range starting there; with a loop, one before the
  // last begins the loop's next pass.
  void NoteClock(ZqTimestamp start) {
    const long long last = clockStartNs.load();
    if (hasLoop && last != kNoClock && start.GetNanoSeconds() < last) {
      ++clockPasses;
    }
    clockStartNs.store(start.GetNanoSeconds());
  }

  // Under the FIFO lock, on the reading thread: the clock is unknown again (a jump, a loop change).
  void ForgetClock() {
    clockStartNs.store(kNoClock);
    clockPasses.store(0);
    readerPasses = 0;
  }

  std::mutex consumerMutex;
  std::map<StreamIdentifier, std::weak_ptr<MultiplexedStreamBlockConsumer>> consumers;

  mutable std::mutex positionMutex;
  ZqTimestamp currentPosition;
  BlockIdentifier lastBlock{StreamIdentifier{UINT64_MAX, UINT64_MAX}, ZqTimestamp(0LL)};

  // Under the FIFO lock.
  void FifoPush(BlockPtr block) {
    if (!fifo.empty()) {
      fifoLengthSeconds += std::max(0.0, SecondsBetween(fifo.back().block->blockIdentifier.sampleTimestamp,
                                                        block->blockIdentifier.sampleTimestamp));
    }
    fifo.push_back(Buffered{std::move(block), std::exchange(rewound, false)});
    ++fifoBlockCount;
    readerAtEnd = false;
  }

  // Under the FIFO lock: the next block read comes from the loop start.
  void NoteRewind() {
    rewound = true;
    ++readerPasses;
  }

  // Under the FIFO lock: the first buffered block starts a new pass of the loop.
  bool FrontStartsPass() const { return !fifo.empty() && fifo.front().startsPass; }

  BlockPtr FifoPeek() const {
    if (fifo.empty()) {
      throw std::runtime_error(
          "std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageSynchronizer::FifoPeek() Tried to peek empty "
          "FIFO.");
    }
    return fifo.front().block;
  }

  BlockPtr FifoPop() {
    BlockPtr block = FifoPeek();
    fifo.pop_front();
    --fifoBlockCount;
    if (fifo.empty()) {
      if (fifoBlockCount != 0) {
        throw std::runtime_error(
            "std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageSynchronizer::FifoPop() block count assertion "
            "failed. Something is fishy.");
      }
      fifoLengthSeconds = 0.0;
    } else {
      fifoLengthSeconds -= std::max(0.0, SecondsBetween(block->blockIdentifier.sampleTimestamp,
                                                        fifo.front().block->blockIdentifier.sampleTimestamp));
    }
    return block;
  }

  void ClearFifo() {
    fifo.clear();
    rewound = false;
    fifoLengthSeconds = 0.0;
    fifoBlockCount = 0;
  }

  double MaxFillLevelSeconds() const {
    const double span = hasLoop ? SecondsBetween(loopStart, loopEnd) : SecondsBetween(dataStart, dataEnd);
    return std::min(0.9 * span, kFifoLevelLimitSeconds);
  }

  double FillTriggerLevelSeconds() const {
    return hasLoop ? std::min(0.6 * SecondsBetween(loopStart, loopEnd), kFifoLevelLimitSeconds)
                   : kFifoLevelLimitSeconds;
  }

  bool IsFull() const { return fifoLengthSeconds >= MaxFillLevelSeconds() || fifoBlockCount >= kFifoBlockLimit; }

  // Under the FIFO lock. Whether the buffered blocks reach into the range.
  bool TimerangeIsWithinFifoRange(const ZqTimeRange& range) const {
    if (fifo.empty()) {
      return false;
    }
    const ZqTimestamp first = fifo.front().block->blockIdentifier.sampleTimestamp;
    const ZqTimestamp last = fifo.back().block->blockIdentifier.sampleTimestamp;
    return first <= range.GetEnd() && range.GetStart() < last;
  }

  // Under the FIFO lock. Drops the blocks before the range, or all of them when they lie wholly
  // before it or beyond the range that follows it.
  void AdvanceFifoUntilRange(const ZqTimeRange& range) {
    if (fifo.empty()) {
      return;
    }
    const ZqTimestamp first = fifo.front().block->blockIdentifier.sampleTimestamp;
    const ZqTimestamp last = fifo.back().block->blockIdentifier.sampleTimestamp;
    const bool wellAfter = range.GetEnd() < first && range.GetEnd() + range.GetDuration() < first;
    if (wellAfter || last < range.GetStart()) {
      ClearFifo();
      return;
    }
    while (fifoBlockCount > 0 && fifo.front().block->blockIdentifier.sampleTimestamp < range.GetStart()) {
      FifoPop();
    }
  }

  // Under the FIFO lock: a later block with an earlier timestamp (a wrap) is buffered.
  bool FifoHasBackwardStep() const {
    for (size_t i = 1; i < fifo.size(); ++i) {
      if (fifo[i].block->blockIdentifier.sampleTimestamp < fifo[i - 1].block->blockIdentifier.sampleTimestamp) {
        return true;
      }
    }
    return false;
  }
};

std::shared_ptr<StreamsStorageSynchronizer> StreamsStorageSynchronizer::Create(
    const std::string& path, ErrorHandler errorHandler, const MultiplexedInputStreams::PasswordOrDecryptionKey& key,
    ProgressFunction progress) {
  std::shared_ptr<MultiplexedInputStreams> reader =
      ZqlFileUtils::GetCorrectInputStreamForFile(path, key, std::move(progress));
  return Create(std::move(reader), std::move(errorHandler));
}

std::shared_ptr<StreamsStorageSynchronizer> StreamsStorageSynchronizer::Create(
    const std::vector<ZqSourceFile>& recordings, std::shared_ptr<ZqLocalSourceArchive> archive,
    ErrorHandler errorHandler, const MultiplexedInputStreams::PasswordOrDecryptionKey& key) {
  auto reader = std::make_shared<CombinedInputStreams>(recordings, std::move(archive), key);
  return Create(std::move(reader), std::move(errorHandler));
}

std::shared_ptr<StreamsStorageSynchronizer> StreamsStorageSynchronizer::Create(
    std::shared_ptr<MultiplexedInputStreams> reader, ErrorHandler errorHandler) {
  if (!reader) {
    throw std::invalid_argument("StreamsStorageSynchronizer::Create: no reader");
  }
  std::shared_ptr<StreamsStorageSynchronizer> synchronizer(
      new StreamsStorageSynchronizer(std::move(reader), std::move(errorHandler)));
  synchronizer->mState->thread->Start();
  return synchronizer;
}

StreamsStorageSynchronizer::StreamsStorageSynchronizer(std::shared_ptr<MultiplexedInputStreams> reader,
                                                       ErrorHandler errorHandler)
    : mState(std::make_unique<State>()) {
  State& state = *mState;
  state.reader = std::move(reader);
  state.errorHandler = std::move(errorHandler);
  state.dataStart = state.reader->GetStartTimestamp();
  state.dataEnd = state.reader->GetEndTimestamp();
  state.currentPosition = state.dataStart;
  state.readAhead = state.dataStart;
  state.thread = std::make_unique<ZqThread>([this] { Run(); }, kThreadName, ZqThreadPoolType::Internal);
}

StreamsStorageSynchronizer::~StreamsStorageSynchronizer() {
  Teardown();
  // After a teardown from a command the thread has not been waited for yet.
  if (!mState->thread->IsThisThread()) {
    mState->thread->Join();
  }
  try {
    std::lock_guard<std::recursive_mutex> lock(mState->readerMutex);
    mState->reader->Close();
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s", "StreamsStorageSynchronizer::~StreamsStorageSynchronizer()", e.what());
  }
}

uint64_t StreamsStorageSynchronizer::StreamGroupCount() const {
  const auto lock = mState->LockReaderForCaller();
  return mState->reader->GetStreamGroupCount();
}

uint64_t StreamsStorageSynchronizer::GetBlockInputsForInputStreamAtIndex(uint64_t groupIndex) const {
  const auto lock = mState->LockReaderForCaller();
  return mState->reader->GetStreamCount(groupIndex);
}

ZqKeyValueList StreamsStorageSynchronizer::GetStreamGroupSourceAttributes() const {
  const auto lock = mState->LockReaderForCaller();
  return mState->reader->GetSourceAttributes();
}

ZqKeyValueList StreamsStorageSynchronizer::GetInputStreamGroupAttributes(uint64_t groupIndex) const {
  const auto lock = mState->LockReaderForCaller();
  return mState->reader->GetGroupAttributes(groupIndex);
}

ZqKeyValueList StreamsStorageSynchronizer::GetBlockInputStreamAttributes(StreamIdentifier identifier) const {
  const auto lock = mState->LockReaderForCaller();
  return mState->reader->GetStreamAttributes(identifier);
}

ZqTimestamp StreamsStorageSynchronizer::GetStartPosition() const {
  std::lock_guard<std::recursive_mutex> lock(mState->fifoMutex);
  return mState->dataStart;
}

ZqTimestamp StreamsStorageSynchronizer::GetEndPosition() const {
  std::lock_guard<std::recursive_mutex> lock(mState->fifoMutex);
  return mState->dataEnd;
}

std::shared_ptr<ZqCryptoValue> StreamsStorageSynchronizer::GetDecryptionKey() const {
  const auto lock = mState->LockReaderForCaller();
  return mState->reader->GetDecryptionKey();
}

std::vector<ZqTimeRange> StreamsStorageSynchronizer::GetSkippedStretches() const {
  std::lock_guard<std::mutex> lock(mState->skippedMutex);
  return mState->skipped;
}

void StreamsStorageSynchronizer::RefreshTimes() {
  State& state = *mState;
  ZqTimestamp start;
  ZqTimestamp end;
  {
    std::lock_guard<std::recursive_mutex> lock(state.readerMutex);
    start = state.reader->GetStartTimestamp();
    end = state.reader->GetEndTimestamp();
  }
  std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
  state.dataStart = start;
  state.dataEnd = end;
}

void StreamsStorageSynchronizer::AddSourceFile(const ZqSourceFile& recording) {
  auto combined = std::dynamic_pointer_cast<CombinedInputStreams>(mState->reader);
  if (!combined) {
    return;
  }
  combined->AddSourceFile(recording);
  RefreshTimes();
}

void StreamsStorageSynchronizer::RemoveSourceFile(const ZqSourceFile& recording) {
  auto combined = std::dynamic_pointer_cast<CombinedInputStreams>(mState->reader);
  if (!combined) {
    return;
  }
  combined->RemoveSourceFile(recording);
  RefreshTimes();
}

void StreamsStorageSynchronizer::UpdateSourceFile(const ZqSourceFile& recording) {
  auto combined = std::dynamic_pointer_cast<CombinedInputStreams>(mState->reader);
  if (!combined) {
    return;
  }
  combined->UpdateSourceFile(recording);
  RefreshTimes();
}

ZqTimestamp StreamsStorageSynchronizer::GetCurrentPosition() const {
  std::lock_guard<std::mutex> lock(mState->positionMutex);
  return mState->currentPosition;
}

void StreamsStorageSynchronizer::QueueCommand(std::function<void()> command) {
  State& state = *mState;
  {
    std::lock_guard<std::mutex> lock(state.commandMutex);
    // After the teardown nothing runs; the command goes now, outside the lock.
    if (!state.stop.load()) {
      state.commands.push_back(std::move(command));
    }
  }
  command = nullptr;
  std::unique_lock<std::mutex> wakeLock(state.wakeUp.GetMutex());
  state.wakeUp.Signal(wakeLock);
}

void StreamsStorageSynchronizer::Run() {
  State& state = *mState;
  const std::weak_ptr<StreamsStorageSynchronizer> weakSelf = weak_from_this();
  // Commands and selections take turns while both wait: a fill that cannot catch up with the
  // playback queues itself again at once, and would otherwise keep every selection waiting.
  bool selectionsTurn = false;
  while (true) {
    std::function<void()> task;
    // The selection the task would run: taken from the queue, a teardown can no longer end it.
    std::weak_ptr<StreamsStorageSelection> taken;
    {
      std::unique_lock<std::mutex> wakeLock(state.wakeUp.GetMutex());
      while (!state.stop.load()) {
        {
          std::lock_guard<std::mutex> lock(state.commandMutex);
          if (!state.pendingSelections.empty() && (selectionsTurn || state.commands.empty())) {
            std::weak_ptr<StreamsStorageSelection> selection = std::move(state.pendingSelections.front());
            state.pendingSelections.pop_front();
            const bool onTurn = !state.commands.empty();
            taken = selection;
            task = [this, selection = std::move(selection), onTurn] { ProcessSelection(selection, onTurn); };
            selectionsTurn = false;
            break;
          }
          if (!state.commands.empty()) {
            task = std::move(state.commands.front());
            state.commands.pop_front();
            selectionsTurn = true;
            break;
          }
        }
        // Commands are queued and signalled with this mutex taken in between, so none is missed.
        state.wakeUp.Wait(wakeLock);
      }
    }
    // Torn down or going after the selection left the queue: it ends as the queued ones do.
    const auto endTaken = [&taken] {
      if (const std::shared_ptr<StreamsStorageSelection> selection = taken.lock()) {
        selection->Fail(StreamsStorageSelection::kTornDown);
      }
    };
    if (state.stop.load()) {
      endTaken();
      return;
    }
    // Held while the task runs: a task (or the error handler) may drop the last outside
    // reference, and the synchroniser then goes when this one does, on this thread.
    std::shared_ptr<StreamsStorageSynchronizer> self = weakSelf.lock();
    if (!self) {
      endTaken();
      return;  // being destroyed: the destructor waits for this thread
    }
    std::string failure;
    try {
      task();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    task = nullptr;
    if (!failure.empty() && !state.stop.load()) {
      ReportFailure(failure);
    }
    const bool stopped = state.stop.load();
    self.reset();
    // Nothing of the object may be touched once it has gone.
    if (stopped || weakSelf.expired()) {
      return;
    }
  }
}

void StreamsStorageSynchronizer::ReportFailure(const std::string& failure) {
  State& state = *mState;
  if (!state.errorHandler) {
    ZqPrintError("StreamsStorageSynchronizer::Run() Exception thrown by command queue task: %s", failure.c_str());
    return;
  }
  try {
    state.errorHandler(failure);
  } catch (const std::exception& e) {
    ZqPrintError(
        "StreamsStorageSynchronizer::Run() Exception thrown by command queue task, and exception thrown by playback "
        "error handler: %s",
        e.what());
  } catch (...) {
    ZqPrintError(
        "StreamsStorageSynchronizer::Run() Exception thrown by command queue task, and exception thrown by playback "
        "error handler: %s",
        "unknown exception");
  }
}

void StreamsStorageSynchronizer::ScheduleFifoFillIfNeeded() {
  State& state = *mState;
  std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
  if (state.fillPending.load()) {
    return;
  }
  if (!state.loopChanged.load() && state.fifoBlockCount > 0 &&
      state.fifoLengthSeconds >= state.FillTriggerLevelSeconds()) {
    return;
  }
  state.fillPending.store(true);
  QueueCommand([this] { PerformFifoFillCommand(); });
}

void StreamsStorageSynchronizer::AddFifoFillCommand() {
  mState->fillPending.store(true);
  QueueCommand([this] { PerformFifoFillCommand(); });
}

void StreamsStorageSynchronizer::PerformFifoFillCommand() {
  State& state = *mState;
  const ZqTimestamp started = ZqTimestamp::Now();
  std::unique_lock<std::recursive_mutex> fifoLock(state.fifoMutex);
  bool endOfData = false;
  // Set when reading went back to the loop start and nothing has been read since: a second end
  // of data then means there is nothing to loop over.
  bool rewoundWithoutBlock = false;
  int64_t blocksBuffered = 0;
  // The end of the data: with a loop, reading goes back to its start. Called without the FIFO
  // lock; returns with it.
  const auto reachedEnd = [&] {
    if (state.hasLoop && !rewoundWithoutBlock) {
      {
        std::lock_guard<std::recursive_mutex> readerLock(state.readerMutex);
        state.PositionReadAhead(state.loopStart);
      }
      fifoLock.lock();
      state.NoteRewind();
      rewoundWithoutBlock = true;
    } else {
      endOfData = true;
      fifoLock.lock();
      state.readerAtEnd = true;
    }
  };
  while (true) {
    if (!state.loopChanged.load() && state.fifoBlockCount > 0 && state.IsFull()) {
      break;
    }
    if (endOfData || state.stop.load()) {
      break;
    }
    // While selections wait, a fill reads one block at a turn: a reader slower than the clock
    // always has more to fill, and would keep them waiting for its whole budget at every turn
    // (a selection of one trigger's range holds a block or two).
    if ((ZqTimestamp::Now() - started).GetNanoSeconds() >= kFillBudgetNanoseconds ||
        (blocksBuffered > 0 && SelectionsWait())) {
      // Let the commands that came meanwhile run before reading on.
      if (!(!state.loopChanged.load() && state.IsFull())) {
        state.fillPending.store(true);
        QueueCommand([this] { PerformFifoFillCommand(); });
      }
      break;
    }
    try {
      // Let a trigger in between two blocks.
      fifoLock.unlock();
      fifoLock.lock();
      bool restart = false;
      ZqTimestamp restartAt;
      if (state.loopChanged.load() && state.fifoBlockCount > 0) {
        // Refill from where playback stands under the new loop.
        restartAt = state.FifoPeek()->blockIdentifier.sampleTimestamp;
        state.ClearFifo();
        restart = true;
      }
      // Only commands change the loop, and they run on this thread: it holds while reading.
      const bool hasLoop = state.hasLoop;
      const ZqTimestamp loopStart = state.loopStart;
      const ZqTimestamp loopEnd = state.loopEnd;
      const ZqTimestamp dataEnd = state.dataEnd;
      // The reader is moved and read without the FIFO lock, which triggers take.
      fifoLock.unlock();
      // A record that cannot be read is skipped (with one warning) rather than ending playback
      // there; when nothing after it can be read, the failure stands.
      if (restart) {
        std::lock_guard<std::recursive_mutex> readerLock(state.readerMutex);
        try {
          state.PositionReadAhead(restartAt);
        } catch (const std::range_error& e) {
          ZqPrintError("%s : %s", "void StreamsStorageSynchronizer::PerformFifoFillCommand()", e.what());
        } catch (const std::exception& e) {
          if (!IsDamagedData(e) || !state.ReadAheadAfterDamage(restartAt, e.what(), dataEnd)) throw;
        }
      }
      BlockPtr block;
      bool wentToLoopStart = false;
      bool caughtUp = false;
      int64_t caughtUpPasses = 0;
      state.LetWaitingCallersIn();
      {
        std::lock_guard<std::recursive_mutex> readerLock(state.readerMutex);
        try {
          // Asked once the reader has the next block at hand (a slow reader may take long for it).
          const ZqTimestamp nextAt = state.reader->GetIdentifierForNextBlock().sampleTimestamp;
          // Following the clock, reading in the clock's pass or an earlier one: blocks before the
          // newest range's start would only be dropped by the next trigger.
          const long long clockNs = state.clockStartNs.load();
          const int64_t clockPasses = state.clockPasses.load();
          const bool passBehind = state.readerPasses < clockPasses;
          if (state.followsClock.load() && !state.loopChanged.load() && clockNs != kNoClock &&
              state.readerPasses <= clockPasses && (passBehind || nextAt < ZqTimestamp(clockNs))) {
            // Behind the clock: what is buffered and what lies up to the clock is passed already.
            // Reading goes on ahead of the newest range, so that its blocks are current when read.
            ZqTimestamp target(clockNs + kCatchUpLeadNanoseconds);
            if (hasLoop && !(target < loopEnd)) {
              target = loopStart;
              wentToLoopStart = true;
            }
            // Without a loop, the last stretch of the data is read on as it comes.
            if (hasLoop || target < dataEnd) {
              state.PositionReadAhead(target);
              caughtUp = true;
              caughtUpPasses = clockPasses;
            }
          }
          const BlockIdentifier next = state.reader->GetIdentifierForNextBlock();
          if (IsFirstStream(next.streamIdentifier) && hasLoop &&
              (next.sampleTimestamp >= loopEnd || next.sampleTimestamp < loopStart)) {
            state.PositionReadAhead(loopStart);
            wentToLoopStart = true;
          }
          block = state.reader->ReadNextBlock();
          state.readAhead = block->blockIdentifier.sampleTimestamp;
        } catch (const ZqEndOfStreamException&) {
          throw;
        } catch (const std::exception& e) {
          if (!IsDamagedData(e) || !state.ReadAheadAfterDamage(state.readAhead, e.what(), dataEnd)) throw;
          block = nullptr;
        }
      }
      fifoLock.lock();
      if (caughtUp) {
        state.ClearFifo();
        state.readerPasses = caughtUpPasses;
      }
      if (wentToLoopStart) {
        state.NoteRewind();
      }
      if (block) {
        state.FifoPush(std::move(block));
        ++blocksBuffered;
        rewoundWithoutBlock = false;
      }
    } catch (const ZqEndOfStreamException&) {
      if (fifoLock.owns_lock()) {
        fifoLock.unlock();
      }
      reachedEnd();
    }
    state.loopChanged.store(false);
    if (!fifoLock.owns_lock()) {
      fifoLock.lock();
    }
  }
  fifoLock.unlock();
  state.fillPending.store(false);
}

bool StreamsStorageSynchronizer::TriggerNextBlock(ZqTimeRange range, StreamEvent event) {
  State& state = *mState;
  {
    std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
    state.NoteClock(range.GetStart());
  }
  ScheduleFifoFillIfNeeded();
  bool handedOut = false;
  int sleeps = 0;
  while (true) {
    if (state.stop.load()) {
      return false;  // torn down: nothing is delivered any more
    }
    while (state.loopChanged.load()) {
      if (sleeps > kLoopChangeSleeps) {
        return handedOut;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++sleeps;
    }
    std::unique_lock<std::recursive_mutex> fifoLock(state.fifoMutex);
    if (state.fifoBlockCount == 0) {
      return false;
    }
    const BlockPtr block = state.FifoPeek();
    const BlockIdentifier& identifier = block->blockIdentifier;
    const ZqTimestamp t = identifier.sampleTimestamp;
    if (range.TimestampWithinRange(t)) {
      state.FifoPop();
      StreamEvent blockEvent = event;
      if (IsFirstStream(identifier.streamIdentifier)) {
        const ZqTimestamp end = state.hasLoop ? state.loopEnd : state.dataEnd;
        const ZqTimestamp start = state.hasLoop ? state.loopStart : state.dataStart;
        const bool closeToEnd = (end - t).GetNanoSeconds() <= kEdgeMarginNanoseconds;
        const bool closeToStart = (t - start).GetNanoSeconds() <= kEdgeMarginNanoseconds;
        if (closeToEnd && event.code != StreamEvent::SelectionLast) {
          blockEvent.code = StreamEvent::PlaybackStopped;
        } else if (closeToStart) {
          blockEvent.code =
              event.code == StreamEvent::SelectionFirst ? StreamEvent::SelectionFirst : StreamEvent::PlaybackStarted;
        }
      }
      fifoLock.unlock();
      {
        std::lock_guard<std::mutex> lock(state.positionMutex);
        state.currentPosition = t;
        state.lastBlock = identifier;
      }
      // Released after the consumer lock: the last reference to a consumer may go here, and its
      // destructor removes its registration under that lock.
      std::shared_ptr<MultiplexedStreamBlockConsumer> consumer;
      {
        std::lock_guard<std::mutex> lock(state.consumerMutex);
        const auto found = state.consumers.find(identifier.streamIdentifier);
        if (found != state.consumers.end()) {
          consumer = found->second.lock();
        }
        if (consumer) {
          try {
            consumer->MultiplexedStreamBlockReady(block, blockEvent);
          } catch (const std::exception& e) {
            ZqPrintError("%s: consumer of stream (%llu, %llu) failed: %s",
                         "bool StreamsStorageSynchronizer::TriggerNextBlock(ZqTimeRange, StreamEvent)",
                         static_cast<unsigned long long>(identifier.streamIdentifier.groupIndex),
                         static_cast<unsigned long long>(identifier.streamIdentifier.streamIndex), e.what());
          }
        }
      }
      event = blockEvent;
      handedOut = true;
      continue;
    }
    // The next pass of the loop follows the blocks handed out: its blocks belong to the ranges
    // after the wrap, even where their timestamps would match this range again.
    if (handedOut && state.FrontStartsPass()) {
      return true;
    }
    if (state.TimerangeIsWithinFifoRange(range)) {
      state.AdvanceFifoUntilRange(range);
      continue;
    }
    if (!handedOut) {
      {
        std::lock_guard<std::mutex> lock(state.positionMutex);
        state.currentPosition = range.GetEnd();
      }
      if ((t - range.GetStart()).GetNanoSeconds() < kStaleNanoseconds && range.GetStart() < state.dataEnd &&
          !state.hasLoop && !state.fillPending.load()) {
        ZqPrintMessage("%s FIFO for contains too old data, clearing it. block-ts=%s trigger = (%s, %s) ",
                       "bool StreamsStorageSynchronizer::TriggerNextBlock(ZqTimeRange, StreamEvent)", Text(t).c_str(),
                       Text(range.GetStart()).c_str(), Text(range.GetEnd()).c_str());
        state.ClearFifo();
        ScheduleFifoFillIfNeeded();
      } else if (state.hasLoop && state.fifoBlockCount > 0 && t < range.GetStart() && state.FifoHasBackwardStep()) {
        // The clock has passed the rest of this pass of the loop without taking it: those blocks
        // are dropped, and the next pass, already buffered behind them, is kept (clearing it
        // would lose it, the reader standing after it).
        ZqPrintWarning(
            "StreamsStorageSynchronizer::TriggerNextBlock: Edge case: FIFO contains block timestamps in incorrect "
            "order, dropping the blocks the trigger passed.");
        do {
          state.FifoPop();
        } while (state.fifoBlockCount > 0 && !state.FrontStartsPass() &&
                 state.FifoPeek()->blockIdentifier.sampleTimestamp < range.GetStart());
        continue;
      }
    }
    return handedOut;
  }
}

void StreamsStorageSynchronizer::SetFollowsClock(bool follows) { mState->followsClock.store(follows); }

bool StreamsStorageSynchronizer::IsBufferedUpTo(ZqTimestamp time) const {
  const State& state = *mState;
  std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
  // Nothing more comes before a trigger takes blocks: the FIFO is full, or the reader is at the end.
  if (!(time < (state.hasLoop ? state.loopEnd : state.dataEnd)) || state.IsFull() || state.readerAtEnd) {
    return true;
  }
  // A block after the time, or a wrap: reading passed the loop's end.
  return std::any_of(state.fifo.rbegin(), state.fifo.rend(), [&time](const State::Buffered& buffered) {
    return buffered.startsPass || time < buffered.block->blockIdentifier.sampleTimestamp;
  });
}

bool StreamsStorageSynchronizer::AwaitData(double seconds, bool bounded) {
  State& state = *mState;
  {
    std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
    if (seconds <= state.fifoLengthSeconds) {
      return true;
    }
  }
  if (state.stop.load()) {
    return false;
  }
  struct Waiter {
    ZqWaitCondition condition;
    bool done = false;  // under the condition's mutex
    bool filled = false;
  };
  // Wakes the caller when the command has run, and also when it is dropped unrun (a teardown),
  // so that an unbounded wait never outlives the reading thread.
  struct Notifier {
    std::weak_ptr<Waiter> waiter;
    bool filled = false;
    ~Notifier() {
      if (auto w = waiter.lock()) {
        std::unique_lock<std::mutex> lock(w->condition.GetMutex());
        w->done = true;
        w->filled = filled;
        w->condition.Broadcast(lock);
      }
    }
  };
  auto waiter = std::make_shared<Waiter>();
  auto notifier = std::make_shared<Notifier>();
  notifier->waiter = waiter;
  state.fillPending.store(true);
  // Queued without the waiter's lock: a command refused after a teardown goes (and notifies)
  // on this thread.
  QueueCommand([this, notifier]() mutable {
    PerformFifoFillCommand();
    notifier->filled = true;
  });
  notifier.reset();
  std::unique_lock<std::mutex> lock(waiter->condition.GetMutex());
  if (bounded) {
    const ZqTimestamp deadline = ZqTimestamp::Now() + ZqTimeInterval(kBoundedDataWaitMicroseconds * 1000);
    while (!waiter->done) {
      const long long left = (deadline - ZqTimestamp::Now()).GetNanoSeconds() / 1000;
      if (left <= 0) {
        return false;
      }
      waiter->condition.Wait(left, lock);
    }
    return waiter->filled;
  }
  while (!waiter->done) {
    waiter->condition.Wait(lock);
  }
  return waiter->filled;
}

void StreamsStorageSynchronizer::AddJumpCommand(ZqTimestamp time, std::function<void()> done) {
  QueueCommand([this, time, done = std::move(done)] { PerformJumpCommand(time, done); });
}

void StreamsStorageSynchronizer::PerformJumpCommand(ZqTimestamp time, const std::function<void()>& done) {
  State& state = *mState;
  bool outsideLoop = false;
  ZqTimestamp dataStart;
  ZqTimestamp dataEnd;
  {
    std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
    outsideLoop = state.hasLoop && !(state.loopStart <= time && time <= state.loopEnd) &&
                  state.loopStart + ZqTimeInterval(kLoopStartToleranceNanoseconds) < time;
    dataStart = state.dataStart;
    dataEnd = state.dataEnd;
  }
  if (!outsideLoop) {
    {
      const ZqTimestamp at = time < dataStart ? dataStart : time;
      std::lock_guard<std::recursive_mutex> readerLock(state.readerMutex);
      try {
        state.PositionReadAhead(at);
      } catch (const std::exception& e) {
        // A time in a damaged stretch: reading goes on after it. Elsewhere (after the end) the
        // FIFO is refilled from wherever the reader stands.
        if (!(dataEnd < at) && IsDamagedData(e)) (void)state.ReadAheadAfterDamage(at, e.what(), dataEnd);
      }
    }
    {
      std::lock_guard<std::mutex> lock(state.positionMutex);
      state.currentPosition = time;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
      state.ClearFifo();
      state.ForgetClock();
      state.readerAtEnd = false;
    }
    try {
      PerformFifoFillCommand();
    } catch (...) {
      // The caller hears of the jump also when its fill failed; the failure goes on to the
      // error handler.
      if (done) done();
      throw;
    }
  }
  if (done) {
    done();
  }
}

void StreamsStorageSynchronizer::AddSetLoopCommand(ZqTimestamp start, ZqTimestamp end) {
  QueueCommand([this, start, end] {
    State& state = *mState;
    std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
    state.loopStart = start;
    state.loopEnd = end;
    state.hasLoop = true;
    state.loopChanged.store(true);
    state.ForgetClock();
  });
}

void StreamsStorageSynchronizer::AddClearLoopCommand() {
  QueueCommand([this] {
    State& state = *mState;
    std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
    state.hasLoop = false;
    state.loopChanged.store(true);
    state.ForgetClock();
  });
}

void StreamsStorageSynchronizer::AddClearCommand() {
  QueueCommand([this] {
    State& state = *mState;
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(state.commandMutex);
      dropped.swap(state.commands);
    }
    dropped.clear();
    state.fillPending.store(false);
  });
}

bool StreamsStorageSynchronizer::HasLoop() const {
  std::lock_guard<std::recursive_mutex> lock(mState->fifoMutex);
  return mState->hasLoop;
}

ZqTimestamp StreamsStorageSynchronizer::GetLoopStartPosition() const {
  std::lock_guard<std::recursive_mutex> lock(mState->fifoMutex);
  return mState->loopStart;
}

ZqTimestamp StreamsStorageSynchronizer::GetLoopEndPosition() const {
  std::lock_guard<std::recursive_mutex> lock(mState->fifoMutex);
  return mState->loopEnd;
}

void StreamsStorageSynchronizer::CheckLooping(ZqTimestamp time) {
  State& state = *mState;
  ZqTimestamp loopStart;
  {
    std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
    if (!state.hasLoop || (state.loopStart <= time && time < state.loopEnd)) {
      return;
    }
    loopStart = state.loopStart;
  }
  std::lock_guard<std::recursive_mutex> readerLock(state.readerMutex);
  state.PositionReadAhead(loopStart);
}

bool StreamsStorageSynchronizer::IsCloseToEndOfLoop(ZqTimestamp time) const {
  const State& state = *mState;
  std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
  const ZqTimestamp end = state.hasLoop ? state.loopEnd : state.dataEnd;
  return (end - time).GetNanoSeconds() <= kEdgeMarginNanoseconds;
}

bool StreamsStorageSynchronizer::IsCloseToStartOfLoop(ZqTimestamp time) const {
  const State& state = *mState;
  std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
  const ZqTimestamp start = state.hasLoop ? state.loopStart : state.dataStart;
  return (time - start).GetNanoSeconds() <= kEdgeMarginNanoseconds;
}

std::shared_ptr<BlockDecoder> StreamsStorageSynchronizer::GetBlockDecoder(const StreamIdentifier&) const {
  return nullptr;
}

bool StreamsStorageSynchronizer::FifoIsEmpty() const { return GetFifoBlockCount() == 0; }

StreamsStorageSynchronizer::PassReading StreamsStorageSynchronizer::GetPassReading(ZqTimestamp time,
                                                                                   bool passBegun) const {
  std::lock_guard<std::recursive_mutex> lock(mState->fifoMutex);
  if (passBegun && mState->FrontStartsPass()) {
    return PassReading::Ended;
  }
  const std::deque<State::Buffered>& fifo = mState->fifo;
  for (size_t i = 0; i < fifo.size(); ++i) {
    if ((i > 0 && fifo[i].startsPass) || !(fifo[i].block->blockIdentifier.sampleTimestamp < time)) {
      return PassReading::Past;
    }
  }
  return PassReading::Behind;
}

double StreamsStorageSynchronizer::GetFifoLengthInSeconds() const {
  std::lock_guard<std::recursive_mutex> lock(mState->fifoMutex);
  return mState->fifoLengthSeconds;
}

int64_t StreamsStorageSynchronizer::GetFifoBlockCount() const {
  std::lock_guard<std::recursive_mutex> lock(mState->fifoMutex);
  return mState->fifoBlockCount;
}

double StreamsStorageSynchronizer::GetFifoMaxFillLevelInSeconds() const {
  std::lock_guard<std::recursive_mutex> lock(mState->fifoMutex);
  return mState->MaxFillLevelSeconds();
}

double StreamsStorageSynchronizer::GetFifoFillTriggerLevelInSeconds() const {
  std::lock_guard<std::recursive_mutex> lock(mState->fifoMutex);
  return mState->FillTriggerLevelSeconds();
}

std::vector<StreamGroupSource::BufferFillLevel> StreamsStorageSynchronizer::GetBufferFillLevels() const {
  const State& state = *mState;
  std::lock_guard<std::recursive_mutex> lock(state.fifoMutex);
  std::vector<StreamGroupSource::BufferFillLevel> levels;
  levels.push_back({"Syncronizer FIFO (total)",
                    {state.fifoLengthSeconds, state.MaxFillLevelSeconds(), state.FillTriggerLevelSeconds()},
                    "sec"});
  if (!state.fifo.empty()) {
    levels.push_back({"Syncronizer sub-FIFO 0",
                      {static_cast<double>(state.fifoBlockCount), static_cast<double>(kFifoBlockLimit),
                       static_cast<double>(kFifoBlockLimit)},
                      "blocks"});
  }
  return levels;
}

void StreamsStorageSynchronizer::AddMultiplexedStreamConsumer(std::shared_ptr<MultiplexedStreamBlockConsumer> consumer,
                                                              StreamIdentifier identifier) {
  std::lock_guard<std::mutex> lock(mState->consumerMutex);
  mState->consumers[identifier] = consumer;
}

void StreamsStorageSynchronizer::RemoveMultiplexedStreamConsumer(StreamIdentifier identifier) {
  std::lock_guard<std::mutex> lock(mState->consumerMutex);
  if (mState->consumers.erase(identifier) == 0) {
    throw std::runtime_error(
        "StreamsStorageSynchronizer::RemoveMultiplexedStreamConsumer No Consumer added for identifier ");
  }
}

void StreamsStorageSynchronizer::Teardown() {
  State& state = *mState;
  std::call_once(state.teardownOnce, [&] {
    std::deque<std::function<void()>> dropped;
    {
      // Set under the command lock, so that no command is queued after the queue was emptied.
      std::lock_guard<std::mutex> lock(state.commandMutex);
      state.stop.store(true);
      dropped.swap(state.commands);
    }
    // One at a time: a dropped command may wake its waiter when it goes.
    while (!dropped.empty()) {
      dropped.pop_front();
    }
    std::list<std::weak_ptr<StreamsStorageSelection>> selections;
    {
      std::lock_guard<std::mutex> lock(state.commandMutex);
      selections.swap(state.pendingSelections);
    }
    state.fillPending.store(false);
    state.loopChanged.store(false);
    {
      std::unique_lock<std::mutex> wakeLock(state.wakeUp.GetMutex());
      state.wakeUp.BroadcastAndDisableWaiting(wakeLock);
    }
    if (state.thread->IsThisThread()) {
      ZqPrintMessage("~StreamsStorageSynchronizer() called from I/O thread itself");
      ZqStackTrace().Print();
    } else {
      state.thread->Join();
    }
    // No batch will run for the selections that waited for one: they end, so that a caller
    // waiting in ProcessBlocks returns.
    for (const auto& weak : selections) {
      if (const std::shared_ptr<StreamsStorageSelection> selection = weak.lock()) {
        selection->Fail(StreamsStorageSelection::kTornDown);
      }
    }
  });
}

std::shared_ptr<StreamsStorageSelection> StreamsStorageSynchronizer::NewSelection(
    std::map<StreamIdentifier, StreamBlockMetadata> streams, ZqTimestamp start, ZqTimestamp end) {
  std::shared_ptr<StreamsStorageSelection> selection(
      new StreamsStorageSelection(weak_from_this(), std::move(streams), start, end));
  selection->mSelf = selection;
  return selection;
}

bool StreamsStorageSynchronizer::SelectionsWait() const {
  std::lock_guard<std::mutex> lock(mState->commandMutex);
  return !mState->pendingSelections.empty();
}

bool StreamsStorageSynchronizer::EnqueueSelection(std::weak_ptr<StreamsStorageSelection> selection) {
  State& state = *mState;
  {
    std::lock_guard<std::mutex> lock(state.commandMutex);
    if (state.stop.load()) {
      return false;
    }
    state.pendingSelections.push_back(std::move(selection));
  }
  std::unique_lock<std::mutex> wakeLock(state.wakeUp.GetMutex());
  state.wakeUp.Signal(wakeLock);
  return true;
}

void StreamsStorageSynchronizer::WithdrawSelection(const StreamsStorageSelection* selection) {
  State& state = *mState;
  std::lock_guard<std::mutex> lock(state.commandMutex);
  state.pendingSelections.remove_if([selection](const std::weak_ptr<StreamsStorageSelection>& pending) {
    const auto locked = pending.lock();
    return !locked || locked.get() == selection;
  });
}

void StreamsStorageSynchronizer::ProcessSelection(const std::weak_ptr<StreamsStorageSelection>& weakSelection,
                                                  bool onTurn) {
  const std::shared_ptr<StreamsStorageSelection> selection = weakSelection.lock();
  if (!selection) {
    return;
  }
  try {
    ProcessSelectionBatch(*selection, onTurn);
  } catch (const std::exception& e) {
    // The selection ends with the failure; the error handler is told as for any task.
    selection->WithdrawRequest();
    try {
      // Under the reader lock, as in a batch: it goes before the selection's own locks.
      std::lock_guard<std::recursive_mutex> readerLock(mState->readerMutex);
      selection->HandOverHeldBlock();
    } catch (const std::exception& handOver) {
      ZqPrintError("StreamsStorageSynchronizer::ProcessSelection caught exception: %s", handOver.what());
    }
    selection->Fail(e.what());
    throw;
  }
}

void StreamsStorageSynchronizer::ProcessSelectionBatch(StreamsStorageSelection& selection, bool onTurn) {
  State& state = *mState;
  constexpr const char* kCaught = "StreamsStorageSynchronizer::ProcessSelection caught exception: %s";
  state.LetWaitingCallersIn();
  std::lock_guard<std::recursive_mutex> readerLock(state.readerMutex);
  MultiplexedInputStreams& reader = *state.reader;

  // Where the read-ahead stands, to put the reader back there afterwards. A read-ahead that
  // stands in a damaged record goes on after it, as its next fill would.
  ZqTimestamp dataEnd;
  {
    std::lock_guard<std::recursive_mutex> fifoLock(state.fifoMutex);
    dataEnd = state.dataEnd;
  }
  enum class Return { Block, Time, End, None } returnKind = Return::None;
  BlockIdentifier returnPosition;
  ZqTimestamp returnTime;
  try {
    returnPosition = reader.GetIdentifierForNextBlock();
    returnKind = Return::Block;
  } catch (const ZqEndOfStreamException&) {
    returnKind = Return::End;
  } catch (const std::exception& e) {
    if (IsDamagedData(e)) {
      if (const std::optional<ZqTimestamp> resumed = state.ReadAheadAfterDamage(state.readAhead, e.what(), dataEnd)) {
        returnTime = *resumed;
        returnKind = Return::Time;
      }
    } else {
      ZqPrintError(kCaught, e.what());
    }
  }

  // Puts the reader back where the read-ahead stood.
  const auto putBack = [&] {
    switch (returnKind) {
      case Return::Block:
        reader.SetReadPositionToBlock(returnPosition);
        break;
      case Return::Time:
        reader.SetReadPosition(returnTime);
        break;
      case Return::End: {
        // Back at the end of the data: the blocks of the end time were read already and must not
        // come again. Only those are skipped, so that a reader whose skips never report the end
        // cannot hold the thread here.
        const ZqTimestamp dataEnd = reader.GetEndTimestamp();
        reader.SetReadPosition(dataEnd);
        try {
          while (!(dataEnd < reader.GetIdentifierForNextBlock().sampleTimestamp)) {
            reader.SkipNextBlock();
          }
        } catch (const ZqEndOfStreamException&) {
        }
        break;
      }
      case Return::None:
        throw std::runtime_error(
            "StreamsStorageSynchronizer::ProcessSelection ERROR invalid return position. The stream probably reached "
            "EOF unexpectedly.");
    }
  };
  const int64_t limit = selection.mBlockLimit;
  const int64_t batchLimit =
      limit > 0 ? std::min<int64_t>(limit - selection.mBlocksRead, kSelectionBatchBlocks) : kSelectionBatchBlocks;
  bool selectionEndReached = false;
  bool streamEndReached = false;
  // How far the batch has read: the time of the last block it read or skipped, or where it began.
  // A damaged record is skipped from there, as playback skips it: Resumed, or Ended when what can
  // be read next lies after the selection's end; Unreadable when nothing after it can be read (the
  // failure then stands).
  ZqTimestamp readUpTo = selection.mBeginAtStart ? selection.mStart : selection.mResumePosition.sampleTimestamp;
  enum class Skip { Resumed, Ended, Unreadable };
  const auto readOnAfterDamage = [&](const std::exception& failure) {
    if (!IsDamagedData(failure)) return Skip::Unreadable;
    const std::optional<ZqTimestamp> resumed = state.ReadOnAfterDamage(readUpTo, failure.what(), dataEnd);
    if (!resumed) return Skip::Unreadable;
    if (selection.mEnd < *resumed) {
      selectionEndReached = true;
      return Skip::Ended;
    }
    readUpTo = *resumed;
    return Skip::Resumed;
  };
  try {
    if (selection.mBeginAtStart) {
      reader.SetReadPosition(selection.mStart);
    } else {
      reader.SetReadPositionToBlock(selection.mResumePosition);
    }
  } catch (const std::exception& e) {
    // A start outside the recording's data (a range error) fails the selection, as does a failed
    // read; other selections and playback go on.
    if (dynamic_cast<const std::range_error*>(&e) != nullptr || readOnAfterDamage(e) == Skip::Unreadable) {
      putBack();
      throw;
    }
  }

  bool commandsWaiting = false;
  // The batch gave the reader back before an end: commands or callers wait, the skip budget is
  // spent, or the synchroniser stops.
  bool yielded = false;
  int64_t skipped = 0;
  // The blocks read and not handed over yet (the one the last batch held first), and how many
  // this batch read.
  std::vector<std::shared_ptr<const MultiplexedStreamBlock>> batch;
  if (selection.mHeldBlock) {
    batch.push_back(std::move(selection.mHeldBlock));
    selection.mHeldBlock = nullptr;
  }
  int64_t readInBatch = 0;
  // An asynchronous selection is handed each block once the next one is read (it then is not the
  // last), or once it is read itself when it asked so: a consumer that has what it wanted
  // cancels, and the batch reads no further. What its function throws ends the selection after
  // the reader is put back.
  const bool handAhead = selection.mMode == 2;
  const size_t keptBack = selection.mHandsBlocksAsRead ? 0 : 1;
  // Whether the selection's last block is marked: it is handed over only once the end is seen.
  const bool marksLast = !(handAhead && keptBack == 0);
  std::exception_ptr handedFailure;
  const auto limitReached = [&] { return limit > 0 && selection.mBlocksRead >= limit; };
  const auto othersWait = [&] {
    if (state.stop.load() || state.readerWaiters.load() > 0) {
      return true;
    }
    if (onTurn) {
      return false;
    }
    std::lock_guard<std::mutex> commandLock(state.commandMutex);
    return !state.commands.empty();
  };
  // Skips the blocks of other streams up to the next selected one. Only a block after the end
  // ends the selection: selected blocks may follow others of the end time itself. False when the
  // selection ended at one of them or the batch yields there (after one skip at least, so that
  // every batch moves on); the reader then stands on it.
  const auto skipToSelected = [&](BlockIdentifier& next) {
    while (selection.mStreams.find(next.streamIdentifier) == selection.mStreams.end()) {
      if (selection.mEnd < next.sampleTimestamp || limitReached()) {
        selectionEndReached = true;
        return false;
      }
      if (skipped >= kSelectionBatchSkips || (skipped > 0 && othersWait())) {
        yielded = true;
        return false;
      }
      reader.SkipNextBlock();
      readUpTo = next.sampleTimestamp;
      ++skipped;
      next = reader.GetIdentifierForNextBlock();
    }
    return true;
  };
  while (!selectionEndReached && !streamEndReached && !commandsWaiting && !yielded && !state.stop.load() &&
         !handedFailure && readInBatch < batchLimit) {
    try {
      BlockIdentifier next = reader.GetIdentifierForNextBlock();
      if (skipToSelected(next)) {
        bool wanted = true;
        {
          std::lock_guard<std::recursive_mutex> stateLock(selection.mStateMutex);
          if (!selection.mIsCancelled && selection.mWantsBlock) {
            selection.mWantsBlock(next, wanted);
          }
        }
        if (wanted) {
          batch.push_back(selection.mLeavesBytesInFile ? reader.ReadNextBlockLeavingBytesInFile()
                                                       : reader.ReadNextBlock());
          readUpTo = next.sampleTimestamp;
          ++readInBatch;
          ++selection.mBlocksRead;
          if (limit > 0 && selection.mBlocksRead == limit) {
            selectionEndReached = true;
          }
        } else {
          reader.SkipNextBlock();
          readUpTo = next.sampleTimestamp;
        }
      }
      // A block at the end time itself does not end the selection: blocks of other selected
      // streams may follow it at that time; the first block after the end does.
      if (!batch.empty() && selection.mEnd < batch.back()->blockIdentifier.sampleTimestamp) {
        selectionEndReached = true;
        while (!batch.empty() && selection.mEnd < batch.back()->blockIdentifier.sampleTimestamp) {
          batch.pop_back();
        }
      }
      if (handAhead && batch.size() > keptBack) {
        try {
          for (size_t i = 0; i + keptBack < batch.size(); ++i) selection.HandAhead(batch[i]);
        } catch (...) {
          handedFailure = std::current_exception();
        }
        batch.erase(batch.begin(), batch.end() - static_cast<std::ptrdiff_t>(keptBack));
        if (selection.IsCancelled()) break;
      }
      if (!onTurn) {
        std::lock_guard<std::mutex> commandLock(state.commandMutex);
        commandsWaiting = !state.commands.empty();
      }
    } catch (const ZqEndOfStreamException&) {
      streamEndReached = true;
    } catch (const std::exception& e) {
      const Skip skip = readOnAfterDamage(e);
      if (skip == Skip::Unreadable) ZqPrintError(kCaught, e.what());
      if (skip != Skip::Resumed) break;
    }
  }

  // A batch that ended before an end looks ahead, so that a selection whose last block was just
  // read ends now (the data may end right after it).
  if (!selectionEndReached && !streamEndReached && !handedFailure && !state.stop.load() && !selection.IsCancelled()) {
    try {
      BlockIdentifier next = reader.GetIdentifierForNextBlock();
      skipToSelected(next);
      if (limitReached()) {
        selectionEndReached = true;
      }
    } catch (const ZqEndOfStreamException&) {
      streamEndReached = true;
    } catch (const std::exception& e) {
      // After a damage the next batch reads on where the reader can.
      if (readOnAfterDamage(e) == Skip::Unreadable) ZqPrintError(kCaught, e.what());
    }
  }

  // Still no end in sight: the last block read waits for the next batch, which tells whether it
  // is the selection's last.
  bool held = false;
  if (marksLast && !handedFailure && !selectionEndReached && !streamEndReached && !batch.empty() &&
      !selection.IsCancelled()) {
    selection.mHeldBlock = std::move(batch.back());
    batch.pop_back();
    held = true;
  }

  if (handedFailure) {
    // Handed to the selection's failure below, once the reader is back.
  } else if ((commandsWaiting || yielded || held || (handAhead && keptBack == 0)) && batch.empty() &&
             !selectionEndReached && !streamEndReached) {
    if (selection.IsCancelled()) {
      std::lock_guard<std::mutex> lock(selection.mRequestMutex);
      selection.mQueued = false;
    } else {
      selection.RequestBlocks();
    }
  } else {
    selection.BlocksReady(batch, selectionEndReached, streamEndReached);
  }

  // Where the selection resumes (the look-ahead has put the reader after a damaged record). A
  // failure there ends the selection once the reader is back where the read-ahead stood, so that
  // other selections and playback go on; after an end the selection is complete, whatever follows.
  std::exception_ptr resumeFailure;
  try {
    selection.mResumePosition = reader.GetIdentifierForNextBlock();
    selection.mBeginAtStart = false;
  } catch (const ZqEndOfStreamException&) {
    selection.mResumePosition = BlockIdentifier{StreamIdentifier{UINT64_MAX, UINT64_MAX}, ZqTimestamp(0LL)};
    selection.mBeginAtStart = false;
    if (!streamEndReached && !selectionEndReached) {
      resumeFailure = std::make_exception_ptr(
          std::runtime_error("StreamsStorageSynchronizer::ProcessSelection end timestamp sanitycheck failed."));
    }
  } catch (...) {
    if (!streamEndReached && !selectionEndReached) resumeFailure = std::current_exception();
  }

  putBack();
  if (resumeFailure) {
    std::rethrow_exception(resumeFailure);
  }
  if (handedFailure) {
    std::rethrow_exception(handedFailure);
  }
}
