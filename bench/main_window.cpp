// The main window's video frame at 1280 x 720 on llvmpipe, in a real window on an Xvfb display
// of the benchmark's own: a new camera picture handed to the camera view in the window's OpenGL
// view, drawn through the lens with the main picture's layers (the heat map of a 14 x 10 map with
// one source, the beam layer with two beams' markers and a level text, the map's controller
// layer), until the widget has swapped the frame (WindowFrame). Beside it the floor: a bare QOpenGLWidget of the same
// size that uploads the same picture into a texture and draws it as one quad (BareWidgetFrame). "ratio" is the window's
// frame over the floor's, both measured in the same run (goal: at most 2). RestrictedWindowFrame is the window's
// frame with the default limitation polygon that every array source's picture has. The run's context names
// LP_NUM_THREADS (llvmpipe's threads; unset means one per core) and the cores.
#include <shell/opengl/ZQLCocoaOpenGlView.h>

#include "support/ZqXvfbDisplay.h"

#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/plot/IntensityPlotLayer.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/view/plot/PlottingProjection.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqPolygon.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <QApplication>
#include <QCoreApplication>
#include <QOpenGLBuffer>
#include <QOpenGLExtraFunctions>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>

#include "load_average.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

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

// The demo camera's lens: rectilinear, 60 degrees across (opening angle 30).
std::shared_ptr<const CameraLens> DemoLens() {
  ZqKeyValueList projection;
  projection.Add({"Horizontal opening angle", 30.0});
  ZqKeyValueList calibration;
  calibration.Add({"Lens projection", "Rectilinear"});
  calibration.Add({"LensProjetionKeyValueList", std::move(projection)});
  return std::make_shared<const CameraLens>(calibration, "bench");
}

// The display and the application, for the whole run.
struct Display {
  ZqXvfbDisplay xvfb{1400, 900};
  std::unique_ptr<QApplication> application;
  Display() {
    if (!xvfb.Started()) return;
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    static int argc = 1;
    static char name[] = "bench_main_window";
    static char* argv[] = {name, nullptr};
    application = std::make_unique<QApplication>(argc, argv);
  }
};

// Made at first use and destroyed by main before it returns: a function-static display would
// take the application down during static destruction, after Qt's own thread storage is gone.
std::unique_ptr<Display> gDisplay;

Display& TheDisplay() {
  if (!gDisplay) gDisplay = std::make_unique<Display>();
  return *gDisplay;
}

