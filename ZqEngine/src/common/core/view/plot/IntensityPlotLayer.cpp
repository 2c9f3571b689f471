/*
 * Turns each published intensity plot into either contour segments or a textured heat map, and
 * draws it over the camera view. UpdatePlotCalculation builds a complete Prepared value and swaps
 * it in under mMutex; GLDraw copies that value under the same lock and works on the copy. The heat
 * map takes its geometry from a mesh of lens-projected points and its colours from a texture, and
 * each is redone only when its own inputs change. A mesh that passes IsFlat is drawn as one quad,
 * any other as triangles from a buffer. GLInit must come before drawing, since it creates the
 * texture and buffer.
 */
#include <core/view/plot/IntensityPlotLayer.h>

#include "PlotContours.h"

#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/image/ZqColor.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// x, y, z, u, v.
constexpr int kFloatsPerVertex = 5;

// Whether every vertex of the mesh of width x height points lies where the linear map of its
// corners puts it, within a millionth of the mesh's size; the texture coordinates are linear in
// the indices by construction.
bool IsFlat(const std::vector<IntensityPlotLayer::MeshRecord>& mesh, int width, int height) {
  if (mesh.empty() || width < 2 || height < 2) {
    return false;
  }
  // Record (r, c) holds the grid points of rows r and r + 1, so the bottom left corner is a
  // vertex1. With width 4 and height 3 it is mesh[4].vertex1, which is row 2, column 0.
  const ZqPoint3<float> origin = mesh.front().vertex0;
  const ZqPoint3<float> across = mesh[static_cast<size_t>(width - 1)].vertex0 - origin;
  const ZqPoint3<float> down = mesh[static_cast<size_t>((height - 2) * width)].vertex1 - origin;
  // The allowance grows with the mesh: sides of 3 and 2 units give 0.000005 units. A mesh whose
  // corners all coincide gets 0, so every point must then match exactly.
  const double tolerance = 1e-6 * (static_cast<double>(across.Abs()) + static_cast<double>(down.Abs()));
  // Compares a vertex with the point its indices give on the corners' map; with width 5, column 1
  // lies a quarter of the way across.
  const auto near = [&](const ZqPoint3<float>& vertex, int row, int column) {
    const double a = static_cast<double>(column) / (width - 1);
    const double b = static_cast<double>(row) / (height - 1);
    const double dx = vertex.x - (origin.x + a * across.x + b * down.x);
    const double dy = vertex.y - (origin.y + a * across.y + b * down.y);
    const double dz = vertex.z - (origin.z + a * across.z + b * down.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz) <= tolerance;
  };
  for (int r = 0; r + 1 < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const auto& record = mesh[static_cast<size_t>(r * width + c)];
      // Both vertices are checked because the last grid row appears only as vertex1 of the last
      // strip.
      if (!near(record.vertex0, r, c) || !near(record.vertex1, r + 1, c)) {
        return false;
      }
    }
  }
  return true;
}

// Whether the flat mesh's texels are drawn smaller than view pixels along either side, under
// the current matrices; also when a corner cannot be projected.
bool IsMinified(const std::vector<IntensityPlotLayer::MeshRecord>& mesh, int width, int height) {
  // Reads the pipeline's matrices and viewport at the time of the call, so the answer holds only
  // for a draw made under the same ones.
  const ZqGlPipeline& gl = ZqGlPipeline::Current();
  const ZqGlMatrix4& modelview = gl.GetMatrix(ZqGlPipeline::MatrixMode::Modelview);
  const ZqGlMatrix4& projection = gl.GetMatrix(ZqGlPipeline::MatrixMode::Projection);
  const ZqGlViewport viewport = gl.GetViewport();
  const auto project = [&](const ZqPoint3<float>& p) {
    return ZqGlProjection::Project(p.x, p.y, p.z, modelview, projection, viewport);
  };
  const auto origin = project(mesh.front().vertex0);
  const auto across = project(mesh[static_cast<size_t>(width - 1)].vertex0);
  const auto down = project(mesh[static_cast<size_t>((height - 2) * width)].vertex1);
  if (!origin || !across || !down) {
    return true;
  }
  const double pixelsAcross = std::hypot(across->x - origin->x, across->y - origin->y);
  const double pixelsDown = std::hypot(down->x - origin->x, down->y - origin->y);
  // Neighbouring grid points are one texel apart, so a width of 101 needs at least 100 pixels
  // across. The negated comparisons make a NaN length count as minified too.
  return !(pixelsAcross >= width - 1) || !(pixelsDown >= height - 1);
}

}  // namespace

