#pragma once

// What the intensity and the simplified plot layers share: colour-map lookups, the levels of the
// contour lines of a plot, the lines themselves and their drawing as thin quads, and how a layer
// joins and leaves its camera view and the controller's plots.
#include <core/view/opengl/ZqOpenGlColor.h>
#include <core/view/plot/PlotContourSegment.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class CameraView;
class CameraViewLayer;
class IntensityPlot;
class OpenGlView;
class PlottingControllerLayer;

namespace plot_contours {

using ColourMap = std::vector<std::array<float, 4>>;

// The colour at a position of the map: the position is limited to [0, 1] (NaN counts as 1) and
// the colours of the two entries around it are mixed linearly, alpha included; the entries lie
// evenly from 0 to 1.
ZqOpenGlColor ColourAt(const ColourMap& map, float position);

struct Extremes {
  float maximum;
  float minimum;
};
// The largest value, starting from the smallest positive normal float, and the smallest one,
// starting from the largest float.
Extremes FindExtremes(const IntensityPlot& plot);

// The highest level of a plot's contours: 0.04 dB below its maximum.
float TopLevel(float maximum);

// From `first` up to `top` in steps of 0.2 dB (added in single precision), the levels that lie
// above `minimum`, each with the colour `colourOf` gives it.
void AddLevels(float first, float top, float minimum, const std::function<ZqOpenGlColor(float)>& colourOf,
               std::vector<float>& levels, std::vector<ZqOpenGlColor>& colours);

// The contour lines of the plot's values at the levels over its room coordinates; none for a
// plot of fewer than two rows or columns. The contour calculator's errors pass on. In the
// calculator's order, but that the segments of each run of one level follow their lines: each
// starts where the one before ends, where they meet (ends turned where needed).
std::vector<PlotContourSegment> Segments(const IntensityPlot& plot, const std::vector<float>& levels);

// Draws every segment as a quad two view pixels (times the scale factor) wide across the line,
// in the colour of its level, in view pixels over the camera view's room projection; with the
// surface's context current. Nothing without a lens on the view's primary camera image plane.
// Consecutive segments that continue one another and run straight to within a few thousandths
// of a radian share one quad; each end point is projected once; a quad that holds no pixel
// centre is left out.
void DrawSegments(CameraView& view, OpenGlView* surface, const IntensityPlot& plot,
                  const std::vector<PlotContourSegment>& segments, const std::vector<ZqOpenGlColor>& colours);

// Registers the layer with the view under its id and connects `onPlot` to the controller's plots.
ZqScopedConnection JoinView(CameraView& view, PlottingControllerLayer& controller, CameraViewLayer& layer,
                            std::function<void(std::shared_ptr<const IntensityPlot>)> onPlot);

// Ends the layer's plot connection, waits for a plot published on another thread that may still
// be in the slot (it ends inside the plot lock), then takes the layer off the view if the view
// still holds it under its id.
void LeaveView(CameraView& view, PlottingControllerLayer& controller, CameraViewLayer& layer,
               ZqScopedConnection& plotConnection);

}  // namespace plot_contours
