// One 1280 x 720 frame of the camera view on llvmpipe, the way an exporter makes it: a new
// camera picture handed to the image plane, uploaded (with its mipmaps), drawn through the lens
// on the divided quad and read back as RGB. The floor beside it is the least such a frame takes
// on the same GL: one texture upload (into the texture's storage, as the image plane writes a
// picture of an unchanged shape), one textured quad over the view, one RGB read-back.
// "ratio" is the camera view's frame over the floor's, both measured in the same run; the
// context of the run names LP_NUM_THREADS (llvmpipe's threads; unset means one per core) and
// the cores.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/ZqGlPipeline.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

// On llvmpipe, also where a GPU would be found.
const bool kSoftwareRendering = ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0) == 0;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::shared_ptr<RawRgbImage> Picture() {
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

// The demo camera's lens: rectilinear, 60 degrees.
std::shared_ptr<const CameraLens> DemoLens() {
  ZqKeyValueList projection;
  projection.Add({"Horizontal opening angle", 60.0});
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

struct FloorRig {
  FloorContent content{Picture()};
  std::unique_ptr<OffscreenOpenGlContext> context;
  FloorRig() {
    context = std::make_unique<OffscreenOpenGlContext>(kWidth, kHeight);
    context->SetContent(&content);
  }
  ~FloorRig() { context.reset(); }
  void Frame() {
    context->RequestRedraw();
    benchmark::DoNotOptimize(context->ReadPixelBuffer(3));
  }
};

// Named in the run's context, before the benchmarks run.
const bool kRunContext = [] {
  const char* threads = std::getenv("LP_NUM_THREADS");
  benchmark::AddCustomContext("LP_NUM_THREADS", threads != nullptr ? threads : "unset (one per core)");
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  return true;
}();

void BM_CameraViewFrame(benchmark::State& state) {
  CameraViewRig rig;
  rig.Frame();
  for (auto _ : state) {
    rig.Frame();
  }
}
BENCHMARK(BM_CameraViewFrame)->Unit(benchmark::kMillisecond);

void BM_FloorFrame(benchmark::State& state) {
  FloorRig rig;
  rig.Frame();
  for (auto _ : state) {
    rig.Frame();
  }
}
BENCHMARK(BM_FloorFrame)->Unit(benchmark::kMillisecond);

// Both frames in turn, so that the machine's load weighs on them alike.
void BM_CameraViewOverFloor(benchmark::State& state) {
  CameraViewRig view;
  FloorRig floor;
  view.Frame();
  floor.Frame();
  std::chrono::steady_clock::duration viewTime{};
  std::chrono::steady_clock::duration floorTime{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    view.Frame();
    const auto middle = std::chrono::steady_clock::now();
    floor.Frame();
    floorTime += std::chrono::steady_clock::now() - middle;
    viewTime += middle - start;
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["view_ms"] = std::chrono::duration<double, std::milli>(viewTime).count() / frames;
  state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floorTime).count() / frames;
  state.counters["ratio"] =
      std::chrono::duration<double>(viewTime).count() / std::chrono::duration<double>(floorTime).count();
}
BENCHMARK(BM_CameraViewOverFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
