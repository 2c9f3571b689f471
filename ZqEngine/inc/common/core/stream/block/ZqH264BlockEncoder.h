#pragma once

#include <core/stream/codec/ZqBlockStreamEncoder.h>

#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>
#include <optional>

class H264Encoder;
class VideoBlockDecoder;

// Re-encodes the frames of one video stream (for example "VideoJPEG" from a camera) as H.264:
// each frame is decoded with the video block decoder of the source format, brought to 4:2:0
// chroma and encoded with H264Encoder, one encoded block (all NAL units of the picture, Annex B)
// per frame, so that the blocks concatenated form an H.264 elementary stream. The encoder is
// made on the first frame, whose size fixes the stream's; frames of another size are refused by
// H264Encoder. An IDR picture starts the stream and is forced again at the first frame more
// than one second of stream time after the previous forced one. Nothing is held back: Close
// returns nothing. Driven by one thread.
class ZqH264BlockEncoder : public ZqBlockStreamEncoder {
 public:
  // The rate stored as the encoder's maximum frame rate. Throws VideoBlockDecoder::CreateForFormat's
  // std::runtime_error for a source format without a video block decoder.
  ZqH264BlockEncoder(const BlockSourceFormat::FormatType& sourceFormat, float frameRate);
  ~ZqH264BlockEncoder() override;
  ZqH264BlockEncoder(const ZqH264BlockEncoder&) = delete;
  ZqH264BlockEncoder& operator=(const ZqH264BlockEncoder&) = delete;

  // (Re)creates the H.264 encoder from the stored frame size and rate (rate control off,
  // 5 Mbit/s target, base parameters), replacing a previous one. EncodeBlock calls it on the
  // first frame. Throws H264Encoder's std::runtime_error when OpenH264 refuses the options.
  void Inititalize();

  // One source frame in, its encoded picture out (nothing when the codec gives no bytes). The
  // errors of the source decoder, of the subsampling conversion and of H264Encoder propagate as
  // std::runtime_error; a frame size or key-frame time taken from the failing frame stays.
  std::optional<EncodedBlock> EncodeBlock(const ZqTimestamp& timestamp,
                                          std::shared_ptr<const ZqDataBlock> block) override;
  // Returns nothing and flushes nothing: every frame's block was returned by its EncodeBlock.
  std::optional<EncodedBlock> Close() override;

  // 0 until the first frame.
  int32_t GetFrameWidth() const { return mFrameWidth; }
  int32_t GetFrameHeight() const { return mFrameHeight; }
  float GetFrameRate() const { return mFrameRate; }

  // More stream time than this after the last forced IDR picture forces the next one.
  static constexpr long long kKeyFrameIntervalNs = 1'000'000'000;
  static constexpr int32_t kTargetBitrate = 5'000'000;

 private:
  int32_t mFrameHeight = 0;
  int32_t mFrameWidth = 0;
  float mFrameRate;
  ZqTimestamp mLastForcedKeyFrame;
  std::shared_ptr<VideoBlockDecoder> mSourceDecoder;
  std::unique_ptr<H264Encoder> mEncoder;
};
