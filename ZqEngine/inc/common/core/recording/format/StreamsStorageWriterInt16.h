#pragma once

#include <core/recording/format/Int16RecordingLayout.h>
#include <core/recording/format/MultiplexedOutputStreams.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

// Writes an int16 recording (layout: Int16RecordingLayout.h). Open creates the folder, which
// must not exist; counts and attributes may be set until the first block; each block's payload
// and index record are written and flushed before AppendBlock returns. A write that fails (a full
// disk) ends the recording: both files are cut back to the last whole block, so that the folder
// stays readable, and every later AppendBlock throws. Close writes the header again and closes
// the files; the destructor closes too, logging a failure.
class StreamsStorageWriterInt16 : public MultiplexedOutputStreams {
 public:
  static constexpr const char* kOrderError =
      "Int16 writer can only save data blocks with increasing groupId, streamId and timestamp.";

  StreamsStorageWriterInt16();
  ~StreamsStorageWriterInt16() override;
  StreamsStorageWriterInt16(const StreamsStorageWriterInt16&) = delete;
  StreamsStorageWriterInt16& operator=(const StreamsStorageWriterInt16&) = delete;

  void Open(const std::string& path) override;
  void Close() override;

  void SetStreamGroupCount(uint64_t groupCount) override;
  void SetStreamCount(uint64_t groupIndex, uint64_t streamCount) override;
  void SetSourceAttributes(const ZqKeyValueList& attributes) override;
  void SetGroupAttributes(uint64_t groupIndex, const ZqKeyValueList& attributes) override;
  void SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes) override;
  // Throws std::runtime_error kOrderError for a block not later in (timestamp, group, stream)
  // order than the previous one, std::out_of_range for a stream outside the counts.
  void AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) override;

 private:
  void RequireOpen(const char* operation) const;
  void RequireNoBlocks(const char* operation) const;
  void WriteHeader();
  void CloseFiles();
  // After a failed write, with the files closed: the index and the block data end with the last
  // whole block again. A failure is logged.
  void CutBackToLastBlock() const;

  std::string mPath;
  Int16RecordingLayout::Header mHeader;
  std::FILE* mBlocks = nullptr;
  std::FILE* mIndex = nullptr;
  uint64_t mBlocksSize = 0;
  uint64_t mBlockCount = 0;
  std::optional<Int16RecordingLayout::IndexRecord> mLast;
};
