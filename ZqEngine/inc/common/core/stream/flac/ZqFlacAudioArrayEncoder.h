#pragma once

#include <core/stream/codec/ZqAudioArrayEncoder.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ArrayConfiguration;
class ZqFlacEncoder;

// Compresses the interleaved signed 16-bit blocks of one array into FLAC frames. All channels,
// interleaved, are coded as ONE 16-bit FLAC channel at the array's sample rate. An encoded block
// is the concatenation of whole frames of GetBlockSize() samples, without stream marker or
// metadata, so that each decodes on its own.
//
// The encoder lags one block: the encoded block of input block k is returned by the call for
// block k+1, the last one by Close. Driven by one thread; construct, Initialize, one EncodeBlock
// per block in stream order, then Close. Not usable after Close.
class ZqFlacAudioArrayEncoder : public ZqAudioArrayEncoder {
 public:
  ZqFlacAudioArrayEncoder();
  ~ZqFlacAudioArrayEncoder() override;

  // False when libFLAC refuses the format (a block size below 16, an odd sample rate). Throws
  // std::invalid_argument for a sample size other than 2 bytes.
  bool Initialize(const ZqArrayAudioLayout& layout) override;
  // As above with the layout of the configured array; also throws std::invalid_argument for a
  // null configuration and std::runtime_error when no array description is loaded.
  bool Initialize(std::shared_ptr<ArrayConfiguration> configuration);

  // The largest frame size up to 4608 that divides the samples of one block; 4608 for none.
  static int GetEncoderBlockSizeForArray(const ZqArrayAudioLayout& layout);
  // The samples one input block must hold: channels x samples per channel.
  static int GetArrayReadSize(const ZqArrayAudioLayout& layout);
  // The same for a configured array, with the errors of Initialize.
  static int GetEncoderBlockSizeForArray(std::shared_ptr<ArrayConfiguration> configuration);
  static int GetArrayReadSize(std::shared_ptr<ArrayConfiguration> configuration);

  // Throws std::runtime_error when the block does not hold exactly the samples of one block
  // (an odd last byte is ignored) or when libFLAC refuses the samples (also before a
  // successful Initialize and after Close).
  std::optional<EncodedBlock> EncodeBlock(const ZqTimestamp& timestamp,
                                          std::shared_ptr<const ZqDataBlock> block) override;
  // The encoded block still held back, if any.
  std::optional<EncodedBlock> Close() override;
  // As Close; first is whether libFLAC finished cleanly.
  std::pair<bool, std::optional<EncodedBlock>> Finish();

  std::string GetEncoderStateString() const;
  // The frame size chosen by the last Initialize (also after Close).
  int GetBlockSize() const { return mBlockSize; }

 private:
  class EncoderStream;

  bool mInitialized = false;
  int mSamplesPerBlock = 0;
  int mBlockSize = 0;
  std::shared_ptr<ZqFlacEncoder> mEncoder;
  std::shared_ptr<EncoderStream> mStream;
  // The block's samples widened to 32 bits, sized at Initialize.
  std::vector<int> mWideSamples;
};
