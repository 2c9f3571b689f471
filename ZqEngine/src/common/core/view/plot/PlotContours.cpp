#include "PlotContours.h"

#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/camera/CameraViewLayer.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/math/geometry/ZqContourCalculator.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

namespace plot_contours {

ZqOpenGlColor ColourAt(const ColourMap& map, float position) {
  if (map.empty()) {
    return ZqOpenGlColor();
  }
  const float x = std::fmax(0.0f, std::fmin(position, 1.0f));
  const float p = x * static_cast<float>(map.size() - 1);
  const auto lo = static_cast<size_t>(std::floor(p));
  const auto hi = static_cast<size_t>(std::ceil(p));
  const std::array<float, 4>& a = map[lo];
  if (lo == hi) {
    return ZqOpenGlColor(a[0], a[1], a[2], a[3]);
  }
  const std::array<float, 4>& b = map[hi];
  const float f = p - std::floor(p);
  const auto mix = [f](float from, float to) { return from * (1.0f - f) + to * f; };
  return ZqOpenGlColor(mix(a[0], b[0]), mix(a[1], b[1]), mix(a[2], b[2]), mix(a[3], b[3]));
}

Extremes FindExtremes(const IntensityPlot& plot) {
  Extremes extremes{FLT_MIN, FLT_MAX};
  const ZqMatrix<float>& values = plot.PlotData();
  const int count = plot.NumberOfPlotPoints();
  for (int i = 0; i < count; ++i) {
    extremes.maximum = std::max(extremes.maximum, values.At(i));
    extremes.minimum = std::min(extremes.minimum, values.At(i));
  }
  return extremes;
}

float TopLevel(float maximum) { return static_cast<float>(static_cast<double>(maximum) - 0.04000000059604645); }

void AddLevels(float first, float top, float minimum, const std::function<ZqOpenGlColor(float)>& colourOf,
               std::vector<float>& levels, std::vector<ZqOpenGlColor>& colours) {
  for (float level = first; level <= top; level += 0.2f) {
    if (level > minimum) {
      levels.push_back(level);
      colours.push_back(colourOf(level));
    }
  }
}

std::vector<PlotContourSegment> Segments(const IntensityPlot& plot, const std::vector<float>& levels) {
  std::vector<PlotContourSegment> segments;
  if (levels.empty() || plot.Width() < 2 || plot.Height() < 2) {
    return segments;
  }
  const IntensityPlot::RoomCoordinates room = plot.PlotRoomCoordinates();
  ZqContourCalculator<ZqMatrix<float>, ZqMatrix<ZqPoint3<float>>>::CalculateCountours(
      plot.PlotData(), *room,
      [&segments](float level, int index, ZqPoint3<float> start, ZqPoint3<float> end) {
        segments.push_back({level, static_cast<float>(index), start, end});
      },
      levels);
  return segments;
}

void DrawSegments(CameraView& view, OpenGlView* surface, const IntensityPlot& plot,
                  const std::vector<PlotContourSegment>& segments, const std::vector<ZqOpenGlColor>& colours) {
  const CameraView::CameraToViewCoordinateConverter& converter = view.PushOrthogonal2dProjection();
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const std::shared_ptr<CameraImagePlane> plane = view.GetPrimaryCameraImagePlane();
  const std::shared_ptr<const CameraLens> lens = plane ? plane->GetCameraLens() : nullptr;
  if (!lens || plot.Width() < 2 || plot.Height() < 2) {
    view.PopOrthogonal2dProjection();
    return;
  }
  const IntensityPlot::RoomCoordinates room = plot.PlotRoomCoordinates();
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  gl.DisableTexture();
  gl.Color4f(0.0f, 0.0f, 0.0f, 1.0f);
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  const float z0 = room->At(0).z;
  const float scale = static_cast<float>(surface != nullptr ? surface->GetScaleFactor() : 1);
  const ZqAngle<float> across = view.GetViewRotation() - ZqAngle<float>::Deg(90.0f);
  for (const PlotContourSegment& segment : segments) {
    const auto index = static_cast<size_t>(segment.levelIndex);
    if (index >= colours.size()) {
      continue;
    }
    gl.Color4fv(colours[index].Data());
    const ZqPoint3<float> a = lens->ArrayToCamera({segment.start.x, segment.start.y, z0});
    const ZqPoint3<float> b = lens->ArrayToCamera({segment.end.x, segment.end.y, z0});
    const ZqPoint3<float> d = (a - b).Normalize();
    if (!std::isfinite(d.x) || !std::isfinite(d.y)) {
      continue;  // both ends in one place: nothing to draw
    }
    ZqPoint2<float> o = ZqPoint2<float>(d.x, d.y).Rotate(across);
    o *= scale;
    const ZqPoint2<float> pa = converter.ProjectCameraPointToView(a);
    const ZqPoint2<float> pb = converter.ProjectCameraPointToView(b);
    gl.Vertex2f(pa.x - o.x, pa.y - o.y);
    gl.Vertex2f(pa.x + o.x, pa.y + o.y);
    gl.Vertex2f(pb.x + o.x, pb.y + o.y);
    gl.Vertex2f(pb.x - o.x, pb.y - o.y);
  }
  gl.End();
  view.PopOrthogonal2dProjection();
}

ZqScopedConnection JoinView(CameraView& view, PlottingControllerLayer& controller, CameraViewLayer& layer,
                            std::function<void(std::shared_ptr<const IntensityPlot>)> onPlot) {
  view.RegistrerLayer(layer, layer.GetId());
  return controller.ConnectToPlotSignal(std::move(onPlot));
}

void LeaveView(CameraView& view, PlottingControllerLayer& controller, CameraViewLayer& layer,
               ZqScopedConnection& plotConnection) {
  plotConnection = ZqScopedConnection();
  controller.WaitForPublishing();
  try {
    if (view.GetLayer(layer.GetId()) == &layer) {
      view.DeleteLayer(layer.GetId());
    }
  } catch (const std::range_error&) {
    // Another layer took the id and went.
  }
}

}  // namespace plot_contours
