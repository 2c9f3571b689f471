#pragma once

#include <core/recording/format/MultiplexedOutputStreams.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class MetaDataSection_4_X;
class RandomAccessTable_4_0;
class ZqIoStream;

// Writes a recording in the 4.0 format: one seekable file of
//
//   0       "ZQLF", major 4, minor 0 (16-bit each)
//   8       L, the length of the metadata body (signed 64-bit)
//   16      the metadata body (MetaDataSection_4_X)
//   16+L    -1 (signed 64-bit): no further metadata section
//   24+L    the random-access table's description and first root slice (RandomAccessTable_4_0)
//   2942+L  records in the order written: blocks, leaves and further root slices
//
// A block record is its stream's block identifier (varuint, 16 or more), its timestamp in ns
// (signed 64-bit), its size (varuint, left out for a fixed-size stream) and its bytes. The
// header is written at the first block (or at Close when none came) and never rewritten: what is
// declared after the first block stays out of the file.
//
// A block that the writer refuses (out of order, of an undeclared stream, of the wrong fixed
// size, too far after the last) leaves the file as it was, and the writer goes on. Failures throw
// std::runtime_error (ZqException) or the stream's errors. After a failed write (a full disk)
// every further AppendBlock throws ZqException of kind Io, so that nothing follows a
// half-written record; the file reads up to its last complete block. Driven by one thread;
// BytesWritten may be read from any thread.
class StreamsStorageWriter_4_0 : public MultiplexedOutputStreams {
 public:
  // `sync` forces the file to disk once per three new leaves (45 s of recording).
  explicit StreamsStorageWriter_4_0(bool sync = false);
  // Closes an unclosed file; a failure is logged.
  ~StreamsStorageWriter_4_0() override;
  StreamsStorageWriter_4_0(const StreamsStorageWriter_4_0&) = delete;
  StreamsStorageWriter_4_0& operator=(const StreamsStorageWriter_4_0&) = delete;

  // Creates (or empties) the file.
  void Open(const std::string& path) override;
  // Writes into a seekable stream instead; once ("StreamsStorageWriter_4_0::Open() cannot be
  // called more than once").
  void OpenStream(std::shared_ptr<ZqIoStream> stream);
  // Writes the header when no block came, then closes the file. A failure is logged and the
  // stream kept, so that a later Close (or the destructor) tries again.
  void Close() override;
  void SetCachingDisabled(bool disabled) override;

  void SetStreamGroupCount(uint64_t groupCount) override;
  void SetStreamCount(uint64_t groupIndex, uint64_t streamCount) override;
  void SetSourceAttributes(const ZqKeyValueList& attributes) override;
  void SetGroupAttributes(uint64_t groupIndex, const ZqKeyValueList& attributes) override;
  void SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes) override;
  void SetFixedBlockSizeForStream(StreamIdentifier identifier, long long size) override;
  void AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) override;
  // The file offset after the last block written; 0 before the first.
  int64_t BytesWritten() const override { return mBytesWritten; }

 protected:
  // The stream of the sliced variant's Open.
  void OpenSlicedStream(const std::string& path);

 private:
  void WriteHeader(int64_t tableStart);
  void WriteFilePrefix();
  void WriteMetaDataSection();
  void WriteRandomAccessTable(int64_t tableStart);

  std::unique_ptr<MetaDataSection_4_X> mMetaData;
  std::unique_ptr<RandomAccessTable_4_0> mTable;
  std::shared_ptr<ZqIoStream> mStream;
  int64_t mPrefixLength = -1;
  int64_t mTablePosition = -1;
  bool mHeaderWritten = false;
  bool mOpened = false;
  std::string mFailure;  // the first failed write's error
  std::atomic<int64_t> mBytesWritten{0};
};

// The same bytes in sliced storage (a folder of slice files), forced to disk once per three new
// leaves.
class StreamsStorageWriter_4_0_Sliced : public StreamsStorageWriter_4_0 {
 public:
  StreamsStorageWriter_4_0_Sliced() : StreamsStorageWriter_4_0(true) {}
  void Open(const std::string& path) override;
};
