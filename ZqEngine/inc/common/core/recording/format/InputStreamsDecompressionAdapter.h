#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>

#include <memory>
#include <string>

// A reader in front of another that brings the stream attributes of older recordings to the
// current vocabulary (deprecated::ReplaceStreamDeprecatedKeys): "ArrayAudioCompressed" becomes
// "ArrayAudio" with "ArrayAudioFormat" "Compressed", "ArrayVideo" and "ExternalVideo" become
// "VideoStream", each keeping the old value under "..._ReplacedByDeprecationAdapter". Blocks,
// positions, source and group attributes pass through unchanged; the compressed audio is
// decoded later by the decoder the rewritten attributes select.
//
// Hashing, decryption keys, opening over a stream, the signals, file observation and the data
// lock keep the base behaviour of MultiplexedInputStreams: they answer for the adapter, not for
// the wrapped reader. Errors of the wrapped reader pass through. As thread-safe as the wrapped
// reader.
class InputStreamsDecompressionAdapter : public MultiplexedInputStreams {
 public:
  // Throws ZqException (InvalidInput) for an empty reader.
  explicit InputStreamsDecompressionAdapter(std::shared_ptr<MultiplexedInputStreams> wrapped);
  ~InputStreamsDecompressionAdapter() override;

  const std::shared_ptr<MultiplexedInputStreams>& GetWrappedReader() const { return mWrapped; }

  void Open(const std::string& path) override;
  void Close() override;
  void SetCachingDisabled(bool disabled) override;

  uint64_t GetStreamGroupCount() override;
  uint64_t GetStreamCount(uint64_t groupIndex) override;
  ZqKeyValueList GetSourceAttributes() override;
  ZqKeyValueList GetGroupAttributes(uint64_t groupIndex) override;
  // The wrapped reader's list, rewritten.
  ZqKeyValueList GetStreamAttributes(StreamIdentifier identifier) override;

  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override;
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockLeavingBytesInFile() override;
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockOfStream(StreamIdentifier identifier) override;
  BlockIdentifier GetIdentifierForNextBlock() override;
  void SkipNextBlock() override;
  void SetReadPosition(const ZqTimestamp& timestamp) override;
  void SetReadPositionToBlock(const BlockIdentifier& identifier) override;
  ZqTimestamp GetStartTimestamp() override;
  ZqTimestamp GetEndTimestamp() override;
  ZqTimestamp GetCurrentTimestamp() override;

  bool IsTruncateable() override;
  std::shared_ptr<StartTruncationOperation> CreateStartTruncationOperation(ZqTimestamp newStart) override;
  void ApplyStartTimeRangeRestriction(ZqTimestamp newStart) override;
  void SetUnderlyingDataDeleted() override;

 private:
  std::shared_ptr<MultiplexedInputStreams> mWrapped;
};
