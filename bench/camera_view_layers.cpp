// Frames of the camera view's layers and of the RPM spectrogram view at 1280 x 720 on llvmpipe,
// each read back as RGB, beside the floor of bench_camera_view (one picture upload, one
// textured quad, one read-back):
// - the camera view as an exporter draws it (a new picture each frame) with every layer over
//   it: the beams (three markers with a text box and a footer), the zoom, pan and rotation
//   strip, and the plot range and frequency range selectors with a histogram;
// - the RPM spectrogram view of a 1024 x 1024 matrix, once as every frame draws it (the colours
//   stay in the texture) and once after new data (colours made, uploaded, mipmaps made).
// "ratio" is a frame over the floor's, both measured in turn in the same run. The run's
// context names LP_NUM_THREADS (llvmpipe's threads; unset means one per core) and the cores.
#include "view_frames.h"

#include "view/controls/FakePlottingControllerLayer.h"
#include "view/opengl/ViewImages.h"
#include "view/spectrogram/SpectrogramFixture.h"
#include "visualization/controller/SoundVisualizationTestSupport.h"

#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/controls/ZoomPanRotationControllerLayer.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/spectrogram/RpmSpectrogramView.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/math/linear/ZqMatrix.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using view_bench::DemoLens;
using view_bench::kHeight;
using view_bench::kWidth;
using view_bench::Picture;

// A plot of 192 x 168 points, as the plotting controller enlarges a 32 x 28 map.
std::shared_ptr<IntensityPlot> Plot() {
  ZqMatrix<float> values(168, 192);
  for (int i = 0; i < 168 * 192; ++i) values.At(i) = 60.0f + 20.0f * static_cast<float>(i % 192) / 191.0f;
  return std::make_shared<IntensityPlot>(std::move(values), ZqQuad3<float>());
}

// The camera view in manual push with the layers of the camera view pushed over it.
struct LayeredCameraViewRig {
  view_test::ViewImages images;
  std::shared_ptr<RawRgbImage> picture = Picture();
  AudioEndpoint endpoint{48000.0};
  std::shared_ptr<sound_visualization_test::TestController> visualization =
      std::make_shared<sound_visualization_test::TestController>(false, ZqSoundVisualization::ResolutionModeHigh);
  CameraView view;
  std::shared_ptr<CameraImagePlane> plane = view.GetPrimaryCameraImagePlane();
  BeamControlLayer beams{view};
  ZoomPanRotationControllerLayer strip{view};
  controls_test::FakePlottingControllerLayer plotting{view, visualization};
  std::unique_ptr<OffscreenOpenGlContext> context;

  LayeredCameraViewRig() {
    if (!images.Available()) {
      throw std::runtime_error("view images not written: " + images.Reason());
    }
    visualization->SetupSoundVisualization(sound_visualization_test::QuietSource(), endpoint,
                                           MakeArrayGroup({FakeElement{"A0"}}));
    visualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
    ZqSoundVisualization::SoundDynamicControl manual = visualization->GetPlotDynamicSettingsIndB();
    manual.automaticFromTop = false;
    manual.manualStart = 60.0;
    manual.manualEnd = 80.0;
    visualization->SetPlotDynamicSettingsIndB(manual);
    plotting.latestPlot = Plot();
    plane->SetManualPushEnabled(true);
    plane->SetExporting(true);
    plane->SetCameraLens(DemoLens());
    const BeamControlLayer::Palette palette = BeamControlLayer::DefaultPalette();
    beams.SetBeamPositions(
        {{{-0.8f, 0.3f, 3.0f}, "RegularSteering", "a", "main", palette[0].first, false, true},
         {{0.5f, -0.2f, 3.0f}, "NoiseReferenceMain", "b", "main", palette[1].first, false, false},
         {{0.9f, 0.4f, 3.0f}, "NoiseReferenceNoise", "b", "reference", palette[1].first, false, false}});
    beams.SetPeakValues({{"a", -12.0f}, {"b", -45.0f}});
    beams.SetBeamExtraText({{"a", "72.4 dB(A)"}});
    beams.SetBottomRightFooterText("Velmark demo, 2026-12-19 17:00");
    context = std::make_unique<OffscreenOpenGlContext>(kWidth, kHeight);
    context->SetContent(&view);
    // In the order a window pushes them (docs/DEVELOPING.md, "Layers over a camera view").
    context->PushLayer(&beams);
    context->PushLayer(&plotting);
    context->PushLayer(&strip);
  }
  ~LayeredCameraViewRig() { context.reset(); }
  void Frame() {
    plane->GiveFrameForDrawing(picture);
    context->RequestRedraw();
    benchmark::DoNotOptimize(context->ReadPixelBuffer(3));
  }
};

// The spectrogram view of a finished analysis with 1024 x 1024 cells, showing a fixture matrix.
struct SpectrogramRig {
  static constexpr int kBins = 1024;
  spectrogram_test::FinishedAnalysis analysis{kBins};
  std::vector<float> matrix = spectrogram_test::FixtureMatrix(kBins);
  RpmSpectrogramView view{analysis.processing};
  std::unique_ptr<OffscreenOpenGlContext> context;

  SpectrogramRig() {
    if (!analysis.Run()) {
      throw std::runtime_error("the order analysis did not finish: " + analysis.processing->GetErrorDescription());
    }
    context = std::make_unique<OffscreenOpenGlContext>(kWidth, kHeight);
    context->SetContent(&view);
    view.setPlotData(matrix.data(), 0.0f, 1.0f);
  }
  ~SpectrogramRig() { context.reset(); }
  void Frame() {
    context->RequestRedraw();
    benchmark::DoNotOptimize(context->ReadPixelBuffer(3));
  }
};

const bool kRunContext = [] {
  view_bench::AddRunContext();
  return true;
}();

void BM_CameraViewWithEveryLayerOverFloor(benchmark::State& state) {
  try {
    LayeredCameraViewRig rig;
    view_bench::AgainstFloor(state, "frame_ms", [&] { rig.Frame(); });
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_CameraViewWithEveryLayerOverFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RpmSpectrogramFrameOverFloor(benchmark::State& state) {
  try {
    SpectrogramRig rig;
    view_bench::AgainstFloor(state, "frame_ms", [&] { rig.Frame(); });
    state.counters["uploads"] = rig.view.GetTextureUploads();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_RpmSpectrogramFrameOverFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Every frame after new data: the colours made again, uploaded and their mipmaps made.
void BM_RpmSpectrogramNewDataFrameOverFloor(benchmark::State& state) {
  try {
    SpectrogramRig rig;
    view_bench::AgainstFloor(state, "frame_ms", [&] {
      rig.view.setPlotData(rig.matrix.data(), 0.0f, 1.0f);
      rig.Frame();
    });
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_RpmSpectrogramNewDataFrameOverFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
