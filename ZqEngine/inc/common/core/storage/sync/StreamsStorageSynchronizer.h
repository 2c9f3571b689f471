#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/stream/block/StreamEvent.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class BlockDecoder;
class MultiplexedStreamBlockConsumer;
class StreamsStorageSelection;
class ZqCryptoValue;
class ZqKeyValueList;
class ZqLocalSourceArchive;
class ZqSourceFile;
struct StreamBlockMetadata;

// The read side of playback: one recording reader and one reading thread, "StreamsStorageSynchronizer
// I/O Thread", which keeps a FIFO of the next blocks in file order filled ahead of the playback
// position (up to 10 s, at most 12000 blocks; with a loop at most 0.9 of the loop). The playback
// clock calls TriggerNextBlock once per audio frame with the frame's time range; the blocks of
// that range are then handed, on the clock's thread, to the consumer registered for each block's
// stream. Jumps, loops and fills are commands that run one at a time, in order, on the reading
// thread.
//
// Damaged data: a record or slice that the reader cannot read (any failure of the reader but one
// of reading the file or the peer, ZqIoException or ZqException of kind Io, Unavailable, NotFound
// or PermissionDenied) is skipped, by the read-ahead, by jumps into it and by selections alike:
// reading goes on at the first time after it that reads (to the nanosecond; in a 5.1 recording the
// next slice), and one warning per damaged place names what was skipped. Nothing reaches the
// error handler for it, unless nothing after it can be read: that failure stands, as below.
//
// Errors: an exception thrown by a command (a read of the file failing while filling, for one)
// goes to the error handler, on the reading thread, with its text; the thread then goes on with
// the next command. A failed fill leaves the next fill to a jump, AwaitData or a clear command, so
// that a broken recording does not report the same error at every trigger. Without a handler the
// text is logged as an error.
//
// Selections (NewSelection) are read by the same thread and reader, in batches between the
// commands: commands always go first, and each batch puts the reader back where the read-ahead
// stood. While selections wait, a fill reads one block at a turn, so that a fill that cannot
// catch up with the playback and they take turns block by block.
//
// Threads: every operation may be called from any thread; TriggerNextBlock from one thread at a
// time. TriggerNextBlock never waits for the reader: the reading thread holds no lock that a
// trigger takes while it reads or positions the reader. A consumer must not add or remove
// consumers from inside its MultiplexedStreamBlockReady. Created only through Create, always
// held by a shared pointer.
class StreamsStorageSynchronizer : public std::enable_shared_from_this<StreamsStorageSynchronizer> {
 public:
  using ErrorHandler = std::function<void(const std::string&)>;
  // Told the fraction of the opening done, in [0, 1]; answers true to stop the opening.
  using ProgressFunction = std::function<bool(double)>;

  // Opens the recording at path with the reader its format calls for
  // (ZqlFileUtils::GetCorrectInputStreamForFile, which calls the password callback only for an
  // encrypted recording and the progress function, when not empty, while opening) and starts the
  // reading thread. The reader's errors (an unknown or unreadable recording, a throwing password
  // callback) pass out; no thread is started then.
  static std::shared_ptr<StreamsStorageSynchronizer> Create(const std::string& path, ErrorHandler errorHandler,
                                                            const MultiplexedInputStreams::PasswordOrDecryptionKey& key,
                                                            ProgressFunction progress);
  // Over the recordings of a list, read one after the other by a CombinedInputStreams (whose
  // errors pass out: an empty list, a first recording that cannot be opened).
  static std::shared_ptr<StreamsStorageSynchronizer> Create(
      const std::vector<ZqSourceFile>& recordings, std::shared_ptr<ZqLocalSourceArchive> archive,
      ErrorHandler errorHandler, const MultiplexedInputStreams::PasswordOrDecryptionKey& key);
  // Over a reader that is already open; the reader is shared with the caller. Starts the
  // reading thread. Throws std::invalid_argument for an empty reader.
  static std::shared_ptr<StreamsStorageSynchronizer> Create(std::shared_ptr<MultiplexedInputStreams> reader,
                                                            ErrorHandler errorHandler);

  // Tears down unless that was done, then closes the reader.
  ~StreamsStorageSynchronizer();

  StreamsStorageSynchronizer(const StreamsStorageSynchronizer&) = delete;
  StreamsStorageSynchronizer& operator=(const StreamsStorageSynchronizer&) = delete;

