#pragma once

// A camera view with a plotting controller layer and its plot layers, drawn offscreen at 320 x 240
// over a pushed picture through a lens of 60 degrees (a 4:3 picture then fills the view), and what
// the plot tests look for in its frames.
#include "PlotTestSupport.h"
#include "view/camera/CameraViewFakes.h"
#include "view/opengl/ViewTestImages.h"

#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace plot_test {

// The quad a 60 degree lens shows of the plane `distance` metres ahead, 4:3.
inline ZqQuad3<float> PictureQuad(float distance = 5.0f) {
  const float halfWidth = distance * std::tan(static_cast<float>(M_PI / 6.0));
  return FrontQuad(2.0f * halfWidth, 1.5f * halfWidth, distance);
}

// A peak of 20 dB over 60 dB at column cx and row cy, sigma points wide, over the picture.
inline std::shared_ptr<IntensityPlot> Blob(int width, int height, float cx, float cy, float sigma) {
  return LevelsPlot(
      width, height,
      [=](int x, int y) {
        const float dx = static_cast<float>(x) - cx;
        const float dy = static_cast<float>(y) - cy;
        return 60.0f + 20.0f * std::exp(-(dx * dx + dy * dy) / (2.0f * sigma * sigma));
      },
      true, PictureQuad());
}

struct Point {
  double x;
  double y;
};

// The middle of the pixels (window rows, from the bottom) whose red exceeds their green by
// nearly the most (within `spread`) in the frame, or in the part of it from column `left` and row
// `bottom` on: the top of the heat and contour colour maps is red.
inline Point HottestPixel(const RawRgbImage& frame, int left = 0, int bottom = 0, int spread = 4) {
  int best = -1000;
  for (int y = bottom; y < frame.size.height; ++y) {
    for (int x = left; x < frame.size.width; ++x) {
      const view_test::Rgb p = view_test::PixelAt(frame, x, y);
      best = std::max(best, p.r - p.g);
    }
  }
  double sumX = 0, sumY = 0, count = 0;
  for (int y = bottom; y < frame.size.height; ++y) {
    for (int x = left; x < frame.size.width; ++x) {
      const view_test::Rgb p = view_test::PixelAt(frame, x, y);
      if (p.r - p.g >= best - spread) {
        sumX += x;
        sumY += y;
        ++count;
      }
    }
  }
  return {sumX / count, sumY / count};
}

// The middle of the pixels that differ from the background, away from the frame's edge (where
// the picture's border shows); nothing when none does.
inline std::optional<Point> CentreOfColouredPixels(const RawRgbImage& frame, view_test::Rgb background,
                                                   int tolerance = 6, int margin = 3) {
  double sumX = 0, sumY = 0, count = 0;
  for (int y = margin; y < frame.size.height - margin; ++y) {
    for (int x = margin; x < frame.size.width - margin; ++x) {
      if (!view_test::Near(view_test::PixelAt(frame, x, y), background, tolerance)) {
        sumX += x;
        sumY += y;
        ++count;
      }
    }
  }
  if (count == 0) return std::nullopt;
  return Point{sumX / count, sumY / count};
}

class PlotRenderingFixture : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  PlotRenderingFixture() {
    controller = std::make_unique<PlottingControllerLayer>(view, visualization, PlottingControllerLayer::Colours{},
                                                           PlottingControllerLayer::Colours{});
  }
  ~PlotRenderingFixture() override { DetachContext(); }

  // A picture of one colour pushed through the lens.
  void UsePushedPicture(view_test::Rgb colour) {
    plane->SetManualPushEnabled(true);
    plane->SetCameraLens(camera_test::Lens(60));
    plane->GiveFrameForDrawing(camera_test::Picture(
        160, 120, {static_cast<uint8_t>(colour.r), static_cast<uint8_t>(colour.g), static_cast<uint8_t>(colour.b)}));
  }
  void SetDynamics(bool automatic, double dynamic, double threshold, double start = -1.0, double end = -1.0) {
    plot_test::SetDynamics(*visualization, automatic, dynamic, threshold, start, end);
  }
  // Attaches the context with the view and the plot layers on first use. The controller feeds
  // them through its plot signal; it is not pushed, so that its controls leave the map whole.
  std::shared_ptr<RawRgbImage> Draw() {
    if (!context) {
      context = std::make_unique<OffscreenOpenGlContext>(kWidth, kHeight);
      context->SetContent(&view);
      for (OpenGlContent* layer : plotLayers) context->PushLayer(layer);
      // The first frame sets the plotting plane up; the picture is uploaded by it.
      context->RequestRedraw();
      context->ReadPixelBuffer(3);
    }
    context->RequestRedraw();
    return context->ReadPixelBuffer(3);
  }
  std::shared_ptr<RawRgbImage> DrawPlot(std::shared_ptr<IntensityPlot> plot) {
    Draw();
    controller->SetCustomPlot(std::move(plot));
    return Draw();
  }
  void DetachContext() { context.reset(); }

  CameraView view;
  std::shared_ptr<CameraImagePlane> plane = view.GetPrimaryCameraImagePlane();
  std::shared_ptr<ZqSoundVisualization> visualization =
      std::make_shared<ZqSoundVisualization>(false, ZqSoundVisualization::ResolutionModeAutomatic);
  std::unique_ptr<PlottingControllerLayer> controller;
  std::vector<OpenGlContent*> plotLayers;
  std::unique_ptr<OffscreenOpenGlContext> context;
};

}  // namespace plot_test
