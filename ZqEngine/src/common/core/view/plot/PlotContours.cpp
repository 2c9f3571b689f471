#include "PlotContours.h"

#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/camera/CameraViewLayer.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlMatrix4.h>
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
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

// A point of the contour calculator: its x and y exactly (z is 0).
bool SamePoint(const ZqPoint3<float>& a, const ZqPoint3<float>& b) { return a.x == b.x && a.y == b.y; }

// Where the segment meets `point`: at its start (checked first), at its end, or not at all.
enum class Meets { Start, End, No };
Meets MeetsAt(const PlotContourSegment& segment, const ZqPoint3<float>& point) {
  if (SamePoint(segment.start, point)) {
    return Meets::Start;
  }
  return SamePoint(segment.end, point) ? Meets::End : Meets::No;
}

// The segment, turned when `turn`.
PlotContourSegment Turned(const PlotContourSegment& segment, bool turn) {
  return turn ? PlotContourSegment{segment.level, segment.levelIndex, segment.end, segment.start} : segment;
}

// Orders each run of consecutive segments of one level (one cell's pieces of the level, or
// several cells' when no other level comes between) along its lines, turning segments where
// needed, so that one ends where the next starts. Only segments of one colour change places:
// quads of one colour blend alike in any order, so the picture stays as the calculator's order
// draws it. Runs are taken at most 32 segments at a time, which bounds the search.
void OrderAlongLines(std::vector<PlotContourSegment>& segments) {
  constexpr size_t kMostPerRun = 32;
  for (size_t first = 0; first < segments.size();) {
    size_t end = first + 1;
    while (end < segments.size() && end - first < kMostPerRun &&
           segments[end].levelIndex == segments[first].levelIndex) {
      ++end;
    }
    for (size_t head = first; head < end;) {
      // Back to the first segment of the line among those left (for a closed line, as far as
      // one round goes).
      for (size_t steps = head + 1; steps < end; ++steps) {
        size_t before = head + 1;
        Meets meets = Meets::No;
        while (before < end && (meets = MeetsAt(segments[before], segments[head].start)) == Meets::No) {
          ++before;
        }
        if (before == end) {
          break;
        }
        // It goes first, ending where the head starts.
        const PlotContourSegment moved = Turned(segments[before], meets == Meets::Start);
        segments[before] = segments[head];
        segments[head] = moved;
      }
      // Then forward along it.
      size_t last = head;
      while (last + 1 < end) {
        size_t next = last + 1;
        Meets meets = Meets::No;
        while (next < end && (meets = MeetsAt(segments[next], segments[last].end)) == Meets::No) {
          ++next;
        }
        if (next == end) {
          break;
        }
        // It follows, starting where the last ends.
        const PlotContourSegment moved = Turned(segments[next], meets == Meets::End);
        segments[next] = segments[last + 1];
        segments[last + 1] = moved;
        ++last;
      }
      head = last + 1;
    }
    first = end;
  }
}

// Consecutive pieces of a line are drawn as one quad where every piece runs within this sine
// of an angle of the quad's direction and the points left out lie within this distance of it,
// in view pixels. Where two quads meet at an angle, a wedge is covered by both (and blended
// twice) and one by neither; the joined quad covers both once. Wedges this thin seldom hold a
// pixel centre, so the picture keeps all but a few pixels.
constexpr float kJoinSine = 0.003f;
constexpr float kJoinTolerancePixels = 0.05f;
// At most this many pieces are drawn as one quad, which bounds the checks per quad.
constexpr size_t kMostJoined = 24;

