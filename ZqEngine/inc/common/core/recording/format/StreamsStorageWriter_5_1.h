#pragma once

#include <core/recording/format/MultiplexedOutputStreams.h>

#include <memory>
#include <string>

class StreamsStorageWriter_5_1Impl;
class ZqIoStream;

// Writes a recording in the 5.1 format: a prefix, the metadata section and one-second slices,
// each ending in a trailer with its time range, its length and a marker, optionally with SHA-1 or
// SHA-256 digests chained from slice to slice and with AES-128-CBC encryption under a content
// key wrapped with the user's RSA key.
//
// The open slice is built in memory and hashed and sealed on helper threads once it is complete;
// where the process may use one processor only, its content is hashed, sealed and written as it
// comes instead. Either way the slice is handed to the system when its trailer is done, so a
// writer that is killed loses at most its open slice. After the first failed write nothing more
// goes into the file (a plain file is cut back to its last finished slice) and every later
// AppendBlock and Close throws ZqException of kind Io. Driven by one thread; BytesWritten may be
// read from any thread.
class StreamsStorageWriter_5_1 : public MultiplexedOutputStreams {
 public:
  StreamsStorageWriter_5_1();
  // Closes an unclosed file; a failure is logged.
  ~StreamsStorageWriter_5_1() override;
  StreamsStorageWriter_5_1(const StreamsStorageWriter_5_1&) = delete;
  StreamsStorageWriter_5_1& operator=(const StreamsStorageWriter_5_1&) = delete;

  // Creates (or empties) the file.
  void Open(const std::string& path) override;
  // Writes into a stream instead; once.
  void OpenStream(std::shared_ptr<ZqIoStream> stream);
  void Close() override;
  void SetCachingDisabled(bool disabled) override;

  bool SupportsHashingScheme() const override { return true; }
  void SetHashingScheme(HashingScheme scheme) override;
  bool SupportsEncryptionScheme() const override { return true; }
  void SetEncryptionScheme(EncryptionScheme scheme, const ZqCryptoUtils::StoredRsaKey& key) override;

  void SetStreamGroupCount(uint64_t groupCount) override;
  void SetStreamCount(uint64_t groupIndex, uint64_t streamCount) override;
  void SetSourceAttributes(const ZqKeyValueList& attributes) override;
  void SetGroupAttributes(uint64_t groupIndex, const ZqKeyValueList& attributes) override;
  void SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes) override;
  void SetFixedBlockSizeForStream(StreamIdentifier identifier, long long size) override;
  void AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) override;
  int64_t BytesWritten() const override;

 protected:
  // Attaches a stream; `path` names a plain file that may be cut back after a failed write.
  void Attach(std::shared_ptr<ZqIoStream> stream, const std::string& path);

 private:
  std::unique_ptr<StreamsStorageWriter_5_1Impl> mImpl;
};

// The same bytes in sliced storage (a folder of slice files).
class StreamsStorageWriter_5_1_Sliced : public StreamsStorageWriter_5_1 {
 public:
  void Open(const std::string& path) override;
};
