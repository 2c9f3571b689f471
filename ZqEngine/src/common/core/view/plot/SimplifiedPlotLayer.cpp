/*
 * Turns an intensity plot into contour lines and draws them over a camera view. The constructor
 * hands UpdatePlot to JoinView as the receiver of new plots; UpdatePlot works out levels, colours
 * and segments and stores them as one Prepared under mMutex. GLDraw copies that set under the same
 * lock and draws it, so lines and colours always belong to the same plot.
 */
#include <core/view/plot/SimplifiedPlotLayer.h>

#include "PlotContours.h"

#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <utility>

const std::vector<std::array<float, 4>> SimplifiedPlotLayer::kColours = {{0.0f, 0.2f, 0.8f, 0.5f},
                                                                         {0.0f, 1.0f, 1.0f, 1.0f},
                                                                         {1.0f, 1.0f, 0.0f, 1.0f},
                                                                         {1.0f, 0.5f, 0.0f, 1.0f},
                                                                         {1.0f, 0.0f, 0.0f, 1.0f}};

namespace {

// The lines span this far below the maximum; the colours the top 3 dB.
constexpr float kRangeDb = 40.0f;
// With a maximum of 80 dB, a level of 78.5 gets the position (3 - 80 + 78.5) / 3 = 0.5.
constexpr float kColouredRangeDb = 3.0f;
constexpr float kOneThird = 0.33333334f;

}  // namespace

SimplifiedPlotLayer::SimplifiedPlotLayer(CameraView& view, PlottingControllerLayer& controller)
    : mCameraView(view), mController(controller) {
  mPlotConnection =
      plot_contours::JoinView(mCameraView, mController, *this,
                              [this](std::shared_ptr<const IntensityPlot> plot) { UpdatePlot(std::move(plot)); });
}

SimplifiedPlotLayer::~SimplifiedPlotLayer() {
  // The lambda given to JoinView captures this, so the layer has to leave while its members still
  // exist.
  plot_contours::LeaveView(mCameraView, mController, *this, mPlotConnection);
}

ZqOpenGlColor SimplifiedPlotLayer::GetColormapColor(float position) {
  return plot_contours::ColourAt(kColours, position);
}

SimplifiedPlotLayer::Prepared SimplifiedPlotLayer::GetPrepared() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPrepared;
}

// A null plot stores an empty Prepared, after which GLDraw draws nothing.
void SimplifiedPlotLayer::UpdatePlot(std::shared_ptr<const IntensityPlot> plot) {
  Prepared next;
  if (plot) {
    next.plot = plot;
    const plot_contours::Extremes extremes = plot_contours::FindExtremes(*plot);
    const float top = plot_contours::TopLevel(extremes.maximum);
    std::vector<float> levels;
    // The maximum sits at position 1; every level 3 dB or more below it at 0.
    plot_contours::AddLevels(
        top - kRangeDb, top, extremes.minimum,
        [&](float level) { return GetColormapColor((kColouredRangeDb - extremes.maximum + level) * kOneThird); },
        levels, next.colours);
    next.segments = plot_contours::Segments(*plot, levels);
  }
  // The lock covers only the swap: the contour work above runs without holding up a GLDraw that
  // waits to copy.
  std::lock_guard<std::mutex> lock(mMutex);
  mPrepared = std::move(next);
}

void SimplifiedPlotLayer::GLDraw() {
  const Prepared prepared = GetPrepared();
  if (!prepared.plot) {
    return;
  }
  plot_contours::DrawSegments(mCameraView, mOpenGlView, *prepared.plot, prepared.segments, prepared.colours);
}

void SimplifiedPlotLayer::ResetLayer() {
  if (OpenGlView* view = mOpenGlView) {
    view->RequestRedraw();
  }
}