  // The reader's answers, asked on the caller's thread; the reader's errors pass out.
  uint64_t StreamGroupCount() const;
  uint64_t GetBlockInputsForInputStreamAtIndex(uint64_t groupIndex) const;
  ZqKeyValueList GetStreamGroupSourceAttributes() const;
  ZqKeyValueList GetInputStreamGroupAttributes(uint64_t groupIndex) const;
  ZqKeyValueList GetBlockInputStreamAttributes(StreamIdentifier identifier) const;
  // The recording's first and last timestamps, as the reader told them when it was opened or its
  // list of recordings last changed: answered without waiting for the reader.
  ZqTimestamp GetStartPosition() const;
  ZqTimestamp GetEndPosition() const;
  // The key the recording was opened with; null for an unencrypted one.
  std::shared_ptr<ZqCryptoValue> GetDecryptionKey() const;
  // The damaged stretches reading has skipped so far, in the order they were met, each from the
  // last time read before it to where reading went on (once each, as the warnings tell them).
  // Any thread; never waits for the reader.
  std::vector<ZqTimeRange> GetSkippedStretches() const;

  // For a synchroniser over a list of recordings: the reader adds, removes or updates the
  // recording (known by its path) at once, on this thread, without moving the read position;
  // the start and end positions follow. Over any other reader these change nothing.
  void AddSourceFile(const ZqSourceFile& recording);
  void RemoveSourceFile(const ZqSourceFile& recording);
  void UpdateSourceFile(const ZqSourceFile& recording);

  // The timestamp of the last block handed out, or the end of the last range that found nothing
  // to hand out; after a jump the jump's target. The start position at first.
  ZqTimestamp GetCurrentPosition() const;

  // Hands every buffered block whose timestamp lies in the range (both ends included), in FIFO
  // order, with the event to its stream's consumer, on this thread; blocks before the range are
  // dropped. The block of stream (0, 0) closest (within 5.8 ms) to the end of the loop or of the
  // data goes with the event PlaybackStopped, closest to the start with PlaybackStarted (or
  // SelectionFirst when the event is that), and the blocks after it in the same call with that
  // event too. Once it has handed out a block, the first block of the loop's next pass ends the
  // call unless it lies in the range: that pass belongs to the ranges after the wrap, even where
  // its timestamps match this range again. While a loop change is being carried out it waits in steps of 1 ms, for at
  // most about 100 ms. Schedules a fill when the FIFO runs low. True when it handed out a block and stopped at a block
  // beyond the range (or at the end of the wait); false when it handed out nothing, or ran the FIFO empty. A consumer's
  // std::exception is logged and the delivery goes on.
  bool TriggerNextBlock(ZqTimeRange range, StreamEvent event);
  // Whether a trigger up to the time finds its blocks buffered: a block after it (or a wrap to the
  // loop's start) is buffered, the loop (without one, the data) ends before it, the FIFO is full,
  // or the reader is at the data's end. Any thread; never waits for the reader.
  bool IsBufferedUpTo(ZqTimestamp time) const;
  // With true, the triggers follow a clock that does not wait for the reader (playback at the
  // audio clock). A fill whose next block lies before the start of the newest range asked for,
  // in the same pass of the loop or an earlier one, then drops what is buffered and goes on
  // reading 0.5 s after that start (with a loop, at the loop start when that lies beyond the loop
  // end; without one, not beyond the data's end): a reader slower than the clock delivers
  // stretches of current blocks instead of blocks that are all passed already. A reader that
  // keeps up never lies behind a range. False at first: fills read every block in order. Any
  // thread.
  void SetFollowsClock(bool follows);
  // True at once when at least that many seconds are buffered; otherwise queues a fill and waits
  // for it: at most 2 s when bounded (false when the time ran out), else until it has run.
  bool AwaitData(double seconds, bool bounded);

  // Commands, run in order on the reading thread.
  // Moves the read position (to the start when the time lies before it), refills and then calls
  // done (may be empty), also when the refill failed. With a loop set, a time after the loop end
  // changes nothing (done is still called).
  void AddJumpCommand(ZqTimestamp time, std::function<void()> done);
  // Reading loops from then on: after a block of stream (0, 0) at or past the end, or before the
  // start, it goes on at the start; so does the end of the data.
  void AddSetLoopCommand(ZqTimestamp start, ZqTimestamp end);
  void AddClearLoopCommand();
  void AddFifoFillCommand();
  // Drops every command still queued.
  void AddClearCommand();
  void QueueCommand(std::function<void()> command);

