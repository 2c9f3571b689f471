#pragma once

#include <core/view/camera/CameraViewLayer.h>
#include <core/view/opengl/ZqOpenGlColor.h>
#include <core/view/plot/PlotContourSegment.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CameraView;
class IntensityPlot;
class OpenGlView;
class PlottingControllerLayer;

// The layer that shows each published sound map only as contour lines, 0.2 dB apart over the
// 40 dB below the map's maximum, coloured by a fixed map: the top 3 dB run from blue to red,
// everything lower is blue. It ignores the controller's range, threshold and contour switch.
//
// Threads and locks: plots arrive on the publishing thread, inside the controller's plot lock,
// where the lines are computed and swapped in under the layer lock (a leaf lock); GLDraw copies
// them under it and draws on the surface's thread.
//
// The camera view and the controller layer must outlive the layer.
class SimplifiedPlotLayer : public CameraViewLayer {
 public:
  struct Prepared {
    std::shared_ptr<const IntensityPlot> plot;
    std::vector<PlotContourSegment> segments;
    std::vector<ZqOpenGlColor> colours;
  };

  static constexpr const char* kLayerId = "com.brellix.ui.SimplifiedPlotLayer";
  // The colour map (red, green, blue, alpha), from position 0 to 1.
  static const std::vector<std::array<float, 4>> kColours;

  // Registers with the view and connects to the controller's plot signal.
  SimplifiedPlotLayer(CameraView& view, PlottingControllerLayer& controller);
  // Disconnects, waits for a plot being published and leaves the view's layer registry.
  ~SimplifiedPlotLayer() override;
  SimplifiedPlotLayer(const SimplifiedPlotLayer&) = delete;
  SimplifiedPlotLayer& operator=(const SimplifiedPlotLayer&) = delete;

  std::string GetId() override { return kLayerId; }
  // The colour of a position from 0 to 1 in the fixed map.
  static ZqOpenGlColor GetColormapColor(float position);
  // Prepares the lines of the plot; a null plot empties the layer.
  void UpdatePlot(std::shared_ptr<const IntensityPlot> plot);
  Prepared GetPrepared() const;

  void GLInit(OpenGlView& view) override { mOpenGlView = &view; }
  void GLDestroy() override { mOpenGlView = nullptr; }
  void GLDraw() override;
  // Asks for a frame; the prepared lines stay.
  void ResetLayer() override;

 private:
  CameraView& mCameraView;
  std::atomic<OpenGlView*> mOpenGlView{nullptr};
  PlottingControllerLayer& mController;
  mutable std::mutex mMutex;
  Prepared mPrepared;
  ZqScopedConnection mPlotConnection;
};
