// The camera calibration's image work next to the bare OpenCV calls, in the same run:
// ZemaxHelper::Undistort of a 1920 x 1080 picture of the table-corrected camera type (its maps
// kept per type, size and centre after the first call) beside cv::remap with the same maps made
// once; goal: at most 1.2 times the remap. And the frame validation of one 12-megapixel JPEG
// picture of a test chessboard (decoding, the multi-scale corner search, refinement, lens fit
// and pose) beside cv::findChessboardCorners alone on the grey picture at the detector's first
// size (reported, no goal).
#include <core/calibration/CameraCalibration.h>
#include <core/calibration/ZemaxHelper.h>

#include "calibration/ChessboardRendering.h"

#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqOpenCVUtils.h>
#include <zqf/value/ZqKeyValueList.h>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/ZqTestTempFolder.h"

namespace {

const CameraSpec kTableType(CameraSpec::LIAR1335C097H);

const RawRgbImage& Picture() {
  static const RawRgbImage picture = [] {
    const ZqSize2<int> size = kTableType.SensorSize();
    RawRgbImage image(RawRgbImage::Size{size.width, size.height}, 3, size.width * 3);
    for (uint64_t i = 0; i < image.SizeInBytes(); ++i) {
      image.Data()[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    }
    return image;
  }();
  return picture;
}

const ZqPoint2<double> kCentre{963.0, 536.5};

void BM_ZemaxUndistort(benchmark::State& state) {
  for (auto _ : state) {
    RawRgbImage result = ZemaxHelper::Undistort(Picture(), kCentre, kTableType.GetType(), false);
    benchmark::DoNotOptimize(result.Data());
  }
}
BENCHMARK(BM_ZemaxUndistort)->Unit(benchmark::kMillisecond);

// The same source coordinates, in double precision from the same tables.
void BM_RemapWithPrecomputedMaps(benchmark::State& state) {
  const ZqSize2<int> size = kTableType.SensorSize();
  const auto tables = ZemaxHelper::GetRealAndRefHeights(kTableType.GetType());
  const double n = size.width - 1;
  const double scale = 2 * ZemaxHelper::Interpolate(0.5 * n, tables.realHeights, tables.refHeights) / n;
  const ZqPoint2<double> sensor = kTableType.SensorCenter();
  cv::Mat mapX(size.height, size.width, CV_32FC1);
  cv::Mat mapY(size.height, size.width, CV_32FC1);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const double vx = (x - sensor.x) * scale;
      const double vy = (y - sensor.y) * scale;
      const double r = std::hypot(vx, vy);
      const double t = r > 1e-6 ? ZemaxHelper::Interpolate(r, tables.refHeights, tables.realHeights) / r : 0;
      mapX.at<float>(y, x) = float(vx * t + kCentre.x);
      mapY.at<float>(y, x) = float(vy * t + kCentre.y);
    }
  }
  const cv::Mat source(size.height, size.width, CV_8UC3, Picture().Data(), size_t(Picture().rowStride));
  cv::Mat target(size.height, size.width, CV_8UC3);
  for (auto _ : state) {
    cv::remap(source, target, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
    benchmark::DoNotOptimize(target.data);
  }
}
BENCHMARK(BM_RemapWithPrecomputedMaps)->Unit(benchmark::kMillisecond);

// A board of the 5-megapixel fisheye type scaled to 4000 x 3000.
const RawRgbImage& LargeBoard() {
  static const RawRgbImage picture = [] {
    const CameraSpec datasheet(CameraSpec::OV5640FFD105);
    const auto rendered = calibrationtest::RenderBoard(datasheet, calibrationtest::NominalPose(datasheet));
    return ZqOpenCVUtils::Resize(rendered.image, {4000, 3000});
  }();
  return picture;
}

void BM_ValidateFrame12Megapixels(benchmark::State& state) {
  const ZqTestTempFolder folder;
  const std::filesystem::path file = folder / "frame.jpg";
  {
    const auto jpeg = JpegCodec::EncodeRawToJpeg(std::make_shared<const RawRgbImage>(LargeBoard()), 0.9f);
    std::ofstream out(file, std::ios::binary);
    out.write(static_cast<const char*>(jpeg->Data()), std::streamsize(jpeg->Size()));
  }
  for (auto _ : state) {
    ZqKeyValueList values;
    values.Add({"CameraLensType", "OV5640FFD105"});
    benchmark::DoNotOptimize(CameraCalibration::ValidateFrame(file, values));
  }
}
BENCHMARK(BM_ValidateFrame12Megapixels)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindChessboardCornersAlone(benchmark::State& state) {
  const RawRgbImage& board = LargeBoard();
  const cv::Mat source(board.size.height, board.size.width, CV_8UC3, board.Data(), size_t(board.rowStride));
  cv::Mat grey;
  cv::cvtColor(source, grey, cv::COLOR_BGR2GRAY);
  cv::Mat scaled;
  cv::resize(grey, scaled, cv::Size(2592, 1944), 0, 0, cv::INTER_AREA);
  for (auto _ : state) {
    std::vector<cv::Point2f> corners;
    benchmark::DoNotOptimize(cv::findChessboardCorners(scaled, cv::Size(8, 10), corners,
                                                       cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE));
  }
}
BENCHMARK(BM_FindChessboardCornersAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
