#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>

#include <chrono>
#include <memory>
#include <string>

class StreamsStorageReader_4_1Impl;

// Reads a 4.1/4.2 bundle (see StreamsStorageWriter_4_1 for the layout). Opening reads
// "meta.zqdesc" and lists the closed slices of the data folders by their names (a "temp-" data
// folder left by a crash included); the open slice in "temp" is never read. The start is the
// first slice's start, the end the last slice's last block. Blocks come slice after slice in
// file order; positioning goes through the slice's 50 ms table, then forward to the first block
// at or after the time.
//
// Failures throw: InvalidInputStreamsException " No buckets found. This recording is probably
// empty." for a bundle without closed slices; ZqException InvalidInput for a damaged description
// or slice (naming the file and offset), Unsupported for another version or table; a table entry
// outside its data file is passed over. Operations take the reader's own recursive lock.
class StreamsStorageReader_4_1 : public MultiplexedInputStreams,
                                 public std::enable_shared_from_this<StreamsStorageReader_4_1> {
 public:
  StreamsStorageReader_4_1();
  ~StreamsStorageReader_4_1() override;
  StreamsStorageReader_4_1(const StreamsStorageReader_4_1&) = delete;
  StreamsStorageReader_4_1& operator=(const StreamsStorageReader_4_1&) = delete;

  // Once.
  void Open(const std::string& path) override;
  void Close() override;
  void SetCachingDisabled(bool disabled) override;

  uint64_t GetStreamGroupCount() override;
  uint64_t GetStreamCount(uint64_t groupIndex) override;
  ZqKeyValueList GetSourceAttributes() override;
  ZqKeyValueList GetGroupAttributes(uint64_t groupIndex) override;
  ZqKeyValueList GetStreamAttributes(StreamIdentifier identifier) override;

  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override;
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockOfStream(StreamIdentifier identifier) override;
  BlockIdentifier GetIdentifierForNextBlock() override;
  void SkipNextBlock() override;
  // std::range_error outside the recording's time range.
  void SetReadPosition(const ZqTimestamp& timestamp) override;
  void SetReadPositionToBlock(const BlockIdentifier& identifier) override;
  ZqTimestamp GetStartTimestamp() override;
  ZqTimestamp GetEndTimestamp() override;
  // The timestamp of the block read last, or of the next one after positioning.
  ZqTimestamp GetCurrentTimestamp() override;

  // Makes a bundle left by a crashed writer whole, so that no block that reached the disk is
  // lost: a "temp-" data folder is moved into place, and the complete block records of each
  // open slice in "temp" become a closed slice (with its table) of the last data folder, or of
  // a new one when that is full; "temp" is then removed. A record cut by the crash is dropped.
  // Returns the number of blocks taken from "temp". Throws when the description cannot be read;
  // an open slice that cannot be read is logged and left in "temp".
  static int64_t RecoverBundle(const std::string& path);

  // Follows a bundle that is still being written: at the end of the known slices, and when the
  // end is asked, the slices closed since the last look are taken in order (firing the
  // data-changed signal). The bundle and data folders are watched (inotify), so that they are
  // listed again only after a change; without a watch they are listed at every look. A reader at
  // the end then reads on where the new slices begin; until one is closed the block operations
  // throw ZqEndOfStreamException, or wait (SetWaitForGrowth).
  void SetFilesystemObservationEnabled(bool enabled) override;
  // With observation on, a block operation at the end of a bundle whose writer is still at work
  // (its "temp" folder is there) waits up to `timeout` for the next closed slice before it
  // throws ZqEndOfStreamException; the end comes at once when the writer has closed the bundle.
  // Zero, the default, never waits. The reader's other operations are not held up by a wait.
  // Also clears an earlier CancelWaiting.
  void SetWaitForGrowth(std::chrono::milliseconds timeout);
  // From any thread: ends a wait in progress with ZqEndOfStreamException, and makes later block
  // operations end without waiting until SetWaitForGrowth is called again. Close does this too.
  void CancelWaiting();

  // A bundle can be cut at its start, slice by slice.
  bool IsTruncateable() override { return true; }
  // The effective new start is the first slice that starts at or after newStart (the last slice
  // when none does: a cut never empties the bundle). Execute restricts this reader to it and
  // removes the older slices' files oldest first, so that a bundle cut short by a crash is
  // still valid. The reader must be held by a std::shared_ptr.
  std::shared_ptr<StartTruncationOperation> CreateStartTruncationOperation(ZqTimestamp newStart) override;
  // Drops the slices before the first kept at newStart (as above); a read position inside them
  // goes to the new start, so that no removed slice is read.
  void ApplyStartTimeRangeRestriction(ZqTimestamp newStart) override;

  // The minor version of the bundle's description (1 or 2).
  int GetMinorVersion();
  // The number of closed slices found.
  size_t GetSliceCount();

 private:
  std::unique_ptr<StreamsStorageReader_4_1Impl> mImpl;
};
