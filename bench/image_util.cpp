// The image helpers next to the bare OpenCV calls on the same matrices, in the same run:
// ResizeBilinear of a 3840 x 2160 RGBA picture to 1280 x 720 with the letterbox (a new image,
// cleared, then cv::resize into the picture's rectangle) beside cv::resize (INTER_LINEAR) into a
// matrix made once; one mip-map level of the same picture (truncated means of 2 x 2 blocks, into
// a new 3-channel image) beside cv::resize with INTER_AREA to the half size, the 2 x 2 averaging
// at the size cv::pyrDown gives. Goal: each helper at most 1.1 times its OpenCV call.
#include <core/view/image/ZqImageUtil.h>

#include <zqf/image/RawRgbImage.h>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

const std::shared_ptr<RawRgbImage>& Picture() {
  static const std::shared_ptr<RawRgbImage> picture = [] {
    auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{kWidth, kHeight});
    for (uint64_t i = 0; i < image->SizeInBytes(); ++i) {
      image->Data()[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    }
    return image;
  }();
  return picture;
}

cv::Mat PictureMat() { return cv::Mat(kHeight, kWidth, CV_8UC4, Picture()->Data(), Picture()->rowStride); }

void BM_ResizeBilinearLetterbox(benchmark::State& state) {
  for (auto _ : state) {
    auto result = ZqImageUtil::ResizeBilinear(*Picture(), 1280, 720, true);
    benchmark::DoNotOptimize(result->Data());
  }
}
BENCHMARK(BM_ResizeBilinearLetterbox)->Unit(benchmark::kMillisecond);

void BM_OpenCvResizeLinear(benchmark::State& state) {
  const cv::Mat source = PictureMat();
  cv::Mat target(720, 1280, CV_8UC4);
  for (auto _ : state) {
    cv::resize(source, target, target.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(target.data);
  }
}
BENCHMARK(BM_OpenCvResizeLinear)->Unit(benchmark::kMillisecond);

void BM_MipMapLevel(benchmark::State& state) {
  const std::shared_ptr<const RawRgbImage> picture = Picture();
  for (auto _ : state) {
    auto level = ZqImageUtil::GenerateMipMapLevel(picture, 1);
    benchmark::DoNotOptimize(level->Data());
  }
}
BENCHMARK(BM_MipMapLevel)->Unit(benchmark::kMillisecond);

void BM_OpenCvHalfSizeAreaAverage(benchmark::State& state) {
  const cv::Mat source = PictureMat();
  cv::Mat target(kHeight / 2, kWidth / 2, CV_8UC4);
  for (auto _ : state) {
    cv::resize(source, target, target.size(), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(target.data);
  }
}
BENCHMARK(BM_OpenCvHalfSizeAreaAverage)->Unit(benchmark::kMillisecond);

}  // namespace
