/*
 * Stacks the layers of one OpenGL view over a camera picture: the sound map, the beams, the
 * plotting controls and the zoom strip. The view is handed raw pointers while this class holds the
 * owning ones, so a layer is taken off the view before it is let go. The order of pushing decides
 * what lies on top, and the methods that push another layer end by lifting the zoom strip again.
 * The plotting controls are built together with the map but pushed by a call of their own, which
 * lets the beams go in between.
 */
#include <shell/mainview/VideoSourceView.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraView.h>
#include <core/view/controls/ZoomPanRotationControllerLayer.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqOpenGlColor.h>
#include <core/view/plot/IntensityPlotLayer.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/image/RawRgbImage.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

PlottingControllerLayer::Colours ColourList(const std::optional<std::vector<ZQLColor>>& colours) {
  PlottingControllerLayer::Colours list;
  if (colours) {
    for (const ZQLColor& colour : *colours) list.push_back({colour.red, colour.green, colour.blue, colour.alpha});
  }
  return list;
}

}  // namespace

VideoSourceView::VideoSourceView(OpenGlView& view) : mView(view), mCameraView(new CameraView()) {
  mCameraView->SetIdleImage(ZqEngine::GetMainModule().GetConfigParameters().idleImageName);
  mView.SetContent(mCameraView);
}

std::shared_ptr<VideoSourceView> VideoSourceView::Make(OpenGlView& view) {
  // The destructor works on the view's layers, so the deleter sends it to the main queue,
  // whichever thread drops the last reference.
  return std::shared_ptr<VideoSourceView>(new VideoSourceView(view), [](VideoSourceView* record) {
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([record] { delete record; });
  });
}

VideoSourceView::~VideoSourceView() {
  // The layers were built on the camera view and go before it is taken out as the content.
  if (mZoomLayer) {
    mView.RemoveLayer(mZoomLayer.get());
    mZoomLayer.reset();
  }
  SetSpatialProcessingGraph(nullptr);
  SetSoundVisualization(nullptr);
  mView.SetContent(nullptr);
}

void VideoSourceView::SetSoundVisualization(std::shared_ptr<ZqSoundVisualization> visualization) {
  // The controller layer may exist without having been pushed, so the flag tells whether the view
  // has it.
  if (mPlottingControllerLayer && mPlottingControllerPushed) {
    mView.RemoveLayer(mPlottingControllerLayer.get());
    mPlottingControllerPushed = false;
  }
  // The plot layer listens to the controller layer: it goes first.
  if (mPlotLayer) {
    mView.RemoveLayer(mPlotLayer.get());
    mPlotLayer.reset();
  }
  mPlottingControllerLayer.reset();
  if (!visualization) {
    return;
  }
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  PlottingControllerLayer::Colours contours = ColourList(theme.contourColormap());
  PlottingControllerLayer::Colours heat = ColourList(theme.heatmapColormap());
  mPlottingControllerLayer =
      std::make_shared<PlottingControllerLayer>(*mCameraView, std::move(visualization), contours, heat);
  // The controller layer above was given copies of the colour lists; this last user takes them
  // over by move, so the two constructions cannot change places.
  mPlotLayer = std::make_shared<IntensityPlotLayer>(*mCameraView, *mPlottingControllerLayer, std::move(contours),
                                                    std::move(heat));
  // Only the plot goes onto the view here. After a change of visualization the new controller
  // layer stays off it until PushPlottingControllerLayer is called again.
  mView.PushLayer(mPlotLayer.get());
  KeepZoomStripOnTop();
}

void VideoSourceView::SetSpatialProcessingGraph(std::shared_ptr<ZqSpatialProcessingGraph> graph) {
  if (mBeamLayer) {
    mView.RemoveLayer(mBeamLayer.get());
    mBeamLayer.reset();
  }
  if (!graph) {
    return;
  }
  mBeamLayer = std::make_shared<BeamControlLayer>(*mCameraView);
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  const std::optional<std::vector<ZQLColor>> colours = theme.beamColors();
  const std::optional<std::vector<std::string>> names = theme.beamColorNames();
  // Without theme colours SetBeamColors is not called and the layer keeps the colours it came
  // with.
  if (colours && !colours->empty()) {
    BeamControlLayer::Palette palette;
    for (size_t i = 0; i < colours->size(); ++i) {
      const ZQLColor& colour = (*colours)[i];
      // There may be fewer names than colours: with four colours and two names, the entries at
      // index 2 and 3 get an empty name.
      palette.emplace_back(ZqOpenGlColor{colour.red, colour.green, colour.blue, colour.alpha},
                           names && i < names->size() ? (*names)[i] : std::string());
    }
    mBeamLayer->SetBeamColors(std::move(palette));
  }
  mView.PushLayer(mBeamLayer.get());
  mBeamLayer->InitializeBeamControlLayerController(std::move(graph));
  KeepZoomStripOnTop();
}

void VideoSourceView::PushPlottingControllerLayer() {
  if (!mPlottingControllerLayer) {
    return;
  }
  mView.PushLayer(mPlottingControllerLayer.get());
  mPlottingControllerPushed = true;
  KeepZoomStripOnTop();
}

void VideoSourceView::KeepZoomStripOnTop() {
  // Removing and pushing again makes the strip the last layer pushed: map, beams, strip, controls
  // becomes map, beams, controls, strip.
  if (mZoomLayer) {
    mView.RemoveLayer(mZoomLayer.get());
    mView.PushLayer(mZoomLayer.get());
  }
}

void VideoSourceView::PushZoomPanRotationControllerLayer() {
  if (mZoomLayer) {
    return;
  }
  mZoomLayer = std::make_shared<ZoomPanRotationControllerLayer>(*mCameraView);
  mView.PushLayer(mZoomLayer.get());
}

std::shared_ptr<RawRgbImage> VideoSourceView::ReadPictureWithoutControls() {
  // Off for this one drawing into the read-back: the view is drawn on this thread, so its own
  // next frame shows them again.
  struct Hidden {
    VideoSourceView& record;
    bool controls = false;
    bool strip = false;
    explicit Hidden(VideoSourceView& view) : record(view) {
      if (record.mPlottingControllerLayer) {
        controls = record.mPlottingControllerLayer->AreControlsShown();
        record.mPlottingControllerLayer->SetControlsShown(false);
      }
      if (record.mZoomLayer) {
        strip = record.mZoomLayer->IsStripShown();
        record.mZoomLayer->SetShown(false);
      }
    }
    ~Hidden() {
      if (record.mPlottingControllerLayer) record.mPlottingControllerLayer->SetControlsShown(controls);
      if (record.mZoomLayer) record.mZoomLayer->SetShown(strip);
    }
  } hidden(*this);
  return mView.ReadPixelBuffer(4);
}

void VideoSourceView::SetSelectedBeam(std::shared_ptr<ZqBeam> beam) {
  if (mZoomLayer) {
    // The strip gets a copy of the pointer, because the beam layer below takes it by move.
    mZoomLayer->SetSelectedBeam(beam);
  }
  if (mBeamLayer) {
    mBeamLayer->SetSelectedBeam(std::move(beam));
  }
}
