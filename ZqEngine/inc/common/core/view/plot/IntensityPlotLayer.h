#pragma once

#include <core/view/camera/CameraViewLayer.h>
#include <core/view/opengl/ZqOpenGlColor.h>
#include <core/view/plot/PlotContourSegment.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/math/geometry/ZqQuad3.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CameraView;
class IntensityPlot;
class OpenGlView;
class PlottingControllerLayer;

// The layer that draws each published sound map over the camera picture: as a heat map, its
// levels coloured by the heat colour map between the controller's dB low and dB high, as a
// texture over a mesh of the plot's room points taken into the camera's frame and drawn under
// the camera view's room projection; or, while the visualisation draws contours, as lines 0.2 dB
// apart from the higher of the dB threshold and the controller's dB low up to 0.04 dB below the
// maximum, coloured by the contour colour map over the controller's range: below the range the
// picture stays clear, as under the heat map.
//
// Threads and locks: plots arrive on the thread that publishes them, inside the controller's plot
// lock; the geometry (lens projections, contour lines, level colours) is prepared there and
// swapped in under the layer lock, a leaf lock. A mesh that is flat with linear texture
// coordinates (a plotting plane seen through a lens that only moves the room) is drawn as its
// outline, which shows the same pixels as its strips. GLDraw copies the prepared data under it, colours
// and uploads the texture and draws on the surface's thread. The mesh key belongs to the
// publishing thread, the last usable span to the drawing thread.
//
// The camera view and the controller layer must outlive the layer.
class IntensityPlotLayer : public CameraViewLayer {
 public:
  using Colours = std::vector<std::array<float, 4>>;

  // One column of a strip of the heat map: the texture column u, the texture rows of rows r and
  // r + 1 and their vertices in camera coordinates.
  struct MeshRecord {
    float u = 0.0f;
    float v0 = 0.0f;
    float v1 = 0.0f;
    ZqPoint3<float> vertex0;
    ZqPoint3<float> vertex1;
  };

  // What the layer holds for drawing.
  struct Prepared {
    std::shared_ptr<const IntensityPlot> plot;
    float upper = 0.0f;
    float lower = 0.0f;
    std::vector<PlotContourSegment> segments;
    std::vector<ZqOpenGlColor> contourColours;
    std::shared_ptr<const std::vector<MeshRecord>> mesh;
    // The mesh is flat and its texture coordinates follow it linearly (a plane of the room seen
    // by a camera that only moves it): its outline alone draws the same pixels.
    bool meshIsFlat = false;
  };

  static constexpr const char* kLayerId = "com.brellix.ui.IntensityPlotLayer";

  // Registers with the view and connects to the controller's plot signal. Empty colour lists
  // give the controller layer's default maps.
  IntensityPlotLayer(CameraView& view, PlottingControllerLayer& controller, Colours contourColours,
                     Colours heatColours);
  // Disconnects, waits for a plot being published and leaves the view's layer registry.
  ~IntensityPlotLayer() override;
  IntensityPlotLayer(const IntensityPlotLayer&) = delete;
  IntensityPlotLayer& operator=(const IntensityPlotLayer&) = delete;

  std::string GetId() override { return kLayerId; }
  // Prepares the plot for drawing; a null plot empties the layer.
  void UpdatePlotCalculation(std::shared_ptr<const IntensityPlot> plot);
  // The colour of a position from 0 to 1 in the contour colour map (contour) or the heat one.
  ZqOpenGlColor GetColormapColor(float position, bool contour) const;
  Prepared GetPrepared() const;

  void GLInit(OpenGlView& view) override;
  void GLDestroy() override;
  void GLViewSizeUpdated(ZqSize2<float> size) override;
  void GLDraw() override;
  // Asks for a frame; the prepared data stay.
  void ResetLayer() override;

 private:
  void DrawHeatMap(const Prepared& prepared);
  // Colours the plot's values over the range into the bound texture and finds the texels that
  // show something.
  void ColourTexture(const IntensityPlot& plot, float lower, float scale);
  // The part of a flat mesh over its texels that show something (first and last row, first and
  // last column), as one quad.
  void DrawFlatPart(const std::vector<MeshRecord>& mesh, int width, int height, std::array<int, 4> shown);

  CameraView& mCameraView;
  std::atomic<OpenGlView*> mOpenGlView{nullptr};
  PlottingControllerLayer& mController;
  uint32_t mTexture = 0;
  uint32_t mMeshBuffer = 0;
  // The mesh whose triangles the buffer holds.
  std::shared_ptr<const std::vector<MeshRecord>> mUploadedMesh;
  int mUploadedVertices = 0;
  // The size the texture's storage has; -1 before the first upload.
  int mTextureWidth = -1;
  int mTextureHeight = -1;
  double mLastSpan = 3.0;
  double mLastLower = 0.0;
  std::vector<uint32_t> mPixels;
  // What the texture was coloured for (drawing thread only), its texels that show something
  // (first and last row, first and last column) and whether it has its mipmaps.
  std::shared_ptr<const IntensityPlot> mColouredPlot;
  float mColouredScale = 0.0f;
  float mColouredLower = 0.0f;
  std::array<int, 4> mShown{0, -1, 0, -1};
  bool mMipmapsMade = false;

  mutable std::mutex mMutex;
  Prepared mPrepared;

  // The key of the stored mesh (publishing thread only).
  int mMeshWidth = -1;
  int mMeshHeight = -1;
  ZqQuad3<float> mMeshQuad;
  bool mMeshIsFlat = false;

  const Colours mContourColours;
  const Colours mHeatColours;
  ZqScopedConnection mPlotConnection;
};
