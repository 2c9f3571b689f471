#pragma once

#include <core/stream/block/BlockDecoder.h>

#include <memory>

class H264Decoder;

// The decoder of "VideoH264" streams, on one H264Decoder. A block registered with any event but
// 1 (continuing stream) starts decoding afresh from the next IDR picture. Thread-safe through
// the H264Decoder's lock.
class H264BlockDecoder : public VideoBlockDecoder {
 public:
  // Throws std::runtime_error when OpenH264 cannot create its decoder.
  H264BlockDecoder();
  ~H264BlockDecoder() override;

  void RegistrerBlock(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block,
                      StreamEvent event) override;
  // An empty pointer while the decoder waits for an IDR picture or when decoding fails.
  std::shared_ptr<const YUVImage> DecodeToYUVImage(const ZqTimestamp& timestamp,
                                                   std::shared_ptr<const ZqDataBlock> block,
                                                   StreamEvent event) override;

 private:
  std::unique_ptr<H264Decoder> mDecoder;
};
