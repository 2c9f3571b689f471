#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class MultiplexedOutputStreams;
class StreamsStorageReader_4_0Impl;

// Reads a recording in the 4.0 format (see StreamsStorageWriter_4_0 for the layout). Opening
// reads the prefix, the metadata section and the random-access table's description; the start
// is the first block, the end the last complete block after the table's last leaf. Blocks come
// in file order, table records between them passed over; positioning goes through root slice,
// leaf and granule, then forward to the first block at or after the time.
//
// A file cut anywhere after its metadata section (a killed writer, a full disk) opens and reads
// up to its last complete block; table entries that point past the end or at no table record
// are passed over. Failures throw ZqException: InvalidInput for a damaged file (naming the
// offset), Unsupported for a layout this reader does not know (an extension marker other than
// -1, another table geometry, a recording of the legacy 3.2 format). Operations take the
// reader's own recursive lock.
class StreamsStorageReader_4_0 : public MultiplexedInputStreams {
 public:
  // Called while data is recovered with the fraction of the file done (0 to 1) and a text for
  // the user.
  using RecoveryProgress = std::function<void(double fraction, const std::string& text)>;

  StreamsStorageReader_4_0();
  ~StreamsStorageReader_4_0() override;
  StreamsStorageReader_4_0(const StreamsStorageReader_4_0&) = delete;
  StreamsStorageReader_4_0& operator=(const StreamsStorageReader_4_0&) = delete;

  void Open(const std::string& path) override;
  // Reads from a seekable stream instead; once.
  void OpenStream(std::shared_ptr<ZqInputStream> stream) override;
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

  // Copies the metadata and every complete block of the 4.0 recording at `path` (a file, or a
  // folder of slices) into `output`, opened and empty, and closes it. Blocks come from a forward
  // scan of the records, so damaged tables do not matter; where a record is damaged the scan
  // goes on at the next place where records parse again. Reports progress about once per
  // percent; stops early (closing the output) once `*cancel` becomes true. Throws when the
  // metadata cannot be read or the output fails. Independent of what this reader has open.
  void RecoverData(const std::string& path, const std::shared_ptr<MultiplexedOutputStreams>& output,
                   const RecoveryProgress& progress, const std::atomic<bool>* cancel);

 private:
  std::unique_ptr<StreamsStorageReader_4_0Impl> mImpl;
};

// The same bytes from sliced storage (a folder of slice files).
class StreamsStorageReader_4_0_Sliced : public StreamsStorageReader_4_0 {
 public:
  void Open(const std::string& path) override;
};

// The same bytes over HTTPS: the path names a local file whose first line is the https address of
// the recording, read through ranged requests.
class StreamsStorageReader_4_0_OverHttps : public StreamsStorageReader_4_0 {
 public:
  void Open(const std::string& path) override;
};