// Whether the pieces from point `from` to point `to` may be drawn as one quad between the two
// (see kJoinSine); not when the two points meet.
bool LiesOnPiece(const std::vector<ZqPoint2<float>>& points, size_t from, size_t to) {
  const ZqPoint2<float> a = points[from];
  const float dx = points[to].x - a.x;
  const float dy = points[to].y - a.y;
  const float squared = dx * dx + dy * dy;
  if (!(squared > 0.0f)) {
    return false;
  }
  const float chord = std::sqrt(squared);
  constexpr float limit = kJoinTolerancePixels * kJoinTolerancePixels;
  for (size_t k = from + 1; k <= to; ++k) {
    const float sx = points[k].x - points[k - 1].x;
    const float sy = points[k].y - points[k - 1].y;
    const float length = std::sqrt(sx * sx + sy * sy);
    if (!(std::fabs(sx * dy - sy * dx) <= kJoinSine * length * chord) || !(sx * dx + sy * dy >= 0.0f)) {
      return false;
    }
    if (k == to) {
      break;
    }
    const float px = points[k].x - a.x;
    const float py = points[k].y - a.y;
    const float along = std::clamp((px * dx + py * dy) / squared, 0.0f, 1.0f);
    const float ex = px - along * dx;
    const float ey = py - along * dy;
    if (!(ex * ex + ey * ey <= limit)) {
      return false;
    }
  }
  return true;
}

// Window coordinates of view points under the matrices and viewport the quads are drawn with
// (an affine map, as the 2-D projection is). Not valid when the matrices project nothing, nor on
// a multisampled framebuffer, whose samples lie off the pixel centres.
struct WindowMap {
  double originX = 0.0, originY = 0.0;
  double xx = 0.0, xy = 0.0, yx = 0.0, yy = 0.0;
  bool valid = false;

  static WindowMap Current() {
    const ZqGlPipeline& gl = ZqGlPipeline::Current();
    const ZqGlMatrix4& modelview = gl.GetMatrix(ZqGlPipeline::MatrixMode::Modelview);
    const ZqGlMatrix4& projection = gl.GetMatrix(ZqGlPipeline::MatrixMode::Projection);
    const ZqGlViewport viewport = gl.GetViewport();
    const auto origin = ZqGlProjection::Project(0.0, 0.0, 0.0, modelview, projection, viewport);
    const auto alongX = ZqGlProjection::Project(1.0, 0.0, 0.0, modelview, projection, viewport);
    const auto alongY = ZqGlProjection::Project(0.0, 1.0, 0.0, modelview, projection, viewport);
    GLint sampleBuffers = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    WindowMap map;
    if (origin && alongX && alongY && sampleBuffers == 0) {
      map = {origin->x,
             origin->y,
             alongX->x - origin->x,
             alongX->y - origin->y,
             alongY->x - origin->x,
             alongY->y - origin->y,
             true};
    }
    return map;
  }
};

