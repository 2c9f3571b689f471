#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>

#include <zqf/io/ZqBufferedFetchConfig.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class StreamsStorageReader_5_1Impl;

// Why an encrypted recording did not open: a wrong password (cancelledByUser false) or a
// cancelled prompt (true). Callers treat the recording as locked, not broken.
class InvalidPasswordException : public std::runtime_error {
 public:
  InvalidPasswordException(const std::string& text, bool cancelled)
      : std::runtime_error(text), cancelledByUser(cancelled) {}
  bool cancelledByUser;
};

// Reads a recording in the 5.1 format. Opening reads the prefix, the metadata section (checking
// its digest) and the first and last slice trailers; the table of slices is built from the
// trailers, walking back from the last marker, the first time a block is read or a position
// set. Bytes after the last finished slice are never read as blocks. Lengths that point outside
// the file or before the first slice are refused with std::runtime_error. Operations take the
// reader's own recursive lock.
class StreamsStorageReader_5_1 : public MultiplexedInputStreams {
 public:
  StreamsStorageReader_5_1();
  ~StreamsStorageReader_5_1() override;
  StreamsStorageReader_5_1(const StreamsStorageReader_5_1&) = delete;
  StreamsStorageReader_5_1& operator=(const StreamsStorageReader_5_1&) = delete;

  void Open(const std::string& path) override;
  void OpenStream(std::shared_ptr<ZqInputStream> stream) override;
  void Close() override;
  void SetCachingDisabled(bool disabled) override;

  bool HashingEnabled() override;
  // Recomputes every slice digest from the slice's plaintext and checks it and the chain digest
  // of every trailer; false on the first difference and for a file without digests. The read
  // position is kept.
  bool ValidateHashChain() override;
  // A slice whose content or chain digest differs from what was written with it: its data was
  // damaged or changed, or slices before it were removed or reordered.
  struct DamagedSlice {
    ZqTimestamp start;
    ZqTimestamp end;
  };
  // Checks as ValidateHashChain does, but through every slice: each one that differs, in file
  // order; none for an intact file and for a file without digests. The read position is kept.
  std::vector<DamagedSlice> FindDamagedSlices();
  // A key given here opens the file without asking for the password.
  void SetDecryptionKeyPasswordCallback(const PasswordOrDecryptionKey& passwordOrKey) override;
  std::shared_ptr<ZqCryptoValue> GetDecryptionKey() const override;

  uint64_t GetStreamGroupCount() override;
  uint64_t GetStreamCount(uint64_t groupIndex) override;
  // Holds "FileVersion" = "5.0".
  ZqKeyValueList GetSourceAttributes() override;
  ZqKeyValueList GetGroupAttributes(uint64_t groupIndex) override;
  ZqKeyValueList GetStreamAttributes(StreamIdentifier identifier) override;

  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override;
  // A block of at least kLeftInFileBytes of a plain local file (neither encrypted nor in pieces)
  // that is not at hand already leaves its bytes in the file.
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockLeavingBytesInFile() override;
  static constexpr uint64_t kLeftInFileBytes = 16384;
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockOfStream(StreamIdentifier identifier) override;
  BlockIdentifier GetIdentifierForNextBlock() override;
  void SkipNextBlock() override;
  // std::range_error outside the recording's time range.
  void SetReadPosition(const ZqTimestamp& timestamp) override;
  void SetReadPositionToBlock(const BlockIdentifier& identifier) override;
  ZqTimestamp GetStartTimestamp() override;
  ZqTimestamp GetEndTimestamp() override;
  ZqTimestamp GetCurrentTimestamp() override;

 private:
  std::unique_ptr<StreamsStorageReader_5_1Impl> mImpl;
};

// The same bytes from sliced storage (a folder of slice files).
class StreamsStorageReader_5_1_Sliced : public StreamsStorageReader_5_1 {
 public:
  void Open(const std::string& path) override;
};

// The same bytes over HTTPS: the path names a local file whose first line is the https address of
// the recording, read through ranged requests.
class StreamsStorageReader_5_1_OverHttps : public StreamsStorageReader_5_1 {
 public:
  // How a remote recording is fetched: in chunks of 5 MiB, at most 50 of them (250 MiB) kept in
  // memory.
  static constexpr ZqBufferedFetchConfig kFetchConfig{5242880, 50};

  void Open(const std::string& path) override;
  // The address in such a file (its first line, without surrounding blanks).
  static std::string ReadUrlFile(const std::string& path);
  // A seekable stream over the address; throws std::runtime_error when it cannot be reached.
  static std::shared_ptr<ZqInputStream> OpenUrl(const std::string& url);
};
