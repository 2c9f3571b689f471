#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/stream/block/StreamIdentifier.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class SeekableStreamGroupSource;
class StreamDataBlock;
class StreamsSelection;

// "BlockIdentifier(group=<g>, stream=<s>, time=<UTC text with nine decimals>)".
std::string BlockIdentifierToString(const BlockIdentifier& identifier);

// A recording reader that reads its blocks from a seekable stream group source instead of a
// file, so that a playback group can play another source from a read position of its own.
// Reading asks the source for a time selection of all its streams and hands the delivered blocks
// out in time order (equal times by group, then stream); between 5 and about 10 s of blocks are
// kept ahead of the reader. Made through a shared pointer; Open is called once, before the
// reader is handed on; one thread reads.
class RemoteInputStreamsAdapter : public MultiplexedInputStreams,
                                  public std::enable_shared_from_this<RemoteInputStreamsAdapter> {
 public:
  static constexpr const char* kNullSource = "RemoteInputStreamsAdapter::Open: the source is null";
  static constexpr const char* kDummyStreamId =
      "com.brellix.core.server.passthrough.RemoteInputStreamsAdapter.DummyStream";

  // One stream of the source as the reader lists it.
  struct StreamEntry {
    StreamIdentifier identifier;
    std::string type;  // BlockInputStream::GetType()
  };
  // One input stream group of the source and its streams, in the group's order.
  struct GroupEntry {
    uint64_t groupIndex = 0;
    std::string type;  // InputStreamGroup::GetType()
    std::vector<StreamEntry> streams;
  };

  RemoteInputStreamsAdapter() = default;
  ~RemoteInputStreamsAdapter() override;

  // Keeps the source and builds the stream tables from its input stream groups, in the
  // source's order. Throws std::invalid_argument kNullSource for a null source; the adapter is
  // unchanged then.
  void Open(std::shared_ptr<SeekableStreamGroupSource> source);
  // std::runtime_error: the adapter reads sources, not files.
  void Open(const std::string& path) override;
  // Releases the source.
  void Close() override;

  uint64_t GetStreamGroupCount() override;
  // std::runtime_error "No Streams for streamGroupIndex" for an index no stream carries.
  uint64_t GetStreamCount(uint64_t groupIndex) override;
  ZqKeyValueList GetSourceAttributes() override;
  // std::runtime_error "No attributes for streamGroupIndex". An array group that keeps its
  // configuration as an object gets the missing sample rate and serial from it, and its device
  // configuration block when it has one, so that a reader can build the configuration again.
  ZqKeyValueList GetGroupAttributes(uint64_t groupIndex) override;
  ZqKeyValueList GetStreamAttributes(StreamIdentifier identifier) override;

  // Wait for the source's next block; ZqEndOfStreamException after the last.
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override;
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockOfStream(StreamIdentifier identifier) override;
  BlockIdentifier GetIdentifierForNextBlock() override;
  void SkipNextBlock() override;
  // std::range_error outside [start, end]. Drops the blocks collected and reads from there on.
  void SetReadPosition(const ZqTimestamp& timestamp) override;
  // std::runtime_error when no block of that stream lies at that time.
  void SetReadPositionToBlock(const BlockIdentifier& identifier) override;
  ZqTimestamp GetStartTimestamp() override;
  ZqTimestamp GetEndTimestamp() override;
  ZqTimestamp GetCurrentTimestamp() override;

  // Null before Open.
  std::shared_ptr<SeekableStreamGroupSource> GetSource() const { return mSource; }
  const std::vector<GroupEntry>& GetGroups() const { return mGroups; }
  // Whether the source's groups come from a stream relay (set by Open).
  bool ReadsRelayedSource() const { return mRelayed; }

 private:
  struct TimeOrder {
    bool operator()(const BlockIdentifier& a, const BlockIdentifier& b) const {
      if (a.sampleTimestamp != b.sampleTimestamp) return a.sampleTimestamp < b.sampleTimestamp;
      return a.streamIdentifier < b.streamIdentifier;
    }
  };
  using Fifo = std::map<BlockIdentifier, std::shared_ptr<const MultiplexedStreamBlock>, TimeOrder>;

  // Under the lock: requests a selection when none runs and less than 5 s are buffered, then
  // waits for a block or the end when nothing is buffered.
  void FillBlockFifoIfNeeded(std::unique_lock<std::mutex>& lock);
  // The first entry once filled; end of stream when there is none.
  Fifo::iterator NextEntry(std::unique_lock<std::mutex>& lock);
  double SpanSeconds() const;
  void HandleBlock(const std::weak_ptr<StreamsSelection>& selection, const std::shared_ptr<StreamDataBlock>& block);
  void HandleEnd(const std::weak_ptr<StreamsSelection>& selection);

  std::shared_ptr<SeekableStreamGroupSource> mSource;
  std::vector<GroupEntry> mGroups;
  std::set<StreamIdentifier> mStreams;
  bool mRelayed = false;
  std::mutex mMutex;
  std::condition_variable mCondition;
  Fifo mFifo;                                    // guarded by mMutex
  std::shared_ptr<StreamsSelection> mSelection;  // guarded by mMutex
  std::shared_ptr<StreamsSelection> mFinished;   // the ended one, released by the reader
  ZqTimestamp mSelectionStart;                   // guarded by mMutex
  bool mEndReached = false;                      // guarded by mMutex
};
