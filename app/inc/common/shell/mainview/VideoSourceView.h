#pragma once

#include <memory>

class BeamControlLayer;
class CameraView;
class IntensityPlotLayer;
class OpenGlView;
class PlottingControllerLayer;
class RawRgbImage;
class ZoomPanRotationControllerLayer;
class ZqBeam;
class ZqSoundVisualization;
class ZqSpatialProcessingGraph;

// One OpenGL view of the main window's video area with its camera view and the layers over it:
// the sound map (a plotting controller layer and the intensity plot layer that draws its plots),
// the listening beams and, over all of them, the zoom, pan and rotation strip. The camera view is the view's content
// (the view owns it from then on); the record owns its layers and takes each off the view before it lets it go. Main
// thread.
class VideoSourceView {
 public:
  // Makes the camera view with the running product's idle image and gives it to the view as
  // content. An engine must exist.
  explicit VideoSourceView(OpenGlView& view);
  // A record to share with other threads: the last owner may let it go on any thread, and it is
  // destroyed on the main thread, where its view lives (queued from another thread, never
  // waited for).
  static std::shared_ptr<VideoSourceView> Make(OpenGlView& view);
  // Takes the zoom strip off, then the beam layer, then the sound-map layers, then clears the
  // view's content, which deletes the camera view.
  ~VideoSourceView();
  VideoSourceView(const VideoSourceView&) = delete;
  VideoSourceView& operator=(const VideoSourceView&) = delete;

  // Replaces the sound-map layers: the plotting controller layer (not pushed) and the intensity
  // plot layer (pushed), both in the theme's colour maps. Null only removes them.
  void SetSoundVisualization(std::shared_ptr<ZqSoundVisualization> visualization);
  // Replaces the beam layer, pushed and following the graph, in the theme's beam colours when
  // it has any. Null only removes it.
  void SetSpatialProcessingGraph(std::shared_ptr<ZqSpatialProcessingGraph> graph);
  // Pushes the plotting controller layer, when there is one.
  void PushPlottingControllerLayer();
  // Makes the zoom, pan and rotation strip and pushes it over every layer; it stays over the
  // layers pushed later. Again, it does nothing.
  void PushZoomPanRotationControllerLayer();
  // The beam the user selected (null: none): the beam layer marks it and the zoom strip zooms
  // about it. The thread that draws the view.
  void SetSelectedBeam(std::shared_ptr<ZqBeam> beam);
  // The picture with its map and beams read back from the view without the window's controls
  // (the map's strips, buttons and captions and the zoom strip), as a movie shows it: 4 bytes
  // per pixel, the bottom row first. The view itself keeps its controls. The thread that draws
  // the view.
  std::shared_ptr<RawRgbImage> ReadPictureWithoutControls();

  CameraView* GetCameraView() const { return mCameraView; }
  OpenGlView& GetOpenGlView() const { return mView; }
  std::shared_ptr<PlottingControllerLayer> GetPlottingControllerLayer() const { return mPlottingControllerLayer; }
  std::shared_ptr<IntensityPlotLayer> GetPlotLayer() const { return mPlotLayer; }
  std::shared_ptr<BeamControlLayer> GetBeamControlLayer() const { return mBeamLayer; }
  std::shared_ptr<ZoomPanRotationControllerLayer> GetZoomPanRotationControllerLayer() const { return mZoomLayer; }

 private:
  // The strip stays the last layer pushed, over everything a later push adds.
  void KeepZoomStripOnTop();

  OpenGlView& mView;
  bool mPlottingControllerPushed = false;
  CameraView* mCameraView;
  std::shared_ptr<PlottingControllerLayer> mPlottingControllerLayer;
  std::shared_ptr<IntensityPlotLayer> mPlotLayer;
  std::shared_ptr<BeamControlLayer> mBeamLayer;
  std::shared_ptr<ZoomPanRotationControllerLayer> mZoomLayer;
};
