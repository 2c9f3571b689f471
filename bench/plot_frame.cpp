// One 1280 x 720 frame of the camera picture with the intensity plot layer's heat map over it
// and the plotting controller's controls above, on llvmpipe, read back as RGB: a new camera
// picture handed to the image plane and drawn through the lens, then the latest sound map
// (224 x 160 points) coloured, uploaded with its mipmaps and drawn on its mesh, then the strips. The floor beside it is
// the camera-view benchmark's: one texture upload, one textured quad over the view, one RGB read-back, measured in the
// same run. "ratio" is the frame over the floor (goal: at most 1.5), "fps" the frames per second the frame's time
// allows (goal: 30); the run's context names LP_NUM_THREADS (llvmpipe's threads; unset means one per core) and the
// cores. BM_ContourFrameOverFloor draws a map with some spread as contour lines every 0.2 dB instead: 0 the
// intensity layer's lines over the 20 dB below the maximum, 1 the simplified layer's over 40 dB; "segments" counts
// the pieces of line. With ZQ_CONTOUR_FRAME naming a file, its last frame is written there as a binary PPM, to
// compare the pictures of two builds.
#include "view_frames.h"

#include "view/opengl/ViewImages.h"

#include <core/view/plot/IntensityPlotLayer.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/view/plot/PlottingProjection.h>
#include <core/view/plot/SimplifiedPlotLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

using view_bench::CameraViewRig;

const bool kRunContext = [] {
  view_bench::AddRunContext();
  return true;
}();

// The rig's next frame as a binary PPM, top row first.
void WriteFrame(CameraViewRig& camera, const char* path) {
  camera.plane->GiveFrameForDrawing(camera.picture);
  camera.context->RequestRedraw();
  const auto frame = camera.context->ReadPixelBuffer(3);
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    throw std::runtime_error(std::string("cannot write ") + path);
  }
  std::fprintf(file, "P6\n%d %d\n255\n", frame->size.width, frame->size.height);
  for (int y = frame->size.height - 1; y >= 0; --y) {
    std::fwrite(frame->Data() + static_cast<size_t>(y) * frame->rowStride, 1,
                static_cast<size_t>(frame->size.width) * 3, file);
  }
  std::fclose(file);
}

// The camera view with the intensity plot layer and the plotting controller over it (in a
// window's push order), showing a map with a source up left 12 dB over a 60 dB floor. Fewer parts
// show where a frame's time goes: 0 the camera view alone, 1 with the controller's controls, 2
// with the plot layer but no map, 3 all.
struct PlotFrameRig {
  view_test::ViewImages images;
  CameraViewRig camera;
  std::shared_ptr<ZqSoundVisualization> visualization =
      std::make_shared<ZqSoundVisualization>(false, ZqSoundVisualization::ResolutionModeAutomatic);
  std::unique_ptr<PlottingControllerLayer> controller;
  std::unique_ptr<IntensityPlotLayer> intensity;

  explicit PlotFrameRig(int parts = 3) {
    if (!images.Available()) {
      throw std::runtime_error("view images not written: " + images.Reason());
    }
    controller = std::make_unique<PlottingControllerLayer>(
        camera.view, visualization, PlottingControllerLayer::Colours{}, PlottingControllerLayer::Colours{});
    intensity = std::make_unique<IntensityPlotLayer>(camera.view, *controller, IntensityPlotLayer::Colours{},
                                                     IntensityPlotLayer::Colours{});
    if (parts >= 2) camera.context->PushLayer(intensity.get());
    if (parts >= 1) camera.context->PushLayer(controller.get());
    camera.Frame();
    const ZqQuad3<float> quad = PlottingProjection::ArrayPlottingQuad(
        *view_bench::DemoLens(), camera.view.GetVideoQuad(), controller->GetHeight());
    auto plot = std::make_shared<IntensityPlot>(14, 10, quad);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 14; ++x) {
        const float dx = static_cast<float>(x) - 3.2f;
        const float dy = static_cast<float>(y) - 2.6f;
        const float level = 60.0f + 12.0f * std::exp(-(dx * dx + dy * dy) / 6.0f);
        plot->At(x, y) = static_cast<float>(std::pow(10.0, (level - 120.0) / 10.0));
      }
    }
    if (parts >= 3) controller->SetCustomPlot(plot);
  }
  ~PlotFrameRig() {
    camera.context.reset();
    intensity.reset();
    controller->TakeDown();
  }
  void Frame() { camera.Frame(); }
};

