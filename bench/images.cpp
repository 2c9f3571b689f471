// Demosaicing of packed 10-bit camera frames next to OpenCV's Bayer conversion, JPEG encoding
// and decoding (compare with tjbench on the same picture), and H.264 encoding and decoding of
// 1280 x 720 video at 25 frames per second. items_per_second is frames per second.
#include "support/ZqRaw10Packing.h"

#include <zqf/codec/H264Decoder.h>
#include <zqf/codec/H264Encoder.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/image/ZqRawImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

namespace {

// Every raw benchmark uses this frame size, so one iteration covers 1920 * 1080 = 2,073,600
// samples whichever converter runs.
constexpr int kRawWidth = 1920;
constexpr int kRawHeight = 1080;
constexpr int kVideoWidth = 1280;
constexpr int kVideoHeight = 720;

// The ramp reaches at most 999 and the noise at most 23, so the largest sample is 1022 and fits in
// 10 bits. For x = 1919, y = 1079 the ramp is 4077 % 1000 = 77. The generator is seeded with a
// constant, so each call returns the same mosaic and the three converters work on equal input.
std::vector<uint16_t> BayerSamples() {
  std::mt19937 random(7);
  std::vector<uint16_t> samples(size_t(kRawWidth) * kRawHeight);
  for (int y = 0; y < kRawHeight; ++y) {
    for (int x = 0; x < kRawWidth; ++x) {
      samples[size_t(y) * kRawWidth + x] = static_cast<uint16_t>((x + 2 * y) % 1000 + random() % 24);
    }
  }
  return samples;
}

void Raw10Demosaic(benchmark::State& state) {
  // Packing happens once, ahead of the loop, and is not part of the measured time.
  const ZqRawImage raw(ZqRawImage::Raw10, kRawWidth, kRawHeight, zqtest::PackRaw10(BayerSamples()));
  for (auto _ : state) {
    auto rgb = raw.GetAsRawRgbImage();
    benchmark::DoNotOptimize(rgb->Data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Raw10Demosaic)->Unit(benchmark::kMillisecond);

// OpenCV's bilinear Bayer conversion of the same mosaic held as 16-bit and as 8-bit samples.
void OpenCvBayerToRgb16(benchmark::State& state) {
  // The matrix below only wraps this memory, so the vector must outlive it. It is not const
  // because the cv::Mat constructor takes a plain void pointer.
  auto samples = BayerSamples();
  const cv::Mat bayer(kRawHeight, kRawWidth, CV_16UC1, samples.data());
  // Declared outside the loop: cvtColor allocates it on the first pass and reuses the memory
  // afterwards, since size and type stay the same.
  cv::Mat rgb;
  for (auto _ : state) {
    cv::cvtColor(bayer, rgb, cv::COLOR_BayerGR2RGB);
    benchmark::DoNotOptimize(rgb.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenCvBayerToRgb16)->Unit(benchmark::kMillisecond);

void OpenCvBayerToRgb8(benchmark::State& state) {
  const auto samples = BayerSamples();
  cv::Mat bayer(kRawHeight, kRawWidth, CV_8UC1);
  // Dropping the two low bits brings 10-bit samples into a byte: 1022 >> 2 = 255. The single index
  // over data is valid because a matrix that allocates its own memory here has no gaps between
  // rows.
  for (size_t i = 0; i < samples.size(); ++i) bayer.data[i] = static_cast<uint8_t>(samples[i] >> 2);
  cv::Mat rgb;
  for (auto _ : state) {
    cv::cvtColor(bayer, rgb, cv::COLOR_BayerGR2RGB);
    benchmark::DoNotOptimize(rgb.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenCvBayerToRgb8)->Unit(benchmark::kMillisecond);

// A moving test picture: gradients with a frame-dependent offset and some texture.
std::shared_ptr<RawRgbImage> VideoPicture(int frame) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{kVideoWidth, kVideoHeight}, 3, kVideoWidth * 3);
  for (int y = 0; y < kVideoHeight; ++y) {
    uint8_t* row = image->Data() + size_t(y) * image->rowStride;
    for (int x = 0; x < kVideoWidth; ++x) {
      // The 200 added to the width keeps the gradient from wrapping. The offset is at most 4 * 49
      // = 196 for the last of the 50 frames, so the largest value is 1475 * 255 / 1480 = 254. With
      // more frames, or a larger step per frame, the cast would start to wrap.
      row[x * 3 + 0] = static_cast<uint8_t>((x + 4 * frame) * 255 / (kVideoWidth + 200));
      row[x * 3 + 1] = static_cast<uint8_t>(y * 255 / kVideoHeight);
      // Squares of 16 x 16 pixels alternate between 90 and 150, and each square flips from one
      // frame to the next.
      row[x * 3 + 2] = static_cast<uint8_t>(((x / 16 + y / 16 + frame) % 2) * 60 + 90);
    }
  }
  return image;
}

void JpegEncodeRgb(benchmark::State& state) {
  const auto rgb = VideoPicture(0);
  for (auto _ : state) benchmark::DoNotOptimize(JpegCodec::EncodeRawToJpeg(rgb, 0.9f));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(JpegEncodeRgb)->Unit(benchmark::kMillisecond);

void JpegEncodeYuv420(benchmark::State& state) {
  // The colour conversion is done before timing, so this figure leaves out a step that encoding
  // from RGB has to deal with.
  const auto yuv = YUVImage::CreateFromRgb(VideoPicture(0), YUVImage::YUV_420);
  for (auto _ : state) benchmark::DoNotOptimize(JpegCodec::EncodeYUVToJpeg(yuv, 0.9f));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(JpegEncodeYuv420)->Unit(benchmark::kMillisecond);

void JpegDecodeToYuv(benchmark::State& state) {
  // Both decoding benchmarks make their input with the same picture and quality, so their figures
  // differ by the output format asked for.
  const auto jpeg = JpegCodec::EncodeRawToJpeg(VideoPicture(0), 0.9f);
  for (auto _ : state) benchmark::DoNotOptimize(JpegCodec::DecodeJpegToYUV(jpeg));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(JpegDecodeToYuv)->Unit(benchmark::kMillisecond);

void JpegDecodeToRgb(benchmark::State& state) {
  const auto jpeg = JpegCodec::EncodeRawToJpeg(VideoPicture(0), 0.9f);
  for (auto _ : state) benchmark::DoNotOptimize(JpegCodec::DecodeJpegToRaw(jpeg));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(JpegDecodeToRgb)->Unit(benchmark::kMillisecond);

// Also the period after which the video benchmarks repeat their input; the red gradient in
// VideoPicture relies on it staying at 50 or below.
constexpr int kVideoFrames = 50;

std::vector<std::shared_ptr<YUVImage>> VideoFrames() {
  std::vector<std::shared_ptr<YUVImage>> frames;
  for (int i = 0; i < kVideoFrames; ++i) frames.push_back(YUVImage::CreateFromRgb(VideoPicture(i), YUVImage::YUV_420));
  return frames;
}

H264Encoder::Options VideoOptions() {
  return H264Encoder::Options{ZqSize2<int>(kVideoWidth, kVideoHeight), 25.0f, 1, 4000000, 0};
}

// The step of 40,000,000 is 40 ms in nanoseconds, one frame at 25 per second, and has to agree
// with the rate in VideoOptions.
ZqTimestamp FrameTime(int64_t frame) { return ZqTimestamp(static_cast<long long>(frame) * 40000000LL); }

void H264Encode(benchmark::State& state) {
  const auto frames = VideoFrames();
  H264Encoder encoder(VideoOptions());
  int64_t frame = 0;
  for (auto _ : state) {
    // The picture index wraps while the time keeps rising: frame 50 encodes picture 0 again, at
    // 2,000,000,000. One encoder serves all iterations, so its setup is not timed.
    benchmark::DoNotOptimize(encoder.Encode(*frames[size_t(frame % kVideoFrames)], FrameTime(frame)));
    ++frame;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(H264Encode)->Unit(benchmark::kMillisecond);

void H264Decode(benchmark::State& state) {
  const auto frames = VideoFrames();
  H264Encoder encoder(VideoOptions());
  std::vector<std::shared_ptr<const ZqDataBlock>> blocks;
  for (int i = 0; i < kVideoFrames; ++i) {
    // The decoding loop jumps back to block 0 after block 49, which works only if that block can
    // be decoded without earlier pictures.
    if (i == 0) encoder.ForceIdrFrame();
    blocks.push_back(encoder.Encode(*frames[size_t(i)], FrameTime(i)));
  }
  H264Decoder decoder;
  int64_t frame = 0;
  for (auto _ : state) {
    const size_t index = size_t(frame % kVideoFrames);
    // Each pass over the clip starts over at its IDR picture.
    decoder.RegisterBlock(FrameTime(frame), blocks[index], index != 0);
    // Blocks go in the order they were encoded, because later pictures may be predicted from
    // earlier ones. The time comes from the running frame number, not the index, so it does not
    // fall back when the clip repeats.
    benchmark::DoNotOptimize(decoder.DecodeToYUVImage(FrameTime(frame), blocks[index]));
    ++frame;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(H264Decode)->Unit(benchmark::kMillisecond);

}  // namespace