// An empty colour map selects the controller's default for that kind of plot; the two maps are
// chosen independently.
IntensityPlotLayer::IntensityPlotLayer(CameraView& view, PlottingControllerLayer& controller, Colours contourColours,
                                       Colours heatColours)
    : mCameraView(view),
      mController(controller),
      mContourColours(contourColours.empty() ? PlottingControllerLayer::kDefaultContourColours
                                             : std::move(contourColours)),
      mHeatColours(heatColours.empty() ? PlottingControllerLayer::kDefaultHeatColours : std::move(heatColours)) {
  // The callback captures this and reads the colour maps, so the connection is made in the body,
  // after the members are initialized. JoinView registers the layer with the view first and then
  // connects to the plot signal.
  mPlotConnection = plot_contours::JoinView(
      mCameraView, mController, *this,
      [this](std::shared_ptr<const IntensityPlot> plot) { UpdatePlotCalculation(std::move(plot)); });
}

IntensityPlotLayer::~IntensityPlotLayer() {
  // Ends the plot callbacks before the members they use are destroyed: LeaveView drops the
  // connection, calls WaitForPublishing, and then deletes the layer from the view only if its id
  // still leads to this object.
  plot_contours::LeaveView(mCameraView, mController, *this, mPlotConnection);
}

// ColourAt clamps the position to 0..1 and mixes the two nearest entries: in a map of 5 colours,
// 0.375 falls at index 1.5, halfway between entries 1 and 2.
ZqOpenGlColor IntensityPlotLayer::GetColormapColor(float position, bool contour) const {
  return plot_contours::ColourAt(contour ? mContourColours : mHeatColours, position);
}

// Returns a copy, not a reference, so the caller can draw without the lock. The copied shared
// pointers keep the plot and mesh alive even if a newer plot replaces them meanwhile.
IntensityPlotLayer::Prepared IntensityPlotLayer::GetPrepared() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPrepared;
}

