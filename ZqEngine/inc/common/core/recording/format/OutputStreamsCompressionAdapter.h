#pragma once

#include <core/recording/format/BlockIdentifierOrder.h>
#include <core/recording/format/MultiplexedOutputStreams.h>

#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqKeyValueList.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqBlockStreamEncoder;

// A recording writer in front of another that converts streams to another block format on the
// way to disk: array audio from 16-bit PCM to FLAC ("ArrayAudio": "ArrayAudioFLAC"), video from
// JPEG to H.264 ("VideoStream": "VideoH264"). The map names a target format per stream "Type";
// streams of other types, with the target "Unknown", or already in the target format pass through
// unchanged.
//
// The attributes are held until the first AppendBlock and then passed on, rewritten for the
// converted streams ("ArrayAudioFormat" "Compressed", "VideoFormat" "H264"); an array audio
// encoder is set up from the attributes of its stream's group. Blocks reach the wrapped writer in
// (timestamp, group, stream) order through a reorder window of 250 ms of sample time, which puts
// an encoder's late output back among the other streams' blocks; BytesWritten counts only what
// has left the window. Close writes each encoder's last output and the window, then closes the
// wrapped writer; destroying the adapter without Close loses them (the wrapped writer is not
// closed).
//
// Errors: a map whose target cannot encode its stream type (array audio to a video format, video
// to an array audio format) is refused by the constructor (ZqException InvalidInput). A first
// AppendBlock that cannot set up a stream throws (the codec table's and ZqlFileUtils' texts) and
// the next one tries again from the start. SetStreamAttributes outside the counts set throws
// std::out_of_range. Errors of encoders and of the wrapped writer pass through. No lock: one
// thread at a time.
class OutputStreamsCompressionAdapter : public MultiplexedOutputStreams {
 public:
  using FormatMap = std::map<std::string, BlockSourceFormat::FormatType>;

  // The wrapped writer is open already.
  OutputStreamsCompressionAdapter(std::shared_ptr<MultiplexedOutputStreams> wrapped, FormatMap formats);
  ~OutputStreamsCompressionAdapter() override;

  // Throws ZqException (InvalidInput) "OutputStreamsCompressionAdapter: the target format "<target>"
  // cannot encode streams of type "<type>"" for the first entry of the map that cannot work.
  static void CheckFormatMap(const FormatMap& formats);

  void Open(const std::string& path) override;
  void Close() override;
  void SetCachingDisabled(bool disabled) override;
  bool SupportsHashingScheme() const override;
  void SetHashingScheme(HashingScheme scheme) override;
  bool SupportsEncryptionScheme() const override;
  void SetEncryptionScheme(EncryptionScheme scheme, const ZqCryptoUtils::StoredRsaKey& key) override;
  void SetStreamGroupCount(uint64_t groupCount) override;
  void SetStreamCount(uint64_t groupIndex, uint64_t streamCount) override;
  void SetSourceAttributes(const ZqKeyValueList& attributes) override;
  void SetGroupAttributes(uint64_t groupIndex, const ZqKeyValueList& attributes) override;
  void SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes) override;
  void SetFixedBlockSizeForStream(StreamIdentifier identifier, long long size) override;
  void AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) override;
  int64_t BytesWritten() const override;

  // The encoder for a (target, source) pair: FLAC from PCM, H.264 (15 frames per second) from
  // JPEG, a pass-through for the targets JPEG and PCM. Throws std::runtime_error "static
  // std::shared_ptr<ZqBlockStreamEncoder> OutputStreamsCompressionAdapter::GetEncoderByStreamFormat(
  // const BlockSourceFormat::FormatType &, const BlockSourceFormat::FormatType &) no codec for
  // target format: "<target>" and source format: "<source>"" for any other pair.
  static std::shared_ptr<ZqBlockStreamEncoder> GetEncoderByStreamFormat(const BlockSourceFormat::FormatType& target,
                                                                        const BlockSourceFormat::FormatType& source);

 private:
  struct Group {
    ZqKeyValueList attributes;
    std::vector<ZqKeyValueList> streamAttributes;
  };

  void Initalize();
  void FlushBlock(std::shared_ptr<const MultiplexedStreamBlock> block);

  std::map<BlockIdentifier, std::shared_ptr<const MultiplexedStreamBlock>, BlockIdentifierOrder> mBlockBuffer;
  std::shared_ptr<MultiplexedOutputStreams> mWrappedStreams;
  FormatMap mFormatMap;
  std::map<StreamIdentifier, std::shared_ptr<ZqBlockStreamEncoder>> mEncoders;
  bool mInitialized = false;
  ZqKeyValueList mSourceAttributes;
  std::vector<Group> mGroups;
};
