/*
 * Declares the class that owns the OpenH264 encoder and the options it was set up with; the codec
 * type is only forward-declared, which keeps its header out of this one.
 */
#pragma once

#include <zqf/codec/H264Encoder.h>

class ISVCEncoder;

// The OpenH264 encoder behind H264Encoder.
class H264EncoderImpl {
 public:
  explicit H264EncoderImpl(const H264Encoder::Options& options);
  ~H264EncoderImpl();
  // Not copyable: two objects holding the same mEncoder would both destroy it.
  H264EncoderImpl(const H264EncoderImpl&) = delete;
  H264EncoderImpl& operator=(const H264EncoderImpl&) = delete;

  std::unique_ptr<ZqHeapDataBlock> Encode(const YUVImage& image, const ZqTimestamp& timestamp);
  std::vector<std::shared_ptr<ZqDataBlock>> EncodeToNals(const YUVImage& image, const ZqTimestamp& timestamp);
  void ForceIdrFrame();
  void SetBitrateTarget(int bitsPerSecond);
  void SetFrameSkip(bool allowed);

 private:
  ISVCEncoder* mEncoder = nullptr;
  H264Encoder::Options mOptions;
};
