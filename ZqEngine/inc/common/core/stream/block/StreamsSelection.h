#pragma once

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>

#include <cstdint>
#include <functional>
#include <memory>

class StreamDataBlock;

using StreamDataBlockPtr = std::shared_ptr<StreamDataBlock>;

// The blocks of a set of streams of one source between two instants (a window of a recording),
// made by SeekableStreamGroupSource::NewSelection. A selection is processed once: callers call
// one of the ProcessBlocks forms or ProcessBlocksAsync at most once; selections that deliver
// data refuse a second call with std::runtime_error. Blocks come in ascending sample time.
// Cancel may be called from any thread while another thread processes the selection.
class StreamsSelection {
 public:
  using BlockFunction = std::function<void(StreamDataBlockPtr)>;
  // What SetCallback stores: the caller's, kept alive by the selection and never called by it.
  using Callback = std::function<void()>;
  // Asked about each block of a selected stream before the block is read (on the reading
  // thread); leaving the answer false skips the block unread.
  using BlockFilter = std::function<void(BlockIdentifier, bool&)>;

  virtual ~StreamsSelection() = default;

  // Delivers every block of the selection to the function, one call per block, on the caller's
  // thread; returns at the selection's end, the end of the data or a cancellation.
  virtual void ProcessBlocks(BlockFunction blockFunction) = 0;
  // The same, calling the consumer's DataReady for each block.
  virtual void ProcessBlocks(BlockInputStream::StreamBlockConsumer& consumer) = 0;
  // The same delivery on a thread of the implementation, then the completion function there.
  virtual void ProcessBlocksAsync(BlockFunction blockFunction, std::function<void()> completion) = 0;
  // The selection ends after that many blocks; 0 or less means no limit. Only before
  // processing has started.
  virtual void SetMaxBlockCount(int64_t maxBlockCount) = 0;
  // Installs the block filter; only before processing has started. Selections that do not read
  // block by block ignore it and deliver every block.
  virtual void SetBlockFilter(BlockFilter /*filter*/) {}
  // Has ProcessBlocksAsync hand each block on as soon as it is read, rather than once the next
  // one has shown whether it is the last: a block function that cancels at a block ends the read
  // there, and no block carries SelectionLast (the completion function alone tells the end).
  // Only before processing has started; selections that do not read block by block ignore it.
  virtual void SetHandsBlocksAsRead() {}
  // Lets the blocks leave their bytes in the recording file where it holds them as they are (a
  // ZqFileRegionDataBlock, read when asked for), for a consumer that sends them on from the file.
  // Only before processing has started; selections that do not read from a file ignore it.
  virtual void SetLeavesBytesInFile() {}
  // Replaces the stored callback.
  virtual void SetCallback(Callback callback) = 0;
  virtual Callback& GetCallback() = 0;
  // Ends a running or later processing early; a second call does nothing more.
  virtual void Cancel() = 0;
};
