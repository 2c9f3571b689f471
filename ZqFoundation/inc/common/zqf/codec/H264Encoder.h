#pragma once

#include <zqf/geometry/ZqSize2.h>
#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <vector>

class H264EncoderImpl;
class YUVImage;
class ZqDataBlock;
class ZqHeapDataBlock;

// Encodes 4:2:0 pictures of one fixed size to H.264 with OpenH264. One thread at a time.
class H264Encoder {
 public:
  struct Options {
    ZqSize2<int> size;      // picture width and height in pixels
    float maxFrameRate;     // frames per second
    int32_t rateControl;    // 0 quality, 1 bitrate, anything else off
    int32_t targetBitrate;  // bits per second
    int32_t packetization;  // 0 base parameters, 1 extended with NAL units of at most 1200 bytes
  };

  // Throws std::runtime_error when OpenH264 refuses the options.
  explicit H264Encoder(const Options& options);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // All NAL units of the picture back to back.
  std::unique_ptr<ZqHeapDataBlock> Encode(const YUVImage& image, const ZqTimestamp& timestamp);
  // One block per NAL unit, each with its start code, in the codec's order. Throws
  // std::runtime_error for an image that is not 4:2:0, whose size differs from the options'
  // or whose planes are too small for it, and when the codec fails.
  std::vector<std::shared_ptr<ZqDataBlock>> EncodeToNals(const YUVImage& image, const ZqTimestamp& timestamp);
  // The next picture becomes an IDR picture.
  void ForceIdrFrame();
  void SetBitrateTarget(int bitsPerSecond);
  // Whether the bitrate control may skip pictures (it may unless told otherwise); a skipped
  // picture gives no NAL unit.
  void SetFrameSkip(bool allowed);

 private:
  std::unique_ptr<H264EncoderImpl> mImpl;
};
