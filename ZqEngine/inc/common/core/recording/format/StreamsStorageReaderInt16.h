#pragma once

#include <core/recording/format/Int16RecordingLayout.h>
#include <core/recording/format/MultiplexedInputStreams.h>

#include <cstdio>
#include <string>
#include <vector>

// Reads an int16 recording (layout: Int16RecordingLayout.h). Open reads and checks the header and
// the whole index, so that every later read stays within the data; a damaged or truncated folder
// fails the open with std::runtime_error naming the path and the fault. An index whose last
// record was cut short (the disk filled while it was written) opens with its whole records, and
// the cut is logged as a warning. Blocks come in stored
// order; the read position is an index into the records.
class StreamsStorageReaderInt16 : public MultiplexedInputStreams {
 public:
  StreamsStorageReaderInt16();
  ~StreamsStorageReaderInt16() override;
  StreamsStorageReaderInt16(const StreamsStorageReaderInt16&) = delete;
  StreamsStorageReaderInt16& operator=(const StreamsStorageReaderInt16&) = delete;

  void Open(const std::string& path) override;
  void Close() override;

  uint64_t GetStreamGroupCount() override;
  // Throws std::out_of_range for a group outside the recording.
  uint64_t GetStreamCount(uint64_t groupIndex) override;
  ZqKeyValueList GetSourceAttributes() override;
  ZqKeyValueList GetGroupAttributes(uint64_t groupIndex) override;
  ZqKeyValueList GetStreamAttributes(StreamIdentifier identifier) override;

  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override;
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockOfStream(StreamIdentifier identifier) override;
  BlockIdentifier GetIdentifierForNextBlock() override;
  void SkipNextBlock() override;
  void SetReadPosition(const ZqTimestamp& timestamp) override;
  // Moves to the first block at or after the identifier in (timestamp, group, stream) order.
  void SetReadPositionToBlock(const BlockIdentifier& identifier) override;
  // The first block's timestamp; the timestamps of an empty recording are 0.
  ZqTimestamp GetStartTimestamp() override;
  // The last block's timestamp.
  ZqTimestamp GetEndTimestamp() override;
  // The next block's timestamp; after the last block, the end timestamp.
  ZqTimestamp GetCurrentTimestamp() override;

 private:
  void RequireOpen(const char* operation) const;
  std::shared_ptr<const MultiplexedStreamBlock> ReadRecord(size_t index);

  std::string mPath;
  Int16RecordingLayout::Header mHeader;
  std::vector<Int16RecordingLayout::IndexRecord> mRecords;
  std::FILE* mBlocks = nullptr;
  size_t mNext = 0;
};