// Processor seconds of the whole process (llvmpipe's threads included) so far.
double ProcessorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Requests one frame and waits until the widget has swapped it.
void DrawOneFrame(QOpenGLWidget& widget, int& swapped) {
  const int before = swapped;
  widget.update();
  while (swapped == before) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

struct WindowRig {
  const ZqImageUtil::ScopedImageFolder images{std::filesystem::path(ZQ_APP_DATA_DIR) / "images"};
  std::shared_ptr<RawRgbImage> picture = Picture();
  ZQLCocoaOpenGlView view;
  CameraView* camera = new CameraView();
  std::shared_ptr<CameraImagePlane> plane = camera->GetPrimaryCameraImagePlane();
  // As the main picture's record holds them: the map, the beams, the map's controller on top.
  std::unique_ptr<PlottingControllerLayer> controller;
  std::unique_ptr<IntensityPlotLayer> heat;
  std::unique_ptr<BeamControlLayer> beams;
  int swapped = 0;
  // Restricted as an array source's picture always is: by the default limitation polygon (18
  // corners on a circle of 75 degrees at 10 m), which darkens nothing here.
  explicit WindowRig(bool restricted = false) {
    plane->SetManualPushEnabled(true);
    plane->SetCameraLens(DemoLens());
    if (restricted) {
      std::vector<ZqPoint3<float>> corners;
      const float radius = 10.0f * std::tan(75.0f * static_cast<float>(M_PI) / 180.0f);
      for (int corner = 0; corner < 18; ++corner) {
        const float angle = static_cast<float>(corner) * 20.0f * static_cast<float>(M_PI) / 180.0f;
        corners.emplace_back(radius * std::cos(angle), radius * std::sin(angle), 10.0f);
      }
      camera->SetLimitationPolygon(ZqPolygon<ZqPoint3<float>>(std::move(corners)));
    }
    view.setContent(camera);
    controller = std::make_unique<PlottingControllerLayer>(*camera, nullptr, PlottingControllerLayer::Colours{},
                                                           PlottingControllerLayer::Colours{});
    heat = std::make_unique<IntensityPlotLayer>(*camera, *controller, IntensityPlotLayer::Colours{},
                                                IntensityPlotLayer::Colours{});
    beams = std::make_unique<BeamControlLayer>(*camera);
    view.pushLayer(heat.get());
    view.pushLayer(beams.get());
    view.pushLayer(controller.get());
    QObject::connect(&view, &QOpenGLWidget::frameSwapped, [this] { ++swapped; });
    view.setGeometry(0, 0, kWidth, kHeight);
    view.show();
    while (swapped == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Frame();
    const ZqQuad3<float> quad =
        PlottingProjection::ArrayPlottingQuad(*DemoLens(), camera->GetVideoQuad(), controller->GetHeight());
    auto plot = std::make_shared<IntensityPlot>(14, 10, quad);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 14; ++x) {
        const float dx = static_cast<float>(x) - 3.2f;
        const float dy = static_cast<float>(y) - 2.6f;
        const float level = 60.0f + 12.0f * std::exp(-(dx * dx + dy * dy) / 6.0f);
        plot->At(x, y) = static_cast<float>(std::pow(10.0, (level - 120.0) / 10.0));
      }
    }
    controller->SetCustomPlot(plot);
    const BeamControlLayer::Palette palette = BeamControlLayer::DefaultPalette();
    beams->SetBeamPositions({{{-0.8f, 0.3f, 3.0f}, "RegularSteering", "a", "main", palette[0].first, false, true},
                             {{0.5f, -0.2f, 3.0f}, "RegularSteering", "b", "main", palette[1].first, false, false}});
    beams->SetPeakValues({{"a", -12.0f}, {"b", -45.0f}});
    beams->SetBeamExtraText({{"a", "72.4 dB(A)"}});
  }
  ~WindowRig() {
    // The layers go before the view's content, which takes the camera view with it.
    view.removeLayer(controller.get());
    view.removeLayer(beams.get());
    view.removeLayer(heat.get());
    controller->TakeDown();
    beams.reset();
    heat.reset();
    controller.reset();
  }
  void Frame() {
    plane->GiveFrameForDrawing(picture);
    DrawOneFrame(view, swapped);
  }
};

// A QOpenGLWidget that uploads the picture into a texture and draws it over the widget.
class BareWidget : public QOpenGLWidget {
 public:
  explicit BareWidget(std::shared_ptr<RawRgbImage> picture) : mPicture(std::move(picture)) {
    setFormat(ZQLCocoaOpenGlView::pixelFormat());
  }
  ~BareWidget() override {
    makeCurrent();
    mTexture.reset();
    mBuffer.destroy();
    mArray.destroy();
    doneCurrent();
  }

 protected:
  void initializeGL() override {
    mProgram.addShaderFromSourceCode(QOpenGLShader::Vertex,
                                     "#version 330 core\n"
                                     "layout(location = 0) in vec2 position;\n"
                                     "out vec2 coordinate;\n"
                                     "void main() { coordinate = vec2(position.x + 1.0, 1.0 - position.y) / 2.0;\n"
                                     "  gl_Position = vec4(position, 0.0, 1.0); }\n");
    mProgram.addShaderFromSourceCode(QOpenGLShader::Fragment,
                                     "#version 330 core\n"
                                     "in vec2 coordinate; uniform sampler2D picture; out vec4 color;\n"
                                     "void main() { color = texture(picture, coordinate); }\n");
    mProgram.link();
    mArray.create();
    mArray.bind();
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    mBuffer.create();
    mBuffer.bind();
    mBuffer.allocate(quad, sizeof(quad));
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    mTexture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
    mTexture->setSize(kWidth, kHeight);
    mTexture->setFormat(QOpenGLTexture::RGBA8_UNorm);
    mTexture->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
    mTexture->allocateStorage();
  }
  void paintGL() override {
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    QOpenGLPixelTransferOptions options;
    options.setAlignment(1);
    mTexture->setData(QOpenGLTexture::RGB, QOpenGLTexture::UInt8, mPicture->Data(), &options);
    mProgram.bind();
    mArray.bind();
    mTexture->bind(0);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }

