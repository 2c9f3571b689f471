// Per-frame reprojection of a 1920 x 1080 frame through an f-theta fisheye lens (139 degrees)
// into 1280 x 720 and 608 x 416 views at zoom 1.5, by the processor variants, each beside
// cv::remap with precomputed fixed-point maps of the same mapping on one thread (OpenCV's own
// threads off), nearest and linear: goal "ratio" at most 1.2 for the nearest-neighbour and
// bilinear variants. The mip-mapped pass reports its pyramid refresh ("refresh_ms") apart from
// its table walk ("walk_ms"). BM_Update reports the mapping rebuild, which runs only when the
// view, the lens or a geometry changes ("update_ms", the frame's own time taken off).
#include <core/projection/BilinearProjectionConverter.h>
#include <core/projection/MipMappedProjectionConverter.h>
#include <core/projection/NearestNeighbourProjectionConverter.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/image/RawRgbImage.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

constexpr int kSourceWidth = 1920;
constexpr int kSourceHeight = 1080;
// Converter and Maps both take the zoom from here, so the converters and cv::remap draw the same
// view; a different value on one side would make the ratio compare unlike work.
constexpr float kZoom = 1.5f;

// The values travel as plain integers through the benchmark arguments and come back from
// state.range(0).
enum Variant { Nearest = 0, Bilinear = 1, MipMapped = 2 };

std::shared_ptr<const CameraLens> Fisheye() {
  return std::make_shared<const CameraLens>(CameraLens::kFthetaProjectionName);
}

// Builds a fixed test picture: the first two channels are ramps that wrap at 256 (column 256
// stores 0 again), the third a checkerboard of 16-pixel squares holding 0 or 200.
std::shared_ptr<RawRgbImage> Frame() {
  auto frame = std::make_shared<RawRgbImage>(RawRgbImage::Size{kSourceWidth, kSourceHeight}, 3, kSourceWidth * 3);
  for (int y = 0; y < kSourceHeight; ++y) {
    uint8_t* row = frame->Data() + static_cast<std::size_t>(y) * frame->rowStride;
    for (int x = 0; x < kSourceWidth; ++x) {
      row[3 * x] = static_cast<uint8_t>(x);
      row[3 * x + 1] = static_cast<uint8_t>(y);
      row[3 * x + 2] = static_cast<uint8_t>((x / 16 + y / 16) % 2 * 200);
    }
  }
  return frame;
}

// The variant must be one of the three enum values; for another number no branch creates a
// converter and the call on it below would go through a null pointer.
std::unique_ptr<ImageProjectionConverter> Converter(int variant) {
  std::unique_ptr<ImageProjectionConverter> converter;
  if (variant == Nearest) converter = std::make_unique<NearestNeighbourProjectionConverter>(Fisheye());
  if (variant == Bilinear) converter = std::make_unique<BilinearProjectionConverter>(Fisheye());
  if (variant == MipMapped) converter = std::make_unique<MipMappedProjectionConverter>(Fisheye());
  converter->SetPanAndZoom(0, 0, kZoom, ZqAngle<float>());
  return converter;
}

// The source positions of the destination pixels as the variants map them, in OpenCV's
// fixed-point form.
void Maps(int width, int height, cv::Mat& map1, cv::Mat& map2) {
  const auto lens = Fisheye();
  const float d = lens->GetImageProjectionDistance();
  cv::Mat x(height, width, CV_32F);
  cv::Mat y(height, width, CV_32F);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      // Destination columns span -1 to 1 and rows are scaled by the same width, which keeps pixels
      // square; zoom then shrinks the span. For 1280 x 720, pixel (0, 0) gives -1 / 1.5 = -0.667
      // and 0.5625 / 1.5 = 0.375, and column 640, row 360 gives (0, 0).
      const ZqPoint3<float> plane((-1.0f + 2.0f * c / width) / kZoom,
                                  (static_cast<float>(height) / width - 2.0f * r / width) / kZoom, d);
      const ZqPoint2<float> uv = lens->CameraToLensCoordinates(plane);
      x.at<float>(r, c) = (uv.x + 1.0f) * kSourceWidth / 2.0f;
      // Lens coordinates are in half source widths on both axes, with y pointing up, hence the
      // flip: uv.y = 0 lands on row 540 and uv.y = 0.5625 on row 0.
      y.at<float>(r, c) = kSourceHeight - (uv.y * kSourceWidth + kSourceHeight) / 2.0f;
    }
  }
  // map1 receives whole pixel positions and map2 the index of the fraction for interpolation.
  // Nearest runs pass only map1, so a position of 10.7 reads pixel 10.
  cv::convertMaps(x, y, map1, map2, CV_16SC2);
}

double Milliseconds(std::chrono::steady_clock::duration duration, double count) {
  return std::chrono::duration<double, std::milli>(duration).count() / count;
}