void IntensityPlotLayer::UpdatePlotCalculation(std::shared_ptr<const IntensityPlot> plot) {
  // Without a plot GLDraw returns at once. Dropping the mesh as well means the next heat map finds
  // nothing stored and builds its mesh anew.
  if (!plot) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPrepared.plot.reset();
    mPrepared.segments.clear();
    mPrepared.contourColours.clear();
    mPrepared.mesh.reset();
    return;
  }
  // Everything is computed into a local value, so mMutex is not held during the contour or lens
  // work and drawing can go on with the previous result.
  Prepared next;
  next.plot = plot;
  const int width = plot->Width();
  const int height = plot->Height();
  if (mController.GetDrawsContours()) {
    const plot_contours::Extremes extremes = plot_contours::FindExtremes(*plot);
    const float threshold = mController.GetdBThreshold();
    // The lines reach down from the top to just under the threshold: a maximum of 60 and a
    // threshold of 50 give 10, hence levels from 49.96 to 59.96. A maximum at or below the
    // threshold gives 0, which leaves at most the top level itself.
    const float dynamic = extremes.maximum > threshold ? extremes.maximum - threshold : 0.0f;
    const float span = mController.GetDbHigh() - mController.GetDbLow();
    const float top = plot_contours::TopLevel(extremes.maximum);
    std::vector<float> levels;
    // The maximum sits at position 1 and a level one span below it at 0. Below the map's range
    // the picture stays clear, as under the heat map: the lines start at its lower level.
    plot_contours::AddLevels(
        std::max(top - dynamic, mController.GetDbLow()), top, extremes.minimum,
        [&](float level) { return GetColormapColor((span - extremes.maximum + level) * (1.0f / span), true); }, levels,
        next.contourColours);
    next.segments = plot_contours::Segments(*plot, levels);
  } else {
    std::shared_ptr<const std::vector<MeshRecord>> stored;
    {
      // Only the pointer is copied under the lock. The mesh is const once published, so it can be
      // shared with the drawing side without copying its records.
      std::lock_guard<std::mutex> lock(mMutex);
      stored = mPrepared.mesh;
    }
    // The mesh depends on where the plot lies and on its number of points, not on its values, so a
    // plot with the same size and quad skips the lens projection. An empty mesh is never reused.
    if (stored && !stored->empty() && width == mMeshWidth && height == mMeshHeight && plot->PlotQuad() == mMeshQuad) {
      next.mesh = stored;
      next.meshIsFlat = mMeshIsFlat;
    } else {
      // Without an image plane or lens next.mesh stays null: nothing is drawn for this plot, and
      // the next update tries to build the mesh again.
      const std::shared_ptr<CameraImagePlane> plane = mCameraView.GetPrimaryCameraImagePlane();
      const std::shared_ptr<const CameraLens> lens = plane ? plane->GetCameraLens() : nullptr;
      if (lens) {
        // A plot of fewer than two rows or columns leaves this mesh empty but not null, and GLDraw
        // skips it.
        auto mesh = std::make_shared<std::vector<MeshRecord>>();
        // Room points exist for plots of two or more rows and columns.
        if (height >= 2 && width >= 2) {
          const IntensityPlot::RoomCoordinates room = plot->PlotRoomCoordinates();
          // One record per column for each pair of adjacent rows: height 3 and width 4 give 8
          // records, stored strip by strip. The index arithmetic in IsFlat, IsMinified and the
          // drawing code relies on this order.
          mesh->reserve(static_cast<size_t>(height - 1) * static_cast<size_t>(width));
          // Each room point through the lens once: a row's lower points are the next row's upper.
          std::vector<ZqPoint3<float>> upper(static_cast<size_t>(width));
          std::vector<ZqPoint3<float>> lower(static_cast<size_t>(width));
          for (int c = 0; c < width; ++c) {
            upper[static_cast<size_t>(c)] = lens->ArrayToCamera(room->At(c));
          }
          for (int r = 0; r + 1 < height; ++r) {
            for (int c = 0; c < width; ++c) {
              lower[static_cast<size_t>(c)] = lens->ArrayToCamera(room->At((r + 1) * width + c));
            }
            for (int c = 0; c < width; ++c) {
              MeshRecord record;
              // Dividing by width, not width - 1, puts a grid point on the leading edge of its
              // texel: with width 4 the coordinates are 0, 0.25, 0.5 and 0.75. DrawFlatPart must
              // use the same rule.
              record.u = static_cast<float>(c) / static_cast<float>(width);
              record.v0 = static_cast<float>(r) / static_cast<float>(height);
              record.v1 = static_cast<float>(r + 1) / static_cast<float>(height);
              record.vertex0 = upper[static_cast<size_t>(c)];
              record.vertex1 = lower[static_cast<size_t>(c)];
              mesh->push_back(record);
            }
            std::swap(upper, lower);
          }
        }
        // Checked once per mesh, since it visits every record; the result is kept with the mesh
        // and decides at each draw whether a single quad can replace it.
        mMeshIsFlat = IsFlat(*mesh, width, height);
        next.meshIsFlat = mMeshIsFlat;
        next.mesh = std::move(mesh);
        // These three values are the key for reusing the mesh, so they change only together with a
        // newly built one.
        mMeshWidth = width;
        mMeshHeight = height;
        mMeshQuad = plot->PlotQuad();
      }
    }
  }
  {
    // The whole value is replaced in one step, so a draw never combines the new plot with the old
    // mesh, segments or colour range.
    std::lock_guard<std::mutex> lock(mMutex);
    next.lower = mController.GetDbLow();
    next.upper = mController.GetDbHigh();
    mPrepared = std::move(next);
  }
  // The pointer is null before GLInit and after GLDestroy; a plot arriving then is still stored
  // and appears at the first draw after GLInit.
  if (OpenGlView* view = mOpenGlView) {
    view->RequestRedraw();
  }
}