void BM_PlotFrame(benchmark::State& state) {
  PlotFrameRig rig(static_cast<int>(state.range(0)));
  rig.Frame();
  for (auto _ : state) {
    rig.Frame();
  }
  if (const char* path = std::getenv("ZQ_PLOT_FRAME")) {
    WriteFrame(rig.camera, (std::string(path) + std::to_string(state.range(0)) + ".ppm").c_str());
  }
}
BENCHMARK(BM_PlotFrame)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// Both frames in turn, so that the machine's load weighs on them alike.
void BM_PlotFrameOverFloor(benchmark::State& state) {
  PlotFrameRig plot;
  const double frameMs = view_bench::AgainstFloor(state, "frame_ms", [&] { plot.Frame(); });
  state.counters["fps"] = 1000.0 / frameMs;
}
BENCHMARK(BM_PlotFrameOverFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The camera view with the intensity layer drawing contours (0) or the simplified layer (1) over
// it, showing a map with a source up left 12 dB over a 60 dB floor with some spread, enlarged
// by the controller to 224 x 160 points.
struct ContourFrameRig {
  view_test::ViewImages images;
  CameraViewRig camera;
  std::shared_ptr<ZqSoundVisualization> visualization =
      std::make_shared<ZqSoundVisualization>(false, ZqSoundVisualization::ResolutionModeAutomatic);
  std::unique_ptr<PlottingControllerLayer> controller;
  std::unique_ptr<IntensityPlotLayer> intensity;
  std::unique_ptr<SimplifiedPlotLayer> simplified;

  explicit ContourFrameRig(int layer) {
    if (!images.Available()) {
      throw std::runtime_error("view images not written: " + images.Reason());
    }
    ZqSoundVisualization::SoundDynamicControl control = visualization->GetPlotDynamicSettingsIndB();
    control.automaticFromTop = true;
    control.dynamic = 20.0;
    control.lowerdynamicThresholdIndB = 52.0;
    visualization->SetPlotDynamicSettingsIndB(control);
    visualization->SetContoursOn(true);
    controller = std::make_unique<PlottingControllerLayer>(
        camera.view, visualization, PlottingControllerLayer::Colours{}, PlottingControllerLayer::Colours{});
    if (layer == 0) {
      intensity = std::make_unique<IntensityPlotLayer>(camera.view, *controller, IntensityPlotLayer::Colours{},
                                                       IntensityPlotLayer::Colours{});
      camera.context->PushLayer(intensity.get());
    } else {
      simplified = std::make_unique<SimplifiedPlotLayer>(camera.view, *controller);
      camera.context->PushLayer(simplified.get());
    }
    camera.Frame();
    const ZqQuad3<float> quad = PlottingProjection::ArrayPlottingQuad(
        *view_bench::DemoLens(), camera.view.GetVideoQuad(), controller->GetHeight());
    controller->SetCustomPlot(view_bench::SpreadMap(quad));
  }
  ~ContourFrameRig() {
    camera.context.reset();
    simplified.reset();
    intensity.reset();
    controller->TakeDown();
  }
  size_t Segments() const {
    return intensity ? intensity->GetPrepared().segments.size() : simplified->GetPrepared().segments.size();
  }
  void Frame() { camera.Frame(); }
  void Write(const char* path) { WriteFrame(camera, path); }
};

void BM_ContourFrameOverFloor(benchmark::State& state) {
  try {
    ContourFrameRig rig(static_cast<int>(state.range(0)));
    const double frameMs = view_bench::AgainstFloor(state, "frame_ms", [&] { rig.Frame(); });
    state.counters["fps"] = 1000.0 / frameMs;
    state.counters["segments"] = static_cast<double>(rig.Segments());
    if (const char* path = std::getenv("ZQ_CONTOUR_FRAME")) {
      rig.Write((std::string(path) + std::to_string(state.range(0)) + ".ppm").c_str());
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_ContourFrameOverFloor)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->MinTime(2.0);

}  // namespace