// Whether a pixel centre lies in the quad of view points (in order round it) or within a
// twentieth of a pixel of it, which leaves room for the rasterizer's rounding; also for a quad
// across more than 64 pixel centres. A quad that holds none colours no pixel.
bool HoldsPixelCentre(const WindowMap& map, const float (&x)[4], const float (&y)[4]) {
  constexpr double kMarginPixels = 0.05;
  double wx[4];
  double wy[4];
  for (int k = 0; k < 4; ++k) {
    wx[k] = map.originX + x[k] * map.xx + y[k] * map.yx;
    wy[k] = map.originY + x[k] * map.xy + y[k] * map.yy;
  }
  const double left = std::min({wx[0], wx[1], wx[2], wx[3]}) - kMarginPixels;
  const double right = std::max({wx[0], wx[1], wx[2], wx[3]}) + kMarginPixels;
  const double bottom = std::min({wy[0], wy[1], wy[2], wy[3]}) - kMarginPixels;
  const double top = std::max({wy[0], wy[1], wy[2], wy[3]}) + kMarginPixels;
  if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(bottom) || !std::isfinite(top)) {
    return true;
  }
  const double firstX = std::ceil(left - 0.5) + 0.5;
  const double firstY = std::ceil(bottom - 0.5) + 0.5;
  if ((right - firstX + 1.0) * (top - firstY + 1.0) > 64.0) {
    return true;
  }
  // Twice the signed area: the side of each edge the quad lies on.
  double area = 0.0;
  for (int k = 0; k < 4; ++k) {
    area += wx[k] * wy[(k + 1) % 4] - wx[(k + 1) % 4] * wy[k];
  }
  const double side = area >= 0.0 ? 1.0 : -1.0;
  double edgeLength[4];
  for (int k = 0; k < 4; ++k) {
    const double ex = wx[(k + 1) % 4] - wx[k];
    const double ey = wy[(k + 1) % 4] - wy[k];
    edgeLength[k] = std::sqrt(ex * ex + ey * ey);
  }
  for (double cy = firstY; cy <= top; cy += 1.0) {
    for (double cx = firstX; cx <= right; cx += 1.0) {
      bool inside = true;
      for (int k = 0; k < 4 && inside; ++k) {
        const int n = (k + 1) % 4;
        const double cross = (wx[n] - wx[k]) * (cy - wy[k]) - (wy[n] - wy[k]) * (cx - wx[k]);
        inside = side * cross >= -kMarginPixels * edgeLength[k];
      }
      if (inside) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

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
  if (plot.NumberOfPlotPoints() <= 0) {
    return extremes;
  }
  const int rows = values.GetNumberOfRows();
  const int columns = values.GetNumberOfColumns();
  const auto* data = reinterpret_cast<const char*>(values.Data());
  for (int r = 0; r < rows; ++r) {
    const auto* row = reinterpret_cast<const float*>(data + r * values.GetRowStride());
    for (int c = 0; c < columns; ++c) {
      extremes.maximum = std::max(extremes.maximum, row[c]);
      extremes.minimum = std::min(extremes.minimum, row[c]);
    }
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
  OrderAlongLines(segments);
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
  const WindowMap window = WindowMap::Current();
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  const float z0 = room->At(0).z;
  const float scale = static_cast<float>(surface != nullptr ? surface->GetScaleFactor() : 1);
  const ZqAngle<float> across = view.GetViewRotation() - ZqAngle<float>::Deg(90.0f);
  // The quad from point `from` to point `to` of the line.
  std::vector<ZqPoint3<float>> camera;
  std::vector<ZqPoint2<float>> pixels;
  const auto quad = [&](size_t from, size_t to) {
    const ZqPoint3<float>& a = camera[from];
    const ZqPoint3<float>& b = camera[to];
    const ZqPoint3<float> d = (a - b).Normalize();
    if (!std::isfinite(d.x) || !std::isfinite(d.y)) {
      return;  // both ends in one place: nothing to draw
    }
    ZqPoint2<float> o = ZqPoint2<float>(d.x, d.y).Rotate(across);
    o *= scale;
    const ZqPoint2<float>& pa = pixels[from];
    const ZqPoint2<float>& pb = pixels[to];
    const float x[4] = {pa.x - o.x, pa.x + o.x, pb.x + o.x, pb.x - o.x};
    const float y[4] = {pa.y - o.y, pa.y + o.y, pb.y + o.y, pb.y - o.y};
    if (window.valid && !HoldsPixelCentre(window, x, y)) {
      return;  // it would colour no pixel
    }
    for (int k = 0; k < 4; ++k) {
      gl.Vertex2f(x[k], y[k]);
    }
  };
  const auto add = [&](const ZqPoint3<float>& point) {
    camera.push_back(lens->ArrayToCamera({point.x, point.y, z0}));
    pixels.push_back(converter.ProjectCameraPointToView(camera.back()));
  };
  for (size_t first = 0; first < segments.size();) {
    // The run of segments that continue one another: one line of one level.
    const float levelIndex = segments[first].levelIndex;
    size_t end = first + 1;
    while (end < segments.size() && segments[end].levelIndex == levelIndex &&
           SamePoint(segments[end].start, segments[end - 1].end)) {
      ++end;
    }
    const auto index = static_cast<size_t>(levelIndex);
    if (index >= colours.size()) {
      first = end;
      continue;
    }
    gl.Color4fv(colours[index].Data());
    // Each point projected once: the run's start, then every segment's end.
    camera.clear();
    pixels.clear();
    add(segments[first].start);
    for (size_t k = first; k < end; ++k) {
      add(segments[k].end);
    }
    const size_t last = pixels.size() - 1;
    for (size_t from = 0; from < last;) {
      size_t to = from + 1;
      while (to < last && to - from < kMostJoined && LiesOnPiece(pixels, from, to + 1)) {
        ++to;
      }
      quad(from, to);
      from = to;
    }
    first = end;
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