void BM_Reprojection(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const int height = static_cast<int>(state.range(2));
  // This setting holds for the whole process, not just for this run.
  cv::setNumThreads(1);
  const auto frame = Frame();
  auto view = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  auto converter = Converter(variant);
  // An untimed first frame, so that building the mapping stays out of the per-frame figures.
  converter->ReprojectToRectilinearImage(frame, view);

  cv::Mat map1;
  cv::Mat map2;
  Maps(width, height, map1, map2);
  // Wraps the frame's own pixels without copying, so frame must outlive source and both sides read
  // the same memory.
  const cv::Mat source(kSourceHeight, kSourceWidth, CV_8UC3, frame->Data(), frame->rowStride);
  cv::Mat remapped(height, width, CV_8UC3);
  // The mip-mapped variant is set against nearest-neighbour remap too.
  const int interpolation = variant == Bilinear ? cv::INTER_LINEAR : cv::INTER_NEAREST;
  cv::remap(source, remapped, map1, variant == Bilinear ? map2 : cv::Mat(), interpolation, cv::BORDER_REPLICATE);

  // Null for the other variants, which then skip the pyramid counters; converter keeps ownership.
  auto* mip = dynamic_cast<MipMappedProjectionConverter*>(converter.get());
  std::chrono::steady_clock::duration ours{};
  std::chrono::steady_clock::duration theirs{};
  std::chrono::steady_clock::duration refresh{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    converter->ReprojectToRectilinearImage(frame, view);
    const auto middle = std::chrono::steady_clock::now();
    cv::remap(source, remapped, map1, variant == Bilinear ? map2 : cv::Mat(), interpolation, cv::BORDER_REPLICATE);
    const auto end = std::chrono::steady_clock::now();
    ours += middle - start;
    theirs += end - middle;
    if (mip != nullptr) {
      // A separate refresh, timed from end, so it adds to neither ours nor theirs. The library's
      // own time column covers all three steps, which is why the counters carry the results.
      mip->GenerateMipMaps(frame->Data());
      refresh += std::chrono::steady_clock::now() - end;
    }
    benchmark::DoNotOptimize(view->Data());
    benchmark::DoNotOptimize(remapped.data);
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["frame_ms"] = Milliseconds(ours, frames);
  state.counters["remap_ms"] = Milliseconds(theirs, frames);
  // Total over total, not a mean of per-frame ratios: 3 ms against 2.5 ms a frame gives 1.2.
  state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
  if (mip != nullptr) {
    state.counters["refresh_ms"] = Milliseconds(refresh, frames);
    // The walk is derived, not timed: with 5 ms a frame and a 2 ms refresh it comes to 3 ms.
    state.counters["walk_ms"] = Milliseconds(ours - refresh, frames);
    state.counters["deepest_level"] = mip->GetDeepestLevel();
  }
}
BENCHMARK(BM_Reprojection)
    ->ArgNames({"variant", "width", "height"})
    ->Args({Nearest, 1280, 720})
    ->Args({Nearest, 608, 416})
    ->Args({Bilinear, 1280, 720})
    ->Args({Bilinear, 608, 416})
    ->Args({MipMapped, 1280, 720})
    ->Args({MipMapped, 608, 416})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// A view change per frame: the mapping is rebuilt, then the frame is drawn.
void BM_Update(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const int height = static_cast<int>(state.range(2));
  const auto frame = Frame();
  auto view = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  auto converter = Converter(variant);
  // Builds the mapping for pan 0 before timing, so the first plain frame already finds it ready.
  converter->ReprojectToRectilinearImage(frame, view);
  std::chrono::steady_clock::duration plain{};
  std::chrono::steady_clock::duration updated{};
  float pan = 0.0f;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    converter->ReprojectToRectilinearImage(frame, view);
    const auto middle = std::chrono::steady_clock::now();
    // Alternates 0.01 and 0, so the view differs from the previous one in every iteration,
    // including the first. The plain frame of the next iteration then reuses the mapping built
    // here.
    pan = pan == 0.0f ? 0.01f : 0.0f;
    converter->SetPanAndZoom(pan, 0, kZoom, ZqAngle<float>());
    converter->ReprojectToRectilinearImage(frame, view);
    const auto end = std::chrono::steady_clock::now();
    plain += middle - start;
    // Covers setting the view, the rebuild and one draw, whichever of the two calls does the
    // rebuilding.
    updated += end - middle;
  }
  const double frames = static_cast<double>(state.iterations());
  // Taking off the plain frame leaves the rebuild: 12 ms updated less 4 ms plain reports 8 ms.
  state.counters["update_ms"] = Milliseconds(updated - plain, frames);
}
// The argument order must match the state.range indices: variant, width, height.
BENCHMARK(BM_Update)
    ->ArgNames({"variant", "width", "height"})
    ->Args({Nearest, 1280, 720})
    ->Args({Bilinear, 1280, 720})
    ->Args({MipMapped, 1280, 720})
    ->Args({Nearest, 608, 416})
    ->Args({Bilinear, 608, 416})
    ->Args({MipMapped, 608, 416})
    ->Unit(benchmark::kMillisecond);

}  // namespace