 private:
  std::shared_ptr<RawRgbImage> mPicture;
  QOpenGLShaderProgram mProgram;
  QOpenGLVertexArrayObject mArray;
  QOpenGLBuffer mBuffer{QOpenGLBuffer::VertexBuffer};
  std::unique_ptr<QOpenGLTexture> mTexture;
};

struct BareRig {
  BareWidget widget{Picture()};
  int swapped = 0;
  BareRig() {
    QObject::connect(&widget, &QOpenGLWidget::frameSwapped, [this] { ++swapped; });
    widget.setGeometry(0, 0, kWidth, kHeight);
    widget.show();
    while (swapped == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  void Frame() { DrawOneFrame(widget, swapped); }
};

bool Available(benchmark::State& state) {
  if (!TheDisplay().application) {
    state.SkipWithError(TheDisplay().xvfb.Reason().c_str());
    return false;
  }
  return true;
}

const bool kRunContext = [] {
  const char* threads = std::getenv("LP_NUM_THREADS");
  benchmark::AddCustomContext("LP_NUM_THREADS", threads != nullptr ? threads : "unset (one per core)");
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  return true;
}();

void BM_WindowFrame(benchmark::State& state) {
  if (!Available(state)) return;
  WindowRig rig;
  rig.Frame();
  for (auto _ : state) rig.Frame();
}
BENCHMARK(BM_WindowFrame)->Unit(benchmark::kMillisecond);

void BM_RestrictedWindowFrame(benchmark::State& state) {
  if (!Available(state)) return;
  WindowRig rig(true);
  rig.Frame();
  for (auto _ : state) rig.Frame();
}
BENCHMARK(BM_RestrictedWindowFrame)->Unit(benchmark::kMillisecond);

void BM_BareWidgetFrame(benchmark::State& state) {
  if (!Available(state)) return;
  BareRig rig;
  rig.Frame();
  for (auto _ : state) rig.Frame();
}
BENCHMARK(BM_BareWidgetFrame)->Unit(benchmark::kMillisecond);

// Both frames in turn, so that the machine's load weighs on them alike.
void BM_WindowOverBareWidget(benchmark::State& state) {
  if (!Available(state)) return;
  WindowRig window;
  BareRig bare;
  window.Frame();
  bare.Frame();
  std::chrono::steady_clock::duration windowTime{};
  std::chrono::steady_clock::duration bareTime{};
  double windowProcessor = 0.0;
  double bareProcessor = 0.0;
  for (auto _ : state) {
    const double processorStart = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    window.Frame();
    const auto middle = std::chrono::steady_clock::now();
    const double processorMiddle = ProcessorSeconds();
    bare.Frame();
    bareTime += std::chrono::steady_clock::now() - middle;
    windowTime += middle - start;
    windowProcessor += processorMiddle - processorStart;
    bareProcessor += ProcessorSeconds() - processorMiddle;
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["window_ms"] = std::chrono::duration<double, std::milli>(windowTime).count() / frames;
  state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bareTime).count() / frames;
  state.counters["ratio"] =
      std::chrono::duration<double>(windowTime).count() / std::chrono::duration<double>(bareTime).count();
  // Processor time per frame over all threads, llvmpipe's included.
  state.counters["window_cpu_ms"] = 1e3 * windowProcessor / frames;
  state.counters["bare_cpu_ms"] = 1e3 * bareProcessor / frames;
  ReportLoadAverage(state);
}
BENCHMARK(BM_WindowOverBareWidget)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The application goes before its Xvfb, both before static destruction.
  gDisplay.reset();
  return 0;
}