void IntensityPlotLayer::GLInit(OpenGlView& view) {
  mOpenGlView = &view;
  GLuint names[2] = {0, 0};
  glGenTextures(1, &names[0]);
  glGenBuffers(1, &names[1]);
  mTexture = names[0];
  mMeshBuffer = names[1];
  // The new texture and buffer hold no data, so all records of earlier uploads are cleared. A size
  // of -1 matches no plot, which makes the first ColourTexture allocate storage instead of
  // updating it.
  mUploadedMesh.reset();
  mUploadedVertices = 0;
  mTextureWidth = -1;
  mTextureHeight = -1;
  mColouredPlot.reset();
}

// Needs the OpenGL context that owns the names to be current. Zeroed names make a second call
// delete nothing, and the resets let go of the shared plot and mesh.
void IntensityPlotLayer::GLDestroy() {
  if (mTexture != 0) {
    const GLuint texture = mTexture;
    glDeleteTextures(1, &texture);
    mTexture = 0;
  }
  if (mMeshBuffer != 0) {
    const GLuint buffer = mMeshBuffer;
    glDeleteBuffers(1, &buffer);
    mMeshBuffer = 0;
  }
  mUploadedMesh.reset();
  mColouredPlot.reset();
  mTextureWidth = -1;
  mTextureHeight = -1;
  mOpenGlView = nullptr;
}

// Nothing is stored by view size: the matrices and viewport are read afresh at each draw.
void IntensityPlotLayer::GLViewSizeUpdated(ZqSize2<float>) {}

void IntensityPlotLayer::ResetLayer() {
  if (OpenGlView* view = mOpenGlView) {
    view->RequestRedraw();
  }
}

void IntensityPlotLayer::GLDraw() {
  // One snapshot serves the whole draw, even if UpdatePlotCalculation publishes another plot
  // meanwhile.
  const Prepared prepared = GetPrepared();
  if (!prepared.plot) {
    return;
  }
  // An update fills either the segments or the mesh, never both. Contours that yielded no segments
  // therefore draw nothing, as their mesh is null.
  if (!prepared.segments.empty()) {
    plot_contours::DrawSegments(mCameraView, mOpenGlView, *prepared.plot, prepared.segments, prepared.contourColours);
  } else if (prepared.mesh && !prepared.mesh->empty()) {
    DrawHeatMap(prepared);
  }
}

