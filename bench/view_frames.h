#pragma once

// What the view frame benchmarks share: a 1280 x 720 camera picture, the demo camera's lens, the
// camera view in manual push as the exporters use it, and the floor of a frame on the same GL:
// one texture upload into the texture's storage, one textured quad over the view, one RGB
// read-back.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace view_bench {

// On llvmpipe, also where a GPU would be found.
inline const bool kSoftwareRendering = ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0) == 0;

// A 14 x 10 broadband map over `quad`: a source up left 12 dB over a 60 dB floor, with some spread.
inline std::shared_ptr<IntensityPlot> SpreadMap(const ZqQuad3<float>& quad) {
  auto plot = std::make_shared<IntensityPlot>(14, 10, quad);
  std::mt19937 random(48);
  std::normal_distribution<float> spread(0.0f, 0.4f);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 14; ++x) {
      const float dx = static_cast<float>(x) - 3.2f;
      const float dy = static_cast<float>(y) - 2.6f;
      const float level = 60.0f + 12.0f * std::exp(-(dx * dx + dy * dy) / 6.0f) + spread(random);
      plot->At(x, y) = static_cast<float>(std::pow(10.0, (level - 120.0) / 10.0));
    }
  }
  return plot;
}

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

inline std::shared_ptr<RawRgbImage> Picture() {
  auto picture = std::make_shared<RawRgbImage>(RawRgbImage::Size{kWidth, kHeight}, 3, kWidth * 3);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = picture->Data() + static_cast<size_t>(y) * picture->rowStride;
    for (int x = 0; x < kWidth; ++x) {
      row[3 * x] = static_cast<uint8_t>(x);
      row[3 * x + 1] = static_cast<uint8_t>(y);
      row[3 * x + 2] = static_cast<uint8_t>(x ^ y);
    }
  }
  return picture;
}

// The demo camera's lens: rectilinear, 60 degrees across (opening angle 30).
inline std::shared_ptr<const CameraLens> DemoLens() {
  ZqKeyValueList projection;
  projection.Add({"Horizontal opening angle", 30.0});
  ZqKeyValueList calibration;
  calibration.Add({"Lens projection", "Rectilinear"});
  calibration.Add({"LensProjetionKeyValueList", std::move(projection)});
  return std::make_shared<const CameraLens>(calibration, "bench");
}

// Uploads the picture into a texture and draws it bilinearly over the whole view, nothing else.
class FloorContent : public OpenGlContent {
 public:
  explicit FloorContent(std::shared_ptr<RawRgbImage> picture) : mPicture(std::move(picture)) {}
  void GLInit(OpenGlView&) override { glGenTextures(1, &mTexture); }
  void GLDestroy() override { glDeleteTextures(1, &mTexture); }
  void GLDraw() override {
    ZqGlPipeline& gl = ZqGlPipeline::Current();
    glBindTexture(GL_TEXTURE_2D, mTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (mAllocated) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, mPicture->Data());
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, mPicture->Data());
      mAllocated = true;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Projection);
    gl.LoadIdentity();
    gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Modelview);
    gl.LoadIdentity();
    gl.Color4f(1, 1, 1, 1);
    gl.EnableTexture(ZqGlPipeline::TextureTarget::Texture2D, mTexture);
    gl.Begin(ZqGlPipeline::Primitive::Quads);
    gl.TexCoord2f(0, 1);
    gl.Vertex2f(-1, -1);
    gl.TexCoord2f(1, 1);
    gl.Vertex2f(1, -1);
    gl.TexCoord2f(1, 0);
    gl.Vertex2f(1, 1);
    gl.TexCoord2f(0, 0);
    gl.Vertex2f(-1, 1);
    gl.End();
    gl.DisableTexture();
  }

 private:
  std::shared_ptr<RawRgbImage> mPicture;
  GLuint mTexture = 0;
  bool mAllocated = false;
};

// A camera view in manual push, as the exporters use it.
struct CameraViewRig {
  std::shared_ptr<RawRgbImage> picture = Picture();
  CameraView view;
  std::shared_ptr<CameraImagePlane> plane = view.GetPrimaryCameraImagePlane();
  std::unique_ptr<OffscreenOpenGlContext> context;
  CameraViewRig() {
    plane->SetManualPushEnabled(true);
    plane->SetExporting(true);
    plane->SetCameraLens(DemoLens());
    context = std::make_unique<OffscreenOpenGlContext>(kWidth, kHeight);
    context->SetContent(&view);
  }
  ~CameraViewRig() { context.reset(); }
  void Frame() {
    plane->GiveFrameForDrawing(picture);
    context->RequestRedraw();
    benchmark::DoNotOptimize(context->ReadPixelBuffer(3));
  }
};

// The floor at a view size of its own (the picture stays 1280 x 720).
struct FloorRig {
  FloorContent content{Picture()};
  std::unique_ptr<OffscreenOpenGlContext> context;
  explicit FloorRig(int width = kWidth, int height = kHeight) {
    context = std::make_unique<OffscreenOpenGlContext>(width, height);
    context->SetContent(&content);
  }
  ~FloorRig() { context.reset(); }
  void Frame() {
    context->RequestRedraw();
    benchmark::DoNotOptimize(context->ReadPixelBuffer(3));
  }
};

// Frames of `frame` and of the floor in turn, so that the machine's load weighs on them alike.
// Counts the frame's milliseconds as `frameCounter`, the floor's as "floor_ms" and the one over
// the other as "ratio"; returns the frame's milliseconds.
template <typename Frame>
double AgainstFloor(benchmark::State& state, const char* frameCounter, Frame&& frame) {
  FloorRig floor;
  frame();
  floor.Frame();
  std::chrono::steady_clock::duration frameTime{};
  std::chrono::steady_clock::duration floorTime{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    const auto middle = std::chrono::steady_clock::now();
    floor.Frame();
    floorTime += std::chrono::steady_clock::now() - middle;
    frameTime += middle - start;
  }
  const double frames = static_cast<double>(state.iterations());
  const double frameMs = std::chrono::duration<double, std::milli>(frameTime).count() / frames;
  state.counters[frameCounter] = frameMs;
  state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floorTime).count() / frames;
  state.counters["ratio"] =
      std::chrono::duration<double>(frameTime).count() / std::chrono::duration<double>(floorTime).count();
  return frameMs;
}

// LP_NUM_THREADS (llvmpipe's threads) and the cores, in the run's context.
inline void AddRunContext() {
  const char* threads = std::getenv("LP_NUM_THREADS");
  benchmark::AddCustomContext("LP_NUM_THREADS", threads != nullptr ? threads : "unset (one per core)");
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
}

}  // namespace view_bench
