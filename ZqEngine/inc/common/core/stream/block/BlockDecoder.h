#pragma once

#include <core/stream/block/StreamEvent.h>
#include <core/stream/block/ZqGnssMessage.h>

#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqTimestamp.h>

#include <memory>

class ArrayConfiguration;
class YUVImage;
class ZqDataBlock;

// The root of the per-stream decoders: one decoder serves every block of one stream and holds
// the format of the payloads it was created for. Decoders are called from any thread that
// reads a block; each guards its own state.
class BlockDecoder {
 public:
  virtual ~BlockDecoder() = default;

  const BlockSourceFormat::FormatType& GetFormatType() const { return mFormatType; }

 protected:
  explicit BlockDecoder(BlockSourceFormat::FormatType formatType) : mFormatType(std::move(formatType)) {}

 private:
  BlockSourceFormat::FormatType mFormatType;
};

// Array audio to interleaved signed 16-bit PCM: sample n of channel c at n * channels + c.
class ArrayAudioBlockDecoder : public BlockDecoder {
 public:
  // A new decoder for the streams of `format`: "ArrayAudioFLAC" (built from the configuration,
  // whose errors propagate) or "ArrayAudioPcmSignedInt16" (the configuration is not used).
  // Throws std::runtime_error "<signature> Unsupported source format <format>" for any other.
  static std::shared_ptr<ArrayAudioBlockDecoder> CreateForFormat(
      const BlockSourceFormat::FormatType& format, std::shared_ptr<const ArrayConfiguration> configuration);

  virtual std::shared_ptr<const ZqDataBlock> DecodeToPcmSignedInt16(const ZqTimestamp& timestamp,
                                                                    std::shared_ptr<const ZqDataBlock> block,
                                                                    StreamEvent event) = 0;

 protected:
  using BlockDecoder::BlockDecoder;
};

// Video frames to images. RegistrerBlock is told of every frame once, in stream order.
class VideoBlockDecoder : public BlockDecoder {
 public:
  // A new decoder for "VideoJPEG" or "VideoH264"; any other format throws std::runtime_error
  // "<signature> Unsupported source format <format>".
  static std::shared_ptr<VideoBlockDecoder> CreateForFormat(const BlockSourceFormat::FormatType& format);

  virtual void RegistrerBlock(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block,
                              StreamEvent event) = 0;
  // The frame's image, or an empty pointer when no picture results.
  virtual std::shared_ptr<const YUVImage> DecodeToYUVImage(const ZqTimestamp& timestamp,
                                                           std::shared_ptr<const ZqDataBlock> block,
                                                           StreamEvent event) = 0;

 protected:
  using BlockDecoder::BlockDecoder;
};

// Positioning packets to messages.
class GeoPositionBlockDecoder : public BlockDecoder {
 public:
  // A new decoder for "Gpsd_Json_v_3_9" (GpsdBlockDecoder), "GNSS_1_0" (GnssBlockDecoder) or
  // "Merrow1_0" (MerrowGPSBlockDecoder); any other format throws std::runtime_error
  // "<signature> Unsupported source format <format>".
  static std::shared_ptr<GeoPositionBlockDecoder> CreateForFormat(const BlockSourceFormat::FormatType& format);

  // One block's message. Called from any thread, also for several blocks at once.
  virtual ZqGnssMessage DecodeToUpdate(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block,
                                       StreamEvent event) = 0;

 protected:
  using BlockDecoder::BlockDecoder;
};