// Brings the texture's colours up to date, then its mipmaps, then draws the geometry. The order
// matters: mipmaps are made from the coloured texels, and mShown is set by the colouring.
void IntensityPlotLayer::DrawHeatMap(const Prepared& prepared) {
  const IntensityPlot& plot = *prepared.plot;
  const int width = plot.Width();
  const int height = plot.Height();
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  // A range without width keeps the colours of the last one that had one.
  const double span = static_cast<double>(prepared.upper) - static_cast<double>(prepared.lower);
  if (span != 0.0 && !std::isnan(span)) {
    mLastSpan = span;
    mLastLower = prepared.lower;
  }
  // Maps a value to a colour position as (value - lower) * scale: for a range of 30 to 50 the
  // scale is 0.05, and a value of 40 lands at 0.5.
  const float scale = static_cast<float>(1.0 / mLastSpan);
  const float lower = static_cast<float>(mLastLower);
  glBindTexture(GL_TEXTURE_2D, mTexture);
  // The texture keeps the colours of the plot and range it was coloured for: a frame for another
  // layer's change (a picture, a beam's level, the view's pan) colours and uploads nothing.
  if (prepared.plot != mColouredPlot || scale != mColouredScale || lower != mColouredLower || width != mTextureWidth ||
      height != mTextureHeight) {
    ColourTexture(plot, lower, scale);
    mColouredPlot = prepared.plot;
    mColouredScale = scale;
    mColouredLower = lower;
    mMipmapsMade = false;
  }
  const int minRow = mShown[0];
  const int maxRow = mShown[1];
  const int minColumn = mShown[2];
  const int maxColumn = mShown[3];
  // Trilinear filtering reads the mipmaps only where the map is shown smaller than its texels;
  // a map shown larger everywhere samples its picture alone, so no mipmaps are made for it.
  const bool minified = !prepared.meshIsFlat || IsMinified(*prepared.mesh, width, height);
  // The minifying filter set in ColourTexture uses mipmaps, and without them the texture would be
  // incomplete and could not be sampled. Limiting it to level 0 makes the base picture enough;
  // 1000 is OpenGL's default limit.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, minified ? 1000 : 0);
  if (minified && !mMipmapsMade) {
    glGenerateMipmap(GL_TEXTURE_2D);
    mMipmapsMade = true;
  }

  const std::shared_ptr<CameraImagePlane> plane = mCameraView.GetPrimaryCameraImagePlane();
  if (plane && plane->GetCameraLens() && prepared.meshIsFlat) {
    // A maxRow of -1 means that colouring found no visible texel, so there is nothing to draw.
    if (maxRow >= 0) {
      DrawFlatPart(*prepared.mesh, width, height, {minRow, maxRow, minColumn, maxColumn});
    }
  } else if (plane && plane->GetCameraLens()) {
    // The buffer is refilled only for a different mesh. Comparing pointers is enough because
    // mUploadedMesh shares ownership, so a new mesh cannot appear at the old one's address.
    if (prepared.mesh != mUploadedMesh) {
      // Each strip of records r as two triangles per column: (0, 1, 2) and (1, 2, 3) of
      // row-r vertex, row-(r + 1) vertex, then the next column's two.
      const std::vector<MeshRecord>& mesh = *prepared.mesh;
      std::vector<float> vertices;
      vertices.reserve(mesh.size() * 6 * kFloatsPerVertex);
      const auto add = [&vertices](const ZqPoint3<float>& p, float u, float v) {
        vertices.insert(vertices.end(), {p.x, p.y, p.z, u, v});
      };
      const auto quad = [&add](const MeshRecord& a, const MeshRecord& b) {
        add(a.vertex0, a.u, a.v0);
        add(a.vertex1, a.u, a.v1);
        add(b.vertex0, b.u, b.v0);
        add(a.vertex1, a.u, a.v1);
        add(b.vertex0, b.u, b.v0);
        add(b.vertex1, b.u, b.v1);
      };
      for (size_t k = 0; k + 1 < mesh.size(); ++k) {
        // Record k + 1 would belong to the next strip. With width 4, k = 3 is skipped, so each
        // strip gives 3 quads; two strips make 36 vertices.
        if ((k + 1) % static_cast<size_t>(width) == 0) {
          continue;  // the last column of a strip
        }
        quad(mesh[k], mesh[k + 1]);
      }
      glBindBuffer(GL_ARRAY_BUFFER, mMeshBuffer);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                   GL_STATIC_DRAW);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      mUploadedMesh = prepared.mesh;
      mUploadedVertices = static_cast<int>(vertices.size() / kFloatsPerVertex);
    }
    gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
    gl.EnableTexture(ZqGlPipeline::TextureTarget::Texture2D, mTexture);
    ZqGlPipeline::ArrayLayout layout;
    layout.stride = kFloatsPerVertex * static_cast<int>(sizeof(float));
    layout.positionOffset = 0;
    layout.positionSize = 3;
    layout.texCoordOffset = 3 * static_cast<int>(sizeof(float));
    gl.DrawArrays(ZqGlPipeline::Primitive::Triangles, mMeshBuffer, layout, 0, mUploadedVertices);
    gl.DisableTexture();
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Fills and uploads the texture that the caller has bound to GL_TEXTURE_2D, and records in mShown
// which rows and columns are visible.
void IntensityPlotLayer::ColourTexture(const IntensityPlot& plot, float lower, float scale) {
  const int width = plot.Width();
  const int height = plot.Height();
  mPixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  const ZqMatrix<float>& values = plot.PlotData();
  // The texels that show something (alpha above 0): what blends into the picture.
  int minRow = height, maxRow = -1, minColumn = width, maxColumn = -1;
  const auto* data = reinterpret_cast<const char*>(values.Data());
  uint32_t* pixel = mPixels.data();
  for (int row = 0; row < height; ++row) {
    // The stride is applied to a char pointer, so it counts bytes; stepping by width floats
    // instead would go wrong for padded rows.
    const auto* rowValues = reinterpret_cast<const float*>(data + row * values.GetRowStride());
    for (int column = 0; column < width; ++column) {
      const ZqOpenGlColor colour = plot_contours::ColourAt(mHeatColours, (rowValues[column] - lower) * scale);
      const uint32_t rgba = ZqColor(colour.red, colour.green, colour.blue, colour.alpha).GetRgba32();
      *pixel++ = rgba;
      // Alpha is the top byte, which on a little-endian machine comes last in memory, as GL_RGBA
      // with GL_UNSIGNED_BYTE expects.
      if ((rgba >> 24) != 0) {
        minRow = std::min(minRow, row);
        maxRow = std::max(maxRow, row);
        minColumn = std::min(minColumn, column);
        maxColumn = std::max(maxColumn, column);
      }
    }
  }
  // If no texel is visible this stores {height, -1, width, -1}, and DrawHeatMap tests for the -1.
  mShown = {minRow, maxRow, minColumn, maxColumn};
  // The default border is transparent, so the map fades at its edges: at u = 0 linear filtering
  // takes half the first texel and half the border.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The colours go into the texture's storage while its size stays.
  if (width != mTextureWidth || height != mTextureHeight) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, mPixels.data());
    mTextureWidth = width;
    mTextureHeight = height;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, mPixels.data());
  }
}

