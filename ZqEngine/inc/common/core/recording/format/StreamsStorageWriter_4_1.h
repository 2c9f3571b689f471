#pragma once

#include <core/recording/format/MultiplexedOutputStreams.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class MetaDataSection_4_X;
class RandomAccessTable_4_1;

// Writes a recording as a 4.1/4.2 bundle folder:
//
//   meta.zqdesc               "ZQRD", 4, minor (16-bit each), L (signed 64-bit), the metadata
//                             body (MetaDataSection_4_X), the byte 1 and the table granularity
//                             (50 ms, signed 64-bit); a sliced file, written at the first block
//   data-<start>/             up to 510 closed slices, named after its first slice's start
//     <start>-<last>.zqsdp    the block records of one slice (as in 4.0, no header)
//     <start>-<last>.zqltp    its lookup table (RandomAccessTable_4_1)
//   temp/<n>.zqsdp, .zqltp    the open slice while recording; removed at Close
//   temp-data-<start>/        briefly, a new data folder with its first slice
//
// Times in names are 16 lower-case hexadecimal digits of the nanosecond value. A slice is closed
// when a block comes more than the slice duration after its start; its files are moved into
// place whole. Minor version 1 stores every slice file as a sliced file, minor version 2 only
// those that grow past the maximum file size. A refused block leaves no trace in the files;
// after a failed write every further AppendBlock throws ZqException of kind Io, so that nothing
// follows a half-written record. Driven by one thread; BytesWritten may be read from any.
class StreamsStorageWriter_4_1 : public MultiplexedOutputStreams {
 public:
  static constexpr int64_t kDefaultSliceDuration = 10000000000LL;
  static constexpr int64_t kDefaultMaxFileSize = 4294967295LL;
  static constexpr int64_t kSlicesPerDataFolder = 510;

  class OutputSlice;

  StreamsStorageWriter_4_1();
  // Closes an open writer; a failure is logged.
  ~StreamsStorageWriter_4_1() override;
  StreamsStorageWriter_4_1(const StreamsStorageWriter_4_1&) = delete;
  StreamsStorageWriter_4_1& operator=(const StreamsStorageWriter_4_1&) = delete;

  // Open(path, 2).
  void Open(const std::string& path) override;
  // Minor version 1 or 2, 10 s slices, files up to 4 GiB - 1.
  void Open(const std::string& path, int minorVersion);
  // Creates the bundle folder with its "temp" folder; refuses an existing path.
  void OpenBundle(const std::string& path, int64_t sliceDuration, int64_t maxFileSize);
  // Closes the open slice, removes "temp", and the bundle folder when no block was written.
  // When the open slice cannot be moved into place (a full disk) the error passes through and
  // "temp" is kept, also by a later Close, so that StreamsStorageReader_4_1::RecoverBundle can
  // take its complete records.
  void Close() override;
  void SetCachingDisabled(bool disabled) override;
  // Flush files to disk whenever a slice is closed.
  void SetSyncSliceClose(bool sync) { mSyncSliceClose = sync; }
  bool IsOpen() const { return mState >= State::Open && mState <= State::WritingAfterSliceChange; }

  void SetStreamGroupCount(uint64_t groupCount) override;
  void SetStreamCount(uint64_t groupIndex, uint64_t streamCount) override;
  void SetSourceAttributes(const ZqKeyValueList& attributes) override;
  void SetGroupAttributes(uint64_t groupIndex, const ZqKeyValueList& attributes) override;
  void SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes) override;
  void SetFixedBlockSizeForStream(StreamIdentifier identifier, long long size) override;
  void AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) override;
  // The data bytes of the closed slices and the open one (no tables, no description).
  int64_t BytesWritten() const override { return mClosedSliceBytes.load() + mOpenSliceBytes.load(); }

 private:
  enum class State : int32_t { New = 0, Open = 1, Writing = 2, WritingAfterSliceChange = 3, Closed = 4 };

  void CheckMetadataState(const char* signature) const;
  void WriteDescription();
  void AllocateSlice(int64_t timestamp);

  State mState = State::New;
  int mMinorVersion = 2;
  std::string mBundlePath;
  std::string mTemporaryFolder;
  int64_t mSlicesAllocated = 0;
  int64_t mSlicesInDataFolder = -1;
  std::string mDataFolder;
  int64_t mMaxFileSize = kDefaultMaxFileSize;
  int64_t mSliceDuration = kDefaultSliceDuration;
  std::unique_ptr<MetaDataSection_4_X> mMetaData;
  std::unique_ptr<RandomAccessTable_4_1> mTable;
  bool mCachingDisabled = false;
  bool mSyncSliceClose = false;
  std::string mFailure;               // the first failed write's error
  bool mKeepTemporaryFolder = false;  // the open slice could not be closed
  std::atomic<int64_t> mClosedSliceBytes{0};
  std::atomic<int64_t> mOpenSliceBytes{0};
  std::shared_ptr<OutputSlice> mCurrentSlice;
};