  bool HasLoop() const;
  ZqTimestamp GetLoopStartPosition() const;
  ZqTimestamp GetLoopEndPosition() const;
  // With a loop set and the time at or after the loop end or before its start: the reader goes
  // to the loop start.
  void CheckLooping(ZqTimestamp time);
  // Less than 5.8 ms before the loop end (without a loop: the data end).
  bool IsCloseToEndOfLoop(ZqTimestamp time) const;
  // Less than 5.8 ms after the loop start (without a loop: the data start).
  bool IsCloseToStartOfLoop(ZqTimestamp time) const;

  // Queues a fill when the FIFO is below its trigger level, or a loop change waits for one, and
  // no fill is queued or running.
  void ScheduleFifoFillIfNeeded();
  bool FifoIsEmpty() const;
  // How far reading has got at a time in the pass of the loop being handed out: Behind while no
  // buffered block of that pass lies at or after the time and no later pass has begun, Past once
  // one does or has, Ended once every block of the pass has been handed out (the FIFO's front
  // begins the next pass). A block beginning a pass at the front is taken for the pass being handed
  // out unless `passBegun` (a block of that pass has gone out already).
  enum class PassReading { Behind, Past, Ended };
  PassReading GetPassReading(ZqTimestamp time, bool passBegun) const;
  double GetFifoLengthInSeconds() const;
  int64_t GetFifoBlockCount() const;
  double GetFifoMaxFillLevelInSeconds() const;
  double GetFifoFillTriggerLevelInSeconds() const;
  // "Syncronizer FIFO (total)" in seconds, then, while blocks are buffered, "Syncronizer sub-FIFO 0"
  // in blocks.
  std::vector<StreamGroupSource::BufferFillLevel> GetBufferFillLevels() const;

  // Registers the consumer of a stream, replacing an earlier one; only a weak reference is kept.
  void AddMultiplexedStreamConsumer(std::shared_ptr<MultiplexedStreamBlockConsumer> consumer,
                                    StreamIdentifier identifier);
  // Throws std::runtime_error "StreamsStorageSynchronizer::RemoveMultiplexedStreamConsumer No
  // Consumer added for identifier " when none is registered. No delivery to the consumer is
  // running once it returns (unless called from inside one).
  void RemoveMultiplexedStreamConsumer(StreamIdentifier identifier);

  // The decoder kept for the stream; nothing keeps decoders here, so always empty.
  std::shared_ptr<BlockDecoder> GetBlockDecoder(const StreamIdentifier& identifier) const;

  // A selection of the streams between start and end (both included); nothing is read before it
  // is processed. It holds the synchroniser weakly.
  std::shared_ptr<StreamsStorageSelection> NewSelection(std::map<StreamIdentifier, StreamBlockMetadata> streams,
                                                        ZqTimestamp start, ZqTimestamp end);

  // Drops the queued commands, ends the pending selections (with StreamsStorageSelection::
  // kTornDown), stops the reading thread and waits for it to end; called on the
  // reading thread itself (from a command) it logs that and does not wait. Nothing is read or
  // delivered afterwards; later commands are never run. Calling it again does nothing.
  void Teardown();

 private:
  friend class StreamsStorageSelection;
  struct State;

  explicit StreamsStorageSynchronizer(std::shared_ptr<MultiplexedInputStreams> reader, ErrorHandler errorHandler);

  void Run();
  void ReportFailure(const std::string& failure);
  void PerformFifoFillCommand();
  void PerformJumpCommand(ZqTimestamp time, const std::function<void()>& done);
  // Selections: queued for a batch (waking the thread), withdrawn, and one batch read.
  // False once torn down: no batch would run.
  bool EnqueueSelection(std::weak_ptr<StreamsStorageSelection> selection);
  // Selections are queued for a batch.
  bool SelectionsWait() const;
  void WithdrawSelection(const StreamsStorageSelection* selection);
  // A batch given its turn while commands wait reads on past them (callers still go first).
  void ProcessSelection(const std::weak_ptr<StreamsStorageSelection>& selection, bool onTurn);
  void ProcessSelectionBatch(StreamsStorageSelection& selection, bool onTurn);
  // Reads the start and end positions anew.
  void RefreshTimes();

  std::unique_ptr<State> mState;
};