// Expects a mesh that passed IsFlat, which guarantees at least two rows and columns, and a range
// with at least one visible texel. The caller has already set up blending.
void IntensityPlotLayer::DrawFlatPart(const std::vector<MeshRecord>& mesh, int width, int height,
                                      std::array<int, 4> shown) {
  // The mesh's points lie on the linear map of its corners; its texture coordinates too.
  const ZqPoint3<float> origin = mesh.front().vertex0;
  const ZqPoint3<float> across = mesh[static_cast<size_t>(width - 1)].vertex0 - origin;
  const ZqPoint3<float> down = mesh[static_cast<size_t>((height - 2) * width)].vertex1 - origin;
  // A fragment beyond the part samples only texels that show nothing: bilinear filtering reads
  // the texel before a grid point's column (row) and the one at it.
  const int firstRow = std::max(0, shown[0] - 1);
  const int lastRow = std::min(height - 1, shown[1] + 2);
  const int firstColumn = std::max(0, shown[2] - 1);
  const int lastColumn = std::min(width - 1, shown[3] + 2);
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  // Positions divide by the number of steps, texture coordinates by the number of texels: column 3
  // of 4 is at the far edge (a = 1) but at u = 0.75, as in the mesh records.
  const auto vertex = [&](int row, int column) {
    const float a = static_cast<float>(column) / static_cast<float>(width - 1);
    const float b = static_cast<float>(row) / static_cast<float>(height - 1);
    gl.TexCoord2f(static_cast<float>(column) / static_cast<float>(width),
                  static_cast<float>(row) / static_cast<float>(height));
    gl.Vertex3f(origin.x + a * across.x + b * down.x, origin.y + a * across.y + b * down.y,
                origin.z + a * across.z + b * down.z);
  };
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  gl.EnableTexture(ZqGlPipeline::TextureTarget::Texture2D, mTexture);
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  // The corners go round the quad in order; swapping two neighbours would make its edges cross.
  vertex(firstRow, firstColumn);
  vertex(lastRow, firstColumn);
  vertex(lastRow, lastColumn);
  vertex(firstRow, lastColumn);
  gl.End();
  gl.DisableTexture();
}
